// The same bits on every build: a digest of the fitted beta and r over a fixed
// set of problems, committed below. A build that contracts a multiply-add,
// reorders a sum or vectorises a reduction changes the digest; CI checks it
// in the default build, in an -O3 -march=native build and under the sanitizers.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fits.hpp"
#include "problems.hpp"

namespace {

using morvane::test::Rng;

// FNV-1a over the bits of each value, every NaN hashed as one value.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(double v) {
    const std::uint64_t bits = v != v ? 0x7ff8000000000000ull : std::bit_cast<std::uint64_t>(v);
    for (int k = 0; k < 8; ++k) h = (h ^ ((bits >> (8 * k)) & 0xff)) * 0x100000001b3ull;
  }
  void add(const std::vector<double> &v) {
    for (double x : v) add(x);
  }
};

// The plain entry points, or the fast ones: both must give the committed bits.
using morvane::test::EntryPoints;

std::uint64_t digest_of_fits(const EntryPoints &solve) {
  Digest d;
  Rng rng(20261222);
  const int shapes[][3] = {{100, 10, 3}, {20, 80, 5}, {1, 1, 1}, {7, 3, 0}, {300, 40, 10}};
  for (const auto &shape : shapes) {
    auto pr = morvane::test::standardised(rng, shape[0], shape[1], shape[2]);
    for (double lambda : {0.0, 0.02, 0.3}) {
      auto beta = pr.beta, r = pr.r;
      const int maxit = 50;
      const double tol = 1e-10;
      d.add(solve.lasso(r.data(), pr.X.data(), beta.data(), &pr.p, &pr.n, &lambda, &maxit, &tol));
      d.add(beta);
      d.add(r);
      auto wbeta = pr.beta, wr = pr.r;
      std::vector<double> lambdas(pr.lambdas);
      for (double &l : lambdas) l *= lambda;
      d.add(solve.wlasso(pr.w.data(), wr.data(), pr.X.data(), wbeta.data(), &pr.p, &pr.n,
                         lambdas.data(), &maxit, &tol));
      d.add(wbeta);
      d.add(wr);
    }
  }
  // Hostile values: signed zeros, infinities, NaN, subnormals, huge magnitudes.
  for (int k = 0; k < 200; ++k) {
    const int n = rng.below(6), p = rng.below(6), maxit = rng.below(4);
    const double tol = k % 3 ? 0.0 : -1.0;
    std::vector<double> X(std::size_t(n) * p), w(n), r(n), beta(p), lambdas(p), lambda(1);
    for (auto *v : {&X, &w, &r, &beta, &lambdas, &lambda})
      for (double &x : *v) x = morvane::test::adversarial(rng);
    auto wr = r, wbeta = beta;
    d.add(solve.lasso(r.data(), X.data(), beta.data(), &p, &n, lambda.data(), &maxit, &tol));
    d.add(solve.wlasso(w.data(), wr.data(), X.data(), wbeta.data(), &p, &n, lambdas.data(), &maxit,
                       &tol));
    for (auto *v : {&beta, &r, &wbeta, &wr}) d.add(*v);
  }
  return d.h;
}

constexpr std::uint64_t expected = 0xb648c22819ca85cdull;

TEST(Golden, SameBitsOnEveryBuild) {
  const std::uint64_t got = digest_of_fits(morvane::test::plain_path);
  EXPECT_EQ(got, expected) << "digest 0x" << std::hex << got;
}

TEST(Golden, FastPathGivesTheSameBits) {
  const std::uint64_t got = digest_of_fits(morvane::test::fast_path);
  EXPECT_EQ(got, expected) << "digest 0x" << std::hex << got;
}

}  // namespace
