// Per-sweep cost, in ns per element of X, of the plain and the fast sweep of
// both solvers, against two floors: one streaming read of X and one serial add
// chain over X. Shapes in cache and in main memory, tall (n ≫ p) and wide
// (p ≫ n), sparse (at most 10% of the coefficients non-zero, warm-started at
// the solution) and dense (every coefficient non-zero). Each iteration runs a
// few sweeps from where the last one stopped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "problems.hpp"
#include "kernels/solvers.hpp"

namespace {

using Vec = std::vector<double>;

struct Shape {
  const char *name;
  int n, p;
};

// X of 256 KiB stays in the per-core L2 cache; 64 MiB comes from memory.
constexpr Shape shapes[] = {
    {"in_cache/tall", 2048, 16},
    {"in_cache/wide", 64, 512},
    {"memory/tall", 262144, 32},
    {"memory/wide", 512, 16384},
};

enum class Solver { lasso, wlasso };
enum class Path { plain, fast };
enum class Fill { sparse, dense };

// A problem and, for one solver, the penalty and the warm start.
struct Case {
  morvane::test::Problem pr;
  Vec lambda, beta, r;
  int active = 0;
};

int run(Solver s, Path path, Case &c, Vec &beta, Vec &r, int maxit, double tol) {
  using namespace morvane::detail;
  const bool fast = path == Path::fast;
  auto &pr = c.pr;
  if (s == Solver::lasso)
    return (fast ? lasso_fast : lasso_plain)(r.data(), pr.X.data(), beta.data(), &pr.p, &pr.n,
                                             c.lambda.data(), &maxit, &tol);
  return (fast ? wlasso_fast : wlasso_plain)(pr.w.data(), r.data(), pr.X.data(), beta.data(),
                                             &pr.p, &pr.n, c.lambda.data(), &maxit, &tol);
}

int count_active(const Vec &beta) {
  return static_cast<int>(std::count_if(beta.begin(), beta.end(), [](double b) { return b != 0; }));
}

// The largest statistic at beta = 0: the smallest penalty with no coefficient active.
double penalty_max(Solver s, const morvane::test::Problem &pr) {
  double most = 0;
  for (int j = 0; j < pr.p; ++j) {
    double g = 0;
    for (int i = 0; i < pr.n; ++i)
      g += (s == Solver::lasso ? 1.0 / pr.n : pr.w[i]) * pr.X[i + std::size_t(j) * pr.n] * pr.y[i];
    most = std::max(most, std::fabs(g));
  }
  return most;
}

// Sparse: walks down a path of penalties, each fit warm-started from the last
// and run to convergence, and keeps the last solution with at most p/10
// coefficients active. Dense: no penalty, 30 sweeps from zero.
Case make_case(Solver s, const Shape &shape, Fill fill) {
  morvane::test::Rng rng(1000 + shape.n + shape.p);
  Case c{morvane::test::standardised(rng, shape.n, shape.p, std::max(1, shape.p / 8)), {}, {}, {}};
  const std::size_t penalties = s == Solver::lasso ? 1 : shape.p;
  c.beta = c.pr.beta;
  c.r = c.pr.r;
  if (fill == Fill::dense) {
    c.lambda.assign(penalties, 0.0);
    run(s, Path::fast, c, c.beta, c.r, 30, -1.0);
  } else {
    const double top = penalty_max(s, c.pr);
    for (double f = 0.8;; f *= 0.7) {
      Case next = c;
      next.lambda.assign(penalties, f * top);
      run(s, Path::fast, next, next.beta, next.r, 200, 1e-7);
      if (count_active(next.beta) > shape.p / 10 && count_active(c.beta) > 0) break;
      c = std::move(next);
    }
  }
  c.active = count_active(c.beta);
  return c;
}

Case &cached_case(Solver s, const Shape &shape, Fill fill) {
  static std::map<std::string, Case> cases;
  const std::string key = std::to_string(int(s)) + shape.name + std::to_string(int(fill));
  auto it = cases.find(key);
  if (it == cases.end()) it = cases.emplace(key, make_case(s, shape, fill)).first;
  return it->second;
}

// Sweeps per timed call: the cost of a sweep, with the per-call checks shared
// as in a fit.
constexpr int kSweeps = 8;

void per_element(benchmark::State &state, const Shape &shape, int sweeps) {
  state.counters["ns_per_element"] = benchmark::Counter(
      double(shape.n) * shape.p * sweeps,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sweep(benchmark::State &state, Solver s, Path path, const Shape &shape, Fill fill) {
  Case &c = cached_case(s, shape, fill);
  Vec beta = c.beta, r = c.r;
  for (auto _ : state) {
    run(s, path, c, beta, r, kSweeps, -1.0);
    benchmark::DoNotOptimize(beta.data());
    benchmark::ClobberMemory();
  }
  per_element(state, shape, kSweeps);
  state.counters["active"] = c.active;
}

// The floor: every element of X read once, in 16-byte loads summed into
// eight independent vector accumulators, so that neither the add latency nor
// anything but the loads bounds it.
void stream(benchmark::State &state, const Shape &shape) {
  using Pair = double __attribute__((vector_size(16)));
  constexpr int kAccumulators = 8;
  const Vec &X = cached_case(Solver::lasso, shape, Fill::sparse).pr.X;
  const std::size_t pairs = X.size() / 2;
  for (auto _ : state) {
    Pair acc[kAccumulators] = {};
    for (std::size_t k = 0; k + kAccumulators <= pairs; k += kAccumulators)
      for (int a = 0; a < kAccumulators; ++a) {
        Pair v;
        std::memcpy(&v, X.data() + 2 * (k + a), sizeof v);
        acc[a] += v;
      }
    benchmark::DoNotOptimize(acc);
  }
  per_element(state, shape, 1);
}

// The floor of a sweep in which every coefficient is non-zero: one serial sum
// over X, each add waiting for the one before, as a coordinate's statistic must.
void chain(benchmark::State &state, const Shape &shape) {
  const Vec &X = cached_case(Solver::lasso, shape, Fill::sparse).pr.X;
  for (auto _ : state) {
    double s = 0.0;
    for (double x : X) s = s + x;
    benchmark::DoNotOptimize(s);
  }
  per_element(state, shape, 1);
}

}  // namespace

int main(int argc, char **argv) {
  for (const Shape &shape : shapes) {
    const std::string where = shape.name;
    benchmark::RegisterBenchmark(("stream/" + where).c_str(), stream, shape);
    benchmark::RegisterBenchmark(("chain/" + where).c_str(), chain, shape);
    for (Solver s : {Solver::lasso, Solver::wlasso})
      for (Fill fill : {Fill::sparse, Fill::dense})
        for (Path path : {Path::plain, Path::fast}) {
          const std::string name = std::string(s == Solver::lasso ? "lasso" : "Wlasso") + "/" +
                                   (path == Path::plain ? "plain" : "fast") + "/" + where + "/" +
                                   (fill == Fill::sparse ? "sparse" : "dense");
          benchmark::RegisterBenchmark(name.c_str(), sweep, s, path, shape, fill);
        }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
