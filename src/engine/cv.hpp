// K-fold cross-validation of the path, as cv.glmnet computes it, with the
// folds fitted in parallel and combined in fold order.
#pragma once

#include <cstdint>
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

// Told (fold or −1 for the full data, penalty index, units done, units in
// all) on the calling thread; returning false cancels.
using Progress = std::function<bool(int, std::int64_t, std::int64_t, std::int64_t)>;

// Fits the full data, then every fold on the full data's grid, the folds on
// folds.threads threads. A false from `progress` requests a cancel; throws
// Cancelled once one was requested (by it or the caller's flag).
void cross_validate(const Data &data, const Settings &settings, Folds folds,
                    Cancellation &cancel, const Progress &progress, CrossValidation &out);

// The rows 0 … n−1, the full data's row set.
std::vector<std::int32_t> all_rows(int n);

}  // namespace morvane::engine
