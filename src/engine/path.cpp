#include "common/exact_math.hpp"

#include "engine/path.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <span>

#include "common/portable_math.hpp"
#include "engine/extrapolation.hpp"
#include "engine/models.hpp"
#include "engine/rules.hpp"
#include "morvane.hpp"

namespace morvane::engine {

namespace {

// What a fit's certificate says: the duality gap over the null objective
// (NaN at λ = 0, where the lasso has no dual to bound the gap with), the
// largest KKT violation over λ, and whether the fit meets the tolerance.
struct Certificate {
  double gap = 0.0;
  double kkt = 0.0;
  bool met = false;
  double miss = 0.0;  // how far from tol, as a multiple of it (≤ 1 when met)
};

// The state of one path: coefficients b on the z scale (and b0, the
// intercept column's, for the models that have one), the residual ρ = y − μ
// on the rows (the gaussian's y_c − Zb), the gradient g = Zᵀ(ω∘ρ) of every
// included column at the last check, and the working set with its compact
// copy.
//
// Each round hands the kernels the model's quadratic approximation at the
// current coefficients (for the gaussian, the problem itself) on the working
// set, sweeps it, and recomputes the rows' state from the coefficients as
// they are returned (so no rounding drift or warm start far off the data's
// scale carries over). The elastic net's ridge part enters as one row per
// working column, 1 in its column and weight λ(1−α)·d_j, so that the kernels'
// own update is the elastic-net update. A fit is accepted on its
// certificate: exact gradients on the working set, and every other column
// bounded by its last gradient plus the distance ρ has moved since. The
// sweeps' coefficient-change rule only decides when to look: while the
// certificate misses tol, the kernel tolerance is tightened and the working
// set swept again.
class PathSolver {
 public:
  PathSolver(const Design &design, const Settings &settings, const Cancellation &cancel)
      : d_(design),
        s_(settings),
        cancel_(cancel),
        model_(make_model(settings.family, design, settings.intercept)),
        lead_(model_->intercept_column() ? 1 : 0),
        rows_(design.rows()),
        b_(design.p(), 0.0),
        r_(design.rows(), 0.0),
        g_(design.p(), 0.0),
        ridge_(design.p(), 0.0),
        checked_at_(design.p(), 0.0),
        strong_(design.p(), 0),
        position_(design.p(), -1),
        history_(design.rows()) {
    b0_ = model_->null_intercept();
    const double scale = model_->ridge_scale();
    for (std::int32_t j : d_.included()) {
      const double pf = settings.penalty_factor[j], c = d_.penalty(j);
      ridge_[j] = pf > 0.0 ? c * c / pf * scale : 0.0;  // d_j: the ridge on z_j's coefficient
    }
    refresh();
    snapshot_ = r_;
    // With unit-norm columns a change Δb of one coefficient changes the loss
    // by about Δb², so sweeps that change no coefficient by more than
    // sqrt(tol/4 · null deviance) are a good first moment to look at the
    // certificate; later penalties start from where the previous one ended.
    first_kernel_tol_ = std::sqrt(settings.thresh / 4.0 * (2.0 * model_->null_loss()));
    kernel_tol_ = first_kernel_tol_;
    if (lead_ == 1) intercept_.assign(static_cast<std::size_t>(rows_), 1.0);
  }

  double null_deviance() const { return 2.0 * model_->null_loss(); }

  // Fits the unpenalised columns alone, then the gradient: the state at any
  // λ ≥ λ_max. Returns the sweeps spent.
  std::int64_t start() {
    for (std::int32_t j : d_.included())
      if (d_.penalty(j) == 0.0) unpenalised_.push_back(j);
    add_to_working(unpenalised_);
    std::int64_t sweeps = 0;
    if (!working_.empty()) {
      for (int round = 0; round < max_newton_steps; ++round) {
        const Sweeps run = sweep_working(0.0, s_.max_sweeps - sweeps, kernel_tol_);
        sweeps += run.count;
        refresh();
        if (run.stale) continue;
        if (model_->quadratic_is_exact() || !run.moved || run.capped) break;
      }
    }
    snapshot_ = r_;
    check(d_.included());
    return sweeps;
  }

