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
#include "engine/gradient_bounds.hpp"
#include "engine/gram.hpp"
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
// intercept columns', for the models that sweep them), the residual ρ on the
// rows (the gaussian's y_c − Zb; the gradient of −loss in η over ω for the
// others), the gradient g = Zᵀ(ω∘ρ) of every included column at the last
// check, and the working set with its compact copy. A model of K linear
// predictors (the multinomial's classes) has K blocks of all these:
// coefficient q = c·p + j is column j's in predictor c.
//
// Each round hands the kernels the model's quadratic approximation at the
// current coefficients (for the gaussian, the problem itself) on the working
// set, one predictor at a time, sweeps it, and recomputes the rows' state
// from the coefficients as they are returned (so no rounding drift or warm
// start far off the data's scale carries over). The elastic net's ridge part
// enters as one row per working column, 1 in its column and weight
// λ(1−α)·d_j, so that the kernels' own update is the elastic-net update. A
// fit is accepted on its certificate: exact gradients on the working set,
// and every other column bounded by its last gradient plus the distance ρ
// has moved since. The sweeps' coefficient-change rule only decides when to
// look: while the certificate misses tol, the kernel tolerance is tightened
// and the working set swept again.
//
// The gaussian's sweeps may run on the working set's Gram factor in place of
// its n rows (sweep_block): the same lasso up to a constant, each round
// restarted from the residual recomputed on X, so the factor's rounding
// can slow the rounds but not move the fit the certificate accepts.
//
// Limits on the coefficients hold by an active set: a coefficient the
// sweeps send past its limit is set to it and held there (out of the
// sweeps, its part of η kept) until its gradient asks to come back inside.
class PathSolver {
 public:
  // `only`, when given, restricts the fit to those coefficients q (a
  // relaxed fit's active set).
  PathSolver(const Design &design, const Settings &settings, const Cancellation &cancel,
             const std::vector<std::int32_t> *only = nullptr)
      : d_(design),
        s_(settings),
        cancel_(cancel),
        model_(make_model(design, settings)),
        dual_model_(model_->prices_residuals_only() ? make_model(design, settings) : nullptr),
        K_(model_->blocks()),
        linear_(model_->rounds_converge_linearly()),
        p_(design.p()),
        lead_(model_->intercept_column() ? 1 : 0),
        rows_(design.rows()),
        b_(static_cast<std::size_t>(K_) * p_, 0.0),
        r_(static_cast<std::size_t>(K_) * design.rows(), 0.0),
        g_(b_.size(), 0.0),
        ridge_(b_.size(), 0.0),
        checked_version_(b_.size(), 0),
        strong_(b_.size(), 0),
        position_(b_.size(), -1),
        held_(b_.size(), 0),
        bounds_(b_.size(), K_, rows_, design.omega(), anchors(design, K_)),
        blocks_(static_cast<std::size_t>(K_)),
        history_(design.rows()),
        gram_(gram_pays(settings, design.rows(), static_cast<std::int64_t>(design.included().size()))) {
    b0_.resize(static_cast<std::size_t>(K_));
    for (int c = 0; c < K_; ++c) b0_[c] = model_->null_intercept(c);
    const double scale = model_->ridge_scale();
    std::vector<char> wanted;
    if (only != nullptr) {
      wanted.assign(b_.size(), 0);
      for (std::int32_t q : *only) wanted[q] = 1;
    }
    for (int c = 0; c < K_; ++c)
      for (std::int32_t j : d_.included()) {
        const std::int32_t q = c * p_ + j;
        if (only != nullptr && !wanted[q]) continue;
        included_.push_back(q);
        const double pf = settings.penalty_factor[j], pen = d_.penalty(j);
        ridge_[q] = pf > 0.0 ? pen * pen / pf * scale : 0.0;  // d_j: the ridge on z_j's coefficient
      }
    if (!settings.lower.empty())
      for (std::int32_t q : included_) {
        limited_ = limited_ || settings.lower[column(q)] > -HUGE_VAL ||
                   settings.upper[column(q)] < HUGE_VAL;
      }
    refresh();
    bounds_.moved(r_, r_version_);
    // With unit-norm columns a change Δb of one coefficient changes the loss
    // by about Δb², so sweeps that change no coefficient by more than
    // sqrt(tol/4 · null deviance) are a good first moment to look at the
    // certificate; later penalties start from where the previous one ended.
    first_kernel_tol_ = std::sqrt(settings.thresh / 4.0 * (2.0 * model_->null_loss()));
    kernel_tol_ = first_kernel_tol_;
    if (lead_ == 1) intercept_.assign(static_cast<std::size_t>(rows_), 1.0);
    if (s_.alpha < 1.0) ridge_part_ = std::clamp<std::size_t>(static_cast<std::size_t>(rows_), 1, 32);
    chunk_width_ = chunk_width();
    if (lead_ == 1)
      for (Block &bl : blocks_) {
        bl.Z.emplace_back(z_height(), 0.0);
        std::copy(intercept_.begin(), intercept_.end(), bl.Z[0].begin());
      }
  }

  // The residuals the gradients' bounds keep, each a copy of ρ: as many as
  // a 384th of X's memory holds, from 2 to 64 (a wide path's columns go a
  // few dozen checks between reads). None on fewer than 256 rows, where a
  // column costs too little to read for its directional bound to pay for
  // keeping and evaluating it (measured: 5% slower CVs on 180 rows).
  static std::size_t anchors(const Design &design, int blocks) {
    if (design.rows() < 256) return 0;
    const double each = 8.0 * design.rows() * blocks;
    return static_cast<std::size_t>(std::clamp(design.x_bytes() / 384.0 / each, 2.0, 64.0));
  }

  double null_deviance() const { return 2.0 * model_->null_loss(); }
  int blocks() const { return K_; }

  // Fits the unpenalised columns alone, then the gradient: the state at any
  // λ ≥ λ_max. Returns the sweeps spent.
  std::int64_t start() {
    for (std::int32_t q : included_)
      if (penalty(q) == 0.0) unpenalised_.push_back(q);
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
    bounds_.moved(r_, r_version_);
    check(included_);
    return sweeps;
  }

