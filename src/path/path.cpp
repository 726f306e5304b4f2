#include "path.hpp"

#include <cmath>
#include <cstring>
#include <span>

#include "morvane.h"
#include "portable_math.hpp"

namespace morvane::path {

namespace {

// fmax as the kernels' stopping rule uses it: a NaN change is ignored.
double nan_ignoring_max(double x, double y) { return (x >= y || y != y) ? x : y; }

// glmnet's early end of a generated path.
constexpr std::int64_t min_fits_before_end = 5;
constexpr double max_dev_ratio = 0.999;
constexpr double min_dev_ratio_gain = 1e-5;

// The state of one path: coefficients b on the z scale, the residual
// r = y_c − Zb on the rows, the gradient g = Zᵀ(ω∘r) of every included
// column at the last check, and the working set with its compact copy.
class PathSolver {
 public:
  PathSolver(const Design &design, const Settings &settings)
      : d_(design),
        s_(settings),
        rows_(design.rows()),
        b_(design.p(), 0.0),
        r_(design.centred_y().begin(), design.centred_y().end()),
        g_(design.p(), 0.0),
        checked_at_(design.p(), 0.0),
        snapshot_(r_),
        position_(design.p(), -1) {
    // glmnet's thresh is a change of the weighted loss relative to the null
    // deviance, per coefficient update; with unit-norm columns a change Δb
    // of a coefficient changes the loss by Δb², so the kernel's absolute tol
    // on Δb is sqrt(thresh · null deviance). It is applied ten times more
    // strictly than glmnet does, which makes the paths at least as accurate
    // as glmnet's at the same thresh.
    tol_ = std::sqrt(settings.thresh / 10.0 * design.null_deviance());
  }

  // Fits the unpenalised columns alone, then the gradient: the state at any
  // λ ≥ λ_max. Returns the sweeps spent.
  std::int64_t start() {
    std::vector<std::int32_t> unpenalised;
    for (std::int32_t j : d_.included())
      if (d_.penalty(j) == 0.0) unpenalised.push_back(j);
    set_working(unpenalised);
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
      if (d_.penalty(j) > 0.0) top = std::fmax(std::fabs(g_[j]) / d_.penalty(j), top);
    if (top == 0.0) return 0.0;
    for (std::int32_t j : d_.included()) {
      const double c = d_.penalty(j);
      if (!(c > 0.0) || std::fabs(g_[j]) / c < top * (1.0 - 1e-9)) continue;
      const double s = std::fabs(d_.kernel_statistic(j, r_));
      top = std::fmax(top, s / c);
      while (top * c < s) top = std::nextafter(top, HUGE_VAL);
    }
    return top;
  }

  // Starts the path from the caller's coefficients (on X's scale).
  void warm_start(const std::vector<double> &coef) {
    std::vector<std::int32_t> support;
    for (std::int32_t j : d_.included()) {
      b_[j] = coef[j] * d_.scale(j);
      if (b_[j] != 0.0 || d_.penalty(j) == 0.0) support.push_back(j);
    }
    set_working(support);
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
  // working set: the unpenalised and non-zero coefficients and the columns
  // whose gradient already exceeds the penalty. The KKT check then runs on
  // the strong set first and on the other columns only once the strong set
  // has no violator; violators join the working set and it is swept again.
  Fit solve(double lambda, double previous_lambda) {
    std::vector<char> strong = strong_set(lambda, previous_lambda);
    set_working(entering(lambda));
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
      std::vector<std::int32_t> violators = kkt_violators(lambda, strong, true);
      if (violators.empty()) {
        violators = kkt_violators(lambda, strong, false);
        for (std::int32_t j : violators) strong[j] = 1;
      }
      if (violators.empty()) break;
      set_working(merged(working_, violators));
    }
    check(working_);
    return record(lambda, sweeps, true);
  }

 private:
  // The sequential strong rule keeps j when |g_j| ≥ c_j·(2λ − λ_prev), with
  // g (a bound on it) at the previous solution. Flags by column.
  std::vector<char> strong_set(double lambda, double previous_lambda) const {
    const double threshold = 2.0 * lambda - previous_lambda;
    std::vector<char> strong(static_cast<std::size_t>(d_.p()), 0);
    for (std::int32_t j : d_.included())
      strong[j] = !s_.screening || gradient_bound(j) >= d_.penalty(j) * threshold;
    return strong;
  }

