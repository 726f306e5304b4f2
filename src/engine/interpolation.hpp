// Coefficients and predictions between the fitted penalties, as glmnet's
// coef(fit, s) and predict(fit, newx, s) interpolate them.
#pragma once

#include <cstdint>

#include "engine/columns.hpp"
#include "morvane_path.h"

namespace morvane::engine {

// Intercepts (n_s) and coefficients (p × n_s, column-major) at each penalty
// of s. The view and the penalties are checked (rules.hpp) by the caller.
void coef(const morvane_fits &fits, const double *s, std::int64_t n_s, double *intercepts,
          double *beta);

// Predictions for the n_new rows of X_new at each penalty of s, n_new × n_s
// column-major.
void predict(const morvane_fits &fits, const double *X_new, std::int64_t n_new, const double *s,
             std::int64_t n_s, double *out);

// The same for every row of a column provider (a sparse X_new), with each
// row's sum in the same order (the zeros of a sparse X_new skipped).
void predict(const morvane_fits &fits, const Columns &X_new, const double *s, std::int64_t n_s,
             double *out);

}  // namespace morvane::engine
