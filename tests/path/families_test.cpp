// The families (binomial, Poisson, multinomial, Cox, and the gaussian's
// elastic net) through the public interface: every fit checked against the
// subgradient conditions recomputed here from each family's own gradient,
// the relaxed fits, the predictions of each type, the cross-validation
// measures, a digest of their bits, and the arguments each family refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "digest.hpp"
#include "morvane_path.hpp"
#include "problems.hpp"

namespace {

using L = long double;
constexpr double inf = std::numeric_limits<double>::infinity();

// One problem of a family, with everything a fit may be given. The data are
// made without transcendental functions, so they have the same bits on
// every machine (the digest depends on them).
struct Problem {
  morvane_family family = MORVANE_GAUSSIAN;
  int n = 0, p = 0, K = 1;
  std::vector<double> X, y, w, offset, status, pf, lower, upper;
  std::vector<std::int32_t> strata, exclude;
  morvane_ties ties = MORVANE_TIES_BRESLOW;
  double alpha = 1.0;
  bool intercept = true, standardize = true;

  double x(int i, int j) const { return X[i + static_cast<std::size_t>(j) * n]; }
  morvane::matrix_view view() const {
    return {X, static_cast<std::size_t>(n), static_cast<std::size_t>(p)};
  }
  morvane::path_options options(double tol) const {
    morvane::path_options o;
    o.family = family;
    o.alpha = alpha;
    o.tol = tol;
    o.n_lambdas = 20;
    o.lambda_min_ratio = 0.01;
    o.intercept = intercept;
    o.standardize = standardize;
    o.weights = w;
    o.offset = offset;
    o.status = status;
    o.strata = strata;
    o.ties = ties;
    o.penalty_factor = pf;
    o.lower_limits = lower;
    o.upper_limits = upper;
    o.exclude = exclude;
    return o;
  }
};

// A bounded sigmoid in (−1, 1), in place of tanh.
double squash(double t) { return t / (1.0 + std::fabs(t)); }

struct Case {
  const char *name;
  morvane_family family;
  double alpha = 1.0;
  bool weights = false, offset = false, unpenalised = false, intercept = true, limits = false,
       standardize = true, strata = false;
  morvane_ties ties = MORVANE_TIES_BRESLOW;
  bool exclude = false;  // column 3 left out
  double tol = 1e-8;           // of the optimality test's fits
};

// Columns on unequal scales and off centre, a linear predictor from a sparse
// truth, and y of the case's family drawn from it: labels, counts, classes
// of three, or survival times on a grid of 0.05 (so that events tie) with a
// quarter of them censored.
Problem make_problem(const Case &c, std::uint64_t seed = 1, int n = 120, int p = 8) {
  morvane::test::Rng rng(seed);
  Problem pr;
  pr.family = c.family;
  pr.n = n;
  pr.p = p;
  pr.K = c.family == MORVANE_MULTINOMIAL ? 3 : 1;
  pr.alpha = c.alpha;
  pr.intercept = c.intercept;
  pr.standardize = c.standardize;
  pr.ties = c.ties;
  pr.X.resize(static_cast<std::size_t>(n) * p);
  std::vector<double> z(static_cast<std::size_t>(n) * p);
  for (int j = 0; j < p; ++j) {
    const double scale = 0.3 + 3.0 * rng.uniform(), centre = 4.0 * rng.symmetric();
    for (int i = 0; i < n; ++i) {
      const double previous = j > 0 ? z[i + static_cast<std::size_t>(j - 1) * n] : 0.0;
      z[i + static_cast<std::size_t>(j) * n] = 0.5 * previous + rng.symmetric();
      pr.X[i + static_cast<std::size_t>(j) * n] = centre + scale * z[i + static_cast<std::size_t>(j) * n];
    }
  }
  const double truth[3][8] = {{1.0, -0.8, 0.6, 0.0, 0.0, 0.4, 0.0, -0.3},
                              {-0.5, 0.7, 0.0, 0.3, 0.0, -0.6, 0.0, 0.0},
                              {0.0, 0.0, -0.7, 0.0, 0.5, 0.0, 0.4, 0.2}};
  auto eta = [&](int i, int k) {
    double e = 0.0;
    for (int j = 0; j < p && j < 8; ++j) e += truth[k][j] * z[i + static_cast<std::size_t>(j) * n];
    return e;
  };
  pr.y.resize(n);
  for (int i = 0; i < n; ++i) {
    const double u = rng.uniform();
    switch (c.family) {
      case MORVANE_GAUSSIAN: pr.y[i] = 2.0 + eta(i, 0) + 0.5 * rng.symmetric(); break;
      case MORVANE_BINOMIAL: pr.y[i] = u < 0.5 + 0.45 * squash(2.0 * eta(i, 0)) ? 1.0 : 0.0; break;
      case MORVANE_POISSON: pr.y[i] = std::floor(2.0 * u * (1.5 + 1.3 * squash(eta(i, 0)))); break;
      case MORVANE_MULTINOMIAL: {
        int best = 0;
        double top = -inf;
        for (int k = 0; k < 3; ++k)
          if (const double score = eta(i, k) + 1.5 * rng.uniform(); score > top) {
            top = score;
            best = k;
          }
        pr.y[i] = best;
        break;
      }
      case MORVANE_COX: {
        const double rate = 1.0 + 0.9 * squash(eta(i, 0));
        pr.y[i] = std::ceil(20.0 * (0.01 + u) / rate) / 20.0;
        pr.status.push_back(rng.uniform() < 0.75 ? 1.0 : 0.0);
        break;
      }
    }
  }
  if (c.weights)
    for (int i = 0; i < n; ++i) pr.w.push_back(0.25 + rng.uniform());
  if (c.offset)
    for (int k = 0; k < n * pr.K; ++k) pr.offset.push_back(0.3 * rng.symmetric());
  if (c.strata)
    for (int i = 0; i < n; ++i) pr.strata.push_back(i % 3 == 0 ? 1 : 0);
  if (c.exclude) pr.exclude = {3};
  if (c.unpenalised) {
    pr.pf.assign(p, 1.0);
    pr.pf[1] = 0.0;
    pr.pf[2] = 1.5;
    pr.pf[4] = 0.5;
  }
  if (c.limits) {
    // Column 0 capped below its unconstrained size, column 1 floored above
    // its, column 2 kept ≤ 0 against a positive pull, column 7 ≥ 0.
    pr.lower.assign(p, -inf);
    pr.upper.assign(p, inf);
    pr.upper[0] = 0.1;
    pr.lower[1] = -0.05;
    pr.upper[2] = 0.0;
    pr.lower[7] = 0.0;
  }
  return pr;
}

const Case cases[] = {
    {.name = "gaussian_elastic_net", .family = MORVANE_GAUSSIAN, .alpha = 0.5, .weights = true,
     .offset = true, .unpenalised = true},
    {.name = "gaussian_limits_no_intercept", .family = MORVANE_GAUSSIAN, .intercept = false,
     .limits = true, .standardize = false},
    {.name = "binomial", .family = MORVANE_BINOMIAL, .weights = true, .unpenalised = true},
    {.name = "binomial_ridge", .family = MORVANE_BINOMIAL, .alpha = 0.0, .weights = true},
    {.name = "binomial_offset", .family = MORVANE_BINOMIAL, .offset = true},
    {.name = "binomial_limits_elastic_net_no_intercept", .family = MORVANE_BINOMIAL, .alpha = 0.5,
     .intercept = false, .limits = true},
    {.name = "binomial_limits", .family = MORVANE_BINOMIAL, .limits = true},
    {.name = "poisson_elastic_net_excluded_column", .family = MORVANE_POISSON, .alpha = 0.7,
     .weights = true, .unpenalised = true, .exclude = true},
    {.name = "poisson_offset", .family = MORVANE_POISSON, .offset = true},
    {.name = "poisson_limits_unstandardised", .family = MORVANE_POISSON, .alpha = 0.8,
     .limits = true, .standardize = false},
    {.name = "poisson_limits_tight_tol", .family = MORVANE_POISSON, .limits = true,
     .tol = 1e-10},
    {.name = "multinomial", .family = MORVANE_MULTINOMIAL, .weights = true, .unpenalised = true},
    {.name = "multinomial_offset", .family = MORVANE_MULTINOMIAL, .offset = true},
    {.name = "multinomial_elastic_net", .family = MORVANE_MULTINOMIAL, .alpha = 0.5},

    {.name = "cox_breslow_strata", .family = MORVANE_COX, .weights = true, .offset = true,
     .unpenalised = true, .strata = true},
    {.name = "cox_efron_strata_limits", .family = MORVANE_COX, .alpha = 0.5, .weights = true,
     .limits = true, .strata = true, .ties = MORVANE_TIES_EFRON},
    {.name = "cox_efron", .family = MORVANE_COX, .offset = true, .unpenalised = true,
     .ties = MORVANE_TIES_EFRON},
    {.name = "cox_breslow_weights_offset_strata", .family = MORVANE_COX, .weights = true,
     .offset = true, .strata = true},
    {.name = "cox_efron_elastic_net", .family = MORVANE_COX, .alpha = 0.5, .weights = true,
     .offset = true, .ties = MORVANE_TIES_EFRON},
};

// Intercepts (K) and coefficients (K·p, class c's at c·p) of fit m, the
// penalised or the relaxed one.
struct Coefs {
  std::vector<double> b0, beta;
};

Coefs coefs_of(const morvane_path &path, std::int64_t m, bool relaxed = false) {
  const std::int64_t K = path.n_classes;
  const double *b0 = relaxed ? path.relaxed_intercept : path.intercept;
  const std::int64_t *start = relaxed ? path.relaxed_coef_start : path.coef_start;
  const std::int32_t *index = relaxed ? path.relaxed_coef_index : path.coef_index;
  const double *value = relaxed ? path.relaxed_coef_value : path.coef_value;
  Coefs c{std::vector<double>(b0 + m * K, b0 + (m + 1) * K),
          std::vector<double>(static_cast<std::size_t>(K * path.n_features), 0.0)};
  for (std::int64_t k = start[m]; k < start[m + 1]; ++k) c.beta[index[k]] = value[k];
  return c;
}

// The weights, all 1 without them.
std::vector<L> weights_of(const Problem &pr) {
  std::vector<L> w(pr.n, 1.0L);
  for (int i = 0; i < pr.n && !pr.w.empty(); ++i) w[i] = pr.w[i];
  return w;
}

// The linear predictors η[c·n + i] = offset + β₀_c + x_iβ_c.
std::vector<L> linear_predictors(const Problem &pr, const Coefs &b) {
  std::vector<L> eta(static_cast<std::size_t>(pr.K) * pr.n);
  for (int c = 0; c < pr.K; ++c)
    for (int i = 0; i < pr.n; ++i) {
      L e = pr.offset.empty() ? 0.0L : pr.offset[c * pr.n + i];
      e += b.b0[c];
      for (int j = 0; j < pr.p; ++j) e += static_cast<L>(pr.x(i, j)) * b.beta[c * pr.p + j];
      eta[c * pr.n + i] = e;
    }
  return eta;
}

// Each event time of each stratum, once: its risk set (the stratum's rows
// at or after it) and Σw·e^η over it, its d tied events, their weight and
// Σw·e^η.
struct EventTime {
  std::vector<int> at_risk, deaths;
  int d() const { return static_cast<int>(deaths.size()); }
  L risk, dead_weight, dead_risk;
};
template <class Visit>
void each_event_time(const Problem &pr, const std::vector<L> &w, const std::vector<L> &eta,
                     Visit visit) {
  auto stratum = [&](int i) { return pr.strata.empty() ? 0 : pr.strata[i]; };
  auto event = [&](int i) { return pr.status.empty() || pr.status[i] == 1.0; };
  std::vector<bool> done(pr.n, false);
  for (int i = 0; i < pr.n; ++i) {
    if (!event(i) || done[i]) continue;
    EventTime t{{}, {}, 0, 0, 0};
    for (int k = 0; k < pr.n; ++k) {
      if (stratum(k) != stratum(i) || pr.y[k] < pr.y[i]) continue;
      t.at_risk.push_back(k);
      t.risk += w[k] * std::exp(eta[k]);
      if (!event(k) || pr.y[k] != pr.y[i]) continue;
      done[k] = true;
      t.deaths.push_back(k);
      t.dead_weight += w[k];
      t.dead_risk += w[k] * std::exp(eta[k]);
    }
    visit(t);
  }
}

// −∂/∂η of the weighted log-likelihood's negative, row by row: the family's
// score, w·(y − μ) for the canonical links; for Cox the partial
// likelihood's, over the risk sets of each stratum (Breslow: each event
// time's weighted deaths over its risk set's Σw·e^η; Efron: the tied deaths'
// mean weight over each of the d denominators S − (r/d)·S_deaths).
std::vector<L> scores(const Problem &pr, const Coefs &b) {
  const std::vector<L> w = weights_of(pr), eta = linear_predictors(pr, b);
  const int n = pr.n;
  std::vector<L> s(eta.size(), 0.0L);
  switch (pr.family) {
    case MORVANE_GAUSSIAN:
      for (int i = 0; i < n; ++i) s[i] = w[i] * (pr.y[i] - eta[i]);
      break;
    case MORVANE_BINOMIAL:
      for (int i = 0; i < n; ++i) s[i] = w[i] * (pr.y[i] - 1.0L / (1.0L + std::exp(-eta[i])));
      break;
    case MORVANE_POISSON:
      for (int i = 0; i < n; ++i) s[i] = w[i] * (pr.y[i] - std::exp(eta[i]));
      break;
    case MORVANE_MULTINOMIAL:
      for (int i = 0; i < n; ++i) {
        L sum = 0;
        for (int c = 0; c < pr.K; ++c) sum += std::exp(eta[c * n + i]);
        for (int c = 0; c < pr.K; ++c)
          s[c * n + i] = w[i] * ((pr.y[i] == c ? 1.0L : 0.0L) - std::exp(eta[c * n + i]) / sum);
      }
      break;
    case MORVANE_COX: {
      auto event = [&](int i) { return pr.status.empty() || pr.status[i] == 1.0; };
      for (int i = 0; i < n; ++i) s[i] = event(i) ? w[i] : 0.0L;
      each_event_time(pr, w, eta, [&](const EventTime &t) {
        const bool efron = pr.ties == MORVANE_TIES_EFRON && t.d() > 1;
        for (int k : t.at_risk) {
          const L share = w[k] * std::exp(eta[k]);
          if (!efron) {
            s[k] -= t.dead_weight * share / t.risk;
            continue;
          }
          const bool dies = std::find(t.deaths.begin(), t.deaths.end(), k) != t.deaths.end();
          for (int r = 0; r < t.d(); ++r) {
            const L f = static_cast<L>(r) / t.d();
            s[k] -= t.dead_weight / t.d() * share * (dies ? 1.0L - f : 1.0L) / (t.risk - f * t.dead_risk);
          }
        }
      });
      break;
    }
  }
  return s;
}

// Each column's weighted mean and standard deviation, glmnet's (centred also
// without an intercept).
struct Columns {
  std::vector<L> mean, sd;
};

Columns columns_of(const Problem &pr) {
  const std::vector<L> w = weights_of(pr);
  L sw = 0;
  for (L v : w) sw += v;
  Columns c{std::vector<L>(pr.p, 0), std::vector<L>(pr.p, 0)};
  for (int j = 0; j < pr.p; ++j) {
    for (int i = 0; i < pr.n; ++i) c.mean[j] += w[i] / sw * pr.x(i, j);
    for (int i = 0; i < pr.n; ++i) {
      const L d = pr.x(i, j) - c.mean[j];
      c.sd[j] += w[i] / sw * d * d;
    }
    c.sd[j] = std::sqrt(c.sd[j]);
  }
  return c;
}

// The gradient of the penalised objective's smooth part, G[c·p + j] =
// Σ_i x_ij·score_ci / Σw (the loss being half the deviance over Σw), and the
// intercepts' Σ_i score_ci / Σw.
struct Gradient {
  std::vector<L> g, g0;
};

Gradient gradient(const Problem &pr, const Coefs &b) {
  const std::vector<L> s = scores(pr, b), w = weights_of(pr);
  L sw = 0;
  for (L v : w) sw += v;
  Gradient out{std::vector<L>(static_cast<std::size_t>(pr.K) * pr.p, 0),
               std::vector<L>(pr.K, 0)};
  for (int c = 0; c < pr.K; ++c)
    for (int i = 0; i < pr.n; ++i) {
      out.g0[c] += s[c * pr.n + i] / sw;
      for (int j = 0; j < pr.p; ++j) out.g[c * pr.p + j] += pr.x(i, j) * s[c * pr.n + i] / sw;
    }
  return out;
}

// The penalty factors as the engine uses them: rescaled to sum to p.
std::vector<L> factors_of(const Problem &pr) {
  std::vector<L> pf(pr.p, 1.0L);
  if (pr.pf.empty()) return pf;
  L sum = 0;
  for (double v : pr.pf) sum += v;
  for (int j = 0; j < pr.p; ++j) pf[j] = pr.pf[j] / sum * pr.p;
  return pf;
}

// The largest violation of the subgradient conditions of fit (λ, b), over
// every column and class, each on the scale of its column's standard
// deviation (of a standardised coefficient): with h = the gradient less the
// ridge's pull λ(1−α)·d_j·β_j, a free coefficient needs h = λα·c_j·sign(β),
// one at 0 |h| ≤ λα·c_j, one at an upper limit h ≥ λα·c_j and one at a lower
// limit h ≤ −λα·c_j (the gradient pulls outward), where c_j = pf_j·sd_j
// (pf_j unstandardised) and d_j = pf_j·sd_j² (pf_j). The gaussian's ridge is
// on the scale of y standardised, as glmnet's: d_j over y's standard
// deviation. With an intercept its gradient must vanish too. Also counted:
// the coefficients held at a non-zero limit, and the columns a limit of 0
// holds against their gradient (so that a test sees the limits bind).
struct Violation {
  L worst = 0;
  int at_limit = 0, held_at_zero = 0;
};

Violation violation(const Problem &pr, double lambda, const Coefs &b) {
  const Columns col = columns_of(pr);
  const std::vector<L> pf = factors_of(pr);
  const Gradient grad = gradient(pr, b);
  L ridge_scale = 1.0L;
  if (pr.family == MORVANE_GAUSSIAN) {
    // y less its offset, about its weighted mean under an intercept.
    const std::vector<L> w = weights_of(pr);
    L sw = 0, mean = 0, ss = 0;
    for (L v : w) sw += v;
    auto yi = [&](int i) { return pr.y[i] - (pr.offset.empty() ? 0.0L : pr.offset[i]); };
    if (pr.intercept)
      for (int i = 0; i < pr.n; ++i) mean += w[i] / sw * yi(i);
    for (int i = 0; i < pr.n; ++i) ss += w[i] / sw * (yi(i) - mean) * (yi(i) - mean);
    ridge_scale = 1.0L / std::sqrt(ss);
  }
  Violation out;
  for (int c = 0; c < pr.K; ++c) {
    if (pr.intercept && pr.family != MORVANE_COX)
      out.worst = std::max(out.worst, std::fabs(grad.g0[c]));
    for (int j = 0; j < pr.p; ++j) {
      if (std::find(pr.exclude.begin(), pr.exclude.end(), j) != pr.exclude.end()) continue;
      const L beta = b.beta[c * pr.p + j];
      const L scale = pr.standardize ? col.sd[j] : 1.0L;
      const L l1 = lambda * pr.alpha * pf[j] * scale;
      const L ridge = lambda * (1.0 - pr.alpha) * pf[j] * scale * scale * ridge_scale;
      const L h = grad.g[c * pr.p + j] - ridge * beta;
      const L low = pr.lower.empty() ? -inf : pr.lower[j], high = pr.upper.empty() ? inf : pr.upper[j];
      auto near = [](L a, L limit) {
        return std::isfinite(limit) && std::fabs(a - limit) <= 1e-12L * std::fabs(limit);
      };
      L v;
      if (beta != 0 && near(beta, high)) {
        v = std::max<L>(0, l1 - h);
        ++out.at_limit;
      } else if (beta != 0 && near(beta, low)) {
        v = std::max<L>(0, h + l1);
        ++out.at_limit;
      } else if (beta != 0) {
        v = std::fabs(h - (beta > 0 ? l1 : -l1));
      } else {
        // At 0: a limit of 0 admits any pull against it.
        const L up = high == 0 ? inf : l1, down = low == 0 ? inf : l1;
        v = std::max<L>({0, h - up, -h - down});
        if ((high == 0 && h > l1) || (low == 0 && h < -l1)) ++out.held_at_zero;
      }
      out.worst = std::max(out.worst, v / col.sd[j]);
    }
  }
  return out;
}

// What the tolerance leaves of a gradient: the engine accepts a fit once no
// coordinate could lower the loss by more than tol times the null objective,
// or its duality gap is that small, either of which bounds the violation by
// about sqrt(tol·null deviance) on a column of unit spread.
double allowed_violation(const morvane_path &path, double tol) {
  return 10.0 * std::sqrt(tol * path.null_deviance);
}

// Parameters print as their names.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Families : public ::testing::TestWithParam<Case> {};

// Every fit converged with its certificate (the duality gap where the
// family has a dual and no limit holds a coefficient, the KKT violation
// otherwise), and meets the subgradient conditions recomputed here.
TEST_P(Families, EveryFitMeetsItsOptimalityConditions) {
  const Case &c = GetParam();
  const Problem pr = make_problem(c);
  const double tol = c.tol;
  const auto path = morvane::fit_path(pr.view(), pr.y, pr.options(tol));
  ASSERT_EQ(path->n_classes, pr.K);
  ASSERT_GE(path->n_fits, 5);
  // Cox prices residuals only, which unpenalised columns leave outside the
  // dual's domain.
  const bool priced = pr.lower.empty() && pr.alpha > 0 &&
                      !(pr.family == MORVANE_COX && !pr.pf.empty());
  Violation limits;
  // Without an l1 part no penalty zeroes the coefficients: the first fit is
  // glmnet's null model at the λ_max of α = 1e-3, and only the others are
  // fits to the tolerance.
  for (std::int64_t m = pr.alpha > 0 ? 0 : 1; m < path->n_fits; ++m) {
    const double lambda = path->lambda[m];
    EXPECT_EQ(path->converged[m], 1) << m;
    EXPECT_TRUE(std::isfinite(path->kkt[m])) << m;
    if (priced) {
      EXPECT_LE(path->gap[m], tol) << m;
    } else {
      EXPECT_TRUE(std::isnan(path->gap[m])) << m;
      EXPECT_LE(path->kkt[m] * lambda, std::sqrt(tol * path->null_deviance) * (1 + 1e-9)) << m;
    }
    const Violation v = violation(pr, lambda, coefs_of(*path, m));
    EXPECT_LE(v.worst, allowed_violation(*path, tol)) << "fit " << m << " at λ = " << lambda;
    limits.at_limit += v.at_limit;
    limits.held_at_zero += v.held_at_zero;
  }
  if (!pr.lower.empty()) {
    EXPECT_GT(limits.at_limit, 0) << "no coefficient reached a non-zero limit";
    EXPECT_GT(limits.held_at_zero, 0) << "no limit of 0 held a coefficient against its gradient";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Families, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });


// The Cox partial likelihood's negative over Σw, as `scores` defines it
// (without the saturated model's part, which differences cancel), plus the
// penalty of fit b at λ on x's scale.
L cox_objective(const Problem &pr, double lambda, const Coefs &b) {
  const std::vector<L> w = weights_of(pr), eta = linear_predictors(pr, b);
  L sw = 0, loglik = 0;
  for (int i = 0; i < pr.n; ++i) sw += w[i];
  each_event_time(pr, w, eta, [&](const EventTime &t) {
    for (int k : t.deaths) loglik += w[k] * eta[k];
    const int m = pr.ties == MORVANE_TIES_EFRON ? t.d() : 1;
    for (int r = 0; r < m; ++r)
      loglik -= t.dead_weight / m * std::log(t.risk - static_cast<L>(r) / m * t.dead_risk);
  });
  const Columns col = columns_of(pr);
  const std::vector<L> pf = factors_of(pr);
  L penalty = 0;
  for (int j = 0; j < pr.p; ++j) {
    const L z = b.beta[j] * (pr.standardize ? col.sd[j] : 1.0L);
    penalty += pf[j] * (pr.alpha * std::fabs(z) + (1.0L - pr.alpha) / 2 * z * z);
  }
  return -loglik / sw + lambda * penalty;
}

// The argument the last failed call named.
std::string error_argument() {
  morvane_error e;
  e.size = sizeof e;
  morvane_last_error_info(&e);
  return e.argument;
}

const Case &case_named(const std::string &name) {
  for (const Case &c : cases)
    if (name == c.name) return c;
  throw std::invalid_argument("no case " + name);
}

// A Cox fit's gap bounds its distance to the optimum, as every family's
// does: each fit at a loose tol is no further above the tight fit at its λ
// than its gap says (Breslow and Efron, strata, weights, offsets, α < 1).
TEST(Certificates, CoxGapsBoundTheDistanceToTheOptimum) {
  for (const char *name : {"cox_breslow_weights_offset_strata", "cox_efron_elastic_net"}) {
    const Problem pr = make_problem(case_named(name));
    const auto loose = morvane::fit_path(pr.view(), pr.y, pr.options(1e-3));
    morvane::path_options o = pr.options(1e-12);
    const std::vector<double> grid(loose->lambda, loose->lambda + loose->n_fits);
    o.lambdas = grid;
    const auto tight = morvane::fit_path(pr.view(), pr.y, o);
    ASSERT_EQ(tight->n_fits, loose->n_fits) << name;
    for (std::int64_t m = 0; m < loose->n_fits; ++m) {
      const double lambda = loose->lambda[m];
      ASSERT_TRUE(loose->converged[m] && tight->converged[m]) << name << " fit " << m;
      EXPECT_LE(loose->gap[m], 1e-3) << name << " fit " << m;
      const L above = cox_objective(pr, lambda, coefs_of(*loose, m)) -
                      cox_objective(pr, lambda, coefs_of(*tight, m));
      EXPECT_LE(above, loose->gap[m] * (0.5 * loose->null_deviance) + 1e-14L)
          << name << " fit " << m;
    }
  }
}

// The relaxed fit of each penalised fit has its active set, and is the
// unpenalised optimum on it: a vanishing gradient there (and at the
// intercepts), and a deviance ratio no smaller than the penalised fit's.
TEST(Relax, EachRelaxedFitIsTheUnpenalisedOptimumOnItsFitsActiveSet) {
  for (const char *name : {"gaussian_elastic_net", "binomial", "poisson_elastic_net_excluded_column",
                           "multinomial", "cox_breslow_strata", "cox_efron"}) {
    SCOPED_TRACE(name);
    const Problem pr = make_problem(case_named(name));
    const double tol = 1e-8;
    morvane::path_options o = pr.options(tol);
    o.relax = true;
    o.n_lambdas = 12;
    const auto path = morvane::fit_path(pr.view(), pr.y, o);
    ASSERT_NE(path->relaxed_coef_start, nullptr);
    const Columns col = columns_of(pr);
    for (std::int64_t m = 0; m < path->n_fits; ++m) {
      const Coefs fit = coefs_of(*path, m), relaxed = coefs_of(*path, m, true);
      const Gradient g = gradient(pr, relaxed);
      // The multinomial's relaxed coefficients are centred over the classes
      // (the likelihood does not change), so its active set is that of the
      // variables, non-zero in any class.
      std::vector<bool> active(pr.p, false), relaxed_active(pr.p, false);
      L worst = 0;
      for (int q = 0; q < pr.K * pr.p; ++q) {
        if (pr.K == 1) {
          EXPECT_EQ(fit.beta[q] != 0, relaxed.beta[q] != 0) << "fit " << m << ", coefficient " << q;
        }
        active[q % pr.p] = active[q % pr.p] || fit.beta[q] != 0;
        relaxed_active[q % pr.p] = relaxed_active[q % pr.p] || relaxed.beta[q] != 0;
        if (fit.beta[q] != 0) worst = std::max(worst, std::fabs(g.g[q]) / col.sd[q % pr.p]);
      }
      EXPECT_EQ(active, relaxed_active) << "fit " << m;
      for (int c = 0; c < pr.K && pr.intercept && pr.family != MORVANE_COX; ++c)
        worst = std::max(worst, std::fabs(g.g0[c]));
      EXPECT_LE(worst, allowed_violation(*path, tol)) << "fit " << m;
      EXPECT_GE(path->relaxed_dev_ratio[m], path->dev_ratio[m] - 1e-9) << "fit " << m;
    }
  }
}

// LINK is offset + β₀_c + x·β_c from morvane_coef's K intercepts and K·p
// coefficients, RESPONSE the family's mean of it, CLASS its most probable
// class; CLASS is refused for the families without classes, writing nothing.
TEST(Predictions, EachTypeIsTheFamilysFunctionOfTheLinearPredictor) {
  for (const char *name : {"gaussian_elastic_net", "binomial_offset", "poisson_offset",
                           "multinomial_offset", "cox_breslow_strata"}) {
    SCOPED_TRACE(name);
    const Problem pr = make_problem(case_named(name));
    const auto path = morvane::fit_path(pr.view(), pr.y, pr.options(1e-6));
    const morvane_fits fits = morvane_fits_of(path.get());
    const int n_new = 15, K = pr.K, p = pr.p;
    const std::vector<double> s = {path->lambda[2], 0.5 * (path->lambda[4] + path->lambda[5])};
    std::vector<double> X(static_cast<std::size_t>(n_new) * p), offset(n_new * K);
    morvane::test::Rng rng(5);
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < n_new; ++i) X[i + j * n_new] = pr.x(i + 20, j);
    for (double &v : offset) v = 0.5 * rng.symmetric();
    std::vector<double> b0(2 * K), beta(2 * K * p);
    ASSERT_EQ(morvane_coef(&fits, s.data(), 2, b0.data(), beta.data()), MORVANE_OK);
    const morvane::matrix_view Xv(X, n_new, p);
    const std::vector<double> link = morvane::predict_as(*path, Xv, s, MORVANE_PREDICT_LINK, offset),
                              response = morvane::predict_as(*path, Xv, s, MORVANE_PREDICT_RESPONSE, offset);
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < n_new; ++i) {
        std::vector<L> eta(K);
        L sum = 0;
        for (int c = 0; c < K; ++c) {
          L e = offset[c * n_new + i] + static_cast<L>(b0[k * K + c]);
          for (int j = 0; j < p; ++j) e += static_cast<L>(X[i + j * n_new]) * beta[(k * K + c) * p + j];
          const double got = link[i + n_new * (c + K * k)];
          EXPECT_NEAR(got, e, 1e-12 * (1 + std::fabs(e))) << "row " << i << " class " << c;
          eta[c] = got;
          sum += std::exp(eta[c]);
        }
        for (int c = 0; c < K; ++c) {
          const double got = response[i + n_new * (c + K * k)];
          L mean = eta[c];
          if (pr.family == MORVANE_BINOMIAL) mean = 1 / (1 + std::exp(-eta[c]));
          if (pr.family == MORVANE_POISSON || pr.family == MORVANE_COX) mean = std::exp(eta[c]);
          if (pr.family == MORVANE_MULTINOMIAL) mean = std::exp(eta[c]) / sum;
          EXPECT_NEAR(got, mean, 1e-14 * std::fabs(mean)) << "row " << i << " class " << c;
        }
      }
    if (pr.family == MORVANE_BINOMIAL || pr.family == MORVANE_MULTINOMIAL) {
      const std::vector<double> cls = morvane::predict_as(*path, Xv, s, MORVANE_PREDICT_CLASS, offset);
      ASSERT_EQ(cls.size(), static_cast<std::size_t>(2 * n_new));
      for (int k = 0; k < 2; ++k)
        for (int i = 0; i < n_new; ++i) {
          int best = 0;
          if (K == 1) best = link[i + n_new * k] > 0 ? 1 : 0;
          for (int c = 1; c < K; ++c)
            if (link[i + n_new * (c + K * k)] > link[i + n_new * (best + K * k)]) best = c;
          EXPECT_EQ(cls[i + n_new * k], best) << "row " << i;
        }
    } else {
      std::vector<double> out(2 * n_new, -7.0);
      EXPECT_EQ(morvane_predict_as(&fits, X.data(), n_new, offset.data(), s.data(), 2,
                                   MORVANE_PREDICT_CLASS, out.data()),
                MORVANE_INVALID_ARGUMENT);
      EXPECT_EQ(error_argument(), "type");
      EXPECT_EQ(out, std::vector<double>(2 * n_new, -7.0));
    }
  }
}

