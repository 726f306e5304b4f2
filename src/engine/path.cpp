#include "common/exact_math.hpp"

#include "engine/path.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>

#include "common/portable_math.hpp"
#include "engine/rules.hpp"
#include "morvane.hpp"

namespace morvane::engine {

namespace {

// The state of one path: coefficients b on the z scale, the residual
// r = y_c − Zb on the rows, the gradient g = Zᵀ(ω∘r) of every included
// column at the last check, and the working set with its compact copy.
class PathSolver {
 public:
  PathSolver(const Design &design, const Settings &settings, const Cancellation &cancel)
      : d_(design),
        s_(settings),
        cancel_(cancel),
        rows_(design.rows()),
        b_(design.p(), 0.0),
        r_(design.centred_y().begin(), design.centred_y().end()),
        g_(design.p(), 0.0),
        checked_at_(design.p(), 0.0),
        stamp_(design.p(), -1),
        strong_(design.p(), 0),
        snapshot_(r_),
        position_(design.p(), -1) {
    // glmnet's thresh is a change of the weighted loss relative to the null
    // deviance, per coefficient update; with unit-norm columns a change Δb
    // of a coefficient changes the loss by Δb², so the kernel's absolute tol
    // on Δb is sqrt(thresh · null deviance). It is applied four times more
    // strictly than glmnet does, which makes the paths at least as accurate
    // as glmnet's at the same thresh (measured by bench/compare_paths.py).
    tol_ = std::sqrt(settings.thresh / 4.0 * design.null_deviance());
  }

  // Fits the unpenalised columns alone, then the gradient: the state at any
  // λ ≥ λ_max. Returns the sweeps spent.
  std::int64_t start() {
    std::vector<std::int32_t> unpenalised;
    for (std::int32_t j : d_.included())
      if (d_.penalty(j) == 0.0) unpenalised.push_back(j);
    add_to_working(unpenalised);
    bool capped = false;
    const std::int64_t sweeps = sweep_working(0.0, s_.max_sweeps, capped);
    snapshot_ = r_;
    check(d_.included());
    return sweeps;
  }

  // The smallest λ at which every penalised coefficient stays zero: the
  // largest |g_j|/c_j, raised by ulps until the kernel's own statistic of
  // each column near the top thresholds to zero at it.
  double lambda_max() const {
    double top = 0.0;
    for (std::int32_t j : d_.included())
      if (d_.penalty(j) > 0.0) top = nan_ignoring_max(std::fabs(g_[j]) / d_.penalty(j), top);
    if (top == 0.0) return 0.0;
    for (std::int32_t j : d_.included()) {
      const double c = d_.penalty(j);
      if (!(c > 0.0) || std::fabs(g_[j]) / c < top * (1.0 - 1e-9)) continue;
      const double s = std::fabs(d_.kernel_statistic(j, r_));
      top = nan_ignoring_max(top, s / c);
      while (top * c < s) top = std::nextafter(top, HUGE_VAL);
    }
    return top;
  }

  // Starts the path from the caller's coefficients (on X's scale).
  void warm_start(const std::vector<double> &coef) {
    std::vector<std::int32_t> support;
    for (std::int32_t j : d_.included()) {
      b_[j] = coef[j] * d_.scale(j);
      if (b_[j] != 0.0 && position_[j] < 0) support.push_back(j);
    }
    add_to_working(support);
    r_.assign(d_.centred_y().begin(), d_.centred_y().end());
    for (std::size_t k = 0; k < working_.size(); ++k) {
      const double bk = b_[working_[k]];
      const double *z = &Z_[k * static_cast<std::size_t>(rows_)];
      for (int i = 0; i < rows_; ++i) r_[i] = r_[i] - bk * z[i];
    }
    snapshot_ = r_;
    check(d_.included());
  }