  // The smallest λ at which every penalised coefficient stays zero: the
  // largest |g_j|/(α·c_j), raised by ulps until the kernel's own statistic
  // of each column near the top thresholds to zero at it (α taken no
  // smaller than glmnet's 1e-3, as glmnet's grid takes it).
  double lambda_max() {
    const double alpha = s_.alpha >= min_alpha_for_grid ? s_.alpha : min_alpha_for_grid;
    double top = 0.0;
    for (std::int32_t j : d_.included())
      if (d_.penalty(j) > 0.0) top = nan_ignoring_max(std::fabs(g_[j]) / d_.penalty(j), top);
    if (top == 0.0) return 0.0;
    weights_.resize(static_cast<std::size_t>(rows_));
    residual_.resize(static_cast<std::size_t>(rows_));
    model_->quadratic(r_, weights_, residual_);
    std::vector<std::pair<double, double>> near;  // (the kernel's |statistic|, c_j)
    for (std::int32_t j : d_.included()) {
      const double c = d_.penalty(j);
      if (!(c > 0.0) || std::fabs(g_[j]) / c < top * (1.0 - 1e-9)) continue;
      near.emplace_back(std::fabs(d_.kernel_statistic(j, residual_, weights_)), c);
    }
    for (const auto &[s, c] : near) {
      top = nan_ignoring_max(top, s / c);
      while (top * c < s) top = std::nextafter(top, HUGE_VAL);
    }
    if (alpha == 1.0) return top;
    double lambda = top / alpha;
    if (alpha == s_.alpha)  // at λ_max the kernels' l1 threshold λ·α·c_j must hold them at 0
      for (const auto &[s, c] : near)
        while (lambda * alpha * c < s) lambda = std::nextafter(lambda, HUGE_VAL);
    return lambda;
  }

  // Starts the path from the caller's coefficients (on X's scale).
  void warm_start(const std::vector<double> &coef) {
    std::vector<std::int32_t> support;
    for (std::int32_t j : d_.included()) {
      b_[j] = coef[j] * d_.scale(j);
      if (b_[j] != 0.0 && position_[j] < 0) support.push_back(j);
    }
    add_to_working(support);
    refresh();
    // A finite start can still be too far off the data's scale for its
    // residual, or the loss, to be a binary64 number.
    if (!std::isfinite(model_->loss()))
      throw ArgumentError("initial_coef", "is too far off the data's scale: the residual at "
                                          "it, or its square, overflows binary64");
    snapshot_ = r_;
    check(d_.included());
  }

  // Solves at λ from the solution at previous_lambda. The kernel sweeps the
  // working set: every column that has entered so far (unpenalised ones from
  // the start), in order of entry, as glmnet cycles its active set, joined
  // by the columns whose gradient already exceeds the penalty. The KKT check
  // then runs on the strong set first and on the other columns only once the
  // strong set has no violator; violators join the working set and it is
  // swept again. Once no column violates KKT the certificate decides.
  Fit solve(double lambda, double previous_lambda) {
    add_to_working(strong_and_entering(lambda, previous_lambda));
    history_.clear();
    std::int64_t sweeps = 0, rounds = 0;
    double kernel_tol = std::min(first_kernel_tol_, kernel_tol_);
    double last_miss = HUGE_VAL;
    for (;;) {
      const Sweeps run = sweep_working(lambda, s_.max_sweeps - sweeps, kernel_tol);
      sweeps += run.count;
      ++rounds;
      refresh();
      advance_distance();
      if (run.stale) continue;
      if (run.capped) {
        // No refit: every gradient, so that the certificate tells how far
        // from optimal the capped fit is.
        check(d_.included());
        return record(lambda, sweeps, rounds, false, certify(lambda));
      }
      if (add_violators(lambda)) continue;
      check(working_);
      const Certificate certificate = certify(lambda);
      // Sweeps that change nothing, or a certificate that no longer falls
      // once they are tightened down to the coefficients' rounding, mean the
      // fit is as close as binary64 can tell.
      const double miss = certificate.miss;
      if (certificate.met || !run.moved ||
          (miss > 0.5 * last_miss && kernel_tol <= rounding_of_coefficients())) {
        // The next penalty starts from what this one needed, loosened where
        // the certificate had room to spare (the gap goes about as the
        // square of the sweeps' changes).
        kernel_tol_ = kernel_tol * std::clamp(std::sqrt(0.5 / miss), 1.0, 10.0);
        return record(lambda, sweeps, rounds, true, certificate);
      }
      // A model that is not its own quadratic misses while its Newton steps
      // converge; its sweeps are tightened only once a step stops paying.
      if (model_->quadratic_is_exact() || miss > 0.1 * last_miss)
        kernel_tol = kernel_tol * std::clamp(0.5 / std::sqrt(miss), 1e-3, 0.3);
      last_miss = miss;
    }
  }

