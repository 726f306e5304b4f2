// An independent objective and certificate of a fitted penalty, in long
// double and on X's scale, from the coefficients alone (the gap is the
// residual's own dual point's: an upper bound on the suboptimality, looser
// than the engine's extrapolated one): the problem as glmnet states it,
//   P(β₀, β) = ½·Σ ω_i·(y_i − β₀ − x_iβ)² + λ·Σ_j c_j·|β_j|,
// ω the weights over their sum, c_j = pf_j·sd_j when standardising (pf
// rescaled to sum to p, sd_j the column's ω-standard deviation), pf_j
// otherwise. With an intercept the columns and y are centred (β₀ is then
// optimal for any β). Nothing of the engine's own state is used. Beside the
// certificate come the sizes of the terms it is formed from, so that a caller
// can bound what binary64 arithmetic on the same coefficients may round.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace morvane::test {

struct Certified {
  long double gap = 0;        // duality gap over the null objective ½·Σω(y − ȳ)²
  long double violation = 0;  // largest KKT violation, on columns of unit ω-norm
  long double objective = 0;  // P, over the null objective
  // The sizes, unscaled (0 when y is constant):
  long double null = 0;            // Σω(y − ȳ)²: twice the null objective
  long double residual = 0;        // ‖r‖_ω
  long double magnitude = 0;       // ‖a‖_ω, a_i = |y_i| + Σ_j |x_ij|·|β_j| with the means'
                                   // magnitudes Σω|y|, Σω|x_j| added under an intercept:
                                   // what r_i is formed from
  long double coef_l1 = 0;         // Σ_j s_j·|β_j|, s_j the column's ω-norm (centred under
                                   // an intercept): β on columns of unit ω-norm
  long double penalty = 0;         // λ·Σ_j c_j·|β_j|
  long double column_penalty = 0;  // the largest λ·c_j/s_j
};

struct CertificateProblem {
  int n = 0, p = 0;
  const double *X = nullptr, *y = nullptr;
  std::vector<double> weights;         // raw, empty: all 1
  std::vector<double> penalty_factor;  // raw, empty: all 1
  bool standardize = true, intercept = true;
};

inline Certified certify(const CertificateProblem &pr, double lambda,
                         const std::vector<std::pair<std::int32_t, double>> &beta) {
  using L = long double;
  const int n = pr.n, p = pr.p;
  std::vector<L> w(n, 1.0L);
  for (int i = 0; i < n && !pr.weights.empty(); ++i) w[i] = pr.weights[i];
  L sw = 0;
  for (L v : w) sw += v;
  for (L &v : w) v /= sw;
  std::vector<L> pf(p, 1.0L);
  if (!pr.penalty_factor.empty()) {
    L s = 0;
    for (int j = 0; j < p; ++j) s += pr.penalty_factor[j];
    for (int j = 0; j < p; ++j) pf[j] = pr.penalty_factor[j] / s * p;
  }
  auto x = [&](int i, int j) { return static_cast<L>(pr.X[i + static_cast<std::size_t>(j) * n]); };
  L ybar = 0;
  if (pr.intercept) {
    bool constant_y = true;
    int first = -1;
    for (int i = 0; i < n; ++i) {
      ybar += w[i] * pr.y[i];
      if (!(w[i] > 0)) continue;
      if (first < 0) first = i;
      constant_y = constant_y && pr.y[i] == pr.y[first];
    }
    if (constant_y) ybar = pr.y[first];  // exactly, as the mean of equal values is
  }
  L ymag = 0;
  if (pr.intercept)
    for (int i = 0; i < n; ++i) ymag += w[i] * std::fabs(static_cast<L>(pr.y[i]));
  std::vector<L> mean(p, 0), c(p, 0), norm(p, 0), xmag(p, 0);
  std::vector<bool> constant(p, true);
  for (int j = 0; j < p; ++j) {
    int first = -1;
    for (int i = 0; i < n; ++i)
      if (w[i] > 0) {
        if (first < 0) first = i;
        constant[j] = constant[j] && x(i, j) == x(first, j);
        mean[j] += w[i] * x(i, j);
        if (pr.intercept) xmag[j] += w[i] * std::fabs(x(i, j));
      }
    L ss = 0;
    for (int i = 0; i < n; ++i) ss += w[i] * (x(i, j) - mean[j]) * (x(i, j) - mean[j]);
    c[j] = pr.standardize ? pf[j] * std::sqrt(ss) : pf[j];
    if (!pr.intercept) {
      mean[j] = 0;
      ss = 0;
      for (int i = 0; i < n; ++i) ss += w[i] * x(i, j) * x(i, j);
    }
    norm[j] = std::sqrt(ss);
  }
  std::vector<L> b(p, 0);
  for (auto [j, v] : beta) b[j] = v;
  std::vector<L> r(n);
  L null = 0, rss = 0, mag = 0;
  for (int i = 0; i < n; ++i) {
    L fit = 0, a = std::fabs(static_cast<L>(pr.y[i])) + ymag;
    for (int j = 0; j < p; ++j)
      if (b[j] != 0) {
        fit += (x(i, j) - mean[j]) * b[j];
        a += (std::fabs(x(i, j)) + xmag[j]) * std::fabs(b[j]);
      }
    r[i] = (pr.y[i] - ybar) - fit;
    null += w[i] * (pr.y[i] - ybar) * (pr.y[i] - ybar);
    rss += w[i] * r[i] * r[i];
    mag += w[i] * a * a;
  }
  Certified out;
  if (!(null > 0)) return out;
  out.null = null;
  out.residual = std::sqrt(rss);
  out.magnitude = std::sqrt(mag);
  L alpha = lambda, penalty = 0;
  for (int j = 0; j < p; ++j) {
    if (constant[j]) continue;
    L g = 0;
    for (int i = 0; i < n; ++i) g += w[i] * (x(i, j) - mean[j]) * r[i];
    const L bound = lambda * c[j];
    if (c[j] > 0) alpha = std::max(alpha, std::fabs(g) / c[j]);
    const L v = b[j] != 0 ? std::fabs(g - (b[j] > 0 ? bound : -bound))
                          : std::max<L>(0, std::fabs(g) - bound);
    out.violation = std::max(out.violation, v / norm[j]);
    penalty += c[j] * std::fabs(b[j]);
    out.coef_l1 += norm[j] * std::fabs(b[j]);
    out.column_penalty = std::max(out.column_penalty, bound / norm[j]);
  }
  out.penalty = lambda * penalty;
  const L primal = 0.5L * rss + lambda * penalty;
  out.objective = primal / (0.5L * null);
  if (lambda == 0) {
    out.gap = std::numeric_limits<L>::quiet_NaN();
    return out;
  }
  const L s = lambda / alpha;
  L dual_loss = 0;
  for (int i = 0; i < n; ++i) {
    const L d = (pr.y[i] - ybar) - s * r[i];
    dual_loss += w[i] * d * d;
  }
  out.gap = (primal - (0.5L * null - 0.5L * dual_loss)) / (0.5L * null);
  return out;
}

}  // namespace morvane::test