  // The smallest λ at which every penalised coefficient stays zero: the
  // largest |g_q|/(α·c_j), raised by ulps until the kernel's own statistic
  // of each column near the top thresholds to zero at it (α taken no
  // smaller than glmnet's 1e-3, as glmnet's grid takes it).
  double lambda_max() {
    const double alpha = s_.alpha >= min_alpha_for_grid ? s_.alpha : min_alpha_for_grid;
    double top = 0.0;
    for (std::int32_t q : included_)
      if (penalty(q) > 0.0 && may_move(q, g_[q]))
        top = nan_ignoring_max(std::fabs(g_[q]) / penalty(q), top);
    if (top == 0.0) return 0.0;
    weights_.resize(static_cast<std::size_t>(rows_));
    residual_.resize(static_cast<std::size_t>(rows_));
    std::vector<std::pair<double, double>> near;  // (the kernel's |statistic|, c_j)
    for (int c = 0; c < K_; ++c) {
      model_->quadratic(c, r_, weights_, residual_);
      for (std::int32_t q : included_) {
        if (block(q) != c) continue;
        const double pen = penalty(q);
        if (!(pen > 0.0) || !may_move(q, g_[q]) || std::fabs(g_[q]) / pen < top * (1.0 - 1e-9))
          continue;
        near.emplace_back(std::fabs(d_.kernel_statistic(column(q), residual_, weights_)), pen);
      }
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

  // Starts the path from the caller's coefficients (on X's scale; K·p of
  // them, predictor c's at c·p), held within the limits.
  void warm_start(const std::vector<double> &coef) {
    std::vector<std::int32_t> support;
    for (std::int32_t q : included_) {
      double beta = coef[q];
      if (!s_.lower.empty()) beta = std::clamp(beta, s_.lower[column(q)], s_.upper[column(q)]);
      b_[q] = beta * d_.scale(column(q));
      if (b_[q] != 0.0 && position_[q] < 0) support.push_back(q);
    }
    add_to_working(support);
    refresh();
    // A finite start can still be too far off the data's scale for its
    // residual, or the loss, to be a binary64 number.
    if (!std::isfinite(model_->loss()))
      throw ArgumentError("initial_coef", "is too far off the data's scale: the residual at "
                                          "it, or its square, overflows binary64");
    bounds_.moved(r_, r_version_);
    check(included_);
  }

  // The fit at a λ at or above λ_max: the start itself, certified without
  // sweeps (sweeping an intercept column with the others could let a
  // column's statistic cross its threshold by the intercept's rounding).
  Fit at_start(double lambda) {
    check(working_);
    const Certificate certificate = certify(lambda);
    return record(lambda, 0, 0, std::isfinite(certificate.miss), certificate);
  }

  bool sweeps_intercept() const { return lead_ == 1; }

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
    rounds_.kept.clear();
    predictors_.kept.clear();
    plain_now_ = false;
    std::int64_t sweeps = 0, rounds = 0;
    double kernel_tol = std::min(first_kernel_tol_, kernel_tol_);
    double last_miss = HUGE_VAL, last_objective = HUGE_VAL;
    const double start_objective = objective(lambda);
    bool at_floor = false;  // the sweeps' tolerance is down to the coefficients' rounding
    int stalled = 0;        // rounds running, at that floor, that left the miss where it was
    for (;;) {
      const bool newton = !model_->quadratic_is_exact();
      if (newton) save_step_start(lambda);
      const Sweeps run = sweep_working(lambda, s_.max_sweeps - sweeps, kernel_tol);
      sweeps += run.count;
      ++rounds;
      refresh();
      if (newton) damp_step(lambda);
      const bool jumped = !run.stale && !run.capped && extrapolate_rounds(lambda);
      advance_bounds();
      if (run.stale || jumped) continue;
      if (run.capped) {
        // No refit: every gradient, so that the certificate tells how far
        // from optimal the capped fit is; within its limits, as every fit.
        if (limited_) hold_at_limits();
        check(included_);
        return record(lambda, sweeps, rounds, false, certify(lambda));
      }
      if (limited_ && (hold_at_limits() | release_from_limits(lambda))) continue;
      if (add_violators(lambda)) continue;
      // With limits every gradient, exact, tells which way each column is
      // pulled.
      check(limited_ ? std::span<const std::int32_t>(included_) : std::span<const std::int32_t>(working_));
      const Certificate certificate = certify(lambda);
      // Once the sweeps are tightened down to the coefficients' rounding,
      // sweeps that change nothing, or a certificate that no longer falls
      // (by a tenth, three rounds running) while the objective does not
      // fall either, mean the fit is as close as binary64 can tell; above
      // the floor they only mean the sweeps' tolerance must come down. An
      // objective that still falls is a slow descent (the multinomial's
      // classes drifting along a shift the loss cannot see), not the end of
      // what binary64 can certify.
      const double miss = certificate.miss;
      const double now = objective(lambda);
      const bool falling = now < last_objective - 0x1p-40 * std::fabs(last_objective);
      last_objective = now;
      stalled = miss > 0.9 * last_miss && at_floor && !falling ? stalled + 1 : 0;
      if (certificate.met || (!run.moved && at_floor) || stalled == 3) {
        // Rounds on the Gram factor that stall short of the certificate
        // go on sweeping the rows, which may go further.
        if (!certificate.met && reduced_in_use()) {
          plain_now_ = true;
          stalled = 0;
          last_miss = HUGE_VAL;
          continue;
        }
        kernel_tol_ = next_kernel_tol(kernel_tol, miss);
        return record(lambda, sweeps, rounds,
                      accepted(certificate, now, start_objective), certificate);
      }
      // A model that is not its own quadratic misses while its Newton steps
      // converge; its sweeps are tightened only once a step stops paying
      // (step_gain). A round with no dual point to price (an infinite miss:
      // the multinomial's, where probabilities near 0 leave the scaled
      // residual outside the simplex) tells nothing of that: its sweeps are
      // tightened only once they stop moving, and by the least step. The
      // floor is a flag, not a comparison with the rounding: the sweeps at
      // it move the coefficients by ulps, and so the rounding itself.
      const bool unpriced = !model_->quadratic_is_exact() && !std::isfinite(miss);
      if (model_->quadratic_is_exact() || !run.moved ||
          (!unpriced && miss > step_gain() * last_miss)) {
        const double floor = rounding_of_coefficients();
        kernel_tol = kernel_tol * (unpriced ? 0.3 : std::clamp(0.5 / std::sqrt(miss), 1e-3, 0.3));
        at_floor = !(kernel_tol > floor);
        if (at_floor) kernel_tol = floor;
      }
      if (!unpriced) last_miss = miss;
    }
  }

 private:
  // A predictor's part of the working set: its columns in order of entry
  // (positions in position_), the kernels' matrix Z (the column of ones
  // when the intercept is swept, then their copies; see z_height), and, for
  // the Gram sweeps, the factor of the first gram.size() working columns,
  // from X (collinear once a column failed it: the block then sweeps its
  // rows for the rest of the path, in parts, since the Gram sweeps keep no
  // copies).
  struct Block {
    std::vector<std::int32_t> working;
    std::vector<std::vector<double>> Z;  // in chunks (chunk_width)
    std::size_t copied = 0;    // working columns 0 … copied − 1 have copies in Z
    bool over_budget = false;  // the later ones have none: the memory ran out
    GramFactor gram;
    bool collinear = false;
  };

  // Whether a fit that ends its rounds is accepted: on a certificate met,
  // or, where its sweeps stall, as the closest binary64 can tell, but never
  // a certificate that is not a number or a KKT violation beyond binary64
  // (a diverging fit's), nor an objective above the one this penalty
  // started from, which the optimum is at or below (a fit driven off the
  // data's scale, whose stall says nothing of optimality).
  static bool accepted(const Certificate &certificate, double objective, double start) {
    // A duality gap can be met beside a KKT violation beyond binary64 (a
    // gradient, or its bound, past its range): such a fit is off the data's
    // scale however small its gap.
    if (!std::isfinite(certificate.kkt)) return false;
    if (certificate.met) return true;
    return std::isfinite(certificate.miss) && objective <= start + 0x1p-40 * std::fabs(start);
  }

  // The penalised objective at the last refresh, over the working set (the
  // held coefficients' terms do not change within a round).
  double objective(double lambda) const {
    double penalty = 0.0;
    for (std::int32_t q : working_)
      penalty = penalty + (l1(lambda, q) * std::fabs(b_[q]) + 0.5 * (ridge(lambda, q) * (b_[q] * b_[q])));
    return model_->loss() + penalty;
  }

  // A Newton step's start: the coefficients and the objective before it.
  void save_step_start(double lambda) {
    step_start_.clear();
    for (std::int32_t q : working_) step_start_.emplace_back(q, b_[q]);
    step_start_b0_ = b0_;
    step_start_objective_ = objective(lambda);
  }

  // The quadratic approximation is only local: a step that raises the
  // objective markedly, or leaves it no number (exp overflowing on a count,
  // say), is halved back toward its start until it does not, as glm's IRLS
  // halves its steps; after 30 halvings (or at once, when the step holds
  // no numbers) the start itself is kept.
  void damp_step(double lambda) {
    const double start = step_start_objective_;
    if (!std::isfinite(start)) return;
    for (int halvings = 0; !(objective(lambda) <= start + 1e-3 * std::fabs(start)); ++halvings) {
      bool finite = true;
      for (const auto &[q, b] : step_start_) finite = finite && std::isfinite(b_[q]);
      for (double b0 : b0_) finite = finite && std::isfinite(b0);
      // Coefficients that are no numbers have no half-way point.
      const double keep = halvings < 30 && finite ? 0.5 : 0.0;
      for (const auto &[q, b] : step_start_) b_[q] = b + keep * (b_[q] - b);
      for (int c = 0; c < K_; ++c) b0_[c] = step_start_b0_[c] + keep * (b0_[c] - step_start_b0_[c]);
      refresh();
      if (keep == 0.0) return;
    }
  }

  // Coefficient q on X's scale, within its limits there to the bit (the
  // standardised limit's rounding could put it an ulp outside).
  double on_x_scale(std::int32_t q) const {
    const double beta = b_[q] / d_.scale(column(q));
    if (!limited_) return beta;
    return std::clamp(beta, s_.lower[column(q)], s_.upper[column(q)]);
  }

  // The sweeps' tolerance the next penalty starts from: what this one
  // needed, loosened where the certificate had room to spare (the gap goes
  // about as the square of the sweeps' changes). Models whose rounds
  // converge linearly start from the threshold's own each time: their
  // rounds are slowed by the model (the multinomial's coupled classes,
  // Cox's diagonal Hessian), not by the sweeps' tolerance, so a round that
  // fell short (and tightened it) says little of the next penalty, and
  // carrying each tightening on ratchets the tolerance down along the path.
  double next_kernel_tol(double kernel_tol, double miss) const {
    if (linear_) return first_kernel_tol_;
    return kernel_tol * std::clamp(std::sqrt(0.5 / miss), 1.0, 10.0);
  }

  // How far a Newton round must cut the miss for its sweeps' tolerance to
  // stay: by half, but less where the rounds converge linearly, since
  // tightening on every slow round ratchets the tolerance down along the
  // path: by 5% for the multinomial, whose KKT-certified fits (α = 0) need
  // it to end near the optimum; Cox's rounds gain a few percent each however
  // tight the sweeps, so only a round that does not lower it at all
  // tightens them.
  double step_gain() const { return !linear_ ? 0.5 : K_ > 1 ? 0.95 : 1.0; }

  std::int32_t column(std::int32_t q) const { return K_ == 1 ? q : q % p_; }
  int block(std::int32_t q) const { return K_ == 1 ? 0 : q / p_; }
  double penalty(std::int32_t q) const { return d_.penalty(column(q)); }
  std::span<double> rows_of(std::vector<double> &v, int c) const {
    return std::span(v).subspan(static_cast<std::size_t>(c) * rows_, rows_);
  }
  std::span<const double> rows_of(const std::vector<double> &v, int c) const {
    return std::span(v).subspan(static_cast<std::size_t>(c) * rows_, rows_);
  }

  // A few ulps of the largest coefficient the kernels sweep: no tighter
  // sweep tolerance can change the fit further.
  double rounding_of_coefficients() const {
    double largest = 0.0;
    for (int c = 0; c < K_ && lead_ == 1; ++c) largest = nan_ignoring_max(std::fabs(b0_[c]), largest);
    for (std::int32_t q : working_) largest = nan_ignoring_max(std::fabs(b_[q]), largest);
    return 0x1p-50 * largest;
  }

  // The penalty λ puts on the absolute value of z_j's coefficient.
  double l1(double lambda, std::int32_t q) const { return lambda * s_.alpha * penalty(q); }
  // The ridge λ(1−α)·d_j of z_j's coefficient (the elastic net's).
  double ridge(double lambda, std::int32_t q) const {
    return lambda * (1.0 - s_.alpha) * ridge_[q];
  }

  // Whether a coefficient at 0 with gradient g may leave 0 in g's direction
  // (limits of 0 hold it on that side).
  bool may_move(std::int32_t q, double g) const {
    if (s_.lower.empty()) return true;
    return g > 0.0 ? s_.upper[column(q)] > 0.0 : s_.lower[column(q)] < 0.0;
  }

  // One pass over the columns outside the working set: the sequential strong
  // rule flags q when |g_q| ≥ α·c_j·(2λ − λ_prev), with g (a bound on it) at
  // the previous solution; the columns already past λ·α·c_j (all, without
  // screening) are returned to enter the working set, those whose g_q is
  // from an earlier ρ once read again where the bounds follow directions.
  std::vector<std::int32_t> strong_and_entering(double lambda, double previous_lambda) {
    const double threshold = 2.0 * lambda - previous_lambda;
    std::vector<std::int32_t> entering, stale;
    for (std::int32_t q : included_) {
      if (position_[q] >= 0 || held_[q]) continue;
      const double c = s_.alpha * penalty(q);
      strong_[q] = !s_.screening || gradient_bound(q) >= c * threshold;
      if (!s_.screening)
        entering.push_back(q);
      else if (std::fabs(g_[q]) > lambda * c && may_move(q, g_[q]))
        (checked_version_[q] == r_version_ || !bounds_.directional() ? entering : stale)
            .push_back(q);
    }
    // A g_q from an earlier ρ may have fallen below the penalty since, where
    // the bounds follow directions (and can fall below it): read again
    // unless the bound proves so.
    std::erase_if(stale, [&](std::int32_t q) { return provably_inactive(q, lambda); });
    if (!stale.empty()) {
      check(stale);
      for (std::int32_t q : stale)
        if (std::fabs(g_[q]) > l1(lambda, q) && may_move(q, g_[q])) entering.push_back(q);
      std::sort(entering.begin(), entering.end());
    }
    return entering;
  }

  // The KKT check of the columns outside the working set that are not
  // provably inactive at λ: the strong set first, the others only once it
  // has no violator. Violators join the working set; returns whether any did.
  bool add_violators(double lambda) {
    std::vector<std::int32_t> strong, rest;
    for (std::int32_t q : included_)
      if (position_[q] < 0 && !held_[q] && !provably_inactive(q, lambda))
        (strong_[q] ? strong : rest).push_back(q);
    std::vector<std::int32_t> violators = kkt_violators(lambda, strong);
    if (violators.empty()) {
      violators = kkt_violators(lambda, rest);
      for (std::int32_t q : violators) strong_[q] = 1;
    }
    add_to_working(violators);
    return !violators.empty();
  }

  // Computes g for `columns` at the current residual and returns those that
  // violate KKT at λ.
  std::vector<std::int32_t> kkt_violators(double lambda, const std::vector<std::int32_t> &columns) {
    check(columns);
    std::vector<std::int32_t> violators;
    for (std::int32_t q : columns)
      if (std::fabs(g_[q]) > l1(lambda, q) && may_move(q, g_[q])) violators.push_back(q);
    return violators;
  }

  // z_jᵀΩv_c for every q = c·p + j of `columns` into out[q]: v holds K
  // blocks of rows values, as ρ does.
  void gradient_of(std::span<const double> v, std::span<const std::int32_t> columns,
                   double *out) {
    if (K_ == 1) return d_.gradient(v, columns, out);
    for (int c = 0; c < K_; ++c) {
      of_block_.clear();
      for (std::int32_t q : columns)
        if (block(q) == c) of_block_.push_back(column(q));
      if (!of_block_.empty())
        d_.gradient(v.subspan(static_cast<std::size_t>(c) * rows_, rows_), of_block_,
                    out + static_cast<std::ptrdiff_t>(c) * p_);
    }
  }

  // Computes g_q exactly for `columns` at the current residual.
  void check(std::span<const std::int32_t> columns) {
    bounds_.before_check(columns, g_.data(), r_, r_version_, position_);
    gradient_of(r_, columns, g_.data());
    cancel_.check();
    bounds_.checked(columns, g_.data(), position_);
    for (std::int32_t q : columns) checked_version_[q] = r_version_;
  }

  // The rows' state of the coefficients as they are returned (on X's
  // scale), recomputed on X: ρ, the loss.
  void refresh() {
    returned_.clear();
    for (std::int32_t q : working_) {
      const double beta = on_x_scale(q);
      if (beta != 0.0) returned_.emplace_back(q, beta);
    }
    for (std::int32_t q : held_list_) returned_.emplace_back(q, on_x_scale(q));
    std::sort(returned_.begin(), returned_.end());
    model_->refresh(returned_, b0_, r_);
    ++r_version_;
  }

  // Brings the gradients' bounds (gradient_bounds.hpp) up to the current ρ:
  // a column can be passed over when even its bound cannot reach its
  // penalty.
  void advance_bounds() {
    bounds_.moved(r_, r_version_);
    // Bounds the rounding of one computed g_q: n rounded terms, each at most
    // |ω_i z_ij ρ_i|, whose sum is at most ‖ρ‖_ω.
    slack_ = 4.0 * static_cast<double>(d_.data().n) * 0x1p-52 * weighted_distance(r_, {});
  }

  // An upper bound on |g_q| at the current ρ from the gradients computed
  // before; +∞ where that is unknown, so that no column is passed over or
  // left out of the certificate on it.
  double gradient_bound(std::int32_t q) const { return bounds_.bound(q, g_[q]); }

  // An upper bound on |g_q| at the current residual that allows for the
  // rounding of the gradient last computed.
  double safe_bound(std::int32_t q) const {
    const double bound = gradient_bound(q);
    return bound + slack_ + 1e-9 * bound;
  }

  // KKT holds for q at λ whatever its exact gradient: skipped by the check.
  bool provably_inactive(std::int32_t q, double lambda) const {
    return s_.screening && safe_bound(q) < l1(lambda, q);
  }

  // Appends `columns` to the working set and their copies to their
  // predictor's Z (after the intercept's column of ones, for the models that
  // sweep one), as far as the memory allows: past it a block's later
  // columns are not copied (over_budget) and its sweeps copy them a few at a
  // time (sweep_in_parts).
  void add_to_working(const std::vector<std::int32_t> &columns) {
    if (columns.empty()) return;
    const std::size_t copyable = copyable_columns(columns.size());
    entering_.clear();
    for (std::int32_t q : columns) entering_.push_back(column(q));
    d_.prefetch(entering_);
    for (std::int32_t q : columns) {
      Block &bl = blocks_[block(q)];
      const std::size_t k = bl.working.size();
      if (!bl.over_budget && copied_ < copyable) {
        grow_z(bl, z_lead() + k, copyable);
        d_.copy_column(column(q), z_column(bl, k));
        mark_ridge_row(bl, k);
        ++bl.copied;
        ++copied_;
      } else {
        bl.over_budget = true;  // its sweeps copy in parts from here on
      }
      position_[q] = static_cast<std::int32_t>(k);
      bl.working.push_back(q);
      working_.push_back(q);
    }
  }

  // How many working columns in all may have copies once `entering` more
  // join: all of them while they fit the memory; past it, what fits beside
  // the buffer that sweep_in_parts copies the others into (an eighth of the
  // room, one column at least), fixed the first time. The unpenalised
  // columns are copied whatever the budget (the dual points are projected
  // off their copies): a memory that cannot hold them and the buffer is
  // refused, as reserve_working_set refuses it.
  std::size_t copyable_columns(std::size_t entering) {
    const std::size_t wanted = copied_ + entering, unpenalised = unpenalised_.size();
    const std::size_t copies = copies_per_column();
    if (copy_cap_ == SIZE_MAX && gram_) {
      // The Gram sweeps take their factor and residual from X itself: no
      // copies but the unpenalised columns', and the rows' sweeps, where
      // a block falls back to them, copy the others a part at a time
      // (about 32 MB of them, less where the budget holds less).
      part_width_ = std::max<std::size_t>(1, (std::size_t{32} << 20) / (sizeof(double) * rows_));
      copy_cap_ = unpenalised;
      const std::size_t room = d_.working_set_room(copy_cap_ + part_width_);
      if (room > copy_cap_) part_width_ = std::min(part_width_, room - copy_cap_);
      d_.reserve_working_set(copy_cap_ + std::min(part_width_, wanted), unpenalised + 1);
    }
    if (copy_cap_ == SIZE_MAX) {
      const std::size_t room = d_.working_set_room(copies * wanted) / copies;
      if (room >= wanted) return wanted;
      part_width_ = buffer_width(room);
      copy_cap_ = room > part_width_ ? room - part_width_ : 0;
      if (copy_cap_ < unpenalised || room == 0) {
        // The least room that leaves the unpenalised columns their copies.
        std::size_t least = unpenalised + 1;
        while (least - buffer_width(least) < unpenalised) ++least;
        d_.reserve_working_set(copies * wanted, copies * least);
      }
    }
    return std::max(copy_cap_, unpenalised);
  }

  // How many working columns in all may have copies when a block reserves
  // `ahead` columns beyond the `copyable` ones: while the memory has held
  // every copy, as many as it has room for; once it ran short, no more.
  std::size_t copy_room(std::size_t copyable, std::size_t ahead) const {
    if (copy_cap_ != SIZE_MAX || ahead == 0) return copyable;
    const std::size_t copies = copies_per_column();
    return std::max(copyable, d_.working_set_room(copies * (copyable + ahead)) / copies);
  }
  // The budget counts an elastic-net copy as two columns: below its n rows
  // it carries min(n, 32) ridge rows.
  std::size_t copies_per_column() const { return ridge_part_ == 0 ? 1 : 2; }
  static std::size_t buffer_width(std::size_t room) { return std::max<std::size_t>(1, room / 8); }

  // Z holds the kernels' columns themselves: the intercept's column of ones
  // first (for the models that sweep one), then the working columns' copies.
  // For the elastic net each copy has ridge_part_ rows below its n: the
  // kernels' columns are swept in parts of ridge_part_, and the ridge rows
  // of a part's columns, one per column with 1 in it, are those rows. The
  // other ridge rows of the full augmented design are zero in a part's
  // columns: they add ±0 to the kernels' sums, which start from +0, and so
  // change no sum, and the part's sweeps have the bits of sweeps over the
  // whole augmented matrix, whose height grows with the working set.
  std::size_t z_lead() const { return static_cast<std::size_t>(lead_); }
  std::size_t z_height() const { return static_cast<std::size_t>(rows_) + ridge_part_; }

  // Z is stored in chunks of chunk_width_ columns (a whole number of the
  // elastic net's parts), so that it grows without moving what it holds:
  // only the growing chunk moves to larger storage, and the unused room is
  // less than a chunk. About 4 MiB a chunk, 64 columns at most: the sweeps
  // make one kernel call a chunk.
  std::size_t chunk_width() const {
    const std::size_t fit = (std::size_t{4} << 20) / (sizeof(double) * z_height());
    const std::size_t part = std::max<std::size_t>(ridge_part_, 1);
    return std::max<std::size_t>(1, std::min<std::size_t>(fit, 64) / part) * part;
  }
  double *z_kernels_column(Block &bl, std::size_t c) const {
    return &bl.Z[c / chunk_width_][(c % chunk_width_) * z_height()];
  }
  const double *z_kernels_column(const Block &bl, std::size_t c) const {
    return &bl.Z[c / chunk_width_][(c % chunk_width_) * z_height()];
  }
  // Working column k's copy in a block's Z.
  double *z_column(Block &bl, std::size_t k) const { return z_kernels_column(bl, z_lead() + k); }
  const double *z_column(const Block &bl, std::size_t k) const {
    return z_kernels_column(bl, z_lead() + k);
  }
  // Makes room in Z for the kernels' column c, zero. A chunk's storage grows
  // by doubling, but never past the columns the memory allows the copies
  // (`copyable` in all), so that the storage stays within it.
  void grow_z(Block &bl, std::size_t c, std::size_t copyable) {
    const std::size_t m = z_height(), at = c % chunk_width_;
    if (c / chunk_width_ == bl.Z.size()) bl.Z.emplace_back();
    std::vector<double> &chunk = bl.Z.back();
    const std::size_t need = m * (at + 1);
    if (need > chunk.capacity()) {
      const std::size_t doubled = std::min(std::max(need, 2 * chunk.capacity()), m * chunk_width_);
      const std::size_t room = copy_room(copyable, (doubled - need) / m);
      chunk.reserve(std::min(doubled, m * (at + room - copied_)));
    }
    chunk.resize(need);
  }
  // Writes working column k's ridge rows for its place in its part.
  void mark_ridge_row(Block &bl, std::size_t k) const {
    if (ridge_part_ > 0)
      write_ridge_rows(z_column(bl, k), static_cast<std::ptrdiff_t>((z_lead() + k) % ridge_part_));
  }
  // The ridge rows below a kernels' column's n rows at col: zero, but for 1
  // in ridge row `one` (none where it is negative: the column of ones);
  // nothing without them.
  void write_ridge_rows(double *col, std::ptrdiff_t one) const {
    if (ridge_part_ == 0) return;
    double *ridge = col + rows_;
    std::fill(ridge, ridge + ridge_part_, 0.0);
    if (one >= 0) ridge[one] = 1.0;
  }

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

  // Kernel sweeps of the working set at λ, predictor by predictor (the
  // state refreshed between them), each until no coefficient changes by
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
    for (int c = 0; c < K_; ++c) {
      if (c > 0) refresh();
      sweep_block(c, lambda, budget - run.count, kernel_tol, run);
      if (run.stale || run.capped) break;
    }
    return run;
  }