  // Solves at λ from the solution at previous_lambda. The kernel sweeps the
  // working set: every column that has entered so far (unpenalised ones from
  // the start), in order of entry, as glmnet cycles its active set, joined
  // by the columns whose gradient already exceeds the penalty. The KKT check
  // then runs on the strong set first and on the other columns only once the
  // strong set has no violator; violators join the working set and it is
  // swept again.
  Fit solve(double lambda, double previous_lambda) {
    add_to_working(strong_and_entering(lambda, previous_lambda));
    std::int64_t sweeps = 0;
    bool capped = false;
    for (;;) {
      sweeps += sweep_working(lambda, s_.max_sweeps - sweeps, capped);
      advance_distance();
      if (capped) {
        // No refit: every gradient, so that the certificates tell how far
        // from optimal the capped fit is.
        check(d_.included());
        return record(lambda, sweeps, false);
      }
      std::vector<std::int32_t> strong, rest;
      candidates(lambda, strong, rest);
      std::vector<std::int32_t> violators = kkt_violators(lambda, strong);
      if (violators.empty()) {
        violators = kkt_violators(lambda, rest);
        for (std::int32_t j : violators) strong_[j] = 1;
      }
      if (violators.empty()) break;
      add_to_working(violators);
    }
    check(working_);
    return record(lambda, sweeps, true);
  }

 private:
  // One pass over the columns outside the working set: the sequential strong
  // rule flags j when |g_j| ≥ c_j·(2λ − λ_prev), with g (a bound on it) at the
  // previous solution; the columns already past λ·c_j (all, without
  // screening) are returned to enter the working set.
  std::vector<std::int32_t> strong_and_entering(double lambda, double previous_lambda) {
    const double threshold = 2.0 * lambda - previous_lambda;
    std::vector<std::int32_t> entering;
    for (std::int32_t j : d_.included()) {
      if (position_[j] >= 0) continue;
      const double c = d_.penalty(j);
      strong_[j] = !s_.screening || gradient_bound(j) >= c * threshold;
      if (!s_.screening || std::fabs(g_[j]) > lambda * c) entering.push_back(j);
    }
    return entering;
  }

  // The columns outside the working set that are not provably inactive at
  // λ, split by the strong rule.
  void candidates(double lambda, std::vector<std::int32_t> &strong,
                  std::vector<std::int32_t> &rest) const {
    for (std::int32_t j : d_.included())
      if (position_[j] < 0 && !provably_inactive(j, lambda)) (strong_[j] ? strong : rest).push_back(j);
  }

  // Computes g for `columns` at the current residual and returns those that
  // violate KKT at λ.
  std::vector<std::int32_t> kkt_violators(double lambda, const std::vector<std::int32_t> &columns) {
    check(columns);
    std::vector<std::int32_t> violators;
    for (std::int32_t j : columns)
      if (std::fabs(g_[j]) > lambda * d_.penalty(j)) violators.push_back(j);
    return violators;
  }

  // Computes g_j exactly for `columns` at the current residual.
  void check(std::span<const std::int32_t> columns) {
    d_.gradient(r_, columns, g_.data());
    cancel_.check();
    for (std::int32_t j : columns) {
      if (stamp_[j] != epoch_) fresh_.push_back(j);
      stamp_[j] = epoch_;
      checked_at_[j] = distance_;
    }
  }

  // Since z_j has unit ω-norm, |z_jᵀΩr| moves by at most ‖r − r'‖_ω when the
  // residual moves from r' to r. distance_ adds up those moves from check to
  // check, so |g_j| at the current residual is at most the one last computed
  // plus the distance travelled since: a column can be passed over when even
  // that bound cannot reach its penalty.
  void advance_distance() {
    const auto omega = d_.omega();
    double moved = 0.0, size = 0.0;
    for (int i = 0; i < rows_; ++i) {
      const double d = r_[i] - snapshot_[i];
      moved = moved + omega[i] * (d * d);
      size = size + omega[i] * (r_[i] * r_[i]);
    }
    distance_ = distance_ + std::sqrt(moved);
    snapshot_ = r_;
    epoch_ = epoch_ + 1;
    fresh_.clear();
    // Bounds the rounding of one computed g_j: n rounded terms, each at most
    // |ω_i z_ij r_i|, whose sum is at most ‖r‖_ω.
    slack_ = 4.0 * static_cast<double>(d_.data().n) * 0x1p-52 * std::sqrt(size);
  }

  double gradient_bound(std::int32_t j) const {
    return std::fabs(g_[j]) + (distance_ - checked_at_[j]);
  }

  // KKT holds for j at λ whatever its exact gradient: skipped by the check.
  bool provably_inactive(std::int32_t j, double lambda) const {
    if (!s_.screening) return false;
    const double bound = gradient_bound(j);
    return bound + slack_ + 1e-9 * bound < lambda * d_.penalty(j);
  }