// Separable labels drive the binomial's coefficients towards infinity: the
// path stays finite, every fit either converged or reported as not, and on
// data one column separates it ends early, as glmnet's does.
TEST(Separable, BinomialPathsEndEarlyWithFiniteFits) {
  struct Shape {
    const char *name;
    int n, p;
    bool by_one_column;  // y = [x_0 > its middle value]; otherwise alternating labels, p > n
  };
  for (const Shape sh : {Shape{"one_column", 60, 5, true}, Shape{"wide", 30, 60, false}}) {
    SCOPED_TRACE(sh.name);
    Problem pr = make_problem({.name = "", .family = MORVANE_BINOMIAL}, 3, sh.n, sh.p);
    std::vector<double> x0(pr.X.begin(), pr.X.begin() + sh.n);
    std::nth_element(x0.begin(), x0.begin() + sh.n / 2, x0.end());
    for (int i = 0; i < sh.n; ++i)
      pr.y[i] = sh.by_one_column ? (pr.x(i, 0) > x0[sh.n / 2] ? 1.0 : 0.0) : (i % 2 == 0 ? 1.0 : 0.0);
    morvane::path_options o;
    o.family = MORVANE_BINOMIAL;
    const auto path = morvane::fit_path(pr.view(), pr.y, o);
    if (sh.by_one_column) {
      EXPECT_LT(path->n_fits, 100);
    }
    for (std::int64_t m = 0; m < path->n_fits; ++m) {
      EXPECT_TRUE(path->converged[m] == 0 || path->converged[m] == 1) << m;
      EXPECT_TRUE(std::isfinite(path->intercept[m])) << m;
      EXPECT_TRUE(std::isfinite(path->dev_ratio[m]) && path->dev_ratio[m] <= 1.0) << m;
      if (path->converged[m] == 1) {
        EXPECT_TRUE(std::isfinite(path->kkt[m])) << m;
      }
    }
    for (std::int64_t k = 0; k < path->coef_start[path->n_fits]; ++k)
      EXPECT_TRUE(std::isfinite(path->coef_value[k])) << k;
    EXPECT_GT(path->dev_ratio[path->n_fits - 1], 0.9);
  }
}