  void sweep_block(int c, double lambda, std::int64_t budget, double kernel_tol, Sweeps &run) {
    Block &bl = blocks_[c];
    const std::size_t w = bl.working.size(), lead = static_cast<std::size_t>(lead_);
    if (w + lead == 0) return;
    if (budget <= 0) {
      run.capped = true;
      return;
    }
    const bool on_gram = reduced(bl) && factored(bl);
    const std::size_t p_size = lead + w;
    if (on_gram) {
      // The factor's w rows and, for the elastic net, the ridge rows of all
      // w columns below them.
      const std::size_t height = w + (ridge_part_ > 0 ? w : 0);
      weights_.resize(height);
      residual_.resize(height);
      reduce(bl, height);
    } else {
      // The n rows and the slot that a part's ridge rows are loaded into.
      weights_.resize(z_height());
      residual_.resize(z_height());
      model_->quadratic(c, r_, std::span(weights_).first(rows_), std::span(residual_).first(rows_));
    }
    beta_.resize(p_size);
    penalties_.resize(p_size);
    if (ridge_part_ > 0) {
      // One ridge row per kernels' column (none on the column of ones), and
      // a part's worth more, zero, for the slot of the last part.
      ridge_weights_.assign(p_size + ridge_part_, 0.0);
      ridge_residual_.assign(p_size + ridge_part_, 0.0);
    }
    if (lead == 1) {
      beta_[0] = b0_[c];
      penalties_[0] = 0.0;
    }
    for (std::size_t k = 0; k < w; ++k) {
      const std::int32_t q = bl.working[k];
      beta_[lead + k] = b_[q];
      penalties_[lead + k] = l1(lambda, q);
      if (ridge_part_ > 0) {
        ridge_weights_[lead + k] = ridge(lambda, q);
        ridge_residual_[lead + k] = -b_[q];
      }
    }
    if (on_gram && ridge_part_ > 0) {
      std::copy(ridge_weights_.begin(), ridge_weights_.begin() + static_cast<std::ptrdiff_t>(w),
                weights_.begin() + static_cast<std::ptrdiff_t>(w));
      std::copy(ridge_residual_.begin(), ridge_residual_.begin() + static_cast<std::ptrdiff_t>(w),
                residual_.begin() + static_cast<std::ptrdiff_t>(w));
    }
    const int p = static_cast<int>(p_size);
    const int cap = static_cast<int>(std::min<std::int64_t>(budget, INT_MAX));
    // A null deviance of 0 (a partial likelihood that no coefficient moves,
    // say) leaves nothing for the drift to spoil: no limit then, or every
    // sweep would stop as stale.
    const double drift_limit = 1e-3 * std::sqrt(s_.thresh * null_deviance());
    double drift = 0.0;
    // Each move of the coefficients from previous_ adds its residual updates'
    // rounding to the drift.
    const auto add_drift = [&] {
      for (std::size_t k = 0; k < lead + w; ++k)
        drift = drift + 0x1p-52 * (std::fabs(previous_[k]) + std::fabs(beta_[k]));
    };
    std::int64_t count = 0;
    const bool extrapolated = extrapolates(on_gram);
    if (extrapolated) iterates_.reset(p);
    try {
      const sweep_report report = sweep_by_sweep(
          beta_, cap, kernel_tol,
          [&] {
            if (extrapolated && count % 2 == 0 && iterates_.size() == depth + 1 &&
                extrapolate_sweeps(bl)) {
              add_drift();
              iterates_.clear();  // a jump breaks the recurrence: it starts again
            }
            if (on_gram) sweep_columns(reduced_.data(), 0, p, static_cast<int>(residual_.size()), kernel_tol);
            else if (bl.over_budget) sweep_in_parts(bl, kernel_tol);
            else sweep_z(bl, p_size, kernel_tol);
            if (extrapolated) iterates_.push(std::span(beta_).first(lead + w));
            ++count;
            // The Gram sweeps' residual is the reduced one, not ρ's.
            if (model_->quadratic_is_exact() && !on_gram)
              history_.push(std::span(residual_).first(rows_));
            cancel_.check();
            add_drift();
            if (drift > drift_limit && drift_limit > 0.0) throw StaleResidual{};
          },
          previous_);
      run.capped = !tolerance_met(report.max_change, kernel_tol);
    } catch (const StaleResidual &) {
      run.stale = true;
    }
    run.count += count;
    if (lead == 1) {
      run.moved = run.moved || beta_[0] != b0_[c];
      b0_[c] = beta_[0];
    }
    for (std::size_t k = 0; k < w; ++k) {
      run.moved = run.moved || beta_[lead + k] != b_[bl.working[k]];
      b_[bl.working[k]] = beta_[lead + k];
    }
  }

