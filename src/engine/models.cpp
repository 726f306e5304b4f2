#include "common/exact_math.hpp"

#include "engine/models.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/portable_math.hpp"
#include "engine/errors.hpp"
#include "engine/rules.hpp"

namespace morvane::engine {

namespace {

// e^−|η| (e^±0 is 1 either way), from which the logistic function and the
// binomial's softplus both follow.
double exp_of_minus_abs(double eta) { return common::portable_exp_anywhere(eta > 0.0 ? -eta : eta); }

// 1/(1 + e^−η) from e = e^−|η|.
double logistic_from(double eta, double e) { return eta >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e); }

}  // namespace

double logistic(double eta) { return logistic_from(eta, exp_of_minus_abs(eta)); }

double x_log_x(double u) { return u > 0.0 ? u * common::portable_log(u) : 0.0; }

void softmax(std::span<const double> eta, std::span<double> p) {
  double top = eta[0];
  for (double v : eta) top = std::max(top, v);
  double sum = 0.0;
  for (std::size_t c = 0; c < eta.size(); ++c) {
    // The largest as exp(0) = 1 itself, so that an infinite one leaves no ∞ − ∞.
    p[c] = eta[c] == top ? 1.0 : common::portable_exp_anywhere(eta[c] - top);
    sum = sum + p[c];
  }
  for (double &v : p) v = v / sum;
}

namespace {

using common::portable_exp_anywhere;
using common::portable_log;
using common::portable_log1p;

constexpr double infinity = std::numeric_limits<double>::infinity();


// The gaussian: y less its offset, centred (with an intercept) by the
// Design, which also recomputes the residual; the weights are ω and the
// working residual is ρ itself. Its gap keeps the form the frame has always
// summed: ½‖ρ − s·v‖²_ω (+ the ridge rows') and then each coefficient's term.
class Gaussian final : public Model {
 public:
  explicit Gaussian(const Design &design) : d_(design) {}

  bool intercept_column() const override { return false; }
  bool quadratic_is_exact() const override { return true; }
  bool pairs_with_gradient() const override { return true; }

  void refresh(std::span<const Coefficient> beta, std::span<const double>,
               std::span<double> rho) override {
    d_.residual(beta, rho.data());
    const auto omega = d_.omega();
    double rss = 0.0;
    for (std::size_t i = 0; i < rho.size(); ++i) rss = rss + omega[i] * (rho[i] * rho[i]);
    loss_ = 0.5 * rss;
  }
  double loss() const override { return loss_; }
  double null_loss() const override { return 0.5 * d_.null_deviance(); }
  double ridge_scale() const override {
    const double sd = std::sqrt(d_.null_deviance());
    return sd > 0.0 ? 1.0 / sd : 1.0;
  }

  void quadratic(int, std::span<const double> rho, std::span<double> weights,
                 std::span<double> residual) override {
    std::copy(d_.omega().begin(), d_.omega().end(), weights.begin());
    std::copy(rho.begin(), rho.end(), residual.begin());
  }

  double gap_without_terms(std::span<const double> rho, double s, std::span<const double> v,
                           double ridge) const override {
    const auto omega = d_.omega();
    double apart = 0.0;
    for (std::size_t i = 0; i < rho.size(); ++i) {
      const double d = rho[i] - s * v[i];
      apart = apart + omega[i] * (d * d);
    }
    const double rest = 1.0 - s;
    return 0.5 * apart + (ridge > 0.0 ? 0.5 * (rest * rest) * ridge : 0.0);
  }

 private:
  const Design &d_;
  double loss_ = 0.0;
};

// What the binomial and the Poisson share: a canonical link, so that
// ρ = y − μ, the curvature of row i is ω_i·var(μ_i) and the working residual
// ρ_i/var(μ_i); the linear predictor η = b0 + Σ(x − x̄)β + offset.
class Canonical : public Model {
 public:
  Canonical(const Design &design, bool intercept) : d_(design), intercept_(intercept) {
    const auto rows = d_.row_ids();
    y_.resize(rows.size());
    offset_.assign(rows.size(), 0.0);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      y_[k] = d_.data().y[rows[k]];
      if (d_.data().offset != nullptr) offset_[k] = d_.data().offset[rows[k]];
    }
    eta_.resize(rows.size());
    mu_.resize(rows.size());
  }

  bool intercept_column() const override { return intercept_; }
  bool quadratic_is_exact() const override { return false; }
  bool pairs_with_gradient() const override { return false; }

