// Fuzz target: the gradient passes' centred sums, eight columns at a time,
// give the same bits (every NaN as NaN) on the fast form as on the plain
// order. The input is one parameter byte (n) and a payload of the eight
// columns, their centres and v; each column has exactly n values, apart, so
// that AddressSanitizer sees a read past one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/centred_sums.hpp"
#include "payload.hpp"
#include "problems.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const int n = data[0] % 70;
  morvane::fuzz::Payload payload(data + 1, size - 1);
  std::vector<std::vector<double>> columns(8, std::vector<double>(static_cast<std::size_t>(n)));
  std::vector<double> v(static_cast<std::size_t>(n)), mean(8);
  const double *x[8];
  for (int c = 0; c < 8; ++c) {
    for (double &value : columns[c]) value = payload.next(0);
    x[c] = columns[c].data();
  }
  for (double &m : mean) m = payload.next(0);
  for (double &value : v) value = payload.next(0);
  std::vector<double> plain(8), fast(8);
  morvane::engine::centred_dots8_plain(x, mean.data(), v.data(), n, plain.data());
  morvane::engine::centred_dots8_fast(x, mean.data(), v.data(), n, fast.data());
  if (!morvane::test::same_bits(plain, fast)) std::abort();  // the fast form left the plain order
  return 0;
}