 private:
  // A few ulps of the largest coefficient the kernels sweep: no tighter
  // sweep tolerance can change the fit further.
  double rounding_of_coefficients() const {
    double largest = std::fabs(b0_) * lead_;
    for (std::int32_t j : working_) largest = nan_ignoring_max(std::fabs(b_[j]), largest);
    return 0x1p-50 * largest;
  }

  // The penalty λ puts on the absolute value of z_j's coefficient.
  double l1(double lambda, std::int32_t j) const { return lambda * s_.alpha * d_.penalty(j); }
  // The ridge λ(1−α)·d_j of z_j's coefficient (the elastic net's).
  double ridge(double lambda, std::int32_t j) const {
    return lambda * (1.0 - s_.alpha) * ridge_[j];
  }

  // One pass over the columns outside the working set: the sequential strong
  // rule flags j when |g_j| ≥ α·c_j·(2λ − λ_prev), with g (a bound on it) at
  // the previous solution; the columns already past λ·α·c_j (all, without
  // screening) are returned to enter the working set.
  std::vector<std::int32_t> strong_and_entering(double lambda, double previous_lambda) {
    const double threshold = 2.0 * lambda - previous_lambda;
    std::vector<std::int32_t> entering;
    for (std::int32_t j : d_.included()) {
      if (position_[j] >= 0) continue;
      const double c = s_.alpha * d_.penalty(j);
      strong_[j] = !s_.screening || gradient_bound(j) >= c * threshold;
      if (!s_.screening || std::fabs(g_[j]) > lambda * c) entering.push_back(j);
    }
    return entering;
  }

  // The KKT check of the columns outside the working set that are not
  // provably inactive at λ: the strong set first, the others only once it
  // has no violator. Violators join the working set; returns whether any did.
  bool add_violators(double lambda) {
    std::vector<std::int32_t> strong, rest;
    for (std::int32_t j : d_.included())
      if (position_[j] < 0 && !provably_inactive(j, lambda)) (strong_[j] ? strong : rest).push_back(j);
    std::vector<std::int32_t> violators = kkt_violators(lambda, strong);
    if (violators.empty()) {
      violators = kkt_violators(lambda, rest);
      for (std::int32_t j : violators) strong_[j] = 1;
    }
    add_to_working(violators);
    return !violators.empty();
  }

  // Computes g for `columns` at the current residual and returns those that
  // violate KKT at λ.
  std::vector<std::int32_t> kkt_violators(double lambda, const std::vector<std::int32_t> &columns) {
    check(columns);
    std::vector<std::int32_t> violators;
    for (std::int32_t j : columns)
      if (std::fabs(g_[j]) > l1(lambda, j)) violators.push_back(j);
    return violators;
  }

  // Computes g_j exactly for `columns` at the current residual.
  void check(std::span<const std::int32_t> columns) {
    d_.gradient(r_, columns, g_.data());
    cancel_.check();
    for (std::int32_t j : columns) checked_at_[j] = distance_;
  }

  // The rows' state of the coefficients as they are returned (on X's
  // scale), recomputed on X: ρ, the loss.
  void refresh() {
    returned_.clear();
    for (std::int32_t j : working_) {
      const double beta = b_[j] / d_.scale(j);
      if (beta != 0.0) returned_.emplace_back(j, beta);
    }
    std::sort(returned_.begin(), returned_.end());
    model_->refresh(returned_, b0_, r_);
  }

  // Since z_j has unit ω-norm, |z_jᵀΩρ| moves by at most ‖ρ − ρ'‖_ω when ρ
  // moves from ρ' to ρ. distance_ adds up those moves from check to check,
  // so |g_j| at the current ρ is at most the one last computed plus the
  // distance travelled since: a column can be passed over when even that
  // bound cannot reach its penalty.
  void advance_distance() {
    const auto omega = d_.omega();
    double moved = 0.0, size = 0.0;
    for (int i = 0; i < rows_; ++i) {
      const double d = r_[i] - snapshot_[i];
      moved = moved + omega[i] * (d * d);
      size = size + omega[i] * (r_[i] * r_[i]);
    }
    // Rounded up: a move far smaller than the distance so far must still
    // count (after a warm start far off the scale, say), or a column
    // checked since would look still.
    if (moved > 0.0) distance_ = std::nextafter(distance_ + std::sqrt(moved), HUGE_VAL);
    snapshot_ = r_;
    // Bounds the rounding of one computed g_j: n rounded terms, each at most
    // |ω_i z_ij ρ_i|, whose sum is at most ‖ρ‖_ω.
    slack_ = 4.0 * static_cast<double>(d_.data().n) * 0x1p-52 * std::sqrt(size);
  }