  void refresh(std::span<const Coefficient> beta, std::span<const double> b0,
               std::span<double> rho) override {
    refresh_at(beta, b0[0], rho);
  }
  void refresh_at(std::span<const Coefficient> beta, double b0, std::span<double> rho) {
    d_.combination(beta, eta_.data());
    const auto omega = d_.omega();
    double loss = saturated_;
    for (std::size_t k = 0; k < eta_.size(); ++k) {
      eta_[k] = (b0 + eta_[k]) + offset_[k];
      const double row = mean_and_loss(eta_[k], y_[k], mu_[k]);
      rho[k] = y_[k] - mu_[k];
      loss = loss + omega[k] * row;
    }
    loss_ = loss;
  }
  double loss() const override { return loss_; }
  double null_loss() const override { return null_loss_; }
  double null_intercept(int) const override { return null_intercept_; }

  void quadratic(int, std::span<const double> rho, std::span<double> weights,
                 std::span<double> residual) override {
    const auto omega = d_.omega();
    clipped_ = 0;
    for (std::size_t k = 0; k < mu_.size(); ++k) {
      double curvature = variance(mu_[k]);
      const double floor = curvature_floor();
      if (!(curvature >= floor)) {
        curvature = floor;
        ++clipped_;
      }
      weights[k] = omega[k] * curvature;
      residual[k] = rho[k] / curvature;
    }
  }
  std::int64_t clipped() const override { return clipped_; }

  // loss + ½ridge + Σω f*(−θ) + ½s²·ridge, f* the row loss's conjugate.
  // With an intercept the dual point must be ω-orthogonal to the column of
  // ones: θ = s·v less its ω-mean (the centred columns z_j do not see the
  // shift, so the frame's scale s stays feasible).
  double gap_without_terms(std::span<const double>, double s, std::span<const double> v,
                           double ridge) const override {
    const auto omega = d_.omega();
    double shift = 0.0;
    if (intercept_)
      for (std::size_t k = 0; k < v.size(); ++k) shift = shift + omega[k] * (s * v[k]);
    // The offset o enters the dual as Σω·θ·o (the conjugate of f(o + ·)).
    double dual = -saturated_;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double theta = s * v[k] - shift;
      const double c = conjugate(y_[k] - theta);
      if (!(c < infinity)) return infinity;
      dual = dual + omega[k] * c;
      if (offset_[k] != 0.0) dual = dual + omega[k] * (theta * offset_[k]);
    }
    return ((loss_ + 0.5 * ridge) + dual) + 0.5 * (s * s) * ridge;
  }

 protected:
  // μ for η; μ into mu and the row's −loglik (without the saturated part),
  // in one call since both take the same exponential; the variance
  // function; its floor; the conjugate of the row loss at −θ as a function
  // of u = y − θ (+∞ outside its domain).
  virtual double mean(double eta) const = 0;
  virtual double mean_and_loss(double eta, double y, double &mu) const = 0;
  virtual double variance(double mu) const = 0;
  virtual double curvature_floor() const = 0;
  virtual double conjugate(double u) const = 0;
  // The saturated model's Σω·(loss of a row with μ = y), subtracted so that
  // the loss is half the deviance.
  virtual double saturated_row(double y) const = 0;

  // Fixes the saturated part and fits the null model: the intercept (when
  // there is one) that makes Σω(y − μ) = 0 with the offset, by Newton steps
  // on that one number.
  void fit_null() {
    const auto omega = d_.omega();
    saturated_ = 0.0;
    for (std::size_t k = 0; k < y_.size(); ++k)
      saturated_ = saturated_ - omega[k] * saturated_row(y_[k]);
    double b0 = 0.0;
    if (intercept_) b0 = fit_null_intercept();
    std::vector<double> rho(y_.size());
    refresh_at({}, b0, rho);
    null_loss_ = loss_;
    null_intercept_ = b0;
  }
  virtual double fit_null_intercept() = 0;

  double weighted_mean_y() const {
    const auto omega = d_.omega();
    double sum = 0.0;
    for (std::size_t k = 0; k < y_.size(); ++k) sum = sum + omega[k] * y_[k];
    return sum;
  }

  const Design &d_;
  const bool intercept_;
  std::vector<double> y_, offset_, eta_, mu_;
  double loss_ = 0.0, null_loss_ = 0.0, saturated_ = 0.0, null_intercept_ = 0.0;
  std::int64_t clipped_ = 0;
};

// glmnet's floor on a fitted probability's distance from 0 and 1.
constexpr double pmin = 1e-9;

// y in [0, 1] (proportions; the weights count the trials), the logit link.
class Binomial final : public Canonical {
 public:
  Binomial(const Design &design, bool intercept) : Canonical(design, intercept) { fit_null(); }

