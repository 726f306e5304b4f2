// A program built out of tree against an installed morvane, through the CMake
// package or through pkg-config: it includes both headers and calls the
// library through each. Built with MORVANE_WITH_PATH it also links the path
// engine and fits a short path through morvane_path.hpp.
#include <morvane.h>

#include <cstdio>
#include <morvane.hpp>
#include <vector>

#ifdef MORVANE_WITH_PATH
#include <morvane_path.hpp>

// y = x on four rows: the path starts empty at lambda_max and ends with a
// positive coefficient.
bool path_engine_works() {
  const std::vector<double> x{-1.5, -0.5, 0.5, 1.5};
  morvane::path_options options;
  options.n_lambdas = 5;
  const auto path = morvane::fit_path(morvane::matrix_view(x, 4, 1), x, options);
  const auto [intercept, beta] = morvane::coef(*path, path->lambda[path->n_fits - 1]);
  const bool ok = path->n_fits >= 2 && path->df[0] == 0 && path->lambda[0] == path->lambda_max &&
                  beta[0] > 0.0;
  std::printf("path engine: %lld fits from lambda_max = %g, last beta = %g, %s\n",
              static_cast<long long>(path->n_fits), path->lambda_max, beta[0],
              ok ? "ok" : "WRONG");
  return ok;
}
#else
bool path_engine_works() { return true; }
#endif

int main() {
  const bool path_ok = path_engine_works();
  // One standardised column over two rows: z = (3·1 + 1·(−1)) / 2 = 1.
  const std::vector<double> X{1.0, -1.0};
  std::vector<double> r{3.0, 1.0}, beta{0.0};
  morvane::lasso(morvane::matrix_view(X, 2, 1), r, beta, 0.0, 10, 0.0);
  const bool ok = soft(3.0, 1.0) == 2.0 && beta[0] == 1.0 && r[0] == 2.0 && r[1] == 2.0 && path_ok;
  std::printf("morvane %d.%d.%d: beta = %g, %s\n", MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR,
              MORVANE_VERSION_PATCH, beta[0], ok ? "ok" : "WRONG");
  return ok ? 0 : 1;
}
