/*
 * Shares the chunks of one loop between the calling thread and helpers that sleep between loops.
 * run publishes the loop under the mutex and raises the generation; helpers and caller then claim
 * chunk numbers from an atomic counter. The state holds one loop, so runs must not overlap.
 */
#include "common/exact_math.hpp"

#include "engine/workers.hpp"

#include <algorithm>
#include <system_error>

namespace morvane::engine {

Workers::Workers(std::int64_t threads) {
  for (std::int64_t t = 1; t < threads; ++t) {
    try {
      helpers_.emplace_back([this] { serve(); });
    } catch (const std::system_error &) {
      break;  // the threads started so far do the work
    }
  }
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : helpers_) t.join();
}

void Workers::run(std::int64_t chunks, const std::function<void(std::int64_t)> &chunk) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk_ = &chunk;
    chunks_ = chunks;
    next_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    // Counts every helper, even one that wakes too late to claim a chunk: run waits for them all,
    // so none can still reach the caller's function after run returns.
    busy_ = static_cast<std::int64_t>(helpers_.size());
    ++generation_;
  }
  wake_.notify_all();
  work();
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return busy_ == 0; });
  chunk_ = nullptr;
  if (error_) std::rethrow_exception(error_);
}

void Workers::serve() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    work();
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) finished_.notify_one();
  }
}

void Workers::work() {
  for (;;) {
    const std::int64_t c = next_.fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks_) return;
    try {
      (*chunk_)(c);
    } catch (...) {
      // The loop goes on after a failure: the remaining chunks still run, and only the first
      // exception is kept.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void for_chunks(Workers *workers, std::int64_t count, std::int64_t grain,
                const std::function<void(std::int64_t, std::int64_t)> &chunk) {
  // Rounded up: 10 items with a grain of 4 make 3 chunks, [0, 4), [4, 8) and [8, 10).
  const std::int64_t chunks = (count + grain - 1) / grain;
  if (workers == nullptr || workers->threads() == 1 || chunks <= 1) {
    if (count > 0) chunk(0, count);
    return;
  }
  workers->run(chunks, [&](std::int64_t c) {
    chunk(c * grain, std::min(count, (c + 1) * grain));
  });
}

}  // namespace morvane::engine