 private:
  double mean(double eta) const override { return logistic(eta); }
  // The probability and log(1 + e^η) − y·η, without overflow, both from
  // e^−|η|.
  double mean_and_loss(double eta, double y, double &mu) const override {
    const double e = exp_of_minus_abs(eta);
    mu = logistic_from(eta, e);
    const double softplus = eta > 0.0 ? eta + portable_log1p(e) : portable_log1p(e);
    return softplus - y * eta;
  }
  double variance(double mu) const override { return mu * (1.0 - mu); }
  double curvature_floor() const override { return pmin * (1.0 - pmin); }
  // u·log u + (1 − u)·log(1 − u) on [0, 1].
  double conjugate(double u) const override {
    if (!(u >= 0.0 && u <= 1.0)) return infinity;
    return x_log_x(u) + x_log_x(1.0 - u);
  }
  double saturated_row(double y) const override { return -(x_log_x(y) + x_log_x(1.0 - y)); }

  double fit_null_intercept() override {
    const double ybar = weighted_mean_y();
    if (!(ybar > 0.0 && ybar < 1.0))
      throw ArgumentError("y", "is the same class on every row of positive weight: there is "
                               "nothing for the binomial to fit");
    double b0 = portable_log(ybar) - portable_log(1.0 - ybar);
    return newton_on_intercept(b0);
  }

  // With an offset the null intercept has no closed form.
  double newton_on_intercept(double b0) {
    if (d_.data().offset == nullptr) return b0;
    const auto omega = d_.omega();
    for (int step = 0; step < 100; ++step) {
      double score = 0.0, information = 0.0;
      for (std::size_t k = 0; k < y_.size(); ++k) {
        const double mu = mean(b0 + offset_[k]);
        score = score + omega[k] * (y_[k] - mu);
        information = information + omega[k] * std::max(variance(mu), curvature_floor());
      }
      const double change = score / information;
      b0 = b0 + change;
      if (!(std::fabs(change) > 1e-13 * (1.0 + std::fabs(b0)))) break;
    }
    return b0;
  }
};

// Counts y ≥ 0, the log link.
class Poisson final : public Canonical {
 public:
  Poisson(const Design &design, bool intercept) : Canonical(design, intercept) { fit_null(); }

 private:
  double mean(double eta) const override { return portable_exp_anywhere(eta); }
  // e^η and e^η − y·η.
  double mean_and_loss(double eta, double y, double &mu) const override {
    mu = mean(eta);
    return mu - y * eta;
  }
  double variance(double mu) const override { return mu; }
  double curvature_floor() const override { return pmin; }
  // u·log u − u for u ≥ 0.
  double conjugate(double u) const override {
    if (!(u >= 0.0)) return infinity;
    return x_log_x(u) - u;
  }
  double saturated_row(double y) const override { return y - x_log_x(y); }

  // log(Σω·y / Σω·e^offset): closed form for the log link.
  double fit_null_intercept() override {
    const double ybar = weighted_mean_y();
    if (!(ybar > 0.0))
      throw ArgumentError("y", "is 0 on every row of positive weight: there is nothing for "
                               "the poisson family to fit");
    const auto omega = d_.omega();
    double exposure = 0.0;
    for (std::size_t k = 0; k < offset_.size(); ++k)
      exposure = exposure + omega[k] * mean(offset_[k]);
    return portable_log(ybar) - portable_log(exposure);
  }
};

// K classes (y holds class ids), the softmax: η_c = b0_c + Σ(x − x̄)β_c +
// offset_c, p_c = e^η_c / Σ e^η, and ρ_c = [y = c] − p_c. Each predictor's
// quadratic is glmnet's ungrouped one: weights ω·p_c(1 − p_c), the other
// classes held.
class Multinomial final : public Model {
 public:
  Multinomial(const Design &design, const Settings &settings)
      : d_(design), intercept_(settings.intercept), K_(settings.classes) {
    const auto rows = d_.row_ids();
    m_ = rows.size();
    y_.resize(m_);
    const std::size_t n = static_cast<std::size_t>(d_.data().n);
    offset_.assign(m_ * K_, 0.0);
    for (std::size_t k = 0; k < m_; ++k) {
      y_[k] = static_cast<int>(d_.data().y[rows[k]]);
      if (d_.data().offset != nullptr)
        for (int c = 0; c < K_; ++c) offset_[c * m_ + k] = d_.data().offset[c * n + rows[k]];
    }
    eta_.resize(m_ * K_);
    prob_.resize(m_ * K_);
    shifted_exp_.resize(m_ * K_);
    top_.assign(m_, 0.0);
    sum_.assign(m_, 0.0);
    moved_.assign(K_, true);
    last_block_.resize(K_);
    last_b0_.assign(K_, 0.0);
    computed_.assign(K_, false);
    fit_null();
  }