// cv.glmnet's measures of each family: each runs, the chosen penalty
// minimises the error (maximises the AUC and the concordance), and the
// result has the same bits on 1 and 4 threads.
TEST(CrossValidation, EveryMeasureOfEveryFamilyOnAnyNumberOfThreads) {
  struct Measures {
    const char *name;
    std::vector<morvane_measure> measures;
  };
  const Measures table[] = {
      {"gaussian_elastic_net", {MORVANE_MEASURE_DEFAULT, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE, MORVANE_MEASURE_DEVIANCE}},
      {"binomial", {MORVANE_MEASURE_DEFAULT, MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE, MORVANE_MEASURE_CLASS, MORVANE_MEASURE_AUC}},
      {"poisson_elastic_net_excluded_column", {MORVANE_MEASURE_DEFAULT, MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE}},
      {"multinomial", {MORVANE_MEASURE_DEFAULT, MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE, MORVANE_MEASURE_CLASS}},
      {"cox_breslow_strata", {MORVANE_MEASURE_DEFAULT, MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_C}},
  };
  for (const Measures &t : table) {
    const Problem pr = make_problem(case_named(t.name));
    morvane::path_options o = pr.options(1e-4);
    o.n_lambdas = 15;
    for (morvane_measure measure : t.measures) {
      SCOPED_TRACE(std::string(t.name) + ", measure " + std::to_string(measure));
      const auto one = morvane::cv_path(pr.view(), pr.y, o, {.n_folds = 5, .seed = 3, .n_threads = 1, .measure = measure});
      const auto four = morvane::cv_path(pr.view(), pr.y, o, {.n_folds = 5, .seed = 3, .n_threads = 4, .measure = measure});
      const std::int64_t k = one->path->n_fits;
      const morvane_measure own = pr.family == MORVANE_GAUSSIAN ? MORVANE_MEASURE_MSE : MORVANE_MEASURE_DEVIANCE;
      EXPECT_EQ(one->measure, measure == MORVANE_MEASURE_DEFAULT ||
                                      (measure == MORVANE_MEASURE_DEVIANCE && pr.family == MORVANE_GAUSSIAN)
                                  ? own
                                  : measure);
      ASSERT_EQ(four->path->n_fits, k);
      EXPECT_EQ(std::memcmp(one->cv_mean, four->cv_mean, sizeof(double) * k), 0);
      EXPECT_EQ(std::memcmp(one->cv_se, four->cv_se, sizeof(double) * k), 0);
      EXPECT_EQ(std::memcmp(one->fold_error, four->fold_error, sizeof(double) * k * 5), 0);
      EXPECT_EQ(one->index_min, four->index_min);
      EXPECT_EQ(one->index_1se, four->index_1se);
      const bool higher_better = measure == MORVANE_MEASURE_AUC || measure == MORVANE_MEASURE_C;
      for (std::int64_t m = 0; m < k; ++m) {
        ASSERT_TRUE(std::isfinite(one->cv_mean[m]) && std::isfinite(one->cv_se[m])) << m;
        if (higher_better) {
          EXPECT_LE(one->cv_mean[m], one->cv_mean[one->index_min]) << m;
        } else {
          EXPECT_GE(one->cv_mean[m], one->cv_mean[one->index_min]) << m;
        }
      }
      if (higher_better) {
        EXPECT_GT(one->cv_mean[one->index_min], 0.5);
        EXPECT_LE(one->cv_mean[one->index_min], 1.0);
      }
      EXPECT_LE(one->index_1se, one->index_min);
    }
  }
}

