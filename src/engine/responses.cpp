/*
 * Fits one path per response on a pool of threads, giving each its own copy of the shared data and
 * settings and its own slot in the result.
 */
#include "common/exact_math.hpp"

#include "engine/responses.hpp"

#include <algorithm>

#include "engine/design.hpp"
#include "engine/task_runner.hpp"

namespace morvane::engine {

std::vector<Path> fit_responses(const Problems &problems, Cancellation &cancel,
                                const Progress &progress) {
  const std::int64_t q = static_cast<std::int64_t>(problems.y.size());
  Settings shared = problems.settings;
  const std::int64_t threads = std::min(shared.threads, q);
  // The pool takes the threads, so each path runs on one; the caller's count is read just above,
  // before this overwrites it.
  shared.threads = 1;
  std::vector<Path> paths(static_cast<std::size_t>(q));
  TaskRunner runner(q, 0, threads, 0, q * grid_bound(shared), cancel, progress);
  runner.run([&](int r, const AfterFit &after) {
    Data data = problems.data;
    data.y = problems.y[r];
    Settings settings = shared;
    settings.classes = problems.classes[r];
    const Design design(data, settings, all_rows(data.n));
    fit_path(design, settings, cancel, after, paths[r]);
  });
  return paths;
}

}  // namespace morvane::engine