  int blocks() const override { return K_; }
  bool intercept_column() const override { return intercept_; }
  bool quadratic_is_exact() const override { return false; }
  bool rounds_converge_linearly() const override { return true; }
  bool pairs_with_gradient() const override { return false; }

  void refresh(std::span<const Coefficient> beta, std::span<const double> b0,
               std::span<double> rho) override {
    const std::int32_t p = d_.p();
    std::size_t first = 0;
    for (int c = 0; c < K_; ++c) {
      // Class c's coefficients are the run of q in [c·p, (c + 1)·p).
      block_.clear();
      while (first < beta.size() && beta[first].first < (c + 1) * p) {
        block_.emplace_back(beta[first].first - c * p, beta[first].second);
        ++first;
      }
      moved_[c] = !same_bits(block_, b0[c], c);
      if (!moved_[c]) continue;
      double *eta = &eta_[c * m_];
      d_.combination(block_, eta);
      for (std::size_t k = 0; k < m_; ++k) eta[k] = (b0[c] + eta[k]) + offset_[c * m_ + k];
      last_block_[c] = block_;
      last_b0_[c] = b0[c];
      computed_[c] = true;
    }
    for (std::size_t k = 0; k < m_; ++k) {
      double top = eta_[k];
      for (int c = 1; c < K_; ++c) top = std::max(top, eta_[c * m_ + k]);
      // e^(η − top) of a class whose η and the row's top are as last time
      // is the one computed then, to the bit.
      const bool same_top = std::bit_cast<std::uint64_t>(top) == std::bit_cast<std::uint64_t>(top_[k]);
      top_[k] = top;
      double sum = 0.0;
      for (int c = 0; c < K_; ++c) {
        double &e = shifted_exp_[c * m_ + k];
        if (moved_[c] || !same_top) e = portable_exp_anywhere(eta_[c * m_ + k] - top);
        prob_[c * m_ + k] = e;
        sum = sum + e;
      }
      for (int c = 0; c < K_; ++c) {
        prob_[c * m_ + k] = prob_[c * m_ + k] / sum;
        rho[c * m_ + k] = (y_[k] == c ? 1.0 : 0.0) - prob_[c * m_ + k];
      }
      sum_[k] = sum;
    }
    loss_known_ = false;
  }
  // Taken when asked: the sweeps of the next class need only ρ, so most
  // refreshes (all but a round's last) never need the loss's logarithms.
  double loss() const override {
    if (loss_known_) return loss_;
    const auto omega = d_.omega();
    double loss = 0.0;
    // log Σ e^η − η_y, from the shifted sum.
    for (std::size_t k = 0; k < m_; ++k)
      loss = loss + omega[k] * ((top_[k] + portable_log(sum_[k])) - eta_[y_[k] * m_ + k]);
    loss_ = loss;
    loss_known_ = true;
    return loss_;
  }
  double null_loss() const override { return null_loss_; }
  double null_intercept(int c) const override { return null_intercepts_[c]; }
  void report_intercepts(std::span<double> b0) const override {
    double sum = 0.0;
    for (double v : b0) sum = sum + v;
    const double mean = sum / static_cast<double>(b0.size());
    for (double &v : b0) v = v - mean;
  }

  void quadratic(int c, std::span<const double> rho, std::span<double> weights,
                 std::span<double> residual) override {
    const auto omega = d_.omega();
    if (c == 0) clipped_ = 0;
    const double floor = pmin * (1.0 - pmin);
    for (std::size_t k = 0; k < m_; ++k) {
      const double p = prob_[c * m_ + k];
      double curvature = p * (1.0 - p);
      if (!(curvature >= floor)) {
        curvature = floor;
        ++clipped_;
      }
      weights[k] = omega[k] * curvature;
      residual[k] = rho[c * m_ + k] / curvature;
    }
  }
  std::int64_t clipped() const override { return clipped_; }

  // loss + ½ridge + Σω Σ_c u_c·log u_c + ½s²·ridge with u = y − θ: θ must
  // keep each row's u in the simplex (Σ_c v_c = 0 keeps Σ_c u_c = 1), and
  // with intercepts each class's θ_c ω-orthogonal to the ones.
  double gap_without_terms(std::span<const double>, double s, std::span<const double> v,
                           double ridge) const override {
    const auto omega = d_.omega();
    double dual = 0.0;
    for (int c = 0; c < K_; ++c) {
      double shift = 0.0;
      if (intercept_)
        for (std::size_t k = 0; k < m_; ++k) shift = shift + omega[k] * (s * v[c * m_ + k]);
      for (std::size_t k = 0; k < m_; ++k) {
        const double theta = s * v[c * m_ + k] - shift;
        const double u = (y_[k] == c ? 1.0 : 0.0) - theta;
        if (!(u >= 0.0 && u <= 1.0)) return infinity;
        dual = dual + omega[k] * x_log_x(u);
        // The offset's term Σω·θ·o, as for one predictor.
        const double o = offset_[c * m_ + k];
        if (o != 0.0) dual = dual + omega[k] * (theta * o);
      }
    }
    return ((loss() + 0.5 * ridge) + dual) + 0.5 * (s * s) * ridge;
  }