// The binomial deviance of cross-validation is the weighted mean over each
// fold's held-out rows of −2·(y·log p̂ + (1 − y)·log(1 − p̂)), p̂ held in
// [1e-5, 1 − 1e-5], from the fit of the fold's training rows on the full
// path's grid; cv_mean weighs the folds by their weight sums.
TEST(CrossValidation, BinomialDevianceIsTheFoldFitsHeldOutDeviance) {
  const Problem pr = make_problem(case_named("binomial"));
  morvane::path_options o = pr.options(1e-10);
  o.n_lambdas = 10;
  const auto cv = morvane::cv_path(pr.view(), pr.y, o, {.n_folds = 4, .seed = 2, .measure = MORVANE_MEASURE_DEVIANCE});
  const std::int64_t k = cv->path->n_fits;
  const std::vector<double> grid(cv->path->lambda, cv->path->lambda + k);
  std::vector<L> sum(k, 0), weight(k, 0);
  for (int f = 0; f < 4; ++f) {
    Problem train = pr;
    train.X.clear();
    train.y.clear();
    train.w.clear();
    std::vector<int> held;
    for (int i = 0; i < pr.n; ++i) {
      if (cv->fold_ids[i] == f) {
        held.push_back(i);
      } else {
        train.y.push_back(pr.y[i]);
        train.w.push_back(pr.w[i]);
      }
    }
    train.n = static_cast<int>(train.y.size());
    for (int j = 0; j < pr.p; ++j)
      for (int i = 0; i < pr.n; ++i)
        if (cv->fold_ids[i] != f) train.X.push_back(pr.x(i, j));
    morvane::path_options to = train.options(1e-10);
    to.lambdas = grid;
    const auto fit = morvane::fit_path(train.view(), train.y, to);
    ASSERT_EQ(fit->n_fits, k);
    std::vector<double> Xh;
    for (int j = 0; j < pr.p; ++j)
      for (int i : held) Xh.push_back(pr.x(i, j));
    const std::vector<double> prob = morvane::predict_as(
        *fit, morvane::matrix_view(Xh, held.size(), pr.p), grid, MORVANE_PREDICT_RESPONSE);
    L fold_weight = 0;
    for (int i : held) fold_weight += pr.w[i];
    for (std::int64_t m = 0; m < k; ++m) {
      L dev = 0;
      for (std::size_t r = 0; r < held.size(); ++r) {
        const L ph = std::clamp<L>(prob[r + m * held.size()], 1e-5L, 1 - 1e-5L), y = pr.y[held[r]];
        dev += pr.w[held[r]] * -2 * (y * std::log(ph) + (1 - y) * std::log(1 - ph));
      }
      const L error = dev / fold_weight;
      EXPECT_NEAR(cv->fold_error[m + f * k], error, 1e-6 * error) << "fold " << f << ", fit " << m;
      sum[m] += fold_weight * error;
      weight[m] += fold_weight;
    }
  }
  for (std::int64_t m = 0; m < k; ++m)
    EXPECT_NEAR(cv->cv_mean[m], sum[m] / weight[m], 1e-6 * cv->cv_mean[m]) << m;
}