  // Appends `columns` to the working set and their copies to Z.
  void add_to_working(const std::vector<std::int32_t> &columns) {
    const std::size_t m = static_cast<std::size_t>(rows_);
    std::size_t k = working_.size();
    Z_.resize(m * (k + columns.size()));
    for (std::int32_t j : columns) {
      d_.copy_column(j, &Z_[k * m]);
      position_[j] = static_cast<std::int32_t>(k);
      working_.push_back(j);
      ++k;
    }
  }

  // Kernel sweeps of the working set at λ, one call per sweep so that the
  // sweeps can be counted and capped and a cancel noticed after each; the
  // stopping rule is the kernels' own (morvane::sweep_by_sweep).
  std::int64_t sweep_working(double lambda, std::int64_t budget, bool &capped) {
    capped = false;
    if (working_.empty()) return 0;
    if (budget <= 0) {
      capped = true;
      return 0;
    }
    const std::size_t w = working_.size();
    beta_.resize(w);
    penalties_.resize(w);
    for (std::size_t k = 0; k < w; ++k) {
      beta_[k] = b_[working_[k]];
      penalties_[k] = lambda * d_.penalty(working_[k]);
    }
    const int p = static_cast<int>(w), n = rows_, one = 1;
    const int cap = static_cast<int>(std::min<std::int64_t>(budget, INT_MAX));
    const sweep_report run = sweep_by_sweep(
        beta_, cap, tol_,
        [&] {
          Wlasso(d_.omega().data(), r_.data(), Z_.data(), nullptr, beta_.data(), &p, &n,
                 penalties_.data(), &one, &tol_);
          cancel_.check();
        },
        previous_);
    capped = !tolerance_met(run.max_change, tol_);
    for (std::size_t k = 0; k < w; ++k) b_[working_[k]] = beta_[k];
    return run.sweeps;
  }

  // The accepted fit: coefficients on X's scale, deviance ratio, and the
  // certificates from the gradient of every included column.
  Fit record(double lambda, std::int64_t sweeps, bool converged) const {
    Fit fit;
    fit.lambda = lambda;
    fit.sweeps = sweeps;
    fit.converged = converged;
    const double rss = weighted_rss();
    const double nulldev = d_.null_deviance();
    fit.dev_ratio = nulldev > 0.0 ? 1.0 - rss / nulldev : 0.0;
    certify(lambda, rss, fit);
    on_x_scale(fit);
    return fit;
  }

  // Σ ω_i·r_i² in ascending rows.
  double weighted_rss() const {
    const auto omega = d_.omega();
    double rss = 0.0;
    for (int i = 0; i < rows_; ++i) rss = rss + omega[i] * (r_[i] * r_[i]);
    return rss;
  }

  // The largest KKT violation over λ and the duality gap over the null
  // objective. Every coefficient that is not zero is in the working set;
  // every column whose gradient is not fresh was passed over by the safe
  // bound, so it satisfies KKT and cannot raise α.
  void certify(double lambda, double rss, Fit &fit) const {
    double penalty_sum = 0.0, alpha = lambda, violation = 0.0;
    for (std::int32_t j : working_) penalty_sum = penalty_sum + d_.penalty(j) * std::fabs(b_[j]);
    for (std::int32_t j : fresh_) {
      const double c = d_.penalty(j), g = g_[j], b = b_[j];
      if (c > 0.0) alpha = nan_ignoring_max(std::fabs(g) / c, alpha);
      const double bound = lambda * c;
      const double v = b != 0.0 ? std::fabs(g - std::copysign(bound, b))
                                : nan_ignoring_max(std::fabs(g) - bound, 0.0);
      violation = nan_ignoring_max(v, violation);
    }
    fit.kkt = lambda > 0.0 ? violation / lambda : violation;
    // Dual point ν = (λ/α)·r, feasible once every |z_jᵀν| ≤ λ·c_j.
    const auto omega = d_.omega();
    const auto yc = d_.centred_y();
    const double shrink = alpha > 0.0 ? lambda / alpha : 1.0;
    double dual_loss = 0.0;
    for (int i = 0; i < rows_; ++i) {
      const double d = yc[i] - shrink * r_[i];
      dual_loss = dual_loss + omega[i] * (d * d);
    }
    const double nulldev = d_.null_deviance();
    const double primal = 0.5 * rss + lambda * penalty_sum;
    const double dual = 0.5 * nulldev - 0.5 * dual_loss;
    fit.gap = nulldev > 0.0 ? (primal - dual) / (0.5 * nulldev) : 0.0;
  }

