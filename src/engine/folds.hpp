// Fold assignment from a seed: SplitMix64 and a Fisher–Yates shuffle, so the
// folds are the same on every machine and standard library.
#pragma once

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

// ids[i] = i mod K, shuffled from the last element down.
inline std::vector<std::int32_t> assign_folds(std::int64_t n, std::int64_t K, std::uint64_t seed) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) ids[i] = static_cast<std::int32_t>(i % K);
  SplitMix64 random(seed);
  for (std::int64_t i = n - 1; i >= 1; --i) {
    const auto j = static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(i) + 1));
    std::swap(ids[i], ids[j]);
  }
  return ids;
}

}  // namespace morvane::engine
