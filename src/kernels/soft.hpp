// Soft-thresholding, shared by the exported soft() and both candidate rules.
#pragma once

#include <cmath>

namespace morvane::detail {

// The test is on the rounded difference t, so |z| == lambda gives +0.0 and a
// NaN z or lambda falls through to the NaN-producing branches.
inline double soft_threshold(double z, double lambda) {
  const double t = std::fabs(z) - lambda;
  if (t < 0.0) return +0.0;
  if (z > 0.0) return z - lambda;
  return z + lambda;
}

}  // namespace morvane::detail
