// A digest of every bit of a result, for the tests that pin a result's bits
// across builds and thread counts to a stored constant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "morvane_path.h"

namespace morvane::test {

// FNV-1a over the bits of every double and integer of a result.
struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void add(const void *data, std::size_t bytes) {
    const auto *c = static_cast<const unsigned char *>(data);
    for (std::size_t k = 0; k < bytes; ++k) h = (h ^ c[k]) * 1099511628211ull;
  }
  void add(const morvane_path &p) {
    const std::int64_t classes = p.n_classes > 0 ? p.n_classes : 1;
    add(p.lambda, sizeof(double) * p.n_fits);
    add(p.intercept, sizeof(double) * p.n_fits * classes);
    add(p.coef_start, sizeof(std::int64_t) * (p.n_fits + 1));
    add(p.coef_index, sizeof(std::int32_t) * p.coef_start[p.n_fits]);
    add(p.coef_value, sizeof(double) * p.coef_start[p.n_fits]);
    add(p.sweeps, sizeof(std::int64_t) * p.n_fits);
    add(p.gap, sizeof(double) * p.n_fits);
    add(p.kkt, sizeof(double) * p.n_fits);
  }
  void add(const morvane_cv &c) {
    add(*c.path);
    add(c.cv_mean, sizeof(double) * c.path->n_fits);
    add(c.cv_se, sizeof(double) * c.path->n_fits);
  }
};

}  // namespace morvane::test
