// A host's view: load the built library by name at run time, look the three
// exports up with dlsym and call them by address, as an FFI would.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "problems.hpp"
#include "reference.hpp"

namespace {

using SoftFn = double (*)(double, double);
using LassoFn = void (*)(double *, const double *, const void *, double *, const int *,
                         const int *, const double *, const int *, const double *);
using WlassoFn = void (*)(const double *, double *, const double *, const void *, double *,
                          const int *, const int *, const double *, const int *, const double *);

// A failed ASSERT_TRUE returns from this function alone, so the calling test still goes on to its
// dlclose.
void call_all_exports(void *lib) {
  // dlsym yields an untyped address and the compiler cannot check the cast, so the hand-written
  // function types above must match the exported signatures.
  auto soft = reinterpret_cast<SoftFn>(dlsym(lib, "soft"));
  auto lasso = reinterpret_cast<LassoFn>(dlsym(lib, "lasso"));
  auto wlasso = reinterpret_cast<WlassoFn>(dlsym(lib, "Wlasso"));
  ASSERT_TRUE(soft && lasso && wlasso) << dlerror();
  EXPECT_EQ(soft(-3.0, 1.0), -2.0);

  morvane::test::Rng rng(3);
  auto pr = morvane::test::standardised(rng, 50, 12, 3);
  const int maxit = 200;
  const double lambda = 0.05, tol = 1e-12;
  // The solvers update beta and r in place, so the library and the reference each get their own
  // copy of the same start.
  auto beta = pr.beta, r = pr.r, ref_beta = pr.beta, ref_r = pr.r;
  const int garbage = 0;  // the ignored slot accepts any address
  lasso(r.data(), pr.X.data(), &garbage, beta.data(), &pr.p, &pr.n, &lambda, &maxit, &tol);
  morvane::test::ref_fit(false, nullptr, ref_r.data(), pr.X.data(), ref_beta.data(), pr.p, pr.n, &lambda,
                         maxit, tol);
  EXPECT_TRUE(morvane::test::same_bits(beta, ref_beta) && morvane::test::same_bits(r, ref_r));

  // Both sides go back to the original start; otherwise Wlasso would continue from the lasso
  // result.
  beta = ref_beta = pr.beta;
  r = ref_r = pr.r;
  wlasso(pr.w.data(), r.data(), pr.X.data(), nullptr, beta.data(), &pr.p, &pr.n,
         pr.lambdas.data(), &maxit, &tol);
  morvane::test::ref_fit(true, pr.w.data(), ref_r.data(), pr.X.data(), ref_beta.data(), pr.p, pr.n,
                         pr.lambdas.data(), maxit, tol);
  EXPECT_TRUE(morvane::test::same_bits(beta, ref_beta) && morvane::test::same_bits(r, ref_r));
}

TEST(Dlopen, ByNameOnTheLoaderPath) {
  // With no slash in the name, dlopen uses the loader's search path. RTLD_NOW makes an unresolved
  // function fail here and not at its first call.
  void *lib = dlopen("libmorvane.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  call_all_exports(lib);
  // This comes last because the addresses from dlsym are invalid once the library is unloaded.
  EXPECT_EQ(dlclose(lib), 0);
}

TEST(Dlopen, ByFullPath) {
  // A name that contains a slash is opened as a path, with no search.
  void *lib = dlopen(MORVANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  call_all_exports(lib);
  EXPECT_EQ(dlclose(lib), 0);
}

}  // namespace