  // Newton rounds that converge linearly (Cox's diagonal Hessian, the
  // multinomial's classes one at a time) do so as the sweeps do: from the
  // last rounds' coefficients over one working set (and the intercepts),
  // the affine combination that cancels their differences lands nearer
  // their limit. It is kept when it lowers the penalised objective, and the
  // next round sweeps from it, so a fit still ends on coefficients from the
  // kernels. Only where a duality gap certifies the fit: a KKT bound (no l1
  // part) says nothing of the objective, and a jump that meets it may end
  // the fit further from the optimum than the rounds would. Whether it
  // jumped.
  bool extrapolate_rounds(double lambda) {
    if (!linear_ || limited_ || !(lambda * s_.alpha > 0.0)) return false;
    if (!extrapolated_round(rounds_, round_depth + 1)) return false;
    rounds_.kept.clear();
    const double before = objective(lambda);
    load_round(rounds_.jump);
    if (objective(lambda) < before) return true;
    load_round(rounds_.point);
    return false;
  }

  // The dual direction of a model that prices residuals only (Cox):
  // the ρ of the coefficients extrapolated from the last certified rounds'
  // (any coefficients' ρ is a dual direction of that form), into
  // accelerated_.v by dual_model_. While the rounds converge slowly it lies
  // far nearer the optimum's ρ than the fit's own. Whether there is one.
  bool extrapolate_predictor() {
    if (!extrapolated_round(predictors_, 0)) return false;
    dual_coefficients_.clear();
    for (std::size_t i = 0; i < working_.size(); ++i) {
      const std::int32_t q = working_[i];
      const double beta = predictors_.jump[i] / d_.scale(column(q));
      if (beta != 0.0) dual_coefficients_.emplace_back(q, beta);
    }
    std::sort(dual_coefficients_.begin(), dual_coefficients_.end());
    accelerated_.v.resize(r_.size());
    dual_model_->refresh(dual_coefficients_, b0_, accelerated_.v);
    return std::isfinite(dual_model_->loss());
  }

  // The last rounds' points over one working set (and the intercepts): it
  // starts over on another.
  struct RoundHistory {
    explicit RoundHistory(int depth) : kept(0, depth) {}
    ResidualHistory kept;
    std::vector<std::int32_t> members;  // the working set kept holds
    std::vector<double> point, jump;    // the newest point; the extrapolation
  };

