// The families a path fits, as the path frame (path.cpp) sees them: each
// turns the coefficients as returned into the rows' state (the residual ρ
// whose gradient z_jᵀΩρ the frame screens with, and the loss), hands the
// kernels the quadratic approximation of its loss at that state (weights
// and a working residual: the kernels then solve a weighted least-squares
// lasso, the proximal Newton step glmnet takes), and prices a dual point for
// the certificate.
//
// Every loss is per unit of weight (the weights ω sum to 1) and is half the
// deviance: the gaussian's ½·Σω(y − ȳ − η)², the others' −loglik + their
// saturated model's. The penalised objective is loss + l1 + ½·ridge with
// l1 = λα·Σc|b| and ridge = λ(1−α)·Σd·b² over the columns z_j of the Design.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/design.hpp"
#include "morvane_path.h"

namespace morvane::engine {

using Coefficient = std::pair<std::int32_t, double>;

class Model {
 public:
  virtual ~Model() = default;

  // The linear predictors: K for the multinomial (its classes), 1 otherwise.
  // Coefficient q = c·p + j is column j's in predictor c, and the rows'
  // state (ρ, v) holds K blocks of rows values, predictor c's at c·rows.
  virtual int blocks() const { return 1; }
  // Whether the kernels sweep a column of ones for each predictor's
  // intercept (the gaussian centres y and X instead, and is its own
  // quadratic).
  virtual bool intercept_column() const = 0;
  virtual bool quadratic_is_exact() const = 0;
  // Whether its Newton rounds converge only linearly, however tight their
  // sweeps: the multinomial's, which sweep one class at a time, and Cox's,
  // whose quadratic keeps only the Hessian's diagonal.
  virtual bool rounds_converge_linearly() const { return false; }
  // Whether the model can price only the ρ of some coefficients, its own
  // (gap_without_terms, v = ρ) or another refresh's (gap_against): the Cox
  // partial likelihood's, whose dual points are distributions over
  // overlapping risk sets, which any ρ gives and a residual extrapolated or
  // projected off the unpenalised columns need not.
  virtual bool prices_residuals_only() const { return false; }

  // The rows' state for coefficients β on X's scale (non-zeros, ascending q)
  // and the intercept columns' coefficients b0 (one per predictor): ρ, the
  // gradient of −loss in η over ω, into rho.
  virtual void refresh(std::span<const Coefficient> beta, std::span<const double> b0,
                       std::span<double> rho) = 0;
  // The loss at the state of the last refresh, and of the null model (the
  // intercepts alone, with the offset).
  virtual double loss() const = 0;
  virtual double null_loss() const = 0;
  // The null model's intercept column coefficient of predictor c (0
  // without one).
  virtual double null_intercept(int) const { return 0.0; }
  // The intercepts as reported: the multinomial's are defined up to a common
  // shift, and are centred as glmnet centres them.
  virtual void report_intercepts(std::span<double>) const {}

  // The quadratic approximation in predictor c at the last refresh (ρ as it
  // wrote it): the kernels' weights and the working residual they start
  // from, rows values each.
  virtual void quadratic(int c, std::span<const double> rho, std::span<double> weights,
                         std::span<double> residual) = 0;
  // Rows whose curvature the last quadratic held at its floor (the
  // binomial's fitted probabilities within pmin of 0 or 1).
  virtual std::int64_t clipped() const { return 0; }

  // The duality gap of the fit of the last refresh against the dual point
  // θ = s·v (the data rows' part, the ridge rows' being −s·d·b), but for the
  // terms of the working set's coefficients, which the frame adds one by one
  // in its own order: λα·c_j·|b_j|, less s·b_j·z_jᵀΩv·(…) where
  // pairs_with_gradient() says so.
  virtual double gap_without_terms(std::span<const double> rho, double s,
                                   std::span<const double> v, double ridge) const = 0;
  // For a model that prices residuals only: gap_without_terms of this
  // fit against θ = s·v where v is the ρ of `other`, the same model
  // refreshed at other coefficients (any model's ρ is a dual direction).
  virtual double gap_against(const Model &, double, std::span<const double>, double) const {
    return std::numeric_limits<double>::quiet_NaN();
  }
  virtual bool pairs_with_gradient() const = 0;

  // What the ridge part λ(1−α)·d_j is multiplied by: glmnet fits the
  // gaussian on y over its standard deviation and reports λ on y's scale,
  // which leaves the ridge part divided by that deviation; 1 elsewhere.
  virtual double ridge_scale() const { return 1.0; }
};

// The logistic function 1/(1 + e^−η), without overflow.
double logistic(double eta);
// u·log(u), 0 at u = 0.
double x_log_x(double u);
// p = softmax(η) over K values, from η less its largest.
void softmax(std::span<const double> eta, std::span<double> p);

// The model of the settings' family on the design's rows, its null model
// fitted.
std::unique_ptr<Model> make_model(const Design &design, const Settings &settings);

}  // namespace morvane::engine
