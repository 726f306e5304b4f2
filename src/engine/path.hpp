// The lasso path on a Design: warm starts, the sequential strong rule, the
// working set swept by the Wlasso kernel, and a KKT check of every column
// before a penalty is accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/cancel.hpp"
#include "engine/design.hpp"

namespace morvane::engine {

// Non-zero coefficients as (variable, value), ascending by variable.
using Coefficients = std::vector<std::pair<std::int32_t, double>>;

// A fit's relaxed fit: its model on its active set with the penalty off.
struct Relaxed {
  std::vector<double> intercept;  // one per linear predictor
  Coefficients coef;
  double dev_ratio = 0.0;
};

// One accepted penalty, with its coefficients on X's scale. With K linear
// predictors (the multinomial's classes) coefficient q = c·p + j is
// variable j's in predictor c.
struct Fit {
  double lambda = 0.0;
  std::vector<double> intercept;  // one per linear predictor
  Coefficients coef;  // non-zeros, ascending q
  std::int64_t df = 0;  // variables non-zero in any predictor
  double dev_ratio = 0.0;
  std::int64_t sweeps = 0;
  std::int64_t rounds = 0;   // rounds of sweeps: one quadratic approximation each
  std::int64_t clipped = 0;  // rows whose curvature was held at its floor
  double gap = 0.0;  // duality gap over the null objective
  double kkt = 0.0;  // largest KKT violation over λ
  bool converged = true;
  Relaxed relaxed;  // with relax
};

struct Path {
  std::vector<Fit> fits;
  double null_deviance = 0.0;
  double weight_sum = 0.0;
  morvane_family family = MORVANE_GAUSSIAN;
  double lambda_max = 0.0;
  int classes = 1;
  bool relaxed = false;  // the fits carry their relaxed fits
};

// Called after each accepted penalty with its index.
using AfterFit = std::function<void(std::int64_t)>;

// Fits the path of `design` on the grid of `settings` (the user grid, or the
// generated one from λ_max with glmnet's early end). Throws Cancelled when
// `cancel` asks to stop (it is checked after every sweep, gradient pass and
// penalty).
void fit_path(const Design &design, const Settings &settings, const Cancellation &cancel,
              const AfterFit &after_fit, Path &out);

// The penalties fit_path fits on `design` before any early end: the user
// grid, or the one generated from the design's λ_max (refused as fit_path
// refuses it).
std::vector<double> penalty_grid(const Design &design, const Settings &settings,
                                 const Cancellation &cancel);

// The penalties a path may fit: the user grid, or at most n_lambdas.
inline std::int64_t grid_bound(const Settings &settings) {
  return settings.grid.empty() ? settings.n_lambdas
                               : static_cast<std::int64_t>(settings.grid.size());
}

// β₀ + Σ_j x_ij·β_j for row i of X (n rows, column-major), over the non-zero
// coefficients in ascending order: the one order every prediction uses.
double predict_row(const double *X, std::int64_t n, std::int64_t i, double intercept,
                   const Coefficients &coef);

}  // namespace morvane::engine