  // Keeps this round's point in h and, once h holds at least `least`
  // points (and three, the fewest an extrapolation takes), their
  // extrapolation in h.jump. Whether there is one; never at the null fit,
  // which has no coefficients to extrapolate.
  bool extrapolated_round(RoundHistory &h, int least) {
    const std::size_t size = round_size();
    if (size == 0) return false;
    if (h.members != working_ || h.kept.rows() != static_cast<int>(size)) {
      h.members = working_;
      h.kept.reset(static_cast<int>(size));
    }
    store_round(h.point);
    h.kept.push(h.point);
    if (h.kept.size() < least) return false;
    round_ones_.assign(size, 1.0);
    return h.kept.extrapolate(round_ones_, h.jump);
  }

  // A round's point: the working coefficients, then the intercepts.
  std::size_t round_size() const { return working_.size() + (lead_ == 1 ? b0_.size() : 0); }
  void store_round(std::vector<double> &point) const {
    point.clear();
    for (std::int32_t q : working_) point.push_back(b_[q]);
    if (lead_ == 1) point.insert(point.end(), b0_.begin(), b0_.end());
  }
  void load_round(std::span<const double> point) {
    const std::size_t w = working_.size();
    for (std::size_t i = 0; i < w; ++i) b_[working_[i]] = point[i];
    for (std::size_t c = 0; c < b0_.size() && lead_ == 1; ++c) b0_[c] = point[w + c];
    refresh();
  }

  // Whether a block's sweeps are extrapolated: the Newton families' and the
  // elastic net's weighted problems, on the rows (the lasso's sweeps
  // converge fast enough that it saves them little).
  bool extrapolates(bool on_gram) const {
    return (!model_->quadratic_is_exact() || s_.alpha < 1.0) && !on_gram && !limited_;
  }

  // Coordinate descent's iterates converge like a linear recurrence, slowly
  // where the weighted problem is ill-conditioned (a wide path's end):
  // their Anderson extrapolation (the affine combination of the last ones
  // that cancels their differences, as for the dual point) is taken in
  // place of the sweeps' coefficients when it lowers the kernels' objective
  // ½Σw·r² + Σλ_j|β_j|, with the residual moved to it. A sweep always
  // follows, so the coefficients still come out of the kernels. A block
  // past its memory reads its columns one at a time, the same values as Z
  // holds, so a budget changes no bit.
  bool extrapolate_sweeps(const Block &bl) {
    const std::size_t P = beta_.size(), N = static_cast<std::size_t>(rows_);
    ones_.resize(P, 1.0);
    if (!iterates_.extrapolate(ones_, jump_)) return false;
    jumped_.assign(residual_.begin(), residual_.begin() + static_cast<std::ptrdiff_t>(N));
    jumped_ridge_ = ridge_residual_;
    for (std::size_t c = 0; c < P; ++c) {
      const double step = jump_[c] - beta_[c];
      if (step == 0.0) continue;
      const double *column = data_column(bl, c);
      for (std::size_t i = 0; i < N; ++i) jumped_[i] = jumped_[i] - column[i] * step;
      if (ridge_part_ > 0 && c >= z_lead()) jumped_ridge_[c] = jumped_ridge_[c] - step;
    }
    if (!(kernel_objective(jump_, jumped_, jumped_ridge_) <
          kernel_objective(beta_, std::span(residual_).first(N), ridge_residual_)))
      return false;
    std::copy(jump_.begin(), jump_.begin() + static_cast<std::ptrdiff_t>(P), beta_.begin());
    std::copy(jumped_.begin(), jumped_.end(), residual_.begin());
    ridge_residual_.swap(jumped_ridge_);
    return true;
  }

  // The n rows of a block's kernels' column c where they are kept: the
  // column of ones or its copy in Z; nullptr past the memory.
  const double *kept_rows(const Block &bl, std::size_t c) const {
    if (c < z_lead()) return intercept_.data();
    return c - z_lead() < bl.copied ? z_column(bl, c - z_lead()) : nullptr;
  }
  // Column c's n rows into dst: kept, or read from X.
  void copy_rows(const Block &bl, std::size_t c, double *dst) const {
    if (const double *kept = kept_rows(bl, c)) std::copy(kept, kept + rows_, dst);
    else d_.copy_column(column(bl.working[c - z_lead()]), dst);
  }
  // Column c's n rows: where they are kept, or read into the parts' buffer.
  const double *data_column(const Block &bl, std::size_t c) {
    if (const double *kept = kept_rows(bl, c)) return kept;
    part_.resize(std::max(part_.size(), static_cast<std::size_t>(rows_)));
    copy_rows(bl, c, part_.data());
    return part_.data();
  }

