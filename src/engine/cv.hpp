// K-fold cross-validation of the path, as cv.glmnet computes it, with the
// folds fitted in parallel and combined in fold order.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "engine/cancel.hpp"
#include "engine/design.hpp"
#include "engine/path.hpp"
#include "engine/rules.hpp"

namespace morvane::engine {

struct CrossValidation {
  Path path;                         // the full data's path
  std::int64_t n_folds = 0;
  std::vector<std::int32_t> fold_ids;
  std::vector<double> mean, se;      // per penalty of the path's grid
  std::vector<double> fold_error;    // grid × K, column-major: fold f's errors at f·grid
  std::int64_t index_min = 0, index_1se = 0;
  morvane_measure measure = MORVANE_MEASURE_MSE;
  std::int64_t threads = 1;          // threads that fitted the folds
};

// One fold's held-out error at each penalty of the grid it fitted, and its
// weight in the combination (the held-out rows' weight sum; for the Cox
// deviance, their events'). Rows of weight 0 take no part.
struct FoldError {
  std::vector<double> error;
  double weight = 0.0;
  // A refusal met while fitting penalty `refused_at` of the grid, which
  // counts only if the full path keeps that penalty (decided once it ends).
  std::exception_ptr refusal;
  std::size_t refused_at = 0;
};

// Told (fold or −1 for the full data, penalty index, units done, units in
// all) on the calling thread; returning false cancels.
using Progress = std::function<bool(int, std::int64_t, std::int64_t, std::int64_t)>;

// Fits the full data, then every fold on the full data's grid, the folds on
// folds.threads threads. A false from `progress` requests a cancel; throws
// Cancelled once one was requested (by it or the caller's flag).
void cross_validate(const Data &data, const Settings &settings, Folds folds,
                    Cancellation &cancel, const Progress &progress, CrossValidation &out);

// The settings every fold is fitted with: the full data's on `grid` (the
// full data's, before any early end), from zero rather than the caller's
// warm start.
Settings fold_settings(const Settings &settings, std::vector<double> grid);

// Fits fold f (its training rows on fold_settings' grid, up to the `kept`
// first penalties, a number that may fall while it runs) and returns its
// errors at each penalty it fitted. A refusal of the fold's data is
// returned, not thrown: the fold may run past the penalties the full path
// keeps, and what it meets there must not fail the cross-validation.
FoldError fit_fold(const Columns &X, const Data &data, const Settings &fold_settings,
                   const Folds &folds, int f, const std::atomic<std::size_t> &kept,
                   const Cancellation &cancel, const AfterFit &after_fit);

// The folds' errors combined at the `kept` penalties the full path kept
// (each fold's errors cut or padded to them): throws the refusal of the
// first fold, in fold order, met at a kept penalty; otherwise sets out's
// n_folds, measure, mean, se, fold_error, index_min and index_1se.
void combine_folds(std::vector<FoldError> folds, std::size_t kept, morvane_measure measure,
                   CrossValidation &out);

// The rows 0 … n−1, the full data's row set.
std::vector<std::int32_t> all_rows(int n);

}  // namespace morvane::engine
