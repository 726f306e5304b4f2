// Stability selection: the path of every subsample on the full data's grid,
// fitted together on a pool of threads (each fit on one), and how often each
// column was selected at each penalty. Each fit is fit_path on its rows with
// the grid as a user grid, bit for bit, whatever the threads and their order.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cancel.hpp"
#include "engine/cv.hpp"
#include "engine/folds.hpp"
#include "engine/rules.hpp"

namespace morvane::engine {

struct Stability {
  std::vector<double> grid;          // k penalties
  std::int64_t n_fits = 0, rows = 0;
  // At penalty m, column index[t] selected by count[t] fits, t = start[m] … start[m+1]−1.
  std::vector<std::int64_t> start;
  std::vector<std::int32_t> index;
  std::vector<std::int64_t> count;
  std::vector<double> mean_selected, mean_union;  // q_λ and q_Λ per penalty
  std::int64_t threads = 1;
};

// The subsample fits of `draw` on problem.settings.threads threads. Progress
// reports fit f as fold f.
Stability select_stably(const Problem &problem, const Subsamples &draw, Cancellation &cancel,
                        const Progress &progress);

// Meinshausen and Bühlmann's bound q_Λ² / ((2τ − 1)·p) at Λ = [λ_index, λ_max].
double error_bound(const morvane_stability &result, double threshold, std::int64_t index);

// The last index m of the prefix of the grid whose bounds at τ are all at
// most max_false (q_Λ grows with m, so for an engine result: the largest m
// whose bound is); 0 when even the bound at 0 is above it.
std::int64_t default_index(const morvane_stability &result, double threshold, double max_false);

// The columns whose largest selection probability over penalties 0 … index
// is at least τ, ascending.
std::vector<std::int32_t> stable_set(const morvane_stability &result, double threshold,
                                     std::int64_t index);

}  // namespace morvane::engine