  // ½Σw·r² + Σλ_j|β_j| over the n rows and, for the elastic net, the ridge
  // rows (in the kernels' columns' order).
  double kernel_objective(std::span<const double> beta, std::span<const double> r,
                          std::span<const double> ridge_r) const {
    double loss = 0.0, l1 = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) loss = loss + weights_[i] * (r[i] * r[i]);
    if (ridge_part_ > 0)
      for (std::size_t c = 0; c < beta.size(); ++c)
        loss = loss + ridge_weights_[c] * (ridge_r[c] * ridge_r[c]);
    for (std::size_t j = 0; j < beta.size(); ++j) l1 = l1 + penalties_[j] * std::fabs(beta[j]);
    return 0.5 * loss + l1;
  }

  // One kernel sweep of the kernels' columns first … first + count − 1
  // (beta_'s and penalties_'s entries), given as `count` columns of height
  // n at `matrix`, on the shared weights and residual.
  void sweep_columns(const double *matrix, std::size_t first, int count, int n, double &kernel_tol) {
    const int one = 1;
    Wlasso(weights_.data(), residual_.data(), matrix, nullptr, beta_.data() + first, &count, &n,
           penalties_.data() + first, &one, &kernel_tol);
  }

  // One sweep of `count` kernels' columns from `first`, at `matrix` with the
  // n rows and ridge_part_ ridge rows each, column first + e's 1 in ridge row
  // e: those rows' weights and residuals are loaded below the n rows' for
  // the sweep, and the residuals it moved kept.
  void sweep_part(const double *matrix, std::size_t first, std::size_t count, double &kernel_tol) {
    const auto at = static_cast<std::ptrdiff_t>(first), slot = static_cast<std::ptrdiff_t>(rows_);
    const auto part = static_cast<std::ptrdiff_t>(ridge_part_);
    std::copy(ridge_weights_.begin() + at, ridge_weights_.begin() + at + part, weights_.begin() + slot);
    std::copy(ridge_residual_.begin() + at, ridge_residual_.begin() + at + part,
              residual_.begin() + slot);
    sweep_columns(matrix, first, static_cast<int>(count), static_cast<int>(z_height()), kernel_tol);
    std::copy(residual_.begin() + slot, residual_.begin() + slot + static_cast<std::ptrdiff_t>(count),
              ridge_residual_.begin() + at);
  }

  // One sweep of the kernels' columns 0 … end − 1 of a block, which have
  // copies in Z: a call a chunk, or for the elastic net a call a part (the
  // parts of a chunk that hold `end` whole, with `whole_parts`).
  void sweep_z(const Block &bl, std::size_t end, double &kernel_tol, bool whole_parts = false) {
    const std::size_t step = ridge_part_ == 0 ? chunk_width_ : ridge_part_;
    for (std::size_t first = 0; first < end; first += step) {
      const std::size_t count = std::min(step, end - first);
      if (ridge_part_ == 0) {
        sweep_columns(z_kernels_column(bl, first), first, static_cast<int>(count), rows_, kernel_tol);
      } else {
        if (whole_parts && count < step) return;
        sweep_part(z_kernels_column(bl, first), first, count, kernel_tol);
      }
    }
  }

  // One sweep of a block whose later columns have no copies: its columns in
  // order, those with copies swept in Z itself (for the elastic net, its
  // parts whose columns all have them), every other column copied into a
  // buffer a part at a time, each part swept as it is copied. The kernels
  // update each coordinate from its own column and the shared residual
  // alone, so the sweep has the bits of one over the whole matrix.
  void sweep_in_parts(Block &bl, double &kernel_tol) {
    const std::size_t P = beta_.size(), in_z = z_lead() + bl.copied, height = z_height();
    sweep_z(bl, in_z, kernel_tol, true);
    // The kernels' column (0 … P − 1) to sweep next.
    std::size_t next = ridge_part_ == 0 ? in_z : in_z / ridge_part_ * ridge_part_;
    // The elastic net's buffer parts are the width of its ridge rows.
    const std::size_t width = ridge_part_ == 0 ? part_width_ : std::min(part_width_, ridge_part_);
    part_.resize(std::max(part_.size(), height * width));
    while (next < P) {
      const std::size_t count = std::min(width, P - next);
      for (std::size_t e = 0; e < count; ++e) {
        double *col = &part_[e * height];
        copy_rows(bl, next + e, col);
        write_ridge_rows(col, next + e >= z_lead() ? static_cast<std::ptrdiff_t>(e) : -1);
      }
      if (ridge_part_ == 0) sweep_columns(part_.data(), next, static_cast<int>(count), rows_, kernel_tol);
      else sweep_part(part_.data(), next, count, kernel_tol);
      next += count;
    }
  }

  // Whether a block's sweeps run on its Gram factor at this point.
  bool reduced(const Block &bl) const { return gram_ && !plain_now_ && !bl.collinear; }
  bool reduced_in_use() const {
    for (const Block &bl : blocks_)
      if (reduced(bl) && !bl.working.empty()) return true;
    return false;
  }

  // Extends a block's factor to its whole working set, each entering
  // column by its ω-inner products with the columns up to it: the gradient
  // pass of those columns (on X) at z_k. Returns false, and marks the block
  // collinear, when a column fails it.
  bool factored(Block &bl) {
    const std::size_t w = bl.working.size();
    while (bl.gram.size() < w) {
      const std::size_t k = bl.gram.size();
      entering_z_.resize(static_cast<std::size_t>(rows_));
      d_.copy_column(column(bl.working[k]), entering_z_.data());
      working_inner_products(bl, entering_z_, k + 1, false);
      if (!bl.gram.append(inner_)) {
        bl.collinear = true;
        bl.gram.clear();
        return false;
      }
      cancel_.check();
    }
    return true;
  }

  // The Gram sweeps' problem on a factored block: the design Lᵀ (w × w,
  // column k holding L's row k) with the ridge rows below it, unit weights
  // on its w data rows, and the residual L⁻¹·ZᵀΩρ, ZᵀΩρ fresh at ρ. Then
  // ½‖L⁻¹ZᵀΩρ − Lᵀ·δ‖² = ½‖ρ − Z·δ‖²_ω − ½‖(I − P)ρ‖²_ω for every step δ:
  // the rows' lasso up to a constant, at w² a sweep in place of n·w.
  void reduce(Block &bl, std::size_t height) {
    const std::size_t w = bl.working.size();
    std::fill(weights_.begin(), weights_.begin() + static_cast<std::ptrdiff_t>(w), 1.0);
    working_inner_products(bl, r_, w, true);
    std::copy(inner_.begin(), inner_.end(), residual_.begin());
    bl.gram.forward(std::span(residual_).first(w));
    reduced_.assign(height * w, 0.0);
    for (std::size_t k = 0; k < w; ++k) {
      const auto row = bl.gram.row(k);
      std::copy(row.begin(), row.end(), reduced_.begin() + static_cast<std::ptrdiff_t>(k * height));
      if (height > w) reduced_[k * height + w + k] = 1.0;
    }
  }

  // inner_[a] = z_aᵀΩv for the block's first `count` working columns by the
  // design's gradient pass (the Gram sweeps are the gaussian's: one block,
  // q = j). With `reuse` (v = ρ), g_q where the last check computed it at
  // this ρ (the round's own check, or the KKT check that let the column in):
  // the pass's sums are the check's to the bit, so only the others are run.
  void working_inner_products(const Block &bl, std::span<const double> v, std::size_t count,
                              bool reuse) {
    const auto columns = std::span(bl.working).first(count);
    const auto fresh = [&](std::int32_t q) { return reuse && checked_version_[q] == r_version_; };
    stale_.clear();
    for (std::int32_t q : columns)
      if (!fresh(q)) stale_.push_back(q);
    inner_all_.resize(static_cast<std::size_t>(p_));
    if (!stale_.empty()) d_.gradient(v, stale_, inner_all_.data());
    inner_.resize(count);
    for (std::size_t a = 0; a < count; ++a) {
      const std::int32_t q = columns[a];
      inner_[a] = fresh(q) ? g_[q] : inner_all_[q];
    }
  }

  // Holds at its limit every working coefficient the sweeps sent past it:
  // out of the sweeps, its value kept in η. Returns whether any was.
  bool hold_at_limits() {
    std::vector<std::int32_t> past;
    for (std::int32_t q : working_) {
      const double scale = d_.scale(column(q));
      const double low = s_.lower[column(q)] * scale, high = s_.upper[column(q)] * scale;
      if (b_[q] < low || b_[q] > high) past.push_back(q);
    }
    for (std::int32_t q : past) {
      const double scale = d_.scale(column(q));
      b_[q] = std::clamp(b_[q], s_.lower[column(q)] * scale, s_.upper[column(q)] * scale);
      remove_from_working(q);
      // At a limit of 0 it is an ordinary column outside the working set,
      // which may_move keeps from re-entering on the wrong side.
      if (b_[q] == 0.0) continue;
      held_[q] = 1;
      held_list_.push_back(q);
    }
    if (past.empty()) return false;
    refresh();
    advance_bounds();
    check(held_list_);
    return true;
  }

  // Returns to the sweeps every held coefficient whose gradient now points
  // back inside its limits. Returns whether any did.
  bool release_from_limits(double lambda) {
    if (held_list_.empty()) return false;
    check(held_list_);
    std::vector<std::int32_t> back, still;
    for (std::int32_t q : held_list_) {
      // −(loss + penalty)'s slope at b_q in the direction of 0.
      const double slope = augmented_gradient(lambda, q, g_[q]) - std::copysign(l1(lambda, q), b_[q]);
      const bool inward = b_[q] > 0.0 ? slope < 0.0 : slope > 0.0;
      (inward ? back : still).push_back(q);
    }
    held_list_ = still;
    for (std::int32_t q : back) held_[q] = 0;
    add_to_working(back);
    return !back.empty();
  }

  void remove_from_working(std::int32_t q) {
    Block &bl = blocks_[block(q)];
    const std::size_t k = static_cast<std::size_t>(position_[q]), m = z_height();
    bl.working.erase(bl.working.begin() + static_cast<std::ptrdiff_t>(k));
    if (k < bl.copied) {
      // The later copies move up a place, and the last chunk shrinks.
      for (std::size_t i = k; i + 1 < bl.copied; ++i) {
        const double *next = z_column(bl, i + 1);
        std::copy(next, next + m, z_column(bl, i));
        mark_ridge_row(bl, i);
      }
      --bl.copied;
      --copied_;
      std::vector<double> &last = bl.Z.back();
      last.resize(last.size() - m);
      if (last.empty()) bl.Z.pop_back();
    }
    for (std::size_t i = k; i < bl.working.size(); ++i) position_[bl.working[i]] = static_cast<std::int32_t>(i);
    if (k < bl.gram.size() && !bl.gram.remove(k)) bl.collinear = true;
    position_[q] = -1;
    working_.erase(std::find(working_.begin(), working_.end(), q));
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
  // both are first projected off their span. A model that prices only the
  // ρ of some coefficients (Cox) has, for the extrapolated point, the ρ of
  // coefficients extrapolated from its rounds, and with unpenalised columns
  // no point at all. Where the penalty has no l1 part (λ = 0 or α = 0), the
  // model has no point to price or limits hold coefficients, there is no
  // such dual; the fit is accepted when no coordinate could lower the loss
  // by more than tol times the null objective (g²/2 ≤ tol·½·null deviance,
  // g its KKT violation).
  Certificate certify(double lambda) {
    const double lasso = lambda * s_.alpha;
    const bool residuals_only = model_->prices_residuals_only();
    const bool priced = lasso > 0.0 && !limited_ && !(residuals_only && !unpenalised_.empty());
    const bool projected = priced && !unpenalised_.empty();
    // The dual directions first: how far each lies from ρ decides which
    // columns outside W its bound could let through.
    const bool extrapolated =
        priced && (residuals_only ? extrapolate_predictor()
                            : history_.extrapolate(d_.omega(), accelerated_.v));
    if (extrapolated) place(accelerated_, projected);
    if (projected) {
      own_.v = r_;
      place(own_, true);
    }
    // One pass over the columns outside W: their KKT violation and their
    // share of α for ρ's dual point from the safe bounds, and those whose
    // bound, moved by a dual point's shift, could reach their penalty.
    double violation = 0.0, alpha_r = lasso;
    for (std::int32_t q : included_) {
      if (position_[q] >= 0) continue;
      const double c = penalty(q), bound = safe_bound(q);
      if (held_[q]) {
        violation = worse(held_violation(lambda, q), violation);
        continue;
      }
      // Held at 0 by a limit of 0 (g is exact with limits): only a pull
      // the other way could violate.
      if (limited_ && !may_move(q, g_[q])) continue;
      violation = worse(bound - lasso * c, violation);
      if (!(c > 0.0)) continue;
      alpha_r = nan_ignoring_max(bound / c, alpha_r);
      if (extrapolated && bound + accelerated_.shift > lasso * c)
        accelerated_.threatening.push_back(q);
      if (projected && bound + own_.shift > lasso * c) own_.threatening.push_back(q);
    }
    for (std::int32_t q : working_) {
      const double c = penalty(q), bound_to = lasso * c;
      const double g = augmented_gradient(lambda, q, g_[q]);
      const double v = b_[q] != 0.0 ? std::fabs(g - std::copysign(bound_to, b_[q]))
                                    : nan_ignoring_max(std::fabs(g) - bound_to, 0.0);
      violation = worse(v, violation);
      if (c > 0.0) alpha_r = nan_ignoring_max(std::fabs(g) / c, alpha_r);
    }
    Certificate out;
    // Divided by λ where λ is a normal number; 1/λ would overflow below.
    out.kkt = lambda >= DBL_MIN ? violation / lambda : violation;
    const double nulldev = null_deviance();
    if (!(nulldev > 0.0)) {
      // No coefficient can lower the loss: met, unless a gradient or its
      // bound is beyond binary64 (then nothing is known of the fit).
      out.met = std::isfinite(out.kkt);
      return out;
    }
    // Without a dual point the intercepts are certified by their own
    // gradients, Σω·ρ (the column of ones has unit ω-norm).
    if (!priced && lead_ == 1)
      for (int c = 0; c < K_; ++c) {
        const auto omega = d_.omega();
        const auto rho = rows_of(r_, c);
        double g = 0.0;
        for (std::size_t k = 0; k < rho.size(); ++k) g = g + omega[k] * rho[k];
        violation = worse(std::fabs(g), violation);
      }
    out.kkt = lambda >= DBL_MIN ? violation / lambda : violation;
    // What binary64 can certify: each computed g_q is within slack_ of the
    // exact one.
    if (!priced) {
      out.gap = std::numeric_limits<double>::quiet_NaN();
      const double v = std::max(violation - slack_, 0.0);
      out.miss = v * v / (s_.thresh * nulldev);
      // A loss beyond binary64, or gradients whose rounding could hide a
      // step worth the whole null deviance (a fit driven far off the data's
      // scale), certifies nothing.
      if (!std::isfinite(model_->loss()) || !(slack_ * slack_ < nulldev)) out.miss = HUGE_VAL;
      out.met = out.miss <= 1.0;
      return out;
    }
    Gap best = projected ? gap_at(lambda, own_) : dual_gap(lambda, r_, g_, alpha_r);
    if (extrapolated) {
      const Gap other = gap_at(lambda, accelerated_, residuals_only ? dual_model_.get() : nullptr);
      if (other.gap - other.floor < best.gap - best.floor) best = other;
    }
    // A loss, or dual terms, beyond binary64 (a fit from a start far off
    // the scale) leave inf − inf in the gap: it is unbounded, not NaN.
    if (std::isnan(best.gap)) best = {HUGE_VAL, 0.0};
    out.gap = best.gap / (0.5 * nulldev);
    out.miss = std::max(best.gap - best.floor, 0.0) / (0.5 * nulldev) / s_.thresh;
    // Rounding that may account for the whole null objective leaves the gap
    // unknown: it certifies nothing.
    if (!(best.floor < 0.5 * nulldev)) out.miss = HUGE_VAL;
    out.met = out.miss <= 1.0;
    return out;
  }

  // The larger of two KKT violations; one that is no number (a gradient, or
  // its bound, beyond binary64) is unbounded.
  static double worse(double v, double violation) {
    return std::isnan(v) ? HUGE_VAL : std::max(v, violation);
  }

  // The KKT violation of a coefficient held at a non-zero limit: how far its
  // slope asks to go further out is fine; inward, it should not be held.
  double held_violation(double lambda, std::int32_t q) const {
    const double slope = augmented_gradient(lambda, q, g_[q]) - std::copysign(l1(lambda, q), b_[q]);
    return b_[q] > 0.0 ? std::max(-slope, 0.0) : std::max(slope, 0.0);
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
  Gap gap_at(double lambda, DualPoint &p, const Model *dual_of = nullptr) {
    const double lasso = lambda * s_.alpha;
    gradient_of(p.v, working_, p.g.data());
    gradient_of(p.v, p.threatening, p.g.data());
    double alpha = lasso;
    for (std::int32_t q : working_)
      if (penalty(q) > 0.0)
        alpha = nan_ignoring_max(std::fabs(augmented_gradient(lambda, q, p.g[q])) / penalty(q),
                                 alpha);
    for (std::int32_t q : p.threatening)
      alpha = nan_ignoring_max((std::fabs(p.g[q]) + slack_) / penalty(q), alpha);
    return dual_gap(lambda, p.v, p.g, alpha, dual_of);
  }

  // v (K blocks) less each block's ω-projection on the span of its
  // unpenalised columns, by the Cholesky factor of their Gram matrix, twice
  // over (the second pass takes off what the first left by rounding). A
  // column within about 1e-5 of the span of those before it adds nothing
  // and is passed over. Every block has the same unpenalised columns.
  void project_out_unpenalised(std::vector<double> &v) {
    const std::size_t u = unpenalised_.size() / static_cast<std::size_t>(K_);
    const std::size_t m = static_cast<std::size_t>(rows_);
    if (gram_factor_.empty()) factor_unpenalised();
    const auto omega = d_.omega();
    std::vector<double> t(u);
    for (int c = 0; c < K_; ++c) {
      double *vc = &v[static_cast<std::size_t>(c) * m];
      for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t k = 0; k < u; ++k) {
          const double *z = unpenalised_column(k);
          double sum = 0.0;
          for (std::size_t i = 0; i < m; ++i) sum = sum + omega[i] * (z[i] * vc[i]);
          t[k] = sum;
        }
        solve_with_factor(t);
        for (std::size_t k = 0; k < u; ++k) {
          if (t[k] == 0.0) continue;
          const double *z = unpenalised_column(k);
          for (std::size_t i = 0; i < m; ++i) vc[i] = vc[i] - z[i] * t[k];
        }
      }
    }
  }

  // The k-th unpenalised column's copy (predictor 0's: the same z_j in all).
  const double *unpenalised_column(std::size_t k) const {
    return z_column(blocks_[0], static_cast<std::size_t>(position_[unpenalised_[k]]));
  }

  // The lower Cholesky factor L (row-major, u × u) of the unpenalised
  // columns' ω-Gram matrix, with a zero column for each one passed over.
  void factor_unpenalised() {
    const std::size_t u = unpenalised_.size() / static_cast<std::size_t>(K_);
    const std::size_t m = static_cast<std::size_t>(rows_);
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
  // gradient less the ridge row's λ(1−α)·d_j·b_q.
  double augmented_gradient(double lambda, std::int32_t q, double g) const {
    return s_.alpha < 1.0 ? g - ridge(lambda, q) * b_[q] : g;
  }

  // The gap of the dual point θ = s·v, s = λα/α_v, where α_v ≥ every
  // |z_jᵀΩv_c|/c_j of the augmented design (so θ is feasible) and g_v holds
  // z_jᵀΩv_c on the working set: the model's part, then each coefficient's
  // term λα·c_j·|b_q| (less s·b_q·z_jᵀΩv for the gaussian, whose gap is
  // written as a sum of terms that vanish at the optimum, so that it keeps
  // its precision near zero).
  Gap dual_gap(double lambda, std::span<const double> v, std::span<const double> g_v,
               double alpha_v, const Model *dual_of = nullptr) const {
    const double s = lambda * s_.alpha / alpha_v;
    double ridge_sum = 0.0;
    if (s_.alpha < 1.0)
      for (std::int32_t q : working_) ridge_sum = ridge_sum + ridge(lambda, q) * (b_[q] * b_[q]);
    Gap out;
    out.gap = dual_of != nullptr ? model_->gap_against(*dual_of, s, v, ridge_sum)
                                 : model_->gap_without_terms(r_, s, v, ridge_sum);
    const bool paired = model_->pairs_with_gradient();
    for (std::int32_t q : working_) {
      const double b = b_[q];
      if (b == 0.0) continue;
      const double term = l1(lambda, q) * std::fabs(b);
      out.gap = out.gap + (paired ? term - s * (b * augmented_gradient(lambda, q, g_v[q])) : term);
      out.floor = out.floor + std::fabs(b) * slack_;
    }
    return out;
  }

  // ‖a − b‖_ω over the rows of every block (b empty: ‖a‖_ω), its terms
  // ω_i·(d_i·d_i) added in row order. Where a square overflows though the
  // norm need not (a residual near 1e300 on a row of weight 1e-300), the
  // norm is taken again from the terms √ω_i·|d_i| over the largest of them;
  // +∞ where it is beyond binary64 or a difference is no number.
  double weighted_distance(std::span<const double> a, std::span<const double> b) const {
    const auto omega = d_.omega();
    auto term = [&](int c, int i) {
      const std::size_t k = static_cast<std::size_t>(c) * rows_ + i;
      return b.empty() ? a[k] : a[k] - b[k];
    };
    double sum = 0.0;
    for (int c = 0; c < K_; ++c)
      for (int i = 0; i < rows_; ++i) {
        const double d = term(c, i);
        sum = sum + omega[i] * (d * d);
      }
    if (sum <= DBL_MAX) return std::sqrt(sum);
    double largest = 0.0;
    for (int c = 0; c < K_; ++c)
      for (int i = 0; i < rows_; ++i) {
        const double t = std::sqrt(omega[i]) * std::fabs(term(c, i));
        if (std::isnan(t)) return HUGE_VAL;
        largest = std::max(largest, t);
      }
    if (!(largest > 0.0 && largest <= DBL_MAX)) return largest;
    double scaled = 0.0;
    for (int c = 0; c < K_; ++c)
      for (int i = 0; i < rows_; ++i) {
        const double t = std::sqrt(omega[i]) * std::fabs(term(c, i)) / largest;
        scaled = scaled + t * t;
      }
    return largest * std::sqrt(scaled);
  }

 public:
  // The accepted fit: the coefficients and the intercepts on X's scale, its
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
    // A loss below the saturated model's is rounding (rows of tiny weight
    // leave a null loss near 0 beside it): it reads as 0, so the ratio stays
    // at most 1.
    const double null = model_->null_loss();
    fit.dev_ratio = null > 0.0 ? 1.0 - std::max(model_->loss(), 0.0) / null : 0.0;
    fit.coef = returned_;
    // Without an l1 part every variable's coefficients are free to shift;
    // limits pin them where the fit put them.
    if (K_ > 1 && !limited_) centre_unpenalised(fit.coef, lambda * s_.alpha == 0.0);
    fit.intercept.assign(static_cast<std::size_t>(K_), 0.0);
    if (s_.family != MORVANE_COX) {
      std::size_t k = 0;
      for (int cl = 0; cl < K_; ++cl) {
        double intercept = lead_ == 1 ? b0_[cl] : d_.y_mean();
        for (; k < fit.coef.size() && block(fit.coef[k].first) == cl; ++k)
          if (s_.intercept) intercept = intercept - d_.mean(column(fit.coef[k].first)) * fit.coef[k].second;
        fit.intercept[cl] = s_.intercept ? intercept : 0.0;
      }
      model_->report_intercepts(fit.intercept);
    }
    fit.df = variables_of(fit.coef);
    require_numbers(fit);
    return fit;
  }

  // A fit whose coefficients left binary64 (Newton steps that diverge on
  // data of extreme scales) is refused rather than returned.
  void require_numbers(const Fit &fit) const {
    bool finite = true;
    for (const auto &[q, b] : fit.coef) finite = finite && std::isfinite(b);
    for (double b0 : fit.intercept) finite = finite && std::isfinite(b0);
    if (!finite)
      throw ArgumentError("X", "(or y) makes the fit at lambda = " + number_text(fit.lambda) +
                                   " diverge: its coefficients leave binary64; rescale X or y, "
                                   "or standardize");
  }

  // An unpenalised variable's coefficients over the classes are defined up
  // to a common shift (the softmax cannot see it); they are centred, as
  // glmnet centres them (every variable's when `all`).
  void centre_unpenalised(Coefficients &coef, bool all) const {
    // The variables free in every class (all of a relaxed fit's that are).
    std::vector<int> classes(static_cast<std::size_t>(p_), 0);
    for (std::int32_t q : included_) ++classes[column(q)];
    std::vector<std::int32_t> columns;
    for (std::int32_t q : included_)
      if (block(q) == 0 && classes[column(q)] == K_ && (all || penalty(q) == 0.0))
        columns.push_back(column(q));
    if (columns.empty()) return;
    std::vector<double> dense(static_cast<std::size_t>(K_) * p_, 0.0);
    std::vector<char> free(static_cast<std::size_t>(p_), 0);
    for (std::int32_t j : columns) free[j] = 1;
    Coefficients kept;
    for (const auto &[q, b] : coef) {
      if (free[column(q)]) dense[q] = b;
      else kept.emplace_back(q, b);
    }
    for (std::int32_t j : columns) {
      double sum = 0.0;
      for (int c = 0; c < K_; ++c) sum = sum + dense[c * p_ + j];
      const double mean = sum / K_;
      for (int c = 0; c < K_; ++c) {
        const double b = dense[c * p_ + j] - mean;
        if (b != 0.0) kept.emplace_back(c * p_ + j, b);
      }
    }
    std::sort(kept.begin(), kept.end());
    coef = std::move(kept);
  }

  // The number of distinct variables among coefficients sorted by q.
  std::int64_t variables_of(const Coefficients &coef) const {
    if (K_ == 1) return static_cast<std::int64_t>(coef.size());
    std::vector<char> seen(static_cast<std::size_t>(p_), 0);
    std::int64_t count = 0;
    for (const auto &[q, b] : coef)
      if (!seen[column(q)]) {
        seen[column(q)] = 1;
        ++count;
      }
    return count;
  }

 private:
  // Newton steps of the null model with the unpenalised columns, at most.
  static constexpr int max_newton_steps = 25;

  const Design &d_;
  const Settings &s_;
  const Cancellation &cancel_;
  const std::unique_ptr<Model> model_;
  const std::unique_ptr<Model> dual_model_;  // refreshed at the dual point's coefficients
  const int K_;        // linear predictors
  const bool linear_;  // the model's Newton rounds converge linearly
  const int p_;
  const int lead_;  // 1 when the kernels sweep an intercept column
  const int rows_;
  double first_kernel_tol_ = 0.0, kernel_tol_ = 0.0;
  std::vector<double> b0_;          // the intercept columns' coefficients
  std::vector<double> b_, r_, g_;
  // A Newton step's start (damp_step): the working coefficients, intercepts, objective.
  std::vector<std::pair<std::int32_t, double>> step_start_;
  std::vector<double> step_start_b0_;
  double step_start_objective_ = 0.0;
  std::vector<double> ridge_;       // d_j of the ridge λ(1−α)·d_j·b_q²/2
  std::vector<std::uint64_t> checked_version_;  // r_version_ then
  std::uint64_t r_version_ = 1;     // counts refresh()'s recomputations of ρ
  std::vector<char> strong_;        // the strong set at the current penalty
  double slack_ = 0.0;              // bounds the rounding of a g_q computed at ρ
  std::vector<std::int32_t> included_;  // the coefficients that may be non-zero, by block
  std::vector<std::int32_t> working_;   // in order of entry
  std::vector<std::int32_t> position_;  // of each coefficient in its block's working, −1 outside
  std::vector<char> held_;              // held at a limit
  std::vector<std::int32_t> held_list_;
  GradientBounds bounds_;               // on |g_q| where it was last computed at another ρ
  bool limited_ = false;                // some coefficient has a limit
  std::vector<Block> blocks_;
  std::vector<double> intercept_;       // the column of ones
  std::vector<double> weights_, residual_;  // the kernels' weights and working residual
  std::size_t ridge_part_ = 0;  // the elastic net's: ridge rows below each copy, columns a part
  std::size_t chunk_width_ = 1;  // columns of a chunk of Z
  std::vector<double> ridge_weights_, ridge_residual_;  // its ridge rows', a kernels' column each
  std::vector<double> beta_, penalties_, previous_;  // a block's sweep state
  std::vector<std::int32_t> of_block_;  // gradient_of's columns of one block
  std::vector<std::int32_t> entering_;  // add_to_working's columns, to prefetch
  std::size_t copied_ = 0;              // working columns with copies, over every block
  std::size_t copy_cap_ = SIZE_MAX;     // at most this many once the memory ran out
  std::size_t part_width_ = 0;          // columns of sweep_in_parts' buffer
  std::vector<double> part_;            // that buffer
  Coefficients returned_;               // the non-zero coefficients on X's scale
  ResidualHistory history_;             // the last sweeps' residuals at this penalty
  static constexpr int depth = 5;       // the extrapolations' differences
  ResidualHistory iterates_{0, depth};  // the last sweeps' coefficients, in a block
  static constexpr int round_depth = 3;  // fewer for the rounds: each costs a full round of sweeps
  RoundHistory rounds_{round_depth};  // the last Newton rounds' coefficients
  static constexpr int predictor_depth = 2;  // two measured best: older rounds lie further off
  RoundHistory predictors_{predictor_depth};  // the certified rounds' coefficients
  std::vector<double> round_ones_;            // unit weights for their extrapolation
  Coefficients dual_coefficients_;
  std::vector<double> ones_, jump_, jumped_, jumped_ridge_;  // unit weights; the extrapolation and its residual
  DualPoint accelerated_;               // their extrapolation
  DualPoint own_;                       // ρ projected off the unpenalised columns
  std::vector<std::int32_t> unpenalised_;  // the coefficients of penalty 0, first in the working set
  std::vector<double> gram_factor_;        // factor_unpenalised()
  const bool gram_;                        // the gaussian's sweeps may run on Gram factors
  bool plain_now_ = false;                 // this penalty's Gram rounds stalled: the rows
  std::vector<double> inner_, reduced_;    // an entering column's inner products; reduce()'s design
  std::vector<double> inner_all_;          // working_inner_products' gradient pass (p)
  std::vector<std::int32_t> stale_;        // working_inner_products' columns to compute
  std::vector<double> entering_z_;         // an entering column's z on the rows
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
  if (last.df > settings.max_nonzero) return true;
  if (!settings.early_stop) return false;
  const double gain = last.dev_ratio - fits[fits.size() - 2].dev_ratio;
  return gain < min_dev_ratio_gain * last.dev_ratio || last.dev_ratio > max_dev_ratio;
}

