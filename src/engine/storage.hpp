// Advice to the operating system for a dense X that lives on storage (a
// memory map of a file larger than what is held in memory). The values
// read are the same with or without it; only what is read from the disk,
// and when, changes.
//
// A page fault on a file mapping reads ahead around the page (128 KiB by
// default: about ten columns of 1,500 rows), so the checks, which read a
// tenth of the columns scattered over X, read nearly all of it from the
// disk at every pass. While a call runs on such an X, the mapping is
// advised MADV_RANDOM, which turns that read-ahead off, and each pass asks
// for the pages of exactly its columns ahead (MADV_WILLNEED), which the
// kernel starts reading at once, all of them together. An X whose pages are
// all in memory (any array in RAM) is left as it is: the advice would only
// add system calls. At the end of the call the mapping is advised
// MADV_NORMAL again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::engine {

// How many of columns[k], columns[k + 1], … run on consecutively: what one
// request for contiguous columns (to the system, or to a provider) covers.
inline std::size_t consecutive_from(std::span<const std::int32_t> columns, std::size_t k) {
  std::size_t run = 1;
  while (k + run < columns.size() && columns[k + run] == columns[k] + static_cast<std::int32_t>(run))
    ++run;
  return run;
}

class StorageAdvice {
 public:
  // X: n × p, column-major. Advises only where some page of X is not in
  // memory, and only on Linux.
  StorageAdvice(const double *X, std::int64_t n, std::int64_t p);
  ~StorageAdvice();
  StorageAdvice(const StorageAdvice &) = delete;
  StorageAdvice &operator=(const StorageAdvice &) = delete;

  bool advising() const { return advising_; }

  // Columns about to be read: their pages asked for ahead, each run of
  // consecutive columns in one request. Any thread may call it at once.
  void will_need(std::span<const std::int32_t> columns) const;

  // read(part) over `columns` in parts of about 8 MiB, each part's pages
  // asked for while the part before it is read: a pass's requests run ahead
  // of it without asking for more than the memory keeps until it is read.
  // One part where nothing is advised.
  template <class Read>
  void in_parts(std::span<const std::int32_t> columns, Read read) const {
    if (!advising_) return read(columns);
    const auto part = [&](std::int64_t begin, std::int64_t end) {
      return columns.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    };
    ahead(static_cast<std::int64_t>(columns.size()),
          [&](std::int64_t begin, std::int64_t end) { will_need(part(begin, end)); },
          [&](std::int64_t begin, std::int64_t end) { read(part(begin, end)); });
  }

  // read(begin, end) over columns 0 … count − 1 alike; [0, count) at once
  // where nothing is advised.
  template <class Read>
  void in_ranges(std::int64_t count, Read read) const {
    if (!advising_) return read(0, count);
    ahead(count, [&](std::int64_t begin, std::int64_t end) { will_need(begin, end - begin); },
          read);
  }

 private:
  void will_need(std::int64_t first, std::int64_t count) const;
  // read(begin, end) over [0, count) in parts of part_width() items
  // ascending, ask(begin, end) of each part while the one before it is read.
  template <class Ask, class Read>
  void ahead(std::int64_t count, Ask ask, Read read) const {
    const auto width = static_cast<std::int64_t>(part_width());
    ask(0, std::min(width, count));
    for (std::int64_t at = 0; at < count; at += width) {
      const std::int64_t next = std::min(count, at + width);
      if (next < count) ask(next, std::min(count, next + width));
      read(at, next);
    }
  }
  std::size_t part_width() const {
    return static_cast<std::size_t>(std::max<std::int64_t>(1, (std::int64_t{8} << 20) / (8 * n_)));
  }

  const double *X_;
  std::int64_t n_, p_;
  bool advising_ = false;
};

}  // namespace morvane::engine
