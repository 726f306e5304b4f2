// The threads one path's passes over the columns share: a fixed set that
// runs the chunks of one loop at a time, the calling thread among them.
// Every chunk writes its own results only, in the arithmetic it has on one
// thread, so what a loop computes does not depend on how many threads ran
// it or which ran what.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::engine {

class Workers {
 public:
  // Up to `threads` threads in all, the caller's included; fewer when the
  // system cannot start more (one, at worst: the caller alone).
  explicit Workers(std::int64_t threads);
  ~Workers();
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;

  std::int64_t threads() const { return static_cast<std::int64_t>(helpers_.size()) + 1; }

  // Runs chunk(c) once for every c in [0, chunks) and returns when all have
  // run. The first exception a chunk throws is rethrown here, once every
  // chunk has been run or skipped.
  void run(std::int64_t chunks, const std::function<void(std::int64_t)> &chunk);

 private:
  void serve();
  void work();

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::thread> helpers_;
  const std::function<void(std::int64_t)> *chunk_ = nullptr;
  std::int64_t chunks_ = 0;
  std::atomic<std::int64_t> next_{0};
  std::uint64_t generation_ = 0;  // one per run, so that each helper joins each run once
  std::int64_t busy_ = 0;         // helpers still in the current run
  bool stopping_ = false;
  std::exception_ptr error_;
};

// `count` items in chunks of `grain` (the last one shorter): chunk(begin,
// end) on the workers, or on the calling thread alone when there are none.
void for_chunks(Workers *workers, std::int64_t count, std::int64_t grain,
                const std::function<void(std::int64_t, std::int64_t)> &chunk);

}  // namespace morvane::engine
