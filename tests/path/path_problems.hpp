// Regression problems for the path engine: AR(1)-correlated columns on
// unequal scales and not centred, a sparse truth, positive weights.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "problems.hpp"

namespace morvane::test {

struct PathProblem {
  int n = 0, p = 0;
  std::vector<double> X, y, w;
};

// Row i of column j sits at i + j·n. The draws run in a fixed order, so an extra draw anywhere
// changes the data after it, and with it the digest recorded in path_test.cpp.
inline PathProblem correlated(std::uint64_t seed, int n, int p, double rho = 0.7, int nonzero = 5) {
  Rng rng(seed);
  PathProblem pr{n, p, std::vector<double>(static_cast<std::size_t>(n) * p), std::vector<double>(n),
                 std::vector<double>(n)};
  std::vector<double> previous(n);
  // Keeps the spread of z equal from column to column: for rho 0.7, 0.49 + 0.51 = 1.
  const double fresh = std::sqrt(1.0 - rho * rho);
  for (int j = 0; j < p; ++j) {
    const double scale = 0.2 + 5.0 * rng.uniform(), offset = 10.0 * rng.symmetric();
    for (int i = 0; i < n; ++i) {
      const double z = j == 0 ? rng.symmetric() : rho * previous[i] + fresh * rng.symmetric();
      previous[i] = z;
      pr.X[i + static_cast<std::size_t>(j) * n] = offset + scale * z;
    }
  }
  for (int i = 0; i < n; ++i) {
    double yi = 3.0 + 0.5 * rng.symmetric();
    for (int k = 0; k < nonzero && k < p; ++k) {
      // Scatters the true columns: for p = 300 they are 0, 119, 238, 57 and 176.
      const int j = (k * 7919) % p;
      yi += (k % 2 ? -1.0 : 1.0) * (1.0 + k) * pr.X[i + static_cast<std::size_t>(j) * n] / 5.0;
    }
    pr.y[i] = yi;
    pr.w[i] = 0.25 + rng.uniform();
  }
  return pr;
}

// A column-major n × p matrix in compressed sparse columns: its non-zeros,
// column by column, in ascending rows.
struct Csc {
  std::vector<std::int64_t> start{0};
  std::vector<std::int32_t> row;
  std::vector<double> value;
};

inline Csc compressed(const std::vector<double> &X, int n, int p) {
  Csc s;
  for (int j = 0; j < p; ++j) {
    for (int i = 0; i < n; ++i)
      if (const double x = X[i + static_cast<std::size_t>(j) * n]; x != 0.0) {
        s.row.push_back(i);
        s.value.push_back(x);
      }
    s.start.push_back(static_cast<std::int64_t>(s.row.size()));
  }
  return s;
}

}  // namespace morvane::test
