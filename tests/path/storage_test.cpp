// A dense X on storage: a memory map of a file whose pages are not in memory
// is read without the system's read-ahead while a call runs (MADV_RANDOM,
// "rr" among the mapping's VmFlags) and has its normal advice back after
// it; an X in memory is left as it is. A path on the map has, bit for bit,
// the path on the same values in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage.hpp"
#include "morvane_path.h"
#include "problems.hpp"

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef __linux__

// Values written to a file in the working directory, dropped from the page
// cache, and mapped read-only.
class MappedX {
 public:
  explicit MappedX(const std::vector<double> &values)
      : path_("morvane_storage_test_" + std::to_string(getpid()) + ".bin"),
        bytes_(values.size() * sizeof(double)) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd_ < 0) return;
    if (write(fd_, values.data(), bytes_) != static_cast<ssize_t>(bytes_)) return;
    fsync(fd_);
    posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    void *address = mmap(nullptr, bytes_, PROT_READ, MAP_SHARED, fd_, 0);
    if (address != MAP_FAILED) address_ = static_cast<const double *>(address);
  }
  ~MappedX() {
    if (address_ != nullptr) munmap(const_cast<double *>(address_), bytes_);
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }

  const double *values() const { return address_; }

  // Whether every page is in memory (a file system in RAM keeps them so).
  bool resident() const {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((bytes_ + page - 1) / page);
    mincore(const_cast<double *>(address_), bytes_, in.data());
    for (unsigned char r : in)
      if ((r & 1) == 0) return false;
    return true;
  }

  // Whether the mapping is advised MADV_RANDOM, from /proc/self/smaps.
  bool random_advice() const {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address_);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
      std::uintptr_t begin = 0, end = 0;
      char dash = 0;
      std::istringstream range(line);
      if (range >> std::hex >> begin >> dash >> end && dash == '-')
        inside = begin <= at && at < end;
      else if (inside && line.rfind("VmFlags:", 0) == 0)
        return (line + " ").find(" rr ") != std::string::npos;
    }
    return false;
  }

 private:
  std::string path_;  // one per process: ctest runs the tests at once
  std::size_t bytes_;
  int fd_ = -1;
  const double *address_ = nullptr;
};

std::vector<double> gaussian(int n, int p, std::uint64_t seed) {
  morvane::test::Rng rng(seed);
  std::vector<double> X(static_cast<std::size_t>(n) * p);
  for (double &x : X) x = rng.symmetric() + rng.symmetric() + rng.symmetric();
  return X;
}

TEST(StorageAdvice, OnlyForAnXOnStorageAndOnlyWhileItLasts) {
  const int n = 300, p = 400;
  const std::vector<double> values = gaussian(n, p, 3);
  MappedX X(values);
  ASSERT_NE(X.values(), nullptr) << "cannot write and map a file in the working directory";
  if (X.resident()) GTEST_SKIP() << "the file system keeps the file's pages in memory";
  {
    const morvane::engine::StorageAdvice advice(X.values(), n, p);
    EXPECT_TRUE(advice.advising());
    EXPECT_TRUE(X.random_advice());
  }
  EXPECT_FALSE(X.random_advice());

  const morvane::engine::StorageAdvice in_memory(values.data(), n, p);
  EXPECT_FALSE(in_memory.advising());
}

TEST(StorageAdvice, APathOnAMapHasTheBitsOfThePathInMemory) {
  // Enough values for the passes to split over the threads, every second
  // one from its last part down.
  const int n = 300, p = 2000;
  const std::vector<double> values = gaussian(n, p, 5);
  std::vector<double> y(n);
  morvane::test::Rng rng(9);
  for (int i = 0; i < n; ++i)
    y[i] = values[i] - 2.0 * values[i + 7 * n] + values[i + 1300 * n] + rng.symmetric();
  MappedX X(values);
  ASSERT_NE(X.values(), nullptr) << "cannot write and map a file in the working directory";
  const bool on_storage = !X.resident();

  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  o.n_threads = 3;
  morvane_path *mapped = nullptr, *held = nullptr;
  ASSERT_EQ(morvane_fit_path(X.values(), n, p, y.data(), &o, &mapped), MORVANE_OK)
      << morvane_last_error();
  ASSERT_EQ(morvane_fit_path(values.data(), n, p, y.data(), &o, &held), MORVANE_OK)
      << morvane_last_error();
  EXPECT_FALSE(X.random_advice()) << "the advice outlived the call";
  ASSERT_EQ(mapped->n_fits, held->n_fits);
  const std::int64_t m = held->n_fits, nz = held->coef_start[m];
  ASSERT_EQ(mapped->coef_start[m], nz);
  EXPECT_EQ(std::memcmp(mapped->lambda, held->lambda, m * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(mapped->intercept, held->intercept, m * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(mapped->coef_index, held->coef_index, nz * sizeof(std::int32_t)), 0);
  EXPECT_EQ(std::memcmp(mapped->coef_value, held->coef_value, nz * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(mapped->gap, held->gap, m * sizeof(double)), 0);
  morvane_path_free(mapped);
  morvane_path_free(held);
  if (!on_storage) GTEST_SKIP() << "the file system keeps the file's pages in memory";
}

#else

TEST(StorageAdvice, OnlyForAnXOnStorageAndOnlyWhileItLasts) {
  GTEST_SKIP() << "memory maps are advised on Linux";
}

#endif

}  // namespace