  double gradient_bound(std::int32_t j) const {
    return std::fabs(g_[j]) + (distance_ - checked_at_[j]);
  }

  // An upper bound on |g_j| at the current residual that allows for the
  // rounding of the gradient last computed.
  double safe_bound(std::int32_t j) const {
    const double bound = gradient_bound(j);
    return bound + slack_ + 1e-9 * bound;
  }

  // KKT holds for j at λ whatever its exact gradient: skipped by the check.
  bool provably_inactive(std::int32_t j, double lambda) const {
    return s_.screening && safe_bound(j) < l1(lambda, j);
  }

  // Appends `columns` to the working set and their copies to Z (after the
  // intercept's column of ones, for the models that sweep one).
  void add_to_working(const std::vector<std::int32_t> &columns) {
    if (columns.empty()) return;
    const std::size_t m = static_cast<std::size_t>(rows_);
    std::size_t k = working_.size();
    d_.reserve_working_set(k + columns.size());
    Z_.resize(m * (k + columns.size()));
    for (std::int32_t j : columns) {
      d_.copy_column(j, &Z_[k * m]);
      position_[j] = static_cast<std::int32_t>(k);
      working_.push_back(j);
      ++k;
    }
    assembled_ = false;
  }

  // The kernels' matrix when it is more than Z: the intercept's column of
  // ones first, and below the rows the elastic net's ridge rows, one per
  // working column with 1 in its column. Rebuilt when the working set grows.
  void assemble() {
    const std::size_t w = working_.size(), lead = static_cast<std::size_t>(lead_);
    const std::size_t height = static_cast<std::size_t>(rows_) + (s_.alpha < 1.0 ? w : 0);
    K_.assign(height * (lead + w), 0.0);
    if (lead == 1) std::copy(intercept_.begin(), intercept_.end(), K_.begin());
    for (std::size_t k = 0; k < w; ++k) {
      double *column = &K_[(lead + k) * height];
      std::copy(&Z_[k * rows_], &Z_[k * rows_] + rows_, column);
      if (height > static_cast<std::size_t>(rows_)) column[rows_ + k] = 1.0;
    }
    assembled_ = true;
  }

  bool plain_design() const { return lead_ == 0 && s_.alpha == 1.0; }

  // What a run of sweeps did: how many, whether the cap ended it, whether
  // any coefficient changed, and whether it stopped early for a stale
  // residual.
  struct Sweeps {
    std::int64_t count = 0;
    bool capped = false, moved = false, stale = false;
  };

  // Thrown out of the sweeps once their running residual may have drifted
  // too far from the residual of their coefficients.
  struct StaleResidual {};

