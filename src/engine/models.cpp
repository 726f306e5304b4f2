#include "common/exact_math.hpp"

#include "engine/models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/portable_math.hpp"
#include "engine/errors.hpp"
#include "engine/rules.hpp"

namespace morvane::engine {

namespace {

using common::portable_exp_anywhere;
using common::portable_log;
using common::portable_log1p;

constexpr double infinity = std::numeric_limits<double>::infinity();

// u·log(u), 0 at u = 0.
double x_log_x(double u) { return u > 0.0 ? u * portable_log(u) : 0.0; }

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

  void refresh(std::span<const Coefficient> beta, double, std::span<double> rho) override {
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

  void quadratic(std::span<const double> rho, std::span<double> weights,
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

  void refresh(std::span<const Coefficient> beta, double b0, std::span<double> rho) override {
    d_.combination(beta, eta_.data());
    const auto omega = d_.omega();
    double loss = saturated_;
    for (std::size_t k = 0; k < eta_.size(); ++k) {
      eta_[k] = (b0 + eta_[k]) + offset_[k];
      mu_[k] = mean(eta_[k]);
      rho[k] = y_[k] - mu_[k];
      loss = loss + omega[k] * row_loss(eta_[k], y_[k]);
    }
    loss_ = loss;
  }
  double loss() const override { return loss_; }
  double null_loss() const override { return null_loss_; }
  double null_intercept() const override { return null_intercept_; }

  void quadratic(std::span<const double> rho, std::span<double> weights,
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
    double dual = -saturated_;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double c = conjugate(y_[k] - (s * v[k] - shift));
      if (!(c < infinity)) return infinity;
      dual = dual + omega[k] * c;
    }
    return ((loss_ + 0.5 * ridge) + dual) + 0.5 * (s * s) * ridge;
  }

 protected:
  // μ for η; the row's −loglik (without the saturated part); the variance
  // function; its floor; the conjugate of the row loss at −θ as a function
  // of u = y − θ (+∞ outside its domain).
  virtual double mean(double eta) const = 0;
  virtual double row_loss(double eta, double y) const = 0;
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
    refresh({}, b0, rho);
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
  double mean(double eta) const override {
    if (eta >= 0.0) return 1.0 / (1.0 + portable_exp_anywhere(-eta));
    const double e = portable_exp_anywhere(eta);
    return e / (1.0 + e);
  }
  // log(1 + e^η) − y·η, without overflow.
  double row_loss(double eta, double y) const override {
    const double softplus = eta > 0.0 ? eta + portable_log1p(portable_exp_anywhere(-eta))
                                      : portable_log1p(portable_exp_anywhere(eta));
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
  double row_loss(double eta, double y) const override { return mean(eta) - y * eta; }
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

}  // namespace

std::unique_ptr<Model> make_model(morvane_family family, const Design &design, bool intercept) {
  switch (family) {
    case MORVANE_GAUSSIAN: return std::make_unique<Gaussian>(design);
    case MORVANE_BINOMIAL: return std::make_unique<Binomial>(design, intercept);
    case MORVANE_POISSON: return std::make_unique<Poisson>(design, intercept);
    default: break;
  }
  throw ArgumentError("family", "= " + std::to_string(family) + " is not fitted yet");
}

}  // namespace morvane::engine