 private:
  // The intercepts alone: log of the classes' weighted shares, centred,
  // without an offset; with one, Newton steps class by class.
  void fit_null() {
    const auto omega = d_.omega();
    null_intercepts_.assign(K_, 0.0);
    std::vector<double> rho(m_ * K_);
    if (intercept_) {
      std::vector<double> share(K_, 0.0);
      for (std::size_t k = 0; k < m_; ++k) share[y_[k]] = share[y_[k]] + omega[k];
      for (int c = 0; c < K_; ++c) null_intercepts_[c] = portable_log(share[c]);
      report_intercepts(null_intercepts_);
      if (d_.data().offset != nullptr)
        for (int step = 0; step < 100; ++step) {
          refresh({}, null_intercepts_, rho);
          double largest = 0.0;
          for (int c = 0; c < K_; ++c) {
            double score = 0.0, information = 0.0;
            for (std::size_t k = 0; k < m_; ++k) {
              const double p = prob_[c * m_ + k];
              score = score + omega[k] * rho[c * m_ + k];
              information = information + omega[k] * std::max(p * (1.0 - p), pmin * (1.0 - pmin));
            }
            const double change = score / information;
            null_intercepts_[c] = null_intercepts_[c] + change;
            largest = std::max(largest, std::fabs(change));
          }
          if (!(largest > 1e-13)) break;
        }
    }
    refresh({}, null_intercepts_, rho);
    null_loss_ = loss();
  }

  // Whether class c's η is already that of these coefficients, to the bit:
  // a sweep moves one class's, and the others' need no pass over X again.
  bool same_bits(std::span<const Coefficient> block, double b0, int c) const {
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    const auto same = [&](const Coefficient &a, const Coefficient &b) {
      return a.first == b.first && bits(a.second) == bits(b.second);
    };
    return computed_[c] && bits(b0) == bits(last_b0_[c]) &&
           std::equal(block.begin(), block.end(), last_block_[c].begin(), last_block_[c].end(), same);
  }

  const Design &d_;
  const bool intercept_;
  const int K_;
  std::size_t m_ = 0;  // rows
  std::vector<int> y_;
  std::vector<double> offset_, eta_, prob_, null_intercepts_;
  std::vector<double> shifted_exp_, top_;  // each row's e^(η_c − top) and top, as last computed
  std::vector<double> sum_;                // each row's Σ_c e^(η_c − top)
  std::vector<bool> moved_;                // the classes whose η this refresh recomputed
  std::vector<Coefficient> block_;
  // Each class's coefficients and intercept as η_c was last computed.
  std::vector<std::vector<Coefficient>> last_block_;
  std::vector<double> last_b0_;
  std::vector<bool> computed_;
  mutable double loss_ = 0.0;  // the last refresh's, once loss() has taken it
  mutable bool loss_known_ = false;
  double null_loss_ = 0.0;
  std::int64_t clipped_ = 0;
};

// The Cox partial likelihood of right-censored times, by strata, as glmnet's
// coxnet defines it (Breslow's ties; Efron's as survival's coxph): per tie
// group of events at one time, with weight D and m events, Σ_events ω·η less
// Σ_{r<m} (D/m)·log(S − (r/m)·E), S the risk set's Σω·e^η and E the group's.
// The loss is the saturated model's log-likelihood less that, so twice it is
// glmnet's deviance. η has no intercept (the likelihood cannot see one); its
// quadratic is the diagonal of the Hessian, as glmnet's. Each denominator
// is a log-sum-exp over its risk set, so a dual point is a distribution
// over each risk set; those priced are a ρ scaled, the fit's own
// (gap_without_terms) or another refresh's (gap_against).
class Cox final : public Model {
 public:
  Cox(const Design &design, const Settings &settings) : d_(design), efron_(settings.ties == MORVANE_TIES_EFRON) {
    const auto rows = d_.row_ids();
    m_ = rows.size();
    const Data &data = d_.data();
    time_.resize(m_);
    event_.resize(m_);
    stratum_.assign(m_, 0);
    offset_.assign(m_, 0.0);
    for (std::size_t k = 0; k < m_; ++k) {
      time_[k] = data.y[rows[k]];
      event_[k] = data.status == nullptr || data.status[rows[k]] != 0.0;
      if (data.strata != nullptr) stratum_[k] = data.strata[rows[k]];
      if (data.offset != nullptr) offset_[k] = data.offset[rows[k]];
    }
    // By stratum, then time ascending, then events after censorings at a
    // time (a censoring at t is at risk at t), then row: one fixed order.
    order_.resize(m_);
    for (std::size_t k = 0; k < m_; ++k) order_[k] = static_cast<std::int32_t>(k);
    std::sort(order_.begin(), order_.end(), [&](std::int32_t a, std::int32_t b) {
      if (stratum_[a] != stratum_[b]) return stratum_[a] < stratum_[b];
      if (time_[a] != time_[b]) return time_[a] < time_[b];
      if (event_[a] != event_[b]) return event_[a] < event_[b];
      return a < b;
    });
    group_tie_events();
    eta_.resize(m_);
    risk_.resize(m_);
    curvature_.resize(m_);
    saturated_ = saturated_loglik();
    std::vector<double> rho(m_);
    const double none[1] = {0.0};
    refresh({}, none, rho);
    null_loss_ = loss_;
  }