  // Kernel sweeps of the working set at λ until no coefficient changes by
  // more than kernel_tol, on the model's quadratic approximation at the
  // current coefficients, one call per sweep so that the sweeps can be
  // counted and capped and a cancel noticed after each; the stopping rule is
  // the kernels' own (morvane::sweep_by_sweep). A sweep's residual updates
  // r_i ← r_i ∓ z_ij·b_j round to within ε·|b_j| in the weights' norm, so the
  // running residual drifts by at most ε·Σ(|b_old| + |b_new|) a sweep (the
  // gaussian's norm is ‖z_j‖ = 1; other models recompute theirs every
  // round); once that adds up to more than the certificate can absorb (after
  // a warm start far off the data's scale, say) the sweeps stop for the
  // residual to be recomputed.
  Sweeps sweep_working(double lambda, std::int64_t budget, double kernel_tol) {
    Sweeps run;
    const std::size_t w = working_.size(), lead = static_cast<std::size_t>(lead_);
    if (w + lead == 0) return run;
    if (budget <= 0) {
      run.capped = true;
      return run;
    }
    const std::size_t ridge_rows = s_.alpha < 1.0 ? w : 0;
    const std::size_t height = static_cast<std::size_t>(rows_) + ridge_rows;
    if (!plain_design() && !assembled_) assemble();
    weights_.resize(height);
    residual_.resize(height);
    model_->quadratic(r_, std::span(weights_).first(rows_), std::span(residual_).first(rows_));
    beta_.resize(lead + w);
    penalties_.resize(lead + w);
    if (lead == 1) {
      beta_[0] = b0_;
      penalties_[0] = 0.0;
    }
    for (std::size_t k = 0; k < w; ++k) {
      const std::int32_t j = working_[k];
      beta_[lead + k] = b_[j];
      penalties_[lead + k] = l1(lambda, j);
      if (ridge_rows > 0) {
        weights_[rows_ + k] = ridge(lambda, j);
        residual_[rows_ + k] = -b_[j];
      }
    }
    const double *matrix = plain_design() ? Z_.data() : K_.data();
    const int p = static_cast<int>(lead + w), n = static_cast<int>(height), one = 1;
    const int cap = static_cast<int>(std::min<std::int64_t>(budget, INT_MAX));
    const double drift_limit = 1e-3 * std::sqrt(s_.thresh * null_deviance());
    double drift = 0.0;
    try {
      const sweep_report report = sweep_by_sweep(
          beta_, cap, kernel_tol,
          [&] {
            Wlasso(weights_.data(), residual_.data(), matrix, nullptr, beta_.data(), &p, &n,
                   penalties_.data(), &one, &kernel_tol);
            ++run.count;
            if (model_->quadratic_is_exact()) history_.push(std::span(residual_).first(rows_));
            cancel_.check();
            for (std::size_t k = 0; k < lead + w; ++k)
              drift = drift + 0x1p-52 * (std::fabs(previous_[k]) + std::fabs(beta_[k]));
            if (drift > drift_limit) throw StaleResidual{};
          },
          previous_);
      run.capped = !tolerance_met(report.max_change, kernel_tol);
    } catch (const StaleResidual &) {
      run.stale = true;
    }
    if (lead == 1) {
      run.moved = beta_[0] != b0_;
      b0_ = beta_[0];
    }
    for (std::size_t k = 0; k < w; ++k) {
      run.moved = run.moved || beta_[lead + k] != b_[working_[k]];
      b_[working_[k]] = beta_[lead + k];
    }
    return run;
  }

  // A duality gap and the part of it rounding may account for.
  struct Gap {
    double gap = 0.0, floor = 0.0;
  };

  // The certificate at λ from the current (recomputed) state: its KKT
  // violation from exact gradients on the working set and safe bounds
  // elsewhere, and the smaller of the duality gaps of two dual points, the
  // residual's own and the one extrapolated from the last sweeps' residuals
  // (extrapolation.hpp; for the gaussian, whose sweeps run on ρ itself).
  // With unpenalised columns a dual point must be ω-orthogonal to them, so
  // both are first projected off their span. Where the penalty has no l1
  // part (λ = 0 or α = 0) there is no such dual; the fit is accepted when no
  // coordinate could lower the loss by more than tol times the null
  // objective (g_j²/2 ≤ tol·½·null deviance).
  Certificate certify(double lambda) {
    const double lasso = lambda * s_.alpha;
    const bool projected = lasso > 0.0 && !unpenalised_.empty();
    // The dual directions first: how far each lies from ρ decides which
    // columns outside W its bound could let through.
    const bool extrapolated = lasso > 0.0 && history_.extrapolate(d_.omega(), accelerated_.v);
    if (extrapolated) place(accelerated_, projected);
    if (projected) {
      own_.v = r_;
      place(own_, true);
    }
    // One pass over the columns outside W: their KKT violation and their
    // share of α for ρ's dual point from the safe bounds, and those whose
    // bound, moved by a dual point's shift, could reach their penalty.
    double violation = 0.0, alpha_r = lasso;
    for (std::int32_t j : d_.included()) {
      if (position_[j] >= 0) continue;
      const double c = d_.penalty(j), bound = safe_bound(j);
      violation = nan_ignoring_max(bound - lasso * c, violation);
      if (!(c > 0.0)) continue;
      alpha_r = nan_ignoring_max(bound / c, alpha_r);
      if (extrapolated && bound + accelerated_.shift > lasso * c)
        accelerated_.threatening.push_back(j);
      if (projected && bound + own_.shift > lasso * c) own_.threatening.push_back(j);
    }
    for (std::int32_t j : working_) {
      const double c = d_.penalty(j), bound_to = lasso * c;
      const double g = augmented_gradient(lambda, j, g_[j]);
      const double v = b_[j] != 0.0 ? std::fabs(g - std::copysign(bound_to, b_[j]))
                                    : nan_ignoring_max(std::fabs(g) - bound_to, 0.0);
      violation = nan_ignoring_max(v, violation);
      if (c > 0.0) alpha_r = nan_ignoring_max(std::fabs(g) / c, alpha_r);
    }
    Certificate out;
    // Divided by λ where λ is a normal number; 1/λ would overflow below.
    out.kkt = lambda >= DBL_MIN ? violation / lambda : violation;
    const double nulldev = null_deviance();
    if (!(nulldev > 0.0)) {
      out.met = true;
      return out;
    }
    // What binary64 can certify: each computed g_j is within slack_ of the
    // exact one.
    if (lasso == 0.0) {
      out.gap = std::numeric_limits<double>::quiet_NaN();
      const double v = std::max(violation - slack_, 0.0);
      out.miss = v * v / (s_.thresh * nulldev);
      out.met = out.miss <= 1.0;
      return out;
    }
    Gap best = projected ? gap_at(lambda, own_) : dual_gap(lambda, r_, g_, alpha_r);
    if (extrapolated) {
      const Gap other = gap_at(lambda, accelerated_);
      if (other.gap - other.floor < best.gap - best.floor) best = other;
    }
    out.gap = best.gap / (0.5 * nulldev);
    out.miss = std::max(best.gap - best.floor, 0.0) / (0.5 * nulldev) / s_.thresh;
    out.met = out.miss <= 1.0;
    return out;
  }

