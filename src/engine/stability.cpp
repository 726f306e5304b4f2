/*
 * Fits one path per subsample on a single shared penalty grid, then counts at each penalty how
 * many fits gave each column a non-zero coefficient. Each fit is first reduced to its selected
 * columns and a running union size, and these are merged in fit order once the runner has
 * returned. The functions at the end read the merged counts and means to bound the false
 * selections, pick a penalty index and list the stable columns.
 */
#include "common/exact_math.hpp"

#include "engine/stability.hpp"

#include <algorithm>

#include "engine/design.hpp"
#include "engine/path.hpp"
#include "engine/task_runner.hpp"

namespace morvane::engine {

namespace {

// One fit's selections: at penalty m the columns start[m] … start[m+1]−1 of
// `columns`, ascending, and the size of their union over penalties 0 … m.
struct Selections {
  std::vector<std::int64_t> start;
  std::vector<std::int32_t> columns;
  std::vector<std::int64_t> union_size;
};

// The columns of a fit's non-zeros (q = c·p + j is column j), ascending.
Selections selections_of(const Path &path, std::int64_t p) {
  Selections out;
  // seen lasts for the whole path while in_fit is cleared after each fit, so fits selecting {2},
  // {2, 5} and {5} give union sizes 1, 2 and 2.
  std::vector<char> seen(static_cast<std::size_t>(p), 0), in_fit(static_cast<std::size_t>(p), 0);
  std::int64_t union_size = 0;
  std::vector<std::int32_t> fit_columns;
  for (const Fit &fit : path.fits) {
    out.start.push_back(static_cast<std::int64_t>(out.columns.size()));
    fit_columns.clear();
    for (const auto &[q, b] : fit.coef) {
      // With p = 4, q = 2 and q = 6 both mean column 2, which counts once per fit however many
      // classes use it.
      const auto j = static_cast<std::int32_t>(q % p);
      if (in_fit[j]) continue;
      in_fit[j] = 1;
      fit_columns.push_back(j);
    }
    std::sort(fit_columns.begin(), fit_columns.end());
    for (std::int32_t j : fit_columns) {
      in_fit[j] = 0;
      if (!seen[j]) {
        seen[j] = 1;
        ++union_size;
      }
    }
    out.columns.insert(out.columns.end(), fit_columns.begin(), fit_columns.end());
    out.union_size.push_back(union_size);
  }
  out.start.push_back(static_cast<std::int64_t>(out.columns.size()));
  return out;
}

// The counts of every penalty over the fits, in fit order; the means are
// integer sums (exact) over the number of fits.
void combine(const std::vector<Selections> &fits, std::int64_t p, Stability &out) {
  const std::size_t k = out.grid.size();
  const double B = static_cast<double>(fits.size());
  std::vector<std::int64_t> count(static_cast<std::size_t>(p), 0);
  std::vector<std::int32_t> touched;
  out.start.assign(1, 0);
  for (std::size_t m = 0; m < k; ++m) {
    std::int64_t selected = 0, united = 0;
    touched.clear();
    for (const Selections &s : fits) {
      for (std::int64_t t = s.start[m]; t < s.start[m + 1]; ++t)
        if (count[s.columns[t]]++ == 0) touched.push_back(s.columns[t]);
      selected += s.start[m + 1] - s.start[m];
      united += s.union_size[m];
    }
    std::sort(touched.begin(), touched.end());
    for (std::int32_t j : touched) {
      out.index.push_back(j);
      out.count.push_back(count[j]);
      // Zeroing just the touched columns readies count for the next penalty without a pass over
      // all p.
      count[j] = 0;
    }
    out.start.push_back(static_cast<std::int64_t>(out.index.size()));
    out.mean_selected.push_back(static_cast<double>(selected) / B);
    out.mean_union.push_back(static_cast<double>(united) / B);
  }
}

}  // namespace

Stability select_stably(const Problem &problem, const Subsamples &draw, Cancellation &cancel,
                        const Progress &progress) {
  Settings shared = problem.settings;
  // The fits share the threads: each runs on one.
  shared.threads = 1;
  Stability out;
  out.grid = shared.grid.empty()
                 ? penalty_grid(Design(problem.data, shared, all_rows(problem.data.n)), shared, cancel)
                 : shared.grid;
  // Every fit on the full data's grid from zero, without relaxed fits.
  shared.grid = out.grid;
  shared.initial_coef.clear();
  shared.relax = false;
  const std::int64_t n_fits = draw.fits();
  const std::int64_t k = static_cast<std::int64_t>(out.grid.size());
  std::vector<Selections> fits(static_cast<std::size_t>(n_fits));
  TaskRunner runner(n_fits, 0, std::min(problem.settings.threads, n_fits), 0, n_fits * k, cancel,
                    progress);
  out.threads = runner.run([&](int f, const AfterFit &after) {
    const Design design(problem.data, shared, draw.rows_of(f));
    Path path;
    fit_path(design, shared, cancel, after, path);
    // Each task writes its own slot, so the order in which tasks finish does not affect the
    // result.
    fits[f] = selections_of(path, problem.data.p);
  });
  out.n_fits = n_fits;
  out.rows = draw.rows;
  combine(fits, problem.data.p, out);
  return out;
}

// The threshold must exceed 1/2, or the divisor is zero or negative. A mean union of 10 among 1000
// columns at threshold 0.9 gives 100 / (0.8 · 1000) = 0.125.
double error_bound(const morvane_stability &result, double threshold, std::int64_t index) {
  const double q = result.mean_union[index];
  return (q * q) / ((2.0 * threshold - 1.0) * static_cast<double>(result.n_features));
}

// The mean union never shrinks along the grid, so the search can end at the first bound above
// max_false. Index 0 is returned untested, even if its own bound is too large.
std::int64_t default_index(const morvane_stability &result, double threshold, double max_false) {
  std::int64_t index = 0;
  while (index + 1 < result.n_lambdas && error_bound(result, threshold, index + 1) <= max_false)
    ++index;
  return index;
}

std::vector<std::int32_t> stable_set(const morvane_stability &result, double threshold,
                                     std::int64_t index) {
  std::vector<char> stable(static_cast<std::size_t>(result.n_features), 0);
  const double B = static_cast<double>(result.n_fits);
  // The range covers penalties 0 … index, and a column needs enough fits at one of them: with 100
  // fits and threshold 0.9, 90 at one penalty suffices, but 50 at each of two does not.
  for (std::int64_t t = 0; t < result.count_start[index + 1]; ++t)
    if (static_cast<double>(result.count_value[t]) / B >= threshold) stable[result.count_index[t]] = 1;
  std::vector<std::int32_t> out;
  for (std::int64_t j = 0; j < result.n_features; ++j)
    if (stable[j]) out.push_back(static_cast<std::int32_t>(j));
  return out;
}

}  // namespace morvane::engine
