// One solver call with its own arrays, run on either internal path or on the
// reference transcription; shared by the white-box suites.
#pragma once

#include <vector>

#include "reference.hpp"
#include "kernels/solvers.hpp"

namespace morvane::test {

enum class Solver { lasso, wlasso };
inline const char *name(Solver s) { return s == Solver::lasso ? "lasso" : "Wlasso"; }

// The internal entry points of one path.
struct EntryPoints {
  const char *name;
  decltype(&detail::lasso_plain) lasso;
  decltype(&detail::wlasso_plain) wlasso;
};
inline constexpr EntryPoints plain_path{"plain", detail::lasso_plain, detail::wlasso_plain};
inline constexpr EntryPoints fast_path{"fast", detail::lasso_fast, detail::wlasso_fast};

// lambda holds one value for lasso and p values for Wlasso.
struct Fit {
  Solver solver;
  int n, p;
  std::vector<double> X, w, r, beta, lambda;
  int maxit;
  double tol;

  // Returns the number of sweeps.
  int run(const EntryPoints &path = plain_path) {
    if (solver == Solver::lasso)
      return path.lasso(r.data(), X.data(), beta.data(), &p, &n, lambda.data(), &maxit, &tol);
    return path.wlasso(w.data(), r.data(), X.data(), beta.data(), &p, &n, lambda.data(), &maxit,
                       &tol);
  }
  int run_reference() {
    return ref_fit(solver == Solver::wlasso, w.data(), r.data(), X.data(), beta.data(), p, n,
                   lambda.data(), maxit, tol);
  }
};

}  // namespace morvane::test
