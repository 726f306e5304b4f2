// Deterministic test problems: a portable generator (the same bits on every
// machine, unlike std:: distributions), standardised lasso problems and
// adversarial values.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace morvane::test {

// splitmix64: tiny, fast and fully specified.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) from the top 53 bits: exact, no rounding.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double symmetric() { return 2.0 * uniform() - 1.0; }
  int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }

 private:
  std::uint64_t state_;
};

struct Problem {
  int n = 0, p = 0;
  std::vector<double> X, y, w, beta, r, lambdas;
};

// r = y − Xβ in the solvers' own order (column by column, rows ascending).
inline std::vector<double> residuals(const Problem &pr) {
  std::vector<double> r = pr.y;
  for (int j = 0; j < pr.p; ++j)
    for (int i = 0; i < pr.n; ++i)
      r[i] = r[i] - pr.beta[j] * pr.X[i + static_cast<std::size_t>(j) * pr.n];
  return r;
}

// Columns scaled so that (1/n)·Σ x² = 1 (up to rounding), y from a sparse
// truth plus noise, positive weights, beta zero, r = y.
inline Problem standardised(Rng &rng, int n, int p, int nonzero) {
  Problem pr;
  pr.n = n;
  pr.p = p;
  pr.X.resize(static_cast<std::size_t>(n) * p);
  for (int j = 0; j < p; ++j) {
    double *x = pr.X.data() + static_cast<std::size_t>(j) * n;
    double mean = 0.0, ss = 0.0;
    for (int i = 0; i < n; ++i) mean += (x[i] = rng.symmetric());
    mean /= n;
    for (int i = 0; i < n; ++i) ss += (x[i] - mean) * (x[i] - mean);
    const double scale = std::sqrt(ss / n);
    for (int i = 0; i < n; ++i) x[i] = (x[i] - mean) / scale;
  }
  std::vector<double> truth(p, 0.0);
  for (int k = 0; k < nonzero && p > 0; ++k) truth[rng.below(p)] = 4.0 * rng.symmetric();
  pr.y.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double yi = 0.5 * rng.symmetric();
    for (int j = 0; j < p; ++j) yi += pr.X[i + static_cast<std::size_t>(j) * n] * truth[j];
    pr.y[i] = yi;
  }
  pr.w.resize(n);
  for (double &wi : pr.w) wi = 0.25 + rng.uniform();
  pr.lambdas.resize(p);
  for (double &l : pr.lambdas) l = 0.1 * n * rng.uniform();
  pr.beta.assign(p, 0.0);
  pr.r = pr.y;
  return pr;
}

// A value drawn from the corners of binary64: signed zeros, infinities, NaN,
// subnormals, huge and tiny magnitudes, mixed with ordinary values.
inline double adversarial(Rng &rng) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double corners[] = {0.0,     -0.0,    1.0,     -1.0,     inf,   -inf,
                                NAN,     0x1p-1074, -0x1p-1074, 0x1p-1022, 1e300, -1e300,
                                1e-300,  0.5,     3.0,     -2.0};
  constexpr int count = sizeof corners / sizeof corners[0];
  const int pick = rng.below(2 * count);
  return pick < count ? corners[pick] : 4.0 * rng.symmetric();
}

// Bitwise equality, every NaN equal to every NaN.
inline bool same_bits(double a, double b) {
  if (a != a) return b != b;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!same_bits(a[k], b[k])) return false;
  return true;
}

}  // namespace morvane::test
