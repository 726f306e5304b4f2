// Reentrancy: many threads fitting different problems at once give the same
// bits as the same fits run one after another. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "morvane.h"
#include "problems.hpp"

namespace {

using morvane::test::Problem;

// Runs the C solvers from several threads at once and holds the results to those of sequential
// runs. Each run copies its starting beta and r first, so a fit can be repeated and threads only
// read the shared problems. The test takes the sequential results, then gives each fit its own
// thread and result slot, and compares after the joins. Odd-numbered fits use Wlasso and the
// others lasso, so both can overlap.
struct Fit {
  Problem pr;
  bool weighted;
  double lambda;

  // Returns beta followed by r.
  std::vector<double> run() const {
    std::vector<double> beta = pr.beta, r = pr.r;
    const int maxit = 200;
    const double tol = 1e-12;
    if (weighted)
      Wlasso(pr.w.data(), r.data(), pr.X.data(), nullptr, beta.data(), &pr.p, &pr.n,
             pr.lambdas.data(), &maxit, &tol);
    else
      lasso(r.data(), pr.X.data(), nullptr, beta.data(), &pr.p, &pr.n, &lambda, &maxit, &tol);
    beta.insert(beta.end(), r.begin(), r.end());
    return beta;
  }
};

TEST(Concurrency, ParallelFitsMatchSequentialOnes) {
  constexpr int threads = 16;
  morvane::test::Rng rng(99);
  std::vector<Fit> fits;
  for (int k = 0; k < threads; ++k)
    fits.push_back({morvane::test::standardised(rng, 50 + 13 * k, 5 + 7 * k, 1 + k % 4), k % 2 == 1,
                    0.01 * (k + 1)});

  std::vector<std::vector<double>> sequential;
  for (const Fit &f : fits) sequential.push_back(f.run());

  // Sized before the threads start: each thread assigns only its own element, so the slots need no
  // lock.
  std::vector<std::vector<double>> parallel(threads);
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k)
    pool.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round) parallel[k] = fits[k].run();
    });
  for (std::thread &t : pool) t.join();

  for (int k = 0; k < threads; ++k)
    EXPECT_TRUE(morvane::test::same_bits(parallel[k], sequential[k])) << "thread " << k;
}

}  // namespace
