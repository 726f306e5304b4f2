// Coefficients and predictions between the fitted penalties, as glmnet's
// coef(fit, s) and predict(fit, newx, s) interpolate them.
#pragma once

#include <cstdint>

#include "engine/columns.hpp"
#include "morvane_path.h"

namespace morvane::engine {

// Intercepts (n_s·K) and coefficients (p·K × n_s, column-major) at each
// penalty of s, blended with the relaxed fits by fits.gamma. The view and
// the penalties are checked (rules.hpp) by the caller.
void coef(const morvane_fits &fits, const double *s, std::int64_t n_s, double *intercepts,
          double *beta);

// Predictions of `type` for the n_new rows of X_new at each penalty of s:
// n_new × K × n_s (n_new × n_s for classes), column-major; offset (n_new·K
// values) added to the linear predictors when given.
void predict(const morvane_fits &fits, const double *X_new, std::int64_t n_new,
             const double *offset, const double *s, std::int64_t n_s, morvane_predict_type type,
             double *out);

// The same for every row of a column provider (a sparse X_new), with each
// row's sum in the same order (the zeros of a sparse X_new skipped).
void predict(const morvane_fits &fits, const Columns &X_new, const double *offset,
             const double *s, std::int64_t n_s, morvane_predict_type type, double *out);

}  // namespace morvane::engine
