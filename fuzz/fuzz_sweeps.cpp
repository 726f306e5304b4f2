// Fuzz target: the fast path and the plain order give the same sweeps, beta
// and r, bit for bit (every NaN as NaN), and the fast path gives them again on
// a second run. The input is three parameter bytes (solver, tol, maxit; n; p)
// and a payload of values; arrays have exactly the length the counts imply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <vector>

#include "kernels/solvers.hpp"
#include "payload.hpp"
#include "problems.hpp"

namespace {

using Vec = std::vector<double>;
using morvane::fuzz::Payload;
constexpr double inf = std::numeric_limits<double>::infinity();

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
