// The centred sums of the gradient passes, eight columns at a time.
#pragma once

namespace morvane::engine {

// out[c] = Σ_i (x[c][i] − mean[c])·v[i] for the eight columns c = 0 … 7 of n
// rows: eight chains, each rounded as written (the difference, the product,
// the sum) in ascending i. centred_dots8_plain is that order as written;
// centred_dots8_fast runs the eight chains side by side in AVX2 lanes, with
// the same operations on the same operands in the same order, so it returns
// the same bits (tests/path/centred_sums_test.cpp, fuzz/fuzz_sums.cpp).
// centred_dots8 takes the fast form where the CPU has AVX2.
void centred_dots8(const double *const *x, const double *mean, const double *v, int n,
                   double *out);
void centred_dots8_plain(const double *const *x, const double *mean, const double *v, int n,
                         double *out);
// Whether this CPU runs centred_dots8_fast; where it does not, the fast form
// is the plain one.
bool centred_dots8_fast_available();
void centred_dots8_fast(const double *const *x, const double *mean, const double *v, int n,
                        double *out);

}  // namespace morvane::engine
