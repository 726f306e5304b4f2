/*
 * Grows and shrinks a packed Cholesky factor one column at a time. Both append and remove first
 * bring G_ up to date, then let factor_row derive the affected rows of L_ in ascending order,
 * since each row is solved against the finished rows above it.
 */
#include "common/exact_math.hpp"

#include "engine/gram.hpp"

#include <cmath>

namespace morvane::engine {

namespace {
std::size_t start_of(std::size_t k) { return k * (k + 1) / 2; }
}  // namespace

bool GramFactor::factor_row(std::size_t k) {
  const double *G = &G_[start_of(k)];
  double *Lk = &L_[start_of(k)];
  for (std::size_t a = 0; a < k; ++a) {
    const double *La = &L_[start_of(a)];
    double e = G[a];
    for (std::size_t q = 0; q < a; ++q) e = e - Lk[q] * La[q];
    Lk[a] = e / La[a];
  }
  double d = G[k];
  for (std::size_t q = 0; q < k; ++q) d = d - Lk[q] * Lk[q];
  // Written as a negated comparison so that a NaN pivot fails too.
  if (!(d > 1e-10 * G[k])) return false;
  Lk[k] = std::sqrt(d);
  return true;
}

bool GramFactor::append(std::span<const double> inner) {
  const std::size_t k = size_;
  // Copied in before the pivot is known, because factor_row reads G_; on failure both triangles
  // are cut back.
  G_.insert(G_.end(), inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(k + 1));
  L_.resize(G_.size());
  if (!factor_row(k)) {
    G_.resize(start_of(k));
    L_.resize(start_of(k));
    return false;
  }
  size_ = k + 1;
  return true;
}

bool GramFactor::remove(std::size_t k) {
  std::vector<double> G;
  G.reserve(start_of(size_ - 1));
  for (std::size_t a = 0; a < size_; ++a) {
    if (a == k) continue;
    for (std::size_t b = 0; b <= a; ++b)
      if (b != k) G.push_back(G_[start_of(a) + b]);
  }
  G_ = std::move(G);
  L_.resize(G_.size());
  size_ = size_ - 1;
  // Rows before k are unaffected and keep their values; later ones are overwritten in ascending
  // order.
  for (std::size_t a = k; a < size_; ++a)
    if (!factor_row(a)) {
      clear();
      return false;
    }
  return true;
}

void GramFactor::clear() {
  G_.clear();
  L_.clear();
  size_ = 0;
}

void GramFactor::forward(std::span<double> b) const {
  for (std::size_t k = 0; k < size_; ++k) {
    const double *Lk = &L_[start_of(k)];
    double e = b[k];
    for (std::size_t q = 0; q < k; ++q) e = e - Lk[q] * b[q];
    b[k] = e / Lk[k];
  }
}

}  // namespace morvane::engine
