/*
 * Keeps the latest vectors in a ring of fixed slots and combines them into one estimate of their
 * limit. Each push overwrites the oldest slot once the ring is full, and extrapolation reads the
 * ring by age, solves a small linear system over successive differences and leaves the history
 * unchanged. Pushed vectors must have the current row count, since slot offsets are computed from
 * it.
 */
#include "common/exact_math.hpp"

#include "engine/extrapolation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace morvane::engine {

ResidualHistory::ResidualHistory(int rows, int depth)
    : rows_(rows), slots_(depth + 1), kept_(static_cast<std::size_t>(rows) * (depth + 1)) {}

void ResidualHistory::reset(int rows) {
  rows_ = rows;
  // Old values may remain in the buffer; the zero count keeps them from being read.
  kept_.resize(static_cast<std::size_t>(rows) * slots_);
  count_ = 0;
  newest_ = -1;
}

void ResidualHistory::push(std::span<const double> r) {
  newest_ = (newest_ + 1) % slots_;
  std::copy(r.begin(), r.end(), kept_.begin() + static_cast<std::ptrdiff_t>(newest_) * rows_);
  count_ = std::min(count_ + 1, slots_);
}

const double *ResidualHistory::residual(int age) const {
  // The second modulo handles a negative remainder: with 6 slots, newest 1 and age 3, −2 becomes
  // slot 4.
  const int slot = ((newest_ - age) % slots_ + slots_) % slots_;
  return kept_.data() + static_cast<std::ptrdiff_t>(slot) * rows_;
}

bool ResidualHistory::extrapolate(std::span<const double> omega, std::vector<double> &out) const {
  const int K = count_ - 1;  // differences
  // A single difference would get weight 1 and just return the newest vector.
  if (K < 2) return false;
  // U's columns oldest first: u_a = r_{a+1} − r_a, r_a of age K − a.
  std::vector<double> u(static_cast<std::size_t>(K) * rows_);
  for (int a = 0; a < K; ++a) {
    const double *later = residual(K - a - 1), *earlier = residual(K - a);
    for (int i = 0; i < rows_; ++i) u[a * static_cast<std::size_t>(rows_) + i] = later[i] - earlier[i];
  }
  // M = UᵀΩU and M z = 1, by Gaussian elimination with partial pivoting.
  std::vector<double> M(static_cast<std::size_t>(K) * K), z(K, 1.0);
  for (int a = 0; a < K; ++a)
    for (int b = 0; b < K; ++b) {
      const double *ua = &u[a * static_cast<std::size_t>(rows_)], *ub = &u[b * static_cast<std::size_t>(rows_)];
      double sum = 0.0;
      for (int i = 0; i < rows_; ++i) sum = sum + omega[i] * (ua[i] * ub[i]);
      M[a * K + b] = sum;
    }
  for (int col = 0; col < K; ++col) {
    int pivot = col;
    for (int row = col + 1; row < K; ++row)
      if (std::fabs(M[row * K + col]) > std::fabs(M[pivot * K + col])) pivot = row;
    // Negated so that a NaN pivot is rejected along with a zero one.
    if (!(std::fabs(M[pivot * K + col]) > 0.0)) return false;
    for (int c = 0; c < K; ++c) std::swap(M[col * K + c], M[pivot * K + c]);
    std::swap(z[col], z[pivot]);
    for (int row = col + 1; row < K; ++row) {
      const double f = M[row * K + col] / M[col * K + col];
      for (int c = col; c < K; ++c) M[row * K + c] = M[row * K + c] - f * M[col * K + c];
      z[row] = z[row] - f * z[col];
    }
  }
  for (int row = K - 1; row >= 0; --row) {
    double v = z[row];
    for (int c = row + 1; c < K; ++c) v = v - M[row * K + c] * z[c];
    z[row] = v / M[row * K + row];
  }
  double total = 0.0;
  for (double v : z) total = total + v;
  // The weights are divided by this sum to add up to 1.
  if (!std::isfinite(total) || total == 0.0) return false;
  out.assign(static_cast<std::size_t>(rows_), 0.0);
  for (int a = 0; a < K; ++a) {
    const double c = z[a] / total;
    // Weight a goes with the later vector of its difference, so the oldest one kept enters only
    // through the differences.
    const double *r = residual(K - a - 1);
    for (int i = 0; i < rows_; ++i) out[i] = out[i] + c * r[i];
  }
  // A tiny total can still make the weights overflow.
  for (double v : out)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace morvane::engine
