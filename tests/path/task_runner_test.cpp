// The pool that fits many paths reports every count, the last one included,
// however soon its workers end.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/cancel.hpp"
#include "engine/task_runner.hpp"

namespace {

using morvane::engine::AfterFit;
using morvane::engine::Cancellation;
using morvane::engine::Progress;
using morvane::engine::TaskRunner;

// Tasks that end at once mostly end before the calling thread starts
// reporting: their counts must reach it all the same.
TEST(TaskRunner, ReportsTheTotalWhenTheWorkersEndFirst) {
  constexpr std::int64_t tasks = 3, fits = 2, total = tasks * fits;
  int missed = 0;
  for (int run = 0; run < 500; ++run) {
    Cancellation cancel;
    std::int64_t last = 0;
    const Progress progress = [&](int, std::int64_t, std::int64_t done, std::int64_t) {
      last = done;
      return true;
    };
    TaskRunner runner(tasks, 0, 2, 0, total, cancel, progress);
    runner.run([](int, const AfterFit &after) {
      for (std::int64_t k = 0; k < fits; ++k) after(k);
    });
    missed += last != total;
  }
  EXPECT_EQ(missed, 0);
}

}  // namespace