// The shared digest, with each fit's deviance ratio too.
struct Digest : morvane::test::Digest {
  using morvane::test::Digest::add;
  void add(const morvane_path &p) {
    morvane::test::Digest::add(p);
    add(p.dev_ratio, sizeof(double) * p.n_fits);
  }
};

// The paths of every case of every family, and their cross-validations on
// 1 and 3 threads (which must agree), in one digest.
TEST(FamilyPathDigest, SameBitsOnEveryBuildAndThreadCount) {
  // Recorded once; every build (gcc, clang, -O3 -march=native, sanitizers)
  // must reproduce it.
  constexpr std::uint64_t expected = 0xc121687e73a66483ull;
  Digest d;
  for (const Case &c : cases) {
    const Problem pr = make_problem(c);
    morvane::path_options o = pr.options(1e-7);
    o.n_lambdas = 12;
    o.gram = MORVANE_GRAM_OFF;  // the rows' sweeps, as recorded
    d.add(*morvane::fit_path(pr.view(), pr.y, o));
    std::uint64_t first = 0;
    for (int threads : {1, 3}) {
      Digest one;
      const auto cv = morvane::cv_path(pr.view(), pr.y, o, {.n_folds = 4, .seed = 6, .n_threads = threads});
      one.add(*cv->path);
      one.add(cv->cv_mean, sizeof(double) * cv->path->n_fits);
      one.add(cv->cv_se, sizeof(double) * cv->path->n_fits);
      if (threads == 1) first = one.h;
      EXPECT_EQ(one.h, first) << c.name << ": " << threads << " threads";
    }
    d.add(&first, sizeof first);
  }
  EXPECT_EQ(d.h, expected) << std::hex << "digest 0x" << d.h;
}

