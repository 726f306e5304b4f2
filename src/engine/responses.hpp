// Many responses on one X: one path per response, fitted together on a pool
// of threads, each path on one. Each path is the one fit_path gives its
// response alone, bit for bit, whatever the threads and their order.
#pragma once

#include <vector>

#include "engine/cancel.hpp"
#include "engine/cv.hpp"
#include "engine/path.hpp"
#include "engine/rules.hpp"

namespace morvane::engine {

// The path of every response of `problems`, in response order, on
// problems.settings.threads threads. Progress reports response r as fold r.
std::vector<Path> fit_responses(const Problems &problems, Cancellation &cancel,
                                const Progress &progress);

}  // namespace morvane::engine