  // The non-zero coefficients and the intercept on X's scale.
  void on_x_scale(Fit &fit) const {
    for (std::int32_t j : working_)
      if (b_[j] != 0.0) fit.coef.emplace_back(j, b_[j] / d_.scale(j));
    std::sort(fit.coef.begin(), fit.coef.end());
    double intercept = d_.y_mean();
    if (s_.intercept)
      for (const auto &[j, beta] : fit.coef) intercept = intercept - d_.mean(j) * beta;
    fit.intercept = s_.intercept ? intercept : 0.0;
  }

  const Design &d_;
  const Settings &s_;
  const Cancellation &cancel_;
  const int rows_;
  double tol_ = 0.0;
  std::vector<double> b_, r_, g_;
  std::vector<double> checked_at_;  // distance_ when g_j was last computed
  std::vector<std::int64_t> stamp_;  // epoch_ when g_j was last computed
  std::vector<std::int32_t> fresh_;  // columns whose g_j is exact at the current residual
  std::int64_t epoch_ = 0;           // advances with distance_
  std::vector<char> strong_;         // the strong set at the current penalty
  std::vector<double> snapshot_;    // the residual when distance_ was last advanced
  double distance_ = 0.0, slack_ = 0.0;
  std::vector<std::int32_t> working_;
  std::vector<std::int32_t> position_;  // of each column in working_, −1 outside
  std::vector<double> Z_;                // rows_ × |working_|, column-major
  std::vector<double> beta_, penalties_, previous_;  // the working set's sweep state
};

// λ_max·ratio^(k/(K−1)), k = 0 … K−1; a single penalty when λ_max is 0
// (nothing to penalise: every fit is the same).
std::vector<double> generated_grid(double lambda_max, const Settings &settings) {
  if (lambda_max == 0.0 || settings.n_lambdas == 1) return {lambda_max};
  const std::int64_t K = settings.n_lambdas;
  const double step = common::portable_log(settings.lambda_min_ratio) / static_cast<double>(K - 1);
  std::vector<double> grid(static_cast<std::size_t>(K));
  grid[0] = lambda_max;
  for (std::int64_t k = 1; k < K; ++k)
    grid[k] = lambda_max * common::portable_exp(static_cast<double>(k) * step);
  return grid;
}

bool path_ends(const Settings &settings, const std::vector<Fit> &fits) {
  const std::int64_t count = static_cast<std::int64_t>(fits.size());
  if (count < min_fits_before_end) return false;
  const Fit &last = fits.back();
  if (static_cast<std::int64_t>(last.coef.size()) > settings.max_nonzero) return true;
  if (!settings.early_stop) return false;
  const double gain = last.dev_ratio - fits[fits.size() - 2].dev_ratio;
  return gain < min_dev_ratio_gain * last.dev_ratio || last.dev_ratio > max_dev_ratio;
}

}  // namespace

void fit_path(const Design &design, const Settings &settings, const Cancellation &cancel,
              const AfterFit &after_fit, Path &out) {
  PathSolver solver(design, settings, cancel);
  std::int64_t sweeps = solver.start();
  const double lambda_max = solver.lambda_max();
  if (!settings.initial_coef.empty()) solver.warm_start(settings.initial_coef);
  const bool generated = settings.grid.empty();
  const std::vector<double> grid = generated ? generated_grid(lambda_max, settings) : settings.grid;

  out.fits.clear();
  out.null_deviance = design.null_deviance();
  out.lambda_max = lambda_max;
  double previous = lambda_max;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    Fit fit = solver.solve(grid[k], std::fmax(previous, grid[k]));
    fit.sweeps = fit.sweeps + sweeps;
    sweeps = 0;
    out.fits.push_back(std::move(fit));
    previous = grid[k];
    after_fit(static_cast<std::int64_t>(k));
    cancel.check();
    if (generated && path_ends(settings, out.fits)) break;
  }
}

double predict_row(const double *X, std::int64_t n, std::int64_t i, double intercept,
                   const Coefficients &coef) {
  double sum = intercept;
  for (const auto &[j, beta] : coef) sum = sum + X[i + static_cast<std::int64_t>(j) * n] * beta;
  return sum;
}

}  // namespace morvane::engine
