// X is read in place: a path and a cross-validation run on a read-only
// mapping of a file, and the engine's peak heap stays under a quarter of X on
// a wide problem (for a sparse X, beyond the working set's dense copy). The
// test replaces operator new and delete to measure it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "morvane_path.h"
#include "path_problems.hpp"

namespace {

std::atomic<std::size_t> live{0}, peak{0};
// Blocks of the working set's dense copy: two or more columns of one of
// these row counts (a design's rows). Their bytes are counted apart, and the
// peak of the others too (the test that sets them runs one thread).
std::vector<std::size_t> copy_rows;
std::size_t copies = 0, others_peak = 0, copies_peak = 0;

bool is_copy(std::size_t size) {
  for (std::size_t m : copy_rows)
    if (size >= 2 * m * sizeof(double) && size % (m * sizeof(double)) == 0) return true;
  return false;
}

void *counted(std::size_t size) {
  auto *block = static_cast<std::size_t *>(std::malloc(size + 16));
  if (block == nullptr) throw std::bad_alloc();
  block[0] = size;
  block[1] = is_copy(size);
  if (block[1]) copies_peak = std::max(copies_peak, copies += size);
  const std::size_t now = live += size;
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  if (!copy_rows.empty()) others_peak = std::max(others_peak, now - copies);
  return reinterpret_cast<char *>(block) + 16;
}

void release(void *p) {
  if (p == nullptr) return;
  auto *block = reinterpret_cast<std::size_t *>(static_cast<char *>(p) - 16);
  live -= block[0];
  if (block[1]) copies -= block[0];
  std::free(block);
}

}  // namespace

void *operator new(std::size_t size) { return counted(size); }
void *operator new[](std::size_t size) { return counted(size); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }

namespace {

// X written to a file and mapped back read only: any write would fault.
class MappedX {
 public:
  explicit MappedX(const std::vector<double> &X) : bytes_(X.size() * sizeof(double)) {
    char name[] = "/tmp/morvane-X-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(write(fd, X.data(), bytes_), static_cast<ssize_t>(bytes_));
    data_ = mmap(nullptr, bytes_, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    EXPECT_NE(data_, MAP_FAILED);
  }
  ~MappedX() { munmap(data_, bytes_); }
  const double *data() const { return static_cast<const double *>(data_); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_;
  void *data_;
};

TEST(PathMemory, ReadsXInPlaceAndHoldsLessThanAQuarterOfIt) {
  const auto pr = morvane::test::correlated(8, 200, 5000, 0.8, 20);
  const MappedX X(pr.X);
  morvane_cv_options cv;
  morvane_cv_options_init(&cv, sizeof cv);
  cv.n_threads = 1;
  for (bool cross_validate : {false, true}) {
    peak = live.load();
    const std::size_t before = live.load();
    morvane_status status;
    if (cross_validate) {
      morvane_cv *out = nullptr;
      status = morvane_cv_path(X.data(), pr.n, pr.p, pr.y.data(), nullptr, &cv, &out);
      morvane_cv_free(out);
    } else {
      morvane_path *out = nullptr;
      status = morvane_fit_path(X.data(), pr.n, pr.p, pr.y.data(), nullptr, &out);
      morvane_path_free(out);
    }
    ASSERT_EQ(status, MORVANE_OK) << morvane_last_error();
    const double share = static_cast<double>(peak.load() - before) / X.bytes();
    std::printf("%s: peak heap %.3f of X\n", cross_validate ? "cv_path" : "fit_path", share);
    EXPECT_LT(share, 0.25);
  }
}

// A sparse X (40 non-zeros a column) mapped read only in one file: beyond
// the working set's dense copy and the fitted coefficients (28 bytes each: the
// engine's and the C result's, and in a cross-validation a fold's path
// besides the full one) the engine holds under a quarter of X's three
// arrays.
TEST(PathMemory, ReadsSparseXInPlaceAndHoldsLessThanAQuarterOfItBeyondTheWorkingSet) {
  const int n = 2000, p = 3000, per_column = 40;
  morvane::test::Rng rng(12);
  std::vector<std::int64_t> start(p + 1, 0);
  std::vector<std::int32_t> rows;
  std::vector<double> values, y(n, 0.0);
  for (int j = 0; j < p; ++j) {
    for (int k = 0; k < per_column; ++k) {
      const int i = k * (n / per_column) + rng.below(n / per_column);
      rows.push_back(i);
      values.push_back(j % 3 == 0 ? 1.0 : rng.symmetric());
      if (j % 150 == 0) y[i] += values.back();
    }
    start[j + 1] = static_cast<std::int64_t>(rows.size());
  }
  for (double &v : y) v += 0.3 * rng.symmetric();
  // One file: values, then offsets, then rows (each part 8-byte aligned).
  std::vector<double> file(values);
  const std::size_t at_start = file.size();
  file.resize(at_start + start.size() + (rows.size() + 1) / 2);
  std::memcpy(&file[at_start], start.data(), start.size() * sizeof(std::int64_t));
  std::memcpy(&file[at_start + start.size()], rows.data(), rows.size() * sizeof(std::int32_t));
  const MappedX mapped(file);
  const morvane_csc X{sizeof(morvane_csc), n, p,
                      reinterpret_cast<const std::int64_t *>(mapped.data() + at_start),
                      reinterpret_cast<const std::int32_t *>(mapped.data() + at_start + start.size()),
                      mapped.data()};
  const double x_bytes = static_cast<double>(values.size() * 12 + start.size() * 8);
  morvane_cv_options cv;
  morvane_cv_options_init(&cv, sizeof cv);
  cv.n_threads = 1;
  std::vector<std::int32_t> folds(n);
  ASSERT_EQ(morvane_assign_folds(n, cv.n_folds, cv.seed, folds.data()), MORVANE_OK);
  std::vector<std::size_t> training(static_cast<std::size_t>(cv.n_folds), n);
  for (std::int32_t f : folds) --training[f];
  for (bool cross_validate : {false, true}) {
    std::vector<std::size_t> counts = {static_cast<std::size_t>(n)};
    if (cross_validate) counts.insert(counts.end(), training.begin(), training.end());
    const std::size_t before = live.load();
    others_peak = before;
    copy_rows = counts;
    morvane_status status;
    std::int64_t coefficients = 0;
    if (cross_validate) {
      morvane_cv *out = nullptr;
      status = morvane_cv_path_csc(&X, y.data(), nullptr, &cv, &out);
      if (status == MORVANE_OK) coefficients = 2 * out->path->coef_start[out->path->n_fits];
      morvane_cv_free(out);
    } else {
      morvane_path *out = nullptr;
      status = morvane_fit_path_csc(&X, y.data(), nullptr, &out);
      if (status == MORVANE_OK) coefficients = out->coef_start[out->n_fits];
      morvane_path_free(out);
    }
    copy_rows.clear();
    ASSERT_EQ(status, MORVANE_OK) << morvane_last_error();
    const double results = 28.0 * static_cast<double>(coefficients);
    const double share = (static_cast<double>(others_peak - before) - results) / x_bytes;
    std::printf("%s on sparse X: peak heap beyond the working set's copy %.3f of X, of which "
                "the coefficients %.3f\n", cross_validate ? "cv_path" : "fit_path",
                share + results / x_bytes, results / x_bytes);
    EXPECT_LT(share, 0.25);
  }
}

// Under working_memory the working set's copy (and the buffer of the sweeps
// in parts) stays within it, but for the moment its storage grows, when the
// old and the new are both held: on the rows' sweeps and on the Gram sweeps
// falling back to them, whose buffer would otherwise be 32 MB.
TEST(PathMemory, TheWorkingSetsCopyStaysWithinWorkingMemory) {
  // 203 rows: no vector of p (or p + 1) values is a whole number of columns.
  auto pr = morvane::test::correlated(8, 203, 5000, 0.8, 20);
  const std::size_t column = 203 * sizeof(double), budget = 16 * column;
  // Column 1 repeats column 0: the Gram factor refuses it, and the block
  // falls back to its rows.
  std::copy(pr.X.begin(), pr.X.begin() + pr.n, pr.X.begin() + pr.n);
  for (const morvane_gram gram : {MORVANE_GRAM_OFF, MORVANE_GRAM_ON}) {
    morvane_path_options o;
    morvane_path_options_init(&o, sizeof o);
    o.n_threads = 1;
    o.gram = gram;
    o.working_memory = static_cast<std::int64_t>(budget);
    copies = copies_peak = 0;
    copy_rows = {203};
    morvane_path *out = nullptr;
    const morvane_status status = morvane_fit_path(pr.X.data(), pr.n, pr.p, pr.y.data(), &o, &out);
    copy_rows.clear();
    ASSERT_EQ(status, MORVANE_OK) << morvane_last_error();
    std::int64_t widest = 0;
    for (std::int64_t k = 0; k < out->n_fits; ++k) widest = std::max(widest, out->df[k]);
    morvane_path_free(out);
    std::printf("gram %d: the copy's peak %.2f of working_memory, %lld columns at most\n", gram,
                static_cast<double>(copies_peak) / budget, static_cast<long long>(widest));
    EXPECT_GT(widest, 32) << gram;
    // Beside it, the sweeps' last six residuals and their extrapolation's
    // differences, which are counted here too.
    EXPECT_LE(copies_peak, 2 * budget + 12 * column) << gram;
  }
}

}  // namespace
