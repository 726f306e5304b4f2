// Fuzz target: the fast path and the plain order give the same sweeps, beta
// and r, bit for bit (every NaN as NaN), and the fast path gives them again on
// a second run. The input is three parameter bytes (solver, tol, maxit; n; p)
// and a payload of values; arrays have exactly the length the counts imply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "problems.hpp"
#include "kernels/solvers.hpp"

namespace {

using Vec = std::vector<double>;
constexpr double inf = std::numeric_limits<double>::infinity();

// Reads values from the payload: one byte picks a corner of binary64, an
// ordinary value or eight raw bytes; past the end, ordinary values follow.
class Payload {
 public:
  Payload(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  // kind 0: any real; kind 1: a weight (mostly not negative); kind 2: a
  // coefficient (mostly zero, so that the fast path has groups to form).
  double next(int kind) {
    if (at_ >= size_) return fallback(kind);
    const std::uint8_t code = data_[at_++];
    if (code < 16) return corners[code];
    if (code >= 240 && at_ + 8 <= size_) {
      double raw;
      std::memcpy(&raw, data_ + at_, sizeof raw);
      at_ += 8;
      return raw;
    }
    if (kind == 2 && code < 160) return 0.0;
    if (kind == 1) return (code - 16) / 64.0;
    return (code - 128) / 16.0;
  }

 private:
  double fallback(int kind) {
    const int k = static_cast<int>(++spill_ * 2654435761u % 257u);
    if (kind == 2) return k % 5 ? 0.0 : (k - 128) / 32.0;
    if (kind == 1) return k / 128.0;
    return (k - 128) / 32.0;
  }

  static constexpr double corners[16] = {0.0,    -0.0,      1.0,        -1.0,      inf,   -inf,
                                         NAN,    0x1p-1074, -0x1p-1074, 0x1p-1022, 1e300, -1e300,
                                         1e-300, 0.5,       3.0,        -2.0};
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint32_t spill_ = 0;
};

struct Fit {
  bool weighted;
  int n, p, maxit;
  double tol;
  Vec X, w, r, beta, lambda;

  int run(bool fast) {
    using namespace morvane::detail;
    if (weighted)
      return (fast ? wlasso_fast : wlasso_plain)(w.data(), r.data(), X.data(), beta.data(), &p, &n,
                                                 lambda.data(), &maxit, &tol);
    return (fast ? lasso_fast : lasso_plain)(r.data(), X.data(), beta.data(), &p, &n,
                                             lambda.data(), &maxit, &tol);
  }
};

bool same(const Vec &a, const Vec &b) { return morvane::test::same_bits(a, b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  constexpr double tols[8] = {-1.0, 0.0, -0.0, NAN, 1e-9, inf, 1e300, 0x1p-1074};
  Fit f{};
  f.weighted = data[0] & 1;
  f.tol = tols[(data[0] >> 1) & 7];
  f.maxit = (data[0] >> 4) - 2;
  f.n = data[1] % 40 - 2;
  f.p = data[2] % 40 - 2;
  const std::size_t rows = f.n > 0 ? f.n : 0, cols = f.p > 0 ? f.p : 0;
  f.X.resize(rows * cols);
  f.w.resize(rows);
  f.r.resize(rows);
  f.beta.resize(cols);
  f.lambda.resize(f.weighted ? cols : 1);
  Payload payload(data + 3, size - 3);
  for (double &x : f.X) x = payload.next(0);
  for (double &x : f.r) x = payload.next(0);
  for (double &x : f.w) x = payload.next(1);
  for (double &x : f.beta) x = payload.next(2);
  for (double &x : f.lambda) x = payload.next(1);

  Fit plain = f, fast = f, again = f;
  const int plain_sweeps = plain.run(false);
  const int fast_sweeps = fast.run(true);
  const int again_sweeps = again.run(true);
  if (fast_sweeps != plain_sweeps || !same(fast.beta, plain.beta) || !same(fast.r, plain.r))
    std::abort();  // the fast path left the plain order
  if (again_sweeps != fast_sweeps || !same(again.beta, fast.beta) || !same(again.r, fast.r))
    std::abort();  // not deterministic
  return 0;
}
