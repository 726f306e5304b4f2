// Extrapolation of the residuals of successive sweeps, for a dual point far
// closer to the optimum than the last residual gives (Massias, Gramfort and
// Salmon, "Celer: a fast solver for the lasso with dual extrapolation", ICML
// 2018). Coordinate descent's residuals converge like a linear recurrence,
// so from the last K + 1 of them, r_0 … r_K, with U = [r_1 − r_0, …,
// r_K − r_{K−1}], the affine combination
//   r_acc = Σ_{i=1..K} c_i·r_i,   c = (UᵀΩU)⁻¹1 / 1ᵀ(UᵀΩU)⁻¹1,
// lands near their limit. The duality gap is only first order in the dual
// point's error and the suboptimality second order, so the residual's own
// dual point certifies far less than the fit has; r_acc's certifies nearly
// what it has. Any r_acc gives a valid certificate: this only picks a good one.
// The sweeps' coefficients converge the same way, and the path keeps them in
// a history of their own (unit weights) to extrapolate its sweeps.
#pragma once

#include <span>
#include <vector>

namespace morvane::engine {

class ResidualHistory {
 public:
  // The last depth + 1 residuals of `rows` values.
  explicit ResidualHistory(int rows, int depth = 5);

  void clear() { count_ = 0; }
  // Cleared, for vectors of `rows` values from here on.
  void reset(int rows);
  // How many vectors are kept (at most depth + 1), and of how many values.
  int size() const { return count_; }
  int rows() const { return rows_; }
  // Keeps r (rows values) as the newest residual.
  void push(std::span<const double> r);
  // r_acc into out (rows values); false when fewer than three residuals are
  // kept or the system is singular, and out is then unspecified.
  bool extrapolate(std::span<const double> omega, std::vector<double> &out) const;

 private:
  const double *residual(int age) const;  // age 0: the newest

  int rows_;
  const int slots_;
  int count_ = 0, newest_ = -1;
  std::vector<double> kept_;  // slots_ × rows_
};

}  // namespace morvane::engine
