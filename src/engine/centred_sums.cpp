#include "common/exact_math.hpp"

#include "engine/centred_sums.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_CENTRED_AVX2 1
#include <immintrin.h>
#endif

namespace morvane::engine {

void centred_dots8_plain(const double *const *x, const double *mean, const double *v, int n,
                         double *out) {
  double acc[8] = {};
  for (int i = 0; i < n; ++i) {
    const double vi = v[i];
    for (int c = 0; c < 8; ++c) acc[c] = acc[c] + (x[c][i] - mean[c]) * vi;
  }
  for (int c = 0; c < 8; ++c) out[c] = acc[c];
}

#if MORVANE_CENTRED_AVX2

namespace {

// Adds rows i … i + 3 of four columns to their chains, acc's lanes: each
// column's four terms (x − mean)·v are formed down its rows, then the 4 × 4
// block is transposed so that each addition adds one row's terms to all four
// chains, row i first.
__attribute__((target("avx2"))) inline __m256d add_four_rows(const double *const *x,
                                                             const __m256d *mean, __m256d v,
                                                             int i, __m256d acc) {
  const __m256d t0 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x[0] + i), mean[0]), v);
  const __m256d t1 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x[1] + i), mean[1]), v);
  const __m256d t2 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x[2] + i), mean[2]), v);
  const __m256d t3 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x[3] + i), mean[3]), v);
  const __m256d even01 = _mm256_unpacklo_pd(t0, t1), odd01 = _mm256_unpackhi_pd(t0, t1);
  const __m256d even23 = _mm256_unpacklo_pd(t2, t3), odd23 = _mm256_unpackhi_pd(t2, t3);
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(even01, even23, 0x20));  // row i
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(odd01, odd23, 0x20));    // row i + 1
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(even01, even23, 0x31));  // row i + 2
  acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(odd01, odd23, 0x31));    // row i + 3
  return acc;
}

}  // namespace

// Two groups of four chains, so that their additions overlap; the last
// n mod 4 rows are added as the plain form adds them.
__attribute__((target("avx2"))) void centred_dots8_fast(const double *const *x,
                                                        const double *mean, const double *v,
                                                        int n, double *out) {
  __m256d centre[8];
  for (int c = 0; c < 8; ++c) centre[c] = _mm256_set1_pd(mean[c]);
  __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d vi = _mm256_loadu_pd(v + i);
    low = add_four_rows(x, centre, vi, i, low);
    high = add_four_rows(x + 4, centre + 4, vi, i, high);
  }
  double acc[8];
  _mm256_storeu_pd(acc, low);
  _mm256_storeu_pd(acc + 4, high);
  for (; i < n; ++i) {
    const double vi = v[i];
    for (int c = 0; c < 8; ++c) acc[c] = acc[c] + (x[c][i] - mean[c]) * vi;
  }
  for (int c = 0; c < 8; ++c) out[c] = acc[c];
}

bool centred_dots8_fast_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#else

void centred_dots8_fast(const double *const *x, const double *mean, const double *v, int n,
                        double *out) {
  centred_dots8_plain(x, mean, v, n, out);
}

bool centred_dots8_fast_available() { return false; }

#endif

void centred_dots8(const double *const *x, const double *mean, const double *v, int n,
                   double *out) {
  if (centred_dots8_fast_available()) centred_dots8_fast(x, mean, v, n, out);
  else centred_dots8_plain(x, mean, v, n, out);
}

}  // namespace morvane::engine
