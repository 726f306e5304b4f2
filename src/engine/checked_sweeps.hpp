// The kernels on checked arguments, one call per sweep with the kernels'
// own stopping rule, so the sweeps are counted with the bits of one call.
#pragma once

#include <cstdint>

#include "morvane_path.h"

namespace morvane::engine {

// morvane_lasso_sweeps: checks (rules.hpp), then fits r and beta in place.
morvane_sweep_report lasso_sweeps(const double *X, std::int64_t n, std::int64_t p, double *r,
                                  double *beta, double lambda, std::int64_t maxit, double tol,
                                  bool check_scale, const void *report);

// morvane_wlasso_sweeps likewise.
morvane_sweep_report wlasso_sweeps(const double *X, std::int64_t n, std::int64_t p,
                                   const double *w, double *r, double *beta,
                                   const double *lambda, std::int64_t maxit, double tol,
                                   const void *report);

}  // namespace morvane::engine
