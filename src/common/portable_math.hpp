// exp, log and log1p from +, −, ×, ÷ alone, in a fixed order, so that the
// penalty grid and the models' losses have the same bits on every machine:
// the C library's exp and log are not correctly rounded and differ between
// implementations.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace morvane::common {

// ln 2 split so that k·ln2_hi is exact for |k| < 2^11.
inline constexpr double ln2_hi = 6.93147180369123816490e-01;
inline constexpr double ln2_lo = 1.90821492927058770002e-10;

// Natural logarithm of a finite x > 0, to about one ulp: x = m·2^e with m in
// [√½, √2), then log m = 2·atanh(u) with u = (m − 1)/(m + 1), |u| < 0.172,
// summed as an odd series by Horner's rule.
inline double portable_log(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // exact: m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m = m * 2.0;
    e = e - 1;
  }
  const double u = (m - 1.0) / (m + 1.0);
  const double u2 = u * u;
  double series = 0.0;
  for (int k = 27; k >= 1; k -= 2) series = series * u2 + 1.0 / k;
  const double log_m = 2.0 * u * series;
  const double k = static_cast<double>(e);
  return (k * ln2_hi + log_m) + k * ln2_lo;
}

// e^x for finite x with |x| < 700, to about one ulp: x = k·ln2 + r with
// |r| ≤ ln2/2, e^r by its Taylor series, then scaled by 2^k exactly.
inline double portable_exp(double x) {
  const double k = std::floor(x / 0.69314718055994530942 + 0.5);
  const double r = (x - k * ln2_hi) - k * ln2_lo;
  double sum = 1.0;
  for (int i = 22; i >= 1; --i) sum = 1.0 + sum * (r / i);
  // sum lies in [0.70, 1.42], so for these k its product with 2^k is normal
  // and exact: ldexp's result, without the library call.
  const int e = static_cast<int>(k);
  if (e > -1022 && e < 1023) return sum * std::bit_cast<double>(std::uint64_t(e + 1023) << 52);
  return std::ldexp(sum, e);
}

// e^x for any x: 0 below −745, +∞ above 709, NaN for NaN, portable_exp between (the
// scaling by 2^k rounds once where the result is subnormal).
inline double portable_exp_anywhere(double x) {
  if (std::isnan(x)) return x;
  if (x < -745.5) return 0.0;
  if (x > 709.79) return HUGE_VAL;
  if (x < -700.0) return std::ldexp(portable_exp(x + 512.0 * 0.69314718055994530942), -512);
  if (x > 700.0) return std::ldexp(portable_exp(x - 8.0 * 0.69314718055994530942), 8);
  return portable_exp(x);
}

// log(1 + x) for x > −1, to about one ulp also where x is tiny: there
// log(1 + x) = 2·atanh(u) with u = x/(2 + x), summed as portable_log sums
// its series.
inline double portable_log1p(double x) {
  if (!(x > -0.29 && x < 0.41)) return portable_log(1.0 + x);
  const double u = x / (2.0 + x);
  const double u2 = u * u;
  double series = 0.0;
  for (int k = 27; k >= 1; k -= 2) series = series * u2 + 1.0 / k;
  return 2.0 * u * series;
}

}  // namespace morvane::common