// glmnet's relaxed fit of `fit`: the model on its active set with the
// penalty off, from the fit's coefficients, certified at λ = 0 as any fit.
Relaxed relaxed_fit(const Design &design, const Settings &settings, const Cancellation &cancel,
                    const Fit &fit) {
  const std::int64_t p = design.p();
  // The variables of the fit's non-zero coefficients and the unpenalised
  // ones, in every class.
  const int K = static_cast<int>(fit.intercept.size());
  std::vector<char> in(static_cast<std::size_t>(p), 0);
  for (const auto &[q, b] : fit.coef) in[q % p] = 1;
  std::vector<std::int32_t> active;
  for (int c = 0; c < K; ++c)
    for (std::int32_t j = 0; j < p; ++j)
      if (in[j] || settings.penalty_factor[j] == 0.0) active.push_back(static_cast<std::int32_t>(c * p + j));
  PathSolver solver(design, settings, cancel, &active);
  solver.start();
  if (!fit.coef.empty()) {
    std::vector<double> coef(static_cast<std::size_t>(solver.blocks() * p), 0.0);
    for (const auto &[q, b] : fit.coef) coef[q] = b;
    solver.warm_start(coef);
  }
  Relaxed out;
  const Fit refit = solver.solve(0.0, 0.0);
  out.intercept = refit.intercept;
  out.coef = refit.coef;
  out.dev_ratio = refit.dev_ratio;
  return out;
}

