// X is read in place: a path and a cross-validation run on a read-only
// mapping of a file, and the engine's peak heap stays under a quarter of X on
// a wide problem. The test replaces operator new and delete to measure it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "morvane_path.h"
#include "path_problems.hpp"

namespace {

std::atomic<std::size_t> live{0}, peak{0};

void *counted(std::size_t size) {
  auto *block = static_cast<std::size_t *>(std::malloc(size + 16));
  if (block == nullptr) throw std::bad_alloc();
  block[0] = size;
  const std::size_t now = live += size;
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return reinterpret_cast<char *>(block) + 16;
}

void release(void *p) {
  if (p == nullptr) return;
  auto *block = reinterpret_cast<std::size_t *>(static_cast<char *>(p) - 16);
  live -= block[0];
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

}  // namespace