  bool intercept_column() const override { return false; }
  bool quadratic_is_exact() const override { return false; }
  bool prices_residuals_only() const override { return true; }
  bool rounds_converge_linearly() const override { return true; }
  bool pairs_with_gradient() const override { return false; }

  void refresh(std::span<const Coefficient> beta, std::span<const double>,
               std::span<double> rho) override {
    d_.combination(beta, eta_.data());
    for (std::size_t k = 0; k < m_; ++k) eta_[k] = eta_[k] + offset_[k];
    const auto omega = d_.omega();
    double loglik = 0.0;
    for (std::size_t k = 0; k < m_; ++k)
      if (event_[k]) loglik = loglik + omega[k] * eta_[k];
    for (std::size_t k = 0; k < m_; ++k) rho[k] = event_[k] ? 1.0 : 0.0;
    for (std::size_t k = 0; k < m_; ++k) curvature_[k] = 0.0;
    for (const Stratum &st : strata_) loglik = loglik - stratum_pass(st, omega, rho);
    loss_ = saturated_ - loglik;
  }
  double loss() const override { return loss_; }
  double null_loss() const override { return null_loss_; }

  void quadratic(int, std::span<const double> rho, std::span<double> weights,
                 std::span<double> residual) override {
    const auto omega = d_.omega();
    for (std::size_t k = 0; k < m_; ++k) {
      const double w = curvature_[k];
      if (w > 0.0) {
        weights[k] = omega[k] * w;
        residual[k] = rho[k] / w;
      } else {  // at risk at no event time: nothing to fit
        weights[k] = 0.0;
        residual[k] = 0.0;
      }
    }
  }

  // The loss is Σ_terms w·log Σ_{R} a·ω·e^η − Σ_events ω·η + const, w = D/m
  // and a = 1 − r/m on the group's events (Efron's; 1 elsewhere), so the
  // conjugate at e − Ω·θ is at most Σ_terms w·Σ π·log(π/(a·ω)) for any way
  // of writing e − Ω·θ as Σ w·π with π a distribution over the term's risk
  // set. At θ = s·ρ one such way is π = s·p + (1 − s)·δ: p the term's
  // probabilities a·ω·e^η/den at ρ's η, δ the group's events weighted by
  // ω/D. Only a ρ has that form, so v is one (prices_residuals_only).
  double gap_without_terms(std::span<const double>, double s, std::span<const double> v,
                           double ridge) const override {
    return gap_with_dual(dual_terms(s, v), ridge, s);
  }
  double gap_against(const Model &other, double s, std::span<const double> v,
                     double ridge) const override {
    return gap_with_dual(static_cast<const Cox &>(other).dual_terms(s, v), ridge, s);
  }

 private:
  // A run of events at one time in one stratum: positions [begin, end) in
  // order_, their weight D and count m.
  struct Tie {
    std::size_t begin = 0, end = 0;
    double weight = 0.0;
    int count = 0;
  };
  // A stratum: positions [begin, end) in order_ and its tie groups, ascending.
  struct Stratum {
    std::size_t begin = 0, end = 0;
    std::vector<Tie> ties;
  };