// The elastic net's sweeps read its ridge rows a part of the working set
// at a time. Recorded with sweeps over the whole augmented matrix, on wide
// problems whose working sets span several parts: with an intercept swept
// as a column (binomial, multinomial), limits that hold columns and let them
// go (Poisson), unpenalised columns and weights (gaussian), and past a
// memory that holds four copies.
TEST(FamilyPathDigest, ElasticNetsOverWideWorkingSets) {
  constexpr std::uint64_t expected = 0xcaaf43f87b5417d3ull;
  const Case wide[] = {
      {.name = "gaussian", .family = MORVANE_GAUSSIAN, .alpha = 0.4, .weights = true,
       .unpenalised = true},
      {.name = "binomial", .family = MORVANE_BINOMIAL, .alpha = 0.5, .offset = true},
      {.name = "poisson_limits", .family = MORVANE_POISSON, .alpha = 0.6, .limits = true},
      {.name = "multinomial", .family = MORVANE_MULTINOMIAL, .alpha = 0.3},
  };
  Digest d;
  std::int64_t widest = 0;
  for (const Case &c : wide) {
    const Problem pr = make_problem(c, 3, 60, 150);
    for (std::int64_t memory : {0, 4 * 60 * 8 * 2}) {
      morvane::path_options o = pr.options(1e-7);
      o.gram = MORVANE_GRAM_OFF;
      o.working_memory = memory;
      const auto path = morvane::fit_path(pr.view(), pr.y, o);
      for (std::int64_t m = 0; m < path->n_fits; ++m) widest = std::max(widest, path->df[m]);
      d.add(*path);
    }
  }
  EXPECT_GT(widest, 70) << "the working sets stayed within two parts";
  EXPECT_EQ(d.h, expected) << std::hex << "digest 0x" << d.h;
}