// The penalties a started solver fits: the caller's grid, or the grid
// generated from its λ_max. A grid of the caller's needs no λ_max (beyond
// the first strong rule, for which +inf flags every column).
std::vector<double> grid_from(const Settings &settings, double lambda_max) {
  if (!settings.grid.empty()) return settings.grid;
  if (!std::isfinite(lambda_max))
    throw ArgumentError("penalty_factor", "makes lambda_max overflow binary64: the smallest "
                                          "positive factors are too small next to the largest");
  return generated_grid(lambda_max, settings);
}

}  // namespace

std::vector<double> penalty_grid(const Design &design, const Settings &settings,
                                 const Cancellation &cancel) {
  if (!settings.grid.empty()) return settings.grid;
  PathSolver solver(design, settings, cancel);
  solver.start();
  return grid_from(settings, solver.lambda_max());
}

void fit_path(const Design &design, const Settings &settings, const Cancellation &cancel,
              const AfterFit &after_fit, Path &out) {
  PathSolver solver(design, settings, cancel);
  std::int64_t sweeps = solver.start();
  const double lambda_max = solver.lambda_max();
  const bool generated = settings.grid.empty();
  const std::vector<double> grid = grid_from(settings, lambda_max);
  if (!settings.initial_coef.empty()) solver.warm_start(settings.initial_coef);

  out.fits.clear();
  out.null_deviance = solver.null_deviance();
  out.family = settings.family;
  out.weight_sum = settings.weight_sum;
  out.lambda_max = lambda_max;
  double previous = lambda_max;
  out.classes = solver.blocks();
  out.relaxed = settings.relax;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    const bool at_start = solver.sweeps_intercept() && grid[k] >= lambda_max && k == 0 &&
                          settings.initial_coef.empty();
    Fit fit = at_start ? solver.at_start(grid[k]) : solver.solve(grid[k], std::fmax(previous, grid[k]));
    fit.sweeps = fit.sweeps + sweeps;
    sweeps = 0;
    if (settings.relax) fit.relaxed = relaxed_fit(design, settings, cancel, fit);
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
