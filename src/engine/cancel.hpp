// Whether a call has been asked to stop: by the caller's flag (read
// atomically: another thread or a signal handler may set it) or by the
// engine itself (the progress callback asked to, or a fold failed). The fits
// look after every kernel sweep, gradient pass and penalty, so a cancel takes
// effect within one of them.
#pragma once

#include <atomic>

#include "engine/errors.hpp"

namespace morvane::engine {

class Cancellation {
 public:
  explicit Cancellation(const int *flag = nullptr) : flag_(flag) {}

  void request() { requested_.store(true, std::memory_order_relaxed); }

  bool requested() const {
    return requested_.load(std::memory_order_relaxed) ||
           (flag_ != nullptr && __atomic_load_n(flag_, __ATOMIC_ACQUIRE) != 0);
  }

  // Throws Cancelled once a stop was asked for.
  void check() const {
    if (requested()) throw Cancelled{};
  }

 private:
  const int *flag_;
  std::atomic<bool> requested_{false};
};

}  // namespace morvane::engine
