// Fold assignment and subsamples from a seed: SplitMix64 and a Fisher–Yates
// shuffle, so the folds and subsamples are the same on every machine and
// standard library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace morvane::engine {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ = state_ + 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in 0 … bound−1: draws below 2^64 mod bound are rejected, so
  // every residue is equally likely.
  std::uint64_t below(std::uint64_t bound) {
    const std::uint64_t reject_below = (0 - bound) % bound;
    std::uint64_t x = next();
    while (x < reject_below) x = next();
    return x % bound;
  }

 private:
  std::uint64_t state_;
};

// Fisher–Yates from the last element down: element i swapped with a uniform
// j in 0 … i, for i = n−1 … 1.
inline void shuffle(std::vector<std::int32_t> &v, std::uint64_t seed) {
  SplitMix64 random(seed);
  for (std::int64_t i = static_cast<std::int64_t>(v.size()) - 1; i >= 1; --i) {
    const auto j = static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(i) + 1));
    std::swap(v[i], v[j]);
  }
}

// ids[i] = i mod K, shuffled.
inline std::vector<std::int32_t> assign_folds(std::int64_t n, std::int64_t K, std::uint64_t seed) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) ids[i] = static_cast<std::int32_t>(i % K);
  shuffle(ids, seed);
  return ids;
}

// The subsamples of stability selection (morvane_stability_subsamples): one
// seed per draw from the caller's, each draw a shuffle of the rows; a draw
// gives one subsample, its first `rows` rows, or with pairs two, its first
// and its next `rows` rows.
struct Subsamples {
  std::int64_t n = 0;       // rows of the data
  std::int64_t rows = 0;    // rows of each subsample
  bool pairs = true;
  std::vector<std::uint64_t> seeds;  // one per draw

  Subsamples(std::int64_t n_rows, std::int64_t per_fit, bool complementary, std::int64_t draws,
             std::uint64_t seed)
      : n(n_rows), rows(per_fit), pairs(complementary) {
    SplitMix64 random(seed);
    seeds.resize(static_cast<std::size_t>(draws));
    for (auto &s : seeds) s = random.next();
  }

  std::int64_t fits() const { return static_cast<std::int64_t>(seeds.size()) * (pairs ? 2 : 1); }

  // Fit f's rows, ascending.
  std::vector<std::int32_t> rows_of(std::int64_t f) const {
    std::vector<std::int32_t> order(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) order[i] = static_cast<std::int32_t>(i);
    shuffle(order, seeds[pairs ? f / 2 : f]);
    const auto first = order.begin() + (pairs && f % 2 == 1 ? rows : 0);
    std::vector<std::int32_t> out(first, first + rows);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace morvane::engine
