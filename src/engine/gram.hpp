// The Cholesky factor of a working set's ω-Gram matrix G = ZᵀΩZ = LLᵀ, kept
// as the set grows: the gaussian's sweeps then run on the m × m design Lᵀ in
// place of the n rows of Z (path.cpp, sweep_block). Both triangles are held
// packed by rows (row k's k + 1 values from k(k+1)/2), and every value is
// computed in one fixed order, each product and difference rounded on its
// own.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace morvane::engine {

class GramFactor {
 public:
  // The columns factored so far.
  std::size_t size() const { return size_; }

  // Appends a column from its inner products with the columns before it and
  // with itself (size() + 1 values, G_k0 … G_kk) and computes L's new row by
  // forward substitution. Returns false, and leaves the factor as it was,
  // when the pivot G_kk − Σ L_kq² is not above 1e-10·G_kk: the column is (or
  // rounds to) a combination of those before it.
  bool append(std::span<const double> inner);

  // Takes column k out (its row and column of G) and refactors the columns
  // after it. Returns false when a pivot fails on the way (the factor is then
  // cleared).
  bool remove(std::size_t k);

  void clear();

  // L's row k: its k + 1 values L_k0 … L_kk.
  std::span<const double> row(std::size_t k) const {
    return std::span(L_).subspan(k * (k + 1) / 2, k + 1);
  }

  // b ← L⁻¹b (size() values), by forward substitution in ascending rows.
  void forward(std::span<double> b) const;

 private:
  // L's row k from G's, given rows 0 … k−1 of L; false on a failed pivot.
  bool factor_row(std::size_t k);

  std::vector<double> G_, L_;
  std::size_t size_ = 0;
};

}  // namespace morvane::engine