  // A dual direction v other than ρ itself: its distance from ρ in the
  // ω-norm, which bounds how far every |z_jᵀΩv| lies from |z_jᵀΩρ|, its
  // gradient and the columns outside W whose bound it could lift past their
  // penalty.
  struct DualPoint {
    std::vector<double> v, g;
    std::vector<std::int32_t> threatening;
    double shift = 0.0;
  };

  // Readies p.v (projected off the unpenalised columns when asked) for the
  // certificate's pass over the columns.
  void place(DualPoint &p, bool project) {
    if (project) project_out_unpenalised(p.v);
    p.shift = weighted_distance(p.v, r_);
    p.g.resize(g_.size());
    p.threatening.clear();
  }

  // The gap of the dual point along p.v: exact gradients on W and on the
  // threatening columns; every other column's |z_jᵀΩv| ≤ its bound + shift
  // ≤ λ·α·c_j cannot raise the scale.
  Gap gap_at(double lambda, DualPoint &p) const {
    const double lasso = lambda * s_.alpha;
    d_.gradient(p.v, working_, p.g.data());
    d_.gradient(p.v, p.threatening, p.g.data());
    double alpha = lasso;
    for (std::int32_t j : working_)
      if (d_.penalty(j) > 0.0)
        alpha = nan_ignoring_max(std::fabs(augmented_gradient(lambda, j, p.g[j])) / d_.penalty(j),
                                 alpha);
    for (std::int32_t j : p.threatening)
      alpha = nan_ignoring_max((std::fabs(p.g[j]) + slack_) / d_.penalty(j), alpha);
    return dual_gap(lambda, p.v, p.g, alpha);
  }

  // v less its ω-projection on the unpenalised columns' span, by the
  // Cholesky factor of their Gram matrix, twice over (the second pass takes
  // off what the first left by rounding). A column within about 1e-5 of
  // the span of those before it adds nothing and is passed over.
  void project_out_unpenalised(std::vector<double> &v) {
    const std::size_t u = unpenalised_.size(), m = static_cast<std::size_t>(rows_);
    if (gram_factor_.empty()) factor_unpenalised();
    const auto omega = d_.omega();
    std::vector<double> t(u);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < u; ++k) {
        const double *z = unpenalised_column(k);
        double sum = 0.0;
        for (std::size_t i = 0; i < m; ++i) sum = sum + omega[i] * (z[i] * v[i]);
        t[k] = sum;
      }
      solve_with_factor(t);
      for (std::size_t k = 0; k < u; ++k) {
        if (t[k] == 0.0) continue;
        const double *z = unpenalised_column(k);
        for (std::size_t i = 0; i < m; ++i) v[i] = v[i] - z[i] * t[k];
      }
    }
  }

  const double *unpenalised_column(std::size_t k) const {
    return &Z_[static_cast<std::size_t>(position_[unpenalised_[k]]) * rows_];
  }