// On 400 rows (267 in a fold of three) the screening's bounds follow the
// residual's direction (on fewer than 256 they are the plain ones): every
// family's path, and a cross-validation's, with the same bits on every
// build and for any thread count.
TEST(FamilyPathDigest, DirectionalBoundsOnFourHundredRows) {
  constexpr std::uint64_t expected = 0x988e364717ce2033ull;
  const Case cases[] = {
      {.name = "gaussian", .family = MORVANE_GAUSSIAN},
      {.name = "binomial", .family = MORVANE_BINOMIAL, .alpha = 0.7},
      {.name = "poisson", .family = MORVANE_POISSON, .offset = true},
      {.name = "multinomial", .family = MORVANE_MULTINOMIAL},
      {.name = "cox", .family = MORVANE_COX},
  };
  Digest d;
  for (const Case &c : cases) {
    const Problem pr = make_problem(c, 4, 400, 300);
    morvane::path_options o = pr.options(1e-4);
    o.n_lambdas = 30;
    o.lambda_min_ratio = 0.05;
    d.add(*morvane::fit_path(pr.view(), pr.y, o));
    std::uint64_t first = 0;
    for (int threads : {1, 3}) {
      Digest one;
      one.add(*morvane::cv_path(pr.view(), pr.y, o, {.n_folds = 3, .seed = 2, .n_threads = threads}));
      if (threads == 1) first = one.h;
      EXPECT_EQ(one.h, first) << c.name << ": " << threads << " threads";
    }
    d.add(&first, sizeof first);
  }
  EXPECT_EQ(d.h, expected) << std::hex << "digest 0x" << d.h;
}


// The C options of a problem (NULL for what it leaves out).
morvane_path_options c_options(const Problem &pr) {
  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  auto data = [](const std::vector<double> &v) { return v.empty() ? nullptr : v.data(); };
  o.family = pr.family;
  o.alpha = pr.alpha;
  o.intercept = pr.intercept;
  o.weights = data(pr.w);
  o.offset = data(pr.offset);
  o.status = data(pr.status);
  o.strata = pr.strata.empty() ? nullptr : pr.strata.data();
  o.ties = pr.ties;
  o.lower_limits = data(pr.lower);
  o.upper_limits = data(pr.upper);
  o.n_lambdas = 5;
  return o;
}

struct BadInput {
  const char *name;
  morvane_family family;
  const char *argument;  // the argument the error names
  void (*spoil)(Problem &pr, morvane_path_options &o, morvane_cv_options &cv, bool &run_cv);
};

