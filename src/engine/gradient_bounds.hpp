// Upper bounds on |g_q| = |z_jᵀΩρ_c| at the current residual ρ for the
// coefficients whose gradient was last computed at an earlier residual, so
// that a KKT check can pass over the columns that provably cannot violate.
//
// Since z_j has unit ω-norm, g_q moves by at most ‖ρ − ρ_t‖_ω from its value
// at ρ_t. That bound is loose: a unit column's gradient moves by about
// ‖Δρ‖/√n in a random direction. A path's residual moves mostly along one
// direction, and where g_q was computed at two residuals ρ_s and ρ_t, its
// column's component along u = (ρ_t − ρ_s)/‖ρ_t − ρ_s‖_ω is known without
// another pass over it: a = (g_t − g_s)/‖ρ_t − ρ_s‖_ω. With D = ρ − ρ_t
// split into c·u and D⊥ ω-orthogonal to u,
//
//   |g_q(ρ)| ≤ |g_t + a·c| + √(1 − a²)·‖D⊥‖_ω,
//
// with which wide paths read 1.7–3.5 times fewer columns than with the
// first bound. The residuals the gradients were computed at are kept (the
// anchors, at most a number the caller gives); a coefficient whose anchor
// is dropped falls back to the first bound from the value its bound had
// then. Every bound allows for the rounding of the gradients, of a and of
// the terms above, so that it holds for the exact values.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <vector>

namespace morvane::engine {

class GradientBounds {
 public:
  // `count` coefficients in `blocks` blocks of equal size, block c's on ρ's
  // rows [c·rows, (c+1)·rows); omega the rows' weights (kept by reference);
  // at most `anchors` residuals kept (at least 2; none: the plain bound
  // alone).
  GradientBounds(std::size_t count, int blocks, int rows, std::span<const double> omega,
                 std::size_t anchors);

  // ρ is now r (version counts its changes): the distance travelled and
  // every kept direction's terms are brought up to it. Called after each
  // change of ρ, before bounds are asked for.
  void moved(std::span<const double> r, std::uint64_t version);

  // A check of `columns` at r, in two steps around the pass that computes
  // their gradients into g: before it, with g as the bounds know it; after
  // it, with g at r. Those with position[q] < 0 (outside the working set)
  // are followed along their direction from here; the others get the
  // plain bound.
  void before_check(std::span<const std::int32_t> columns, const double *g,
                    std::span<const double> r, std::uint64_t version,
                    std::span<const std::int32_t> position);
  void checked(std::span<const std::int32_t> columns, const double *g,
               std::span<const std::int32_t> position);

  // Whether the bounds follow directions (anchors are kept): only then can
  // a bound be below the |g| it was computed from.
  bool directional() const { return max_anchors_ > 0; }

  // An upper bound on |g_q| at the ρ last moved to, g the gradient last
  // computed (before the rounding of a gradient computed at ρ); +∞ where
  // nothing is known.
  double bound(std::int32_t q, double g) const {
    const State &st = state_[q];
    double best;
    if (st.pair < 0) {
      best = std::fabs(g) + (distance_ - st.at);
    } else {
      // The direction's bound where it is the smaller (a poorly known a
      // can make it the larger), else the distance from the anchor; with
      // no direction (a = 0, f = 1, ‖D⊥‖ = ‖D‖) both are the latter.
      const Pair &pair = pairs_[st.pair];
      const double chord = std::fabs(g) + pair.distance;
      const double along = std::fabs(g + (st.a / a_unit) * pair.c) + pair.da * pair.distance +
                           (st.f / f_unit) * pair.perpendicular;
      best = (along < chord ? along : chord) + pair.margin;
    }
    // ∞ − ∞, or a gradient that is no number, says nothing.
    return std::isnan(best) ? HUGE_VAL : best;
  }



 private:
  struct Anchor {
    std::vector<double> r;
    std::vector<double> distance;  // ‖ρ − r‖_ω at the current ρ, by block
    double slack = 0.0;            // bounds the rounding of a gradient computed at r
    std::uint64_t version = 0;
  };
  // The terms at the current ρ of the coefficients last computed at anchor
  // `to`, having been computed at `from` before (from < 0: no direction).
  struct Pair {
    std::int64_t from = -1, to = -1;
    int block = 0;
    int refs = 0;
    double norm = 0.0;  // ‖ρ_to − ρ_from‖_ω on the block
    double da = 0.0;    // bounds the error of a computed a
    double c = 0.0, distance = 0.0, perpendicular = 0.0, margin = 0.0;
  };

  const Anchor *anchor(std::int64_t id) const;
  std::int64_t newest() const { return first_anchor_ + static_cast<std::int64_t>(anchors_.size()) - 1; }
  std::int64_t anchor_at(std::span<const double> r, const double *g);
  void drop_oldest_anchors(const double *g);
  std::int32_t pair_for(std::int64_t from, std::int64_t to, int block);
  void release(std::int32_t q);
  void make_plain(std::int32_t q, double g);
  void plain_from(std::int32_t q, double at);
  void update_terms(Pair &pair, std::span<const double> r) const;
  double block_distance(const double *a, const double *b) const;  // b null: ‖a‖_ω

  const int blocks_, rows_;
  const std::size_t per_block_;
  std::span<const double> omega_;
  const std::size_t max_anchors_;
  // Per coefficient, in 16 bytes so that the bounds add little to the
  // memory beyond X: a and √(1 − a²) in fixed point (a to the nearest
  // 1/32767, within the pair's da; √(1 − a²) rounded up, in 1/65534).
  // The plain bound is |g| + (distance − at).
  struct State {
    double at = 0.0;
    std::int32_t pair = -1;  // −1: the plain bound
    std::int16_t a = 0;
    std::uint16_t f = 65534;
  };
  static constexpr double a_unit = 32767.0, f_unit = 65534.0;
  std::vector<State> state_;
  std::vector<double> previous_;     // the gradients of the checked ones along pairs, in order
  std::vector<char> dying_;          // the pairs on the anchors being dropped
  std::deque<Anchor> anchors_;
  std::int64_t first_anchor_ = 0;  // the id of anchors_.front()
  std::vector<Pair> pairs_;
  std::vector<std::int32_t> free_pairs_;
  std::unordered_map<std::int64_t, std::int32_t> to_newest_;  // (from, block) → pair, for the newest anchor
  std::vector<double> snapshot_;  // ρ when distance_ last moved
  double distance_ = 0.0;
  std::uint64_t version_ = 0;
};

}  // namespace morvane::engine
