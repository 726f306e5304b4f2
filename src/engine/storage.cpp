/*
 * Switches the kernel's read-ahead off for a matrix that is partly out of memory, and requests the
 * pages of columns before they are read. The constructor decides once whether advice applies; the
 * flag it sets governs later requests and the destructor. Without Linux's calls the flag stays
 * false and nothing is advised.
 */
#include "common/exact_math.hpp"

#include "engine/storage.hpp"

#include <vector>

// Linux's mincore and madvise (other systems declare mincore differently,
// and their read-ahead is their own).
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define MORVANE_HAS_MADVISE 1
#endif

namespace morvane::engine {

#ifdef MORVANE_HAS_MADVISE

namespace {

std::uintptr_t page_size() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

// The pages spanning bytes [begin, end): their first address and length.
std::pair<void *, std::size_t> pages_of(const void *begin, const void *end) {
  const std::uintptr_t page = page_size();
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
  // The end rounds up as the start rounds down, because both system calls work on whole pages:
  // with 4096-byte pages, bytes [5000, 9000) give first 4096, last 12288 and length 8192.
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(end) + page - 1) / page * page;
  return {reinterpret_cast<void *>(first), static_cast<std::size_t>(last - first)};
}

// Whether some page of [begin, end) is not in memory; false where that
// cannot be told.
bool some_page_out(const void *begin, const void *end) {
  const auto [address, length] = pages_of(begin, end);
  std::vector<unsigned char> resident(length / page_size());
  if (mincore(address, length, resident.data()) != 0) return false;
  for (unsigned char r : resident)
    if ((r & 1) == 0) return true;
  return false;
}

}  // namespace

StorageAdvice::StorageAdvice(const double *X, std::int64_t n, std::int64_t p)
    : X_(X), n_(n), p_(p) {
  // An empty X stops here, which also keeps part_width from dividing by n_ = 0, as it runs only
  // while advising_ is set.
  if (X == nullptr || n * p == 0 || !some_page_out(X, X + n * p)) return;
  const auto [address, length] = pages_of(X, X + n * p);
  advising_ = madvise(address, length, MADV_RANDOM) == 0;
}

StorageAdvice::~StorageAdvice() {
  if (!advising_) return;
  const auto [address, length] = pages_of(X_, X_ + n_ * p_);
  madvise(address, length, MADV_NORMAL);
}

// Does not test advising_ itself: its callers return before this when it is false.
void StorageAdvice::will_need(std::int64_t first, std::int64_t count) const {
  const double *begin = X_ + first * n_;
  const auto [address, length] = pages_of(begin, begin + count * n_);
  madvise(address, length, MADV_WILLNEED);
}

#else

StorageAdvice::StorageAdvice(const double *X, std::int64_t n, std::int64_t p)
    : X_(X), n_(n), p_(p) {}
StorageAdvice::~StorageAdvice() = default;
void StorageAdvice::will_need(std::int64_t, std::int64_t) const {}

#endif

void StorageAdvice::will_need(std::span<const std::int32_t> columns) const {
  if (!advising_) return;
  for (std::size_t k = 0; k < columns.size();) {
    // Columns 3, 4, 5, 9 make two requests, a run of 3 and a run of 1.
    const std::size_t run = consecutive_from(columns, k);
    will_need(columns[k], static_cast<std::int64_t>(run));
    k += run;
  }
}

}  // namespace morvane::engine
