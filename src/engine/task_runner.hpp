// The thread pool of calls that fit many paths at once (cross-validation's
// folds, many responses): each path on one thread, the calling thread
// reporting progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/cancel.hpp"
#include "engine/cv.hpp"
#include "engine/path.hpp"

namespace morvane::engine {

// Runs task(t) for t = 0 … T−1 on `threads` workers while the calling
// thread reports progress, task t as fold first + t (cross-validation's task
// 0 is the full data's path, −1; many responses' task r is response r); a
// false from progress requests a cancel, which the workers notice within a
// sweep. Throws Cancelled when cancelled, or the first worker's failure.
class TaskRunner {
 public:
  TaskRunner(std::int64_t T, int first, std::int64_t threads, std::int64_t done,
             std::int64_t total, Cancellation &cancel, const Progress &progress)
      : tasks_(T), first_(first), threads_(threads), done_(done), total_(total), cancel_(cancel),
        progress_(progress) {}

  // Runs every task; returns the number of threads that ran them. A thread
  // that cannot be started leaves its share to the others (and to the
  // calling thread when none could start).
  template <class RunTask>
  std::int64_t run(RunTask run_task) {
    if (threads_ <= 1) {
      run_inline(run_task);
      return 1;
    }
    // The count before any worker runs: tasks that end before the calling
    // thread starts reporting must still be reported.
    const std::int64_t before = done_;
    std::vector<std::thread> workers;
    try {
      for (std::int64_t t = 0; t < threads_; ++t) workers.emplace_back([&] { work(run_task); });
    } catch (const std::system_error &) {
    }
    if (workers.empty()) {
      run_inline(run_task);
      return 1;
    }
    threads_ = static_cast<std::int64_t>(workers.size());
    report_until_finished(before);
    for (auto &w : workers) w.join();
    if (failure_) std::rethrow_exception(failure_);
    cancel_.check();
    return threads_;
  }

 private:
  template <class RunTask>
  void run_inline(RunTask run_task) {
    for (int f = 0; f < tasks_; ++f) {
      const AfterFit after = [&](std::int64_t k) {
        if (!progress_(first_ + f, k, ++done_, total_)) cancel_.request();
      };
      run_task(f, after);
    }
  }

  template <class RunTask>
  void work(RunTask run_task) {
    try {
      for (int f = next_++; f < tasks_ && !cancel_.requested(); f = next_++) {
        const AfterFit after = [&](std::int64_t k) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++done_;
            last_fold_ = first_ + f;
            last_lambda_ = k;
          }
          changed_.notify_one();
        };
        run_task(f, after);
      }
    } catch (const Cancelled &) {
      // Noticed the cancel: run() reports it once every worker has stopped.
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      cancel_.request();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    changed_.notify_one();
  }

  // Reports every count past `reported` until all workers have finished,
  // the last one included.
  void report_until_finished(std::int64_t reported) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return finished_ == threads_ || done_ != reported; });
      if (done_ == reported) break;  // all finished, nothing new
      reported = done_;
      if (cancel_.requested()) continue;
      const int fold = last_fold_;
      const std::int64_t lambda = last_lambda_;
      lock.unlock();
      // The workers must be joined before anything leaves run(): an
      // exception from the callback cancels them and is rethrown after.
      std::exception_ptr thrown;
      try {
        if (!progress_(fold, lambda, reported, total_)) cancel_.request();
      } catch (...) {
        thrown = std::current_exception();
        cancel_.request();
      }
      lock.lock();
      if (thrown && !failure_) failure_ = thrown;
    }
  }

  const std::int64_t tasks_;
  const int first_;
  std::int64_t threads_;
  std::int64_t done_;
  const std::int64_t total_;
  Cancellation &cancel_;
  const Progress &progress_;
  std::atomic<int> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t finished_ = 0;
  int last_fold_ = 0;
  std::int64_t last_lambda_ = 0;
  std::exception_ptr failure_;
};

}  // namespace morvane::engine