  void group_tie_events() {
    const auto omega = d_.omega();
    for (std::size_t a = 0; a < m_;) {
      Stratum st;
      st.begin = a;
      std::size_t b = a;
      while (b < m_ && stratum_[order_[b]] == stratum_[order_[a]]) ++b;
      st.end = b;
      for (std::size_t i = a; i < b;) {
        const std::int32_t k = order_[i];
        if (!event_[k]) {
          ++i;
          continue;
        }
        Tie tie;
        tie.begin = i;
        while (i < b && event_[order_[i]] && time_[order_[i]] == time_[k]) {
          tie.weight = tie.weight + omega[order_[i]];
          ++tie.count;
          ++i;
        }
        tie.end = i;
        st.ties.push_back(tie);
      }
      strata_.push_back(std::move(st));
      a = b;
    }
  }

  // The saturated log-likelihood: each tie group's events alone at risk,
  // with equal η: −Σ_{r<m} (D/m)·log(D·(m − r)/m).
  double saturated_loglik() const {
    double sum = 0.0;
    for (const Stratum &st : strata_)
      for (const Tie &t : st.ties) {
        const int m = efron_ ? t.count : 1;
        const double share = t.weight / m;
        for (int r = 0; r < m; ++r)
          sum = sum - share * portable_log(t.weight * (static_cast<double>(m - r) / m));
      }
    return sum;
  }

  // The stratum's tie groups from the last back, each after the rows that
  // join the risk set at its time (positions i in order_, from the last
  // back): row(i, group) for each, then group(g, its tie). Every row from a
  // group's time on is at risk: rows tied at that time, events or not, sit
  // at or after the first censoring at it.
  template <class Row, class Group>
  void each_group_from_last(const Stratum &st, Row row, Group group) const {
    std::size_t i = st.end;
    for (std::size_t g = st.ties.size(); g-- > 0;) {
      const Tie &t = st.ties[g];
      const double at = time_[order_[t.begin]];
      while (i > st.begin && time_[order_[i - 1]] >= at) row(--i, t);
      group(g, t);
    }
  }

  // The stratum's largest η, which e^η is taken relative to.
  double largest_eta(const Stratum &st) const {
    double top = -infinity;
    for (std::size_t i = st.begin; i < st.end; ++i) top = std::max(top, eta_[order_[i]]);
    return top;
  }

  // One stratum's Σ_groups Σ_r (D/m)·log(S − (r/m)E), and its part of ρ
  // (ρ_k −= e^η_k·Σ over the groups k is at risk for) and of the diagonal
  // curvature. e^η is taken relative to the stratum's largest η, which the
  // logs add back.
  double stratum_pass(const Stratum &st, std::span<const double> omega, std::span<double> rho) {
    const double top = largest_eta(st);
    for (std::size_t i = st.begin; i < st.end; ++i)
      risk_[order_[i]] = portable_exp_anywhere(eta_[order_[i]] - top);
    // S of each group: Σω·e^η over the rows at or after its time, summed
    // from the last row back.
    std::vector<double> &S = group_risk_;
    S.assign(st.ties.size(), 0.0);
    double tail = 0.0;
    each_group_from_last(
        st, [&](std::size_t i, const Tie &) { tail = tail + omega[order_[i]] * risk_[order_[i]]; },
        [&](std::size_t g, const Tie &) { S[g] = tail; });
    double logs = 0.0;
    // Forward: the hazard sums A = Σ D/m/den and B = Σ D/m/den² over the
    // groups at or before each row's time, for the rows not among a group's
    // events; the events get Efron's fractions of their own group.
    double A = 0.0, B = 0.0;
    std::size_t g = 0;
    for (std::size_t r = st.begin; r < st.end;) {
      const double at = time_[order_[r]];
      std::size_t next = r;
      while (next < st.end && time_[order_[next]] == at) ++next;
      double own_a = 0.0, own_b = 0.0;  // the group's terms, fractions apart
      const Tie *tie = nullptr;
      if (g < st.ties.size() && st.ties[g].begin >= r && st.ties[g].begin < next) {
        tie = &st.ties[g];
        const int m = efron_ ? tie->count : 1;
        double E = 0.0;
        if (efron_)
          for (std::size_t e = tie->begin; e < tie->end; ++e)
            E = E + omega[order_[e]] * risk_[order_[e]];
        const double share = tie->weight / m;
        for (int q = 0; q < m; ++q) {
          const double den = S[g] - (static_cast<double>(q) / m) * E;
          logs = logs + share * (top + portable_log(den));
          own_a = own_a + share / den;
          own_b = own_b + share / (den * den);
        }
        A = A + own_a;
        B = B + own_b;
      }
      for (std::size_t e = r; e < next; ++e) {
        const std::int32_t k = order_[e];
        const double u = risk_[k], wu = omega[k] * u;
        double a = A, b = B;
        if (tie != nullptr && efron_ && event_[k]) {
          // Event rows carry (1 − q/m) of themselves into denominator q.
          const int m = tie->count;
          const double share = tie->weight / m;
          a = A - own_a;
          b = B - own_b;
          double E = 0.0;
          for (std::size_t h = tie->begin; h < tie->end; ++h)
            E = E + omega[order_[h]] * risk_[order_[h]];
          for (int q = 0; q < m; ++q) {
            const double f = 1.0 - static_cast<double>(q) / m;
            const double den = S[g] - (static_cast<double>(q) / m) * E;
            a = a + share * f / den;
            b = b + share * (f * f) / (den * den);
          }
        }
        rho[k] = rho[k] - u * a;
        curvature_[k] = u * a - wu * (u * b);
      }
      if (tie != nullptr) ++g;
      r = next;
    }
    return logs;
  }

