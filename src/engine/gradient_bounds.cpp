#include "common/exact_math.hpp"

#include "engine/gradient_bounds.hpp"

#include <algorithm>
#include <cfloat>

namespace morvane::engine {

GradientBounds::GradientBounds(std::size_t count, int blocks, int rows,
                               std::span<const double> omega, std::size_t anchors)
    : blocks_(blocks),
      rows_(rows),
      per_block_(count / static_cast<std::size_t>(blocks)),
      omega_(omega),
      max_anchors_(anchors == 0 ? 0 : std::max<std::size_t>(anchors, 2)),
      state_(count) {}

// ‖a − b‖_ω over one block's rows; +∞ past binary64's range.
double GradientBounds::block_distance(const double *a, const double *b) const {
  double sum = 0.0;
  for (int i = 0; i < rows_; ++i) {
    const double d = b != nullptr ? a[i] - b[i] : a[i];
    sum = sum + omega_[i] * (d * d);
  }
  return sum <= DBL_MAX ? std::sqrt(sum) : HUGE_VAL;
}

void GradientBounds::moved(std::span<const double> r, std::uint64_t version) {
  if (!snapshot_.empty() && version == version_) return;
  if (!snapshot_.empty()) {
    double sum = 0.0;
    for (int c = 0; c < blocks_; ++c) {
      const double d = block_distance(r.data() + c * rows_, snapshot_.data() + c * rows_);
      sum = sum + d * d;
    }
    const double travelled = sum <= DBL_MAX ? std::sqrt(sum) : HUGE_VAL;
    // Rounded up: a move far smaller than the distance so far must still
    // count, or a column checked since would look still.
    if (travelled > 0.0) distance_ = std::nextafter(distance_ + travelled, HUGE_VAL);
  }
  snapshot_.assign(r.begin(), r.end());
  version_ = version;
  for (Anchor &anchor : anchors_)
    for (int c = 0; c < blocks_; ++c)
      anchor.distance[c] = block_distance(r.data() + c * rows_, anchor.r.data() + c * rows_);
  for (Pair &pair : pairs_)
    if (pair.refs > 0) update_terms(pair, r);
}

// c = uᵀΩD, ‖D‖ and ‖D − c·u‖ for D = ρ − ρ_to on the pair's block, and the
// margin that covers their rounding. ‖D − c·u‖² = ‖D‖² − c² is rounded to
// within about 6n·ε·‖D‖², which the root allows for.
void GradientBounds::update_terms(Pair &pair, std::span<const double> r) const {
  const Anchor &to = *anchor(pair.to);
  const double distance = to.distance[pair.block];
  const double eps = static_cast<double>(rows_ + 4) * 0x1p-52;
  pair.distance = distance;
  pair.margin = 16.0 * eps * distance + to.slack;
  pair.c = 0.0;
  pair.perpendicular = distance;
  if (pair.from < 0) return;
  const std::size_t offset = static_cast<std::size_t>(pair.block) * rows_;
  const double *now = r.data() + offset, *end = to.r.data() + offset;
  const double *start = anchor(pair.from)->r.data() + offset;
  double dot = 0.0;
  for (int i = 0; i < rows_; ++i) dot = dot + omega_[i] * ((end[i] - start[i]) * (now[i] - end[i]));
  pair.c = dot / pair.norm;
  const double squared = distance * distance;
  pair.perpendicular = std::sqrt(std::max(squared - pair.c * pair.c, 0.0) + 8.0 * eps * squared);
}

const GradientBounds::Anchor *GradientBounds::anchor(std::int64_t id) const {
  if (id < first_anchor_ || id > newest()) return nullptr;
  return &anchors_[static_cast<std::size_t>(id - first_anchor_)];
}

// The anchor of the current ρ, kept from here on (the oldest dropped when
// all are in use; g as the bounds know it).
std::int64_t GradientBounds::anchor_at(std::span<const double> r, const double *g) {
  if (!anchors_.empty() && anchors_.back().version == version_) return newest();
  if (anchors_.size() == max_anchors_) drop_oldest_anchors(g);
  // The newest anchor's pairs that no coefficient holds are free now.
  for (const auto &[key, index] : to_newest_)
    if (pairs_[index].refs == 0) free_pairs_.push_back(index);
  to_newest_.clear();
  Anchor fresh;
  fresh.r.assign(r.begin(), r.end());
  fresh.distance.assign(static_cast<std::size_t>(blocks_), 0.0);
  fresh.version = version_;
  // A gradient sums n rounded terms of |ω_i z_ij ρ_i|, whose sum is at most
  // ‖ρ_c‖_ω.
  double norm = 0.0;
  for (int c = 0; c < blocks_; ++c)
    norm = std::max(norm, block_distance(r.data() + c * rows_, nullptr));
  fresh.slack = 4.0 * static_cast<double>(rows_) * 0x1p-52 * norm;
  anchors_.push_back(std::move(fresh));
  return newest();
}

// The oldest quarter of the anchors at once (one at least), so that the
// pass over the coefficients that moves theirs to the plain bound is made
// once every few anchors rather than at each.
void GradientBounds::drop_oldest_anchors(const double *g) {
  const std::int64_t last = first_anchor_ + static_cast<std::int64_t>((max_anchors_ + 3) / 4) - 1;
  dying_.assign(pairs_.size(), 0);
  for (std::size_t k = 0; k < pairs_.size(); ++k)
    dying_[k] = pairs_[k].refs > 0 && ((pairs_[k].from >= 0 && pairs_[k].from <= last) ||
                                       pairs_[k].to <= last);
  for (std::size_t q = 0; q < state_.size(); ++q) {
    const std::int32_t k = state_[q].pair;
    if (k >= 0 && dying_[k]) make_plain(static_cast<std::int32_t>(q), g[q]);
  }
  while (first_anchor_ <= last) {
    anchors_.pop_front();
    ++first_anchor_;
  }
}

std::int32_t GradientBounds::pair_for(std::int64_t from, std::int64_t to, int block) {
  const std::int64_t key = (from + 1) * blocks_ + block;
  if (const auto found = to_newest_.find(key); found != to_newest_.end()) return found->second;
  std::int32_t index;
  if (!free_pairs_.empty()) {
    index = free_pairs_.back();
    free_pairs_.pop_back();
  } else {
    index = static_cast<std::int32_t>(pairs_.size());
    pairs_.emplace_back();
  }
  Pair &pair = pairs_[index];
  pair = Pair{};
  pair.from = from;
  pair.to = to;
  pair.block = block;
  if (from >= 0) {
    const std::size_t offset = static_cast<std::size_t>(block) * rows_;
    pair.norm = block_distance(anchor(to)->r.data() + offset, anchor(from)->r.data() + offset);
    // a's error: the two gradients' rounding over the norm (its own
    // rounding is far below 2^-20 of it), and a's to fixed point (half of
    // 1/32767, below 2^-15).
    pair.da = (anchor(from)->slack + anchor(to)->slack) / pair.norm * (1.0 + 0x1p-20) + 0x1p-15;
  }
  update_terms(pair, snapshot_);
  to_newest_.emplace(key, index);
  return index;
}

void GradientBounds::release(std::int32_t q) {
  const std::int32_t k = state_[q].pair;
  if (k < 0) return;
  // The newest anchor's pairs stay for the coefficients still to be checked at it.
  if (--pairs_[k].refs == 0 && pairs_[k].to != newest()) free_pairs_.push_back(k);
  state_[q].pair = -1;
}

// The plain bound from here on, |g| + (distance − at).
void GradientBounds::plain_from(std::int32_t q, double at) {
  release(q);
  state_[q].at = at;
}

// The plain bound from here on, equal to the bound now (less two ulps of at
// for the rounding of the sums).
void GradientBounds::make_plain(std::int32_t q, double g) {
  const double at = distance_ - (bound(q, g) - std::fabs(g));
  plain_from(q, std::nextafter(std::nextafter(at, -HUGE_VAL), -HUGE_VAL));
}

void GradientBounds::before_check(std::span<const std::int32_t> columns, const double *g,
                                  std::span<const double> r, std::uint64_t version,
                                  std::span<const std::int32_t> position) {
  moved(r, version);
  if (!directional()) return;
  bool outside = false;
  for (std::int32_t q : columns) outside = outside || position[q] < 0;
  if (outside) anchor_at(r, g);
  // Along a kept anchor, the gradient computed there gives the direction.
  previous_.clear();
  for (std::int32_t q : columns)
    if (state_[q].pair >= 0) previous_.push_back(g[q]);
}

void GradientBounds::checked(std::span<const std::int32_t> columns, const double *g,
                             std::span<const std::int32_t> position) {
  if (!directional()) {
    for (std::int32_t q : columns) state_[q].at = distance_;
    return;
  }
  const std::int64_t now = newest();
  std::size_t k = 0;  // into previous_
  for (std::int32_t q : columns) {
    const double before = state_[q].pair >= 0 ? previous_[k++] : 0.0;
    if (position[q] >= 0 || anchors_.empty() || anchors_.back().version != version_) {
      plain_from(q, distance_);
      continue;
    }
    const std::int32_t old = state_[q].pair;
    if (old >= 0 && pairs_[old].to == now) continue;  // the same ρ, so the same g
    const int block = static_cast<int>(static_cast<std::size_t>(q) / per_block_);
    // Its direction, where a is known to within less than 1.
    double a = 0.0;
    std::int32_t pair = -1;
    if (old >= 0) {
      const std::int32_t candidate = pair_for(pairs_[old].to, now, block);
      const Pair &p = pairs_[candidate];
      a = (g[q] - before) / p.norm;
      if (p.norm > 0.0 && std::isfinite(a) && p.da < 1.0) pair = candidate;
    }
    release(q);
    if (pair < 0) pair = pair_for(-1, now, block);
    ++pairs_[pair].refs;
    state_[q].pair = pair;
    if (pairs_[pair].from < 0) {
      state_[q].a = 0;
      state_[q].f = static_cast<std::uint16_t>(f_unit);
      continue;
    }
    a = std::clamp(a, -1.0, 1.0);
    state_[q].a = static_cast<std::int16_t>(std::lround(a * a_unit));
    // √(1 − a²) for the smallest |a| within da, with room for z_j's norm
    // being 1 only to within its rounding; rounded up (at most 1 + 5e-9).
    const double least = std::max(std::fabs(a) - pairs_[pair].da, 0.0);
    const double f = std::sqrt(std::max(1.0 - least * least, 0.0) + 1e-8);
    state_[q].f = static_cast<std::uint16_t>(std::min(std::ceil(f * f_unit) + 1.0, 65535.0));
  }
}

}  // namespace morvane::engine
