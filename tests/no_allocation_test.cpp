// The solvers never touch the heap. This program replaces malloc and friends
// for the whole process (the shared library included) with counting wrappers
// around glibc's own allocator, and counts calls made while a fit runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

#include "morvane.h"
#include "problems.hpp"

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> heap_calls{0};
void note() {
  if (counting.load(std::memory_order_relaxed)) heap_calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void *malloc(std::size_t size) { return note(), __libc_malloc(size); }
void *calloc(std::size_t count, std::size_t size) { return note(), __libc_calloc(count, size); }
void *realloc(void *ptr, std::size_t size) { return note(), __libc_realloc(ptr, size); }
void *memalign(std::size_t align, std::size_t size) { return note(), __libc_memalign(align, size); }
void *aligned_alloc(std::size_t align, std::size_t size) { return note(), __libc_memalign(align, size); }
int posix_memalign(void **out, std::size_t align, std::size_t size) {
  note();
  *out = __libc_memalign(align, size);
  return *out ? 0 : 12 /* ENOMEM */;
}
void free(void *ptr) {
  note();
  __libc_free(ptr);
}
}

namespace {

TEST(NoAllocation, SolversDoNotTouchTheHeap) {
  morvane::test::Rng rng(1);
  auto pr = morvane::test::standardised(rng, 300, 120, 10);
  auto beta = pr.beta, r = pr.r, wbeta = pr.beta, wr = pr.r;
  const int maxit = 100;
  const double lambda = 0.05, tol = 1e-9;

  // The wrappers must see the allocations of ordinary code, or a zero below proves nothing.
  counting = true;
  delete new volatile int(1);
  counting = false;
  ASSERT_GE(heap_calls.exchange(0), 2);

  counting = true;
  volatile double sink = soft(2.0, 1.0);
  lasso(r.data(), pr.X.data(), nullptr, beta.data(), &pr.p, &pr.n, &lambda, &maxit, &tol);
  Wlasso(pr.w.data(), wr.data(), pr.X.data(), nullptr, wbeta.data(), &pr.p, &pr.n,
         pr.lambdas.data(), &maxit, &tol);
  counting = false;
  (void)sink;
  EXPECT_EQ(heap_calls.load(), 0);
}

}  // namespace