  // The gap from the dual point's terms, with this fit's loss and ridge.
  double gap_with_dual(double dual, double ridge, double s) const {
    if (!std::isfinite(dual)) return infinity;
    return ((loss_ + 0.5 * ridge) + dual) + 0.5 * (s * s) * ridge;
  }

  // The dual's terms at θ = s·v, v this refresh's ρ.
  double dual_terms(double s, std::span<const double> v) const {
    const auto omega = d_.omega();
    double dual = -saturated_;
    for (const Stratum &st : strata_) dual = dual + stratum_conjugate(st, omega, s);
    for (std::size_t k = 0; k < m_; ++k)
      if (offset_[k] != 0.0) dual = dual + omega[k] * ((s * v[k]) * offset_[k]);
    return dual;
  }

  // One stratum's Σ_terms w·Σ π·log(π/(a·ω)) at the scale s, from the
  // last refresh's η. By groups from the last back, with the sums Σω·u and
  // Σω·u·log u (u = e^η over the stratum's largest) over the rows at or
  // after the group's time but its own events, whose terms are taken one by
  // one: each term's ordinary rows then add up to
  // (s/den)·((log s − log den)·Σω·u + Σω·u·log u).
  double stratum_conjugate(const Stratum &st, std::span<const double> omega, double s) const {
    const double top = largest_eta(st);
    const double log_s = portable_log(s);
    double sum = 0.0, mass = 0.0, entropy = 0.0;
    const auto join = [&](std::int32_t k) {
      mass = mass + omega[k] * risk_[k];
      entropy = entropy + omega[k] * risk_[k] * (eta_[k] - top);
    };
    const auto row = [&](std::size_t i, const Tie &t) {
      if (i < t.begin || i >= t.end) join(order_[i]);
    };
    const auto group = [&](std::size_t, const Tie &t) {
      double E = 0.0;
      for (std::size_t e = t.begin; e < t.end; ++e) E = E + omega[order_[e]] * risk_[order_[e]];
      const double D = t.weight;
      if (D > 0.0) {
        const int m = efron_ ? t.count : 1;
        const double share = D / m;
        for (int r = 0; r < m; ++r) {
          const double a = 1.0 - static_cast<double>(r) / m;
          const double den = mass + a * E;
          double term = (s / den) * ((log_s - portable_log(den)) * mass + entropy);
          for (std::size_t e = t.begin; e < t.end; ++e) {
            const std::int32_t k = order_[e];
            const double ratio = s * risk_[k] / den + (1.0 - s) / (a * D);
            const double pi = (a * omega[k]) * ratio;
            if (pi > 0.0) term = term + pi * portable_log(ratio);
          }
          sum = sum + share * term;
        }
      }
      // The group's events are ordinary rows of the groups before it.
      for (std::size_t e = t.begin; e < t.end; ++e) join(order_[e]);
    };
    each_group_from_last(st, row, group);
    return sum;
  }


  const Design &d_;
  const bool efron_;
  std::size_t m_ = 0;
  std::vector<double> time_, offset_, eta_, risk_, curvature_, group_risk_;
  std::vector<char> event_;
  std::vector<std::int32_t> stratum_, order_;
  std::vector<Stratum> strata_;
  double saturated_ = 0.0, loss_ = 0.0, null_loss_ = 0.0;
};

}  // namespace

std::unique_ptr<Model> make_model(const Design &design, const Settings &settings) {
  switch (settings.family) {
    case MORVANE_GAUSSIAN: return std::make_unique<Gaussian>(design);
    case MORVANE_BINOMIAL: return std::make_unique<Binomial>(design, settings.intercept);
    case MORVANE_POISSON: return std::make_unique<Poisson>(design, settings.intercept);
    case MORVANE_MULTINOMIAL: return std::make_unique<Multinomial>(design, settings);
    case MORVANE_COX: return std::make_unique<Cox>(design, settings);
  }
  throw ArgumentError("family", "= " + std::to_string(settings.family) + " is not a morvane_family");
}

}  // namespace morvane::engine