  // The lower Cholesky factor L (row-major, u × u) of the unpenalised
  // columns' ω-Gram matrix, with a zero column for each one passed over.
  void factor_unpenalised() {
    const std::size_t u = unpenalised_.size(), m = static_cast<std::size_t>(rows_);
    const auto omega = d_.omega();
    gram_factor_.assign(u * u, 0.0);
    std::vector<double> G(u * u);
    for (std::size_t a = 0; a < u; ++a)
      for (std::size_t b = 0; b <= a; ++b) {
        const double *za = unpenalised_column(a), *zb = unpenalised_column(b);
        double sum = 0.0;
        for (std::size_t i = 0; i < m; ++i) sum = sum + omega[i] * (za[i] * zb[i]);
        G[a * u + b] = sum;
      }
    double *L = gram_factor_.data();
    for (std::size_t k = 0; k < u; ++k) {
      double d = G[k * u + k];
      for (std::size_t q = 0; q < k; ++q) d = d - L[k * u + q] * L[k * u + q];
      if (!(d > 1e-10 * G[k * u + k])) continue;
      const double root = std::sqrt(d);
      L[k * u + k] = root;
      for (std::size_t a = k + 1; a < u; ++a) {
        double e = G[a * u + k];
        for (std::size_t q = 0; q < k; ++q) e = e - L[a * u + q] * L[k * u + q];
        L[a * u + k] = e / root;
      }
    }
  }

  // t ← (LLᵀ)⁻¹t, with 0 for the columns passed over.
  void solve_with_factor(std::vector<double> &t) const {
    const std::size_t u = t.size();
    const double *L = gram_factor_.data();
    for (std::size_t k = 0; k < u; ++k) {
      if (L[k * u + k] == 0.0) {
        t[k] = 0.0;
        continue;
      }
      double e = t[k];
      for (std::size_t q = 0; q < k; ++q) e = e - L[k * u + q] * t[q];
      t[k] = e / L[k * u + k];
    }
    for (std::size_t k = u; k-- > 0;) {
      if (L[k * u + k] == 0.0) continue;
      double e = t[k];
      for (std::size_t q = k + 1; q < u; ++q) e = e - L[q * u + k] * t[q];
      t[k] = e / L[k * u + k];
    }
  }

  // z_jᵀΩv of the augmented design for a working column: the data rows'
  // gradient less the ridge row's λ(1−α)·d_j·b_j.
  double augmented_gradient(double lambda, std::int32_t j, double g) const {
    return s_.alpha < 1.0 ? g - ridge(lambda, j) * b_[j] : g;
  }

  // The gap of the dual point θ = s·v, s = λα/α_v, where α_v ≥ every
  // |z_jᵀΩv|/c_j of the augmented design (so θ is feasible) and g_v holds
  // z_jᵀΩv on the working set: the model's part, then each coefficient's
  // term λα·c_j·|b_j| (less s·b_j·z_jᵀΩv for the gaussian, whose gap is
  // written as a sum of terms that vanish at the optimum, so that it keeps
  // its precision near zero).
  Gap dual_gap(double lambda, std::span<const double> v, std::span<const double> g_v,
               double alpha_v) const {
    const double s = lambda * s_.alpha / alpha_v;
    double ridge_sum = 0.0;
    if (s_.alpha < 1.0)
      for (std::int32_t j : working_) ridge_sum = ridge_sum + ridge(lambda, j) * (b_[j] * b_[j]);
    Gap out;
    out.gap = model_->gap_without_terms(r_, s, v, ridge_sum);
    const bool paired = model_->pairs_with_gradient();
    for (std::int32_t j : working_) {
      const double b = b_[j];
      if (b == 0.0) continue;
      const double term = l1(lambda, j) * std::fabs(b);
      out.gap = out.gap + (paired ? term - s * (b * augmented_gradient(lambda, j, g_v[j])) : term);
      out.floor = out.floor + std::fabs(b) * slack_;
    }
    return out;
  }

  // ‖a − b‖_ω over the rows.
  double weighted_distance(std::span<const double> a, std::span<const double> b) const {
    const auto omega = d_.omega();
    double sum = 0.0;
    for (int i = 0; i < rows_; ++i) {
      const double d = a[i] - b[i];
      sum = sum + omega[i] * (d * d);
    }
    return std::sqrt(sum);
  }