const BadInput bad_inputs[] = {
    {"binomial_y_above_one", MORVANE_BINOMIAL, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y[4] = 1.5; }},
    {"binomial_y_negative", MORVANE_BINOMIAL, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y[4] = -0.25; }},
    {"binomial_one_class", MORVANE_BINOMIAL, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y.assign(pr.n, 1.0); }},
    {"poisson_negative_count", MORVANE_POISSON, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y[2] = -1.0; }},
    {"poisson_all_zero", MORVANE_POISSON, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y.assign(pr.n, 0.0); }},
    {"multinomial_fractional_class", MORVANE_MULTINOMIAL, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y[3] = 1.5; }},
    {"multinomial_class_on_one_row", MORVANE_MULTINOMIAL, "y", [](Problem &pr, auto &, auto &, bool &) {
       bool kept = false;
       for (double &v : pr.y)
         if (v == 2.0) {
           if (kept) v = 0.0;
           kept = true;
         }
     }},
    {"cox_time_zero", MORVANE_COX, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y[7] = 0.0; }},
    {"cox_time_negative", MORVANE_COX, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y[7] = -2.0; }},
    {"cox_no_events", MORVANE_COX, "status", [](Problem &pr, auto &, auto &, bool &) { pr.status.assign(pr.n, 0.0); }},
    {"cox_status_not_0_or_1", MORVANE_COX, "status", [](Problem &pr, auto &, auto &, bool &) { pr.status[5] = 0.5; }},
    {"cox_negative_stratum", MORVANE_COX, "strata", [](Problem &pr, auto &o, auto &, bool &) { pr.strata.assign(pr.n, 0); pr.strata[9] = -1; o.strata = pr.strata.data(); }},
    {"cox_unknown_ties", MORVANE_COX, "ties", [](Problem &, auto &o, auto &, bool &) { o.ties = 2; }},
    {"alpha_negative", MORVANE_GAUSSIAN, "alpha", [](Problem &, auto &o, auto &, bool &) { o.alpha = -0.1; }},
    {"alpha_above_one", MORVANE_BINOMIAL, "alpha", [](Problem &, auto &o, auto &, bool &) { o.alpha = 1.5; }},
    {"alpha_nan", MORVANE_POISSON, "alpha", [](Problem &, auto &o, auto &, bool &) { o.alpha = std::numeric_limits<double>::quiet_NaN(); }},
    {"offset_not_finite", MORVANE_MULTINOMIAL, "offset", [](Problem &pr, auto &o, auto &, bool &) { pr.offset.assign(pr.n * 3, 0.0); pr.offset[2 * pr.n + 1] = inf; o.offset = pr.offset.data(); }},
    {"lower_limit_above_zero", MORVANE_BINOMIAL, "lower_limits", [](Problem &pr, auto &o, auto &, bool &) { pr.lower.assign(pr.p, -1.0); pr.lower[2] = 0.5; o.lower_limits = pr.lower.data(); }},
    {"upper_limit_below_zero", MORVANE_COX, "upper_limits", [](Problem &pr, auto &o, auto &, bool &) { pr.upper.assign(pr.p, 1.0); pr.upper[3] = -0.1; o.upper_limits = pr.upper.data(); }},
    {"grouped_multinomial", MORVANE_MULTINOMIAL, "grouped", [](Problem &, auto &o, auto &, bool &) { o.grouped = 1; }},
    {"multinomial_limits", MORVANE_MULTINOMIAL, "upper_limits", [](Problem &pr, auto &o, auto &, bool &) { pr.upper.assign(pr.p, 1.0); o.upper_limits = pr.upper.data(); }},
    {"multinomial_one_class", MORVANE_MULTINOMIAL, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y.assign(pr.n, 0.0); }},
    {"multinomial_id_beyond_half_the_rows", MORVANE_MULTINOMIAL, "y", [](Problem &pr, auto &, auto &, bool &) { pr.y[4] = 2147483647.0; }},
    {"unknown_family", MORVANE_GAUSSIAN, "family", [](Problem &, auto &o, auto &, bool &) { o.family = 5; }},
    {"class_measure_for_poisson", MORVANE_POISSON, "measure", [](Problem &, auto &, auto &cv, bool &c) { cv.measure = MORVANE_MEASURE_CLASS; c = true; }},
    {"concordance_for_binomial", MORVANE_BINOMIAL, "measure", [](Problem &, auto &, auto &cv, bool &c) { cv.measure = MORVANE_MEASURE_C; c = true; }},
    {"auc_with_one_class_in_a_fold", MORVANE_BINOMIAL, "measure", [](Problem &pr, auto &, auto &cv, bool &c) {
       // Fold 0 holds five rows, all of class 0; the others share the rest.
       static std::vector<std::int32_t> ids;
       ids.assign(pr.n, 0);
       int zeros = 0;
       for (int i = 0, next = 0; i < pr.n; ++i)
         if (pr.y[i] == 0.0 && zeros < 5) ++zeros;
         else ids[i] = 1 + next++ % 4;
       cv.fold_ids = ids.data();
       cv.measure = MORVANE_MEASURE_AUC;
       c = true;
     }},
    {"class_missing_from_a_folds_training_rows", MORVANE_MULTINOMIAL, "y", [](Problem &pr, auto &, auto &cv, bool &c) {
       // Every row of class 2 in fold 0.
       static std::vector<std::int32_t> ids;
       ids.assign(pr.n, 0);
       for (int i = 0, next = 0; i < pr.n; ++i) ids[i] = pr.y[i] == 2.0 ? 0 : next++ % 4;
       cv.fold_ids = ids.data();
       c = true;
     }},
};

void PrintTo(const BadInput &bad, std::ostream *os) { *os << bad.name; }

class BadFamilyInputs : public ::testing::TestWithParam<BadInput> {};

// Refused with the argument named and nothing written, by the fit (unless
// only a cross-validation can see the fault) and the cross-validation.
TEST_P(BadFamilyInputs, RejectedWithTheArgumentNamedAndNothingWritten) {
  const BadInput &bad = GetParam();
  Case c{.name = bad.name, .family = bad.family};
  c.strata = bad.family == MORVANE_COX;
  Problem pr = make_problem(c, 4, 40, 5);
  morvane_path_options o = c_options(pr);
  morvane_cv_options cv;
  morvane_cv_options_init(&cv, sizeof cv);
  cv.n_folds = 4;
  bool cv_only = false;
  bad.spoil(pr, o, cv, cv_only);
  for (bool as_cv : {cv_only, true}) {
    void *sentinel = reinterpret_cast<void *>(0x1);
    morvane_status status;
    if (as_cv) {
      auto *out = static_cast<morvane_cv *>(sentinel);
      status = morvane_cv_path(pr.X.data(), pr.n, pr.p, pr.y.data(), &o, &cv, &out);
      EXPECT_EQ(out, sentinel);
    } else {
      auto *out = static_cast<morvane_path *>(sentinel);
      status = morvane_fit_path(pr.X.data(), pr.n, pr.p, pr.y.data(), &o, &out);
      EXPECT_EQ(out, sentinel);
    }
    EXPECT_EQ(status, MORVANE_INVALID_ARGUMENT) << (as_cv ? "cv" : "fit");
    EXPECT_EQ(error_argument(), bad.argument) << morvane_last_error();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BadFamilyInputs, ::testing::ValuesIn(bad_inputs),
                         [](const auto &info) { return std::string(info.param.name); });

// An offset whose length is not n (n·K for the multinomial) is refused by
// the C++ interface, which knows the lengths, before the engine is called.
TEST(FamilyOffsets, OfTheWrongLengthAreRefusedByName) {
  for (morvane_family family : {MORVANE_BINOMIAL, MORVANE_MULTINOMIAL}) {
    const Problem pr = make_problem({.name = "", .family = family}, 4, 40, 5);
    const std::vector<double> offset(static_cast<std::size_t>(family == MORVANE_MULTINOMIAL ? pr.n : pr.n - 1), 0.0);
    morvane::path_options o;
    o.family = family;
    o.offset = offset;
    try {
      morvane::fit_path(pr.view(), pr.y, o);
      ADD_FAILURE() << "accepted " << offset.size() << " offsets";
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find("offset has " + std::to_string(offset.size())), std::string::npos) << e.what();
    }
  }
}

}  // namespace
