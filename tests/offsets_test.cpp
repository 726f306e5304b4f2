// Offsets into X past 2^31 elements. X is a 16 GiB anonymous mapping whose
// untouched pages read as zeros; only the last two columns hold data, and the
// first of them starts exactly at element 2^31, where a 32-bit offset wraps.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "fits.hpp"

namespace {

constexpr int n = 1 << 16;
constexpr int p = (1 << 15) + 2;  // columns p-2 and p-1 start at 2^31 and 2^31 + n

class HugeDesign : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = std::size_t{n} * std::size_t{p} * sizeof(double);
    void *m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) GTEST_SKIP() << "cannot map " << bytes_ << " bytes";
    madvise(m, bytes_, MADV_HUGEPAGE);  // fewer faults on the zero pages; a hint only
    X_ = static_cast<double *>(m);
    // Column a is 1 on even rows, column b is 1 on odd rows: orthogonal, so
    // one sweep fits each from its own data with exactly representable sums.
    double *a = X_ + std::int64_t{p - 2} * n, *b = X_ + std::int64_t{p - 1} * n;
    for (int i = 0; i < n; ++i) (i % 2 ? b : a)[i] = 1.0;
    y_.resize(n);
    for (int i = 0; i < n; ++i) y_[i] = i % 2 ? -3.0 : 2.0;
  }
  void TearDown() override {
    if (X_) munmap(X_, bytes_);
  }

  std::size_t bytes_ = 0;
  double *X_ = nullptr;
  std::vector<double> y_;
};

// Both paths: the fast one reads the zero columns in groups, the plain one
// column by column.
const morvane::test::EntryPoints paths[] = {morvane::test::fast_path, morvane::test::plain_path};

TEST_F(HugeDesign, LastColumnsAreFittedFromTheirOwnData) {
  ASSERT_GT(std::int64_t{n} * p, std::int64_t{1} << 31);
  const int maxit = 1;
  const double tol = 0.0;

  for (const morvane::test::EntryPoints &path : paths) {
    SCOPED_TRACE(path.name);
    // Wlasso, unit weights, no penalty: beta = Σ x·y / Σ x², exactly 2 and -3.
    std::vector<double> w(n, 1.0), lambdas(p, 0.0), beta(p, 0.0), r = y_;
    path.wlasso(w.data(), r.data(), X_, beta.data(), &p, &n, lambdas.data(), &maxit, &tol);
    EXPECT_EQ(beta[p - 2], 2.0);
    EXPECT_EQ(beta[p - 1], -3.0);
    for (int j = 0; j < p - 2; ++j) ASSERT_EQ(beta[j], 0.0) << j;
    for (int i = 0; i < n; ++i) ASSERT_EQ(r[i], 0.0) << i;

    // lasso: beta = (1/n)·Σ x·r, i.e. 2·(n/2)/n = 1 and -3·(n/2)/n = -1.5.
    const double lambda = 0.0;
    std::vector<double> lbeta(p, 0.0), lr = y_;
    path.lasso(lr.data(), X_, lbeta.data(), &p, &n, &lambda, &maxit, &tol);
    EXPECT_EQ(lbeta[p - 2], 1.0);
    EXPECT_EQ(lbeta[p - 1], -1.5);
    for (int i = 0; i < n; ++i) ASSERT_EQ(lr[i], i % 2 ? -1.5 : 1.0) << i;
  }
}

}  // namespace