  // The accepted fit: the coefficients and the intercept on X's scale, its
  // deviance ratio and its certificate.
  Fit record(double lambda, std::int64_t sweeps, std::int64_t rounds, bool converged,
             const Certificate &c) const {
    Fit fit;
    fit.lambda = lambda;
    fit.sweeps = sweeps;
    fit.rounds = rounds;
    fit.clipped = model_->clipped();
    fit.converged = converged;
    fit.gap = c.gap;
    fit.kkt = c.kkt;
    const double null = model_->null_loss();
    fit.dev_ratio = null > 0.0 ? 1.0 - model_->loss() / null : 0.0;
    fit.coef = returned_;
    double intercept = lead_ == 1 ? b0_ : d_.y_mean();
    if (s_.intercept)
      for (const auto &[j, beta] : fit.coef) intercept = intercept - d_.mean(j) * beta;
    fit.intercept = s_.intercept ? intercept : 0.0;
    return fit;
  }

  // Newton steps of the null model with the unpenalised columns, at most.
  static constexpr int max_newton_steps = 25;

  const Design &d_;
  const Settings &s_;
  const Cancellation &cancel_;
  const std::unique_ptr<Model> model_;
  const int lead_;  // 1 when the kernels sweep an intercept column
  const int rows_;
  double first_kernel_tol_ = 0.0, kernel_tol_ = 0.0;
  double b0_ = 0.0;                 // the intercept column's coefficient
  std::vector<double> b_, r_, g_;
  std::vector<double> ridge_;       // d_j of the ridge λ(1−α)·d_j·b_j²/2
  std::vector<double> checked_at_;  // distance_ when g_j was last computed
  std::vector<char> strong_;         // the strong set at the current penalty
  std::vector<double> snapshot_;    // ρ when distance_ was last advanced
  double distance_ = 0.0, slack_ = 0.0;
  std::vector<std::int32_t> working_;
  std::vector<std::int32_t> position_;  // of each column in working_, −1 outside
  std::vector<double> Z_;                // rows_ × |working_|, column-major
  std::vector<double> intercept_;        // the column of ones
  std::vector<double> K_;                // the kernels' matrix when not Z_ (assemble)
  bool assembled_ = false;
  std::vector<double> weights_, residual_;  // the kernels' weights and working residual
  std::vector<double> beta_, penalties_, previous_;  // the working set's sweep state
  Coefficients returned_;               // the non-zero coefficients on X's scale
  ResidualHistory history_;             // the last sweeps' residuals at this penalty
  DualPoint accelerated_;                // their extrapolation
  DualPoint own_;                        // ρ projected off the unpenalised columns
  std::vector<std::int32_t> unpenalised_;  // the columns of penalty 0, first in the working set
  std::vector<double> gram_factor_;        // factor_unpenalised()
};

// λ_max·ratio^(k/(K−1)), k = 0 … K−1; a single penalty when λ_max is 0
// (nothing to penalise: every fit is the same). Every penalty must be a
// normal number below the one before it: a ratio so small that they
// underflow, or so close to 1 that neighbours round to the same value, is
// refused.
std::vector<double> generated_grid(double lambda_max, const Settings &settings) {
  if (lambda_max == 0.0 || settings.n_lambdas == 1) return {lambda_max};
  const std::int64_t K = settings.n_lambdas;
  const double step = common::portable_log(settings.lambda_min_ratio) / static_cast<double>(K - 1);
  std::vector<double> grid(static_cast<std::size_t>(K));
  grid[0] = lambda_max;
  for (std::int64_t k = 1; k < K; ++k) {
    grid[k] = lambda_max * common::portable_exp(static_cast<double>(k) * step);
    if (!(grid[k] >= DBL_MIN && grid[k] < grid[k - 1]))
      throw ArgumentError("lambda_min_ratio",
                          "= " + number_text(settings.lambda_min_ratio) + " with " +
                              std::to_string(K) + " penalties from the largest, " +
                              number_text(lambda_max) +
                              (grid[k] < DBL_MIN
                                   ? ", takes the smallest below the smallest normal binary64 number"
                                   : ", makes neighbouring penalties equal"));
  }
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
  const bool generated = settings.grid.empty();
  // A grid of the caller's needs no λ_max (beyond the first strong rule,
  // for which +inf flags every column).
  if (generated && !std::isfinite(lambda_max))
    throw ArgumentError("penalty_factor", "makes lambda_max overflow binary64: the smallest "
                                          "positive factors are too small next to the largest");
  if (!settings.initial_coef.empty()) solver.warm_start(settings.initial_coef);
  const std::vector<double> grid = generated ? generated_grid(lambda_max, settings) : settings.grid;

  out.fits.clear();
  out.null_deviance = solver.null_deviance();
  out.family = settings.family;
  out.weight_sum = settings.weight_sum;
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