  // The first working set at λ: unpenalised and non-zero coefficients, and
  // the columns whose last gradient exceeds λ·c_j (all, without screening).
  std::vector<std::int32_t> entering(double lambda) const {
    std::vector<std::int32_t> columns;
    for (std::int32_t j : d_.included()) {
      const double c = d_.penalty(j);
      if (!s_.screening || c == 0.0 || b_[j] != 0.0 || std::fabs(g_[j]) > lambda * c)
        columns.push_back(j);
    }
    return columns;
  }

  // Computes g at the current residual for the columns outside the working
  // set that are (or, with in_strong false, are not) in the strong set and
  // not provably inactive, and returns those that violate KKT at λ.
  std::vector<std::int32_t> kkt_violators(double lambda, const std::vector<char> &strong,
                                          bool in_strong) {
    std::vector<std::int32_t> candidates;
    for (std::int32_t j : d_.included())
      if (position_[j] < 0 && (strong[j] != 0) == in_strong && !provably_inactive(j, lambda))
        candidates.push_back(j);
    check(candidates);
    std::vector<std::int32_t> violators;
    for (std::int32_t j : candidates)
      if (std::fabs(g_[j]) > lambda * d_.penalty(j)) violators.push_back(j);
    return violators;
  }

  // Computes g_j exactly for `columns` at the current residual.
  void check(std::span<const std::int32_t> columns) {
    d_.gradient(r_, columns, g_.data());
    for (std::int32_t j : columns) checked_at_[j] = distance_;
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

  static std::vector<std::int32_t> merged(const std::vector<std::int32_t> &a,
                                          const std::vector<std::int32_t> &b) {
    std::vector<std::int32_t> out;
    out.reserve(a.size() + b.size());
    std::size_t i = 0, k = 0;
    while (i < a.size() || k < b.size()) {
      if (k == b.size() || (i < a.size() && a[i] < b[k])) out.push_back(a[i++]);
      else out.push_back(b[k++]);
    }
    return out;
  }

  // Makes `columns` (ascending) the working set, reusing the copies of the
  // columns it already held.
  void set_working(const std::vector<std::int32_t> &columns) {
    if (columns == working_) return;
    const std::size_t m = static_cast<std::size_t>(rows_);
    std::vector<double> Z(m * columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::int32_t j = columns[k];
      double *dst = &Z[k * m];
      if (position_[j] >= 0)
        std::memcpy(dst, &Z_[static_cast<std::size_t>(position_[j]) * m], m * sizeof(double));
      else
        d_.copy_column(j, dst);
    }
    for (std::int32_t j : working_) position_[j] = -1;
    working_ = columns;
    for (std::size_t k = 0; k < working_.size(); ++k)
      position_[working_[k]] = static_cast<std::int32_t>(k);
    Z_.swap(Z);
  }

  // Kernel sweeps of the working set at λ, one call per sweep so that the
  // sweeps can be counted and capped; the stopping rule is the kernels' own.
  std::int64_t sweep_working(double lambda, std::int64_t budget, bool &capped) {
    capped = false;
    if (working_.empty()) return 0;
    if (budget <= 0) {
      capped = true;
      return 0;
    }
    const std::size_t w = working_.size();
    std::vector<double> beta(w), penalties(w), previous(w);
    for (std::size_t k = 0; k < w; ++k) {
      beta[k] = b_[working_[k]];
      penalties[k] = lambda * d_.penalty(working_[k]);
    }
    const int p = static_cast<int>(w), n = rows_, one = 1;
    std::int64_t sweeps = 0;
    double change = 0.0;
    do {
      previous = beta;
      Wlasso(d_.omega().data(), r_.data(), Z_.data(), nullptr, beta.data(), &p, &n,
             penalties.data(), &one, &tol_);
      sweeps = sweeps + 1;
      change = 0.0;
      for (std::size_t k = 0; k < w; ++k)
        change = nan_ignoring_max(std::fabs(beta[k] - previous[k]), change);
    } while (change > tol_ && sweeps < budget);
    capped = change > tol_;
    for (std::size_t k = 0; k < w; ++k) b_[working_[k]] = beta[k];
    return sweeps;
  }

  // The accepted fit: coefficients on X's scale, deviance ratio, and the
  // certificates from the gradient of every included column.
  Fit record(double lambda, std::int64_t sweeps, bool converged) const {
    Fit fit;
    fit.lambda = lambda;
    fit.sweeps = sweeps;
    fit.converged = converged;
    const auto omega = d_.omega();
    const auto yc = d_.centred_y();
    double rss = 0.0;
    for (int i = 0; i < rows_; ++i) rss = rss + omega[i] * (r_[i] * r_[i]);
    const double nulldev = d_.null_deviance();
    fit.dev_ratio = nulldev > 0.0 ? 1.0 - rss / nulldev : 0.0;

    double penalty_sum = 0.0, alpha = lambda, violation = 0.0;
    for (std::int32_t j : d_.included()) {
      const double c = d_.penalty(j), g = g_[j], b = b_[j];
      if (c > 0.0) alpha = std::fmax(alpha, std::fabs(g) / c);
      penalty_sum = penalty_sum + c * std::fabs(b);
      const double bound = lambda * c;
      const double v = b != 0.0 ? std::fabs(g - std::copysign(bound, b))
                                : std::fmax(std::fabs(g) - bound, 0.0);
      violation = std::fmax(violation, v);
    }
    fit.kkt = lambda > 0.0 ? violation / lambda : violation;
    // Dual point ν = (λ/α)·r, feasible once every |z_jᵀν| ≤ λ·c_j.
    const double shrink = alpha > 0.0 ? lambda / alpha : 1.0;
    double dual_loss = 0.0;
    for (int i = 0; i < rows_; ++i) {
      const double d = yc[i] - shrink * r_[i];
      dual_loss = dual_loss + omega[i] * (d * d);
    }
    const double primal = 0.5 * rss + lambda * penalty_sum;
    const double dual = 0.5 * nulldev - 0.5 * dual_loss;
    fit.gap = nulldev > 0.0 ? (primal - dual) / (0.5 * nulldev) : 0.0;

    double intercept = d_.y_mean();
    for (std::int32_t j : d_.included()) {
      if (b_[j] == 0.0) continue;
      const double beta = b_[j] / d_.scale(j);
      fit.coef.emplace_back(j, beta);
      if (s_.intercept) intercept = intercept - d_.mean(j) * beta;
    }
    fit.intercept = s_.intercept ? intercept : 0.0;
    return fit;
  }

  const Design &d_;
  const Settings &s_;
  const int rows_;
  double tol_ = 0.0;
  std::vector<double> b_, r_, g_;
  std::vector<double> checked_at_;  // distance_ when g_j was last computed
  std::vector<double> snapshot_;    // the residual when distance_ was last advanced
  double distance_ = 0.0, slack_ = 0.0;
  std::vector<std::int32_t> working_;
  std::vector<std::int32_t> position_;  // of each column in working_, −1 outside
  std::vector<double> Z_;                // rows_ × |working_|, column-major
};

// λ_max·ratio^(k/(K−1)), k = 0 … K−1; a single penalty when λ_max is 0
// (nothing to penalise: every fit is the same).
std::vector<double> generated_grid(double lambda_max, const Settings &settings) {
  if (lambda_max == 0.0 || settings.n_lambdas == 1) return {lambda_max};
  const std::int64_t K = settings.n_lambdas;
  const double step = portable_log(settings.lambda_min_ratio) / static_cast<double>(K - 1);
  std::vector<double> grid(static_cast<std::size_t>(K));
  grid[0] = lambda_max;
  for (std::int64_t k = 1; k < K; ++k)
    grid[k] = lambda_max * portable_exp(static_cast<double>(k) * step);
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

bool fit_path(const Design &design, const Settings &settings, const AfterFit &after_fit,
              Path &out) {
  PathSolver solver(design, settings);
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
    if (!after_fit(static_cast<std::int64_t>(k))) return false;
    if (generated && path_ends(settings, out.fits)) break;
  }
  return true;
}

double predict_row(const double *X, std::int64_t n, std::int64_t i, double intercept,
                   const std::vector<std::pair<std::int32_t, double>> &coef) {
  double sum = intercept;
  for (const auto &[j, beta] : coef) sum = sum + X[i + static_cast<std::int64_t>(j) * n] * beta;
  return sum;
}

}  // namespace morvane::path
