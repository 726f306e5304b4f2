#include "common/exact_math.hpp"

#include "engine/cv.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvane::engine {

std::vector<std::int32_t> all_rows(int n) {
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows[i] = i;
  return rows;
}

namespace {

// One fold's held-out error at every penalty of the grid, and the held-out
// rows' weight sum. A fold path shorter than the grid carries its last fit
// forward, as cv.glmnet does. Rows of weight 0 take no part. The mean
// squared error is summed over the largest |e| (m·(m·Σ w·(e/m)²/W)), so it is
// finite whenever its value is.
struct FoldError {
  std::vector<double> error;
  double weight = 0.0;
};

double mean_error(const std::vector<double> &e, const std::vector<double> &w, double weight,
                  morvane_measure measure) {
  // A prediction that overflowed (or met ∞ − ∞ on the way) has an error
  // beyond every binary64 number.
  for (double v : e)
    if (!std::isfinite(v)) return HUGE_VAL;
  if (measure == MORVANE_MEASURE_MAE) {
    double sum = 0.0;
    for (std::size_t i = 0; i < e.size(); ++i) sum = sum + w[i] * std::fabs(e[i]);
    return sum / weight;
  }
  double largest = 0.0;
  for (double v : e) largest = std::max(largest, std::fabs(v));
  if (largest == 0.0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double u = e[i] / largest;
    sum = sum + w[i] * (u * u);
  }
  return largest * (largest * (sum / weight));
}

FoldError held_out_error(const Columns &X, const Data &data, const Settings &settings,
                         const std::vector<std::int32_t> &held, const Path &fold_path,
                         std::size_t grid_size, morvane_measure measure) {
  FoldError out;
  std::vector<std::int32_t> rows;
  std::vector<double> w;
  for (std::int32_t i : held)
    if (settings.weights[i] > 0.0) {
      rows.push_back(i);
      w.push_back(settings.weights[i]);
      out.weight = out.weight + settings.weights[i];
    }
  out.error.assign(grid_size, 0.0);
  if (fold_path.fits.empty() || rows.empty()) return out;
  std::vector<double> e(rows.size());
  for (std::size_t m = 0; m < grid_size; ++m) {
    const Fit &fit = fold_path.fits[std::min(m, fold_path.fits.size() - 1)];
    X.predict(rows, fit.intercept, fit.coef, e.data());
    for (std::size_t k = 0; k < rows.size(); ++k) e[k] = data.y[rows[k]] - e[k];
    out.error[m] = mean_error(e, w, out.weight, measure);
  }
  return out;
}

// Fits fold f (its training rows on the full grid) and returns its errors.
FoldError fit_fold(const Columns &X, const Data &data, const Settings &fold_settings,
                   const Folds &folds, int f, std::size_t grid_size, const Cancellation &cancel,
                   const AfterFit &after_fit) {
  std::vector<std::int32_t> train, held;
  for (int i = 0; i < data.n; ++i) (folds.ids[i] == f ? held : train).push_back(i);
  const Design design(data, fold_settings, std::move(train));
  Path fold_path;
  fit_path(design, fold_settings, cancel, after_fit, fold_path);
  return held_out_error(X, data, fold_settings, held, fold_path, grid_size, folds.measure);
}

// Runs fold(f) for f = 0 … K−1 on `threads` workers while the calling thread
// reports progress; a false from progress requests a cancel, which the
// workers notice within a sweep. Throws Cancelled when cancelled, or the
// first worker's failure.
class FoldRunner {
 public:
  FoldRunner(std::int64_t K, std::int64_t threads, std::int64_t done, std::int64_t total,
             Cancellation &cancel, const Progress &progress)
      : K_(K), threads_(threads), done_(done), total_(total), cancel_(cancel),
        progress_(progress) {}

  // Runs every fold; returns the number of threads that ran them. A thread
  // that cannot be started leaves its share to the others (and to the
  // calling thread when none could start).
  template <class RunFold>
  std::int64_t run(RunFold run_fold) {
    if (threads_ <= 1) {
      run_inline(run_fold);
      return 1;
    }
    std::vector<std::thread> workers;
    try {
      for (std::int64_t t = 0; t < threads_; ++t) workers.emplace_back([&] { work(run_fold); });
    } catch (const std::system_error &) {
    }
    if (workers.empty()) {
      run_inline(run_fold);
      return 1;
    }
    threads_ = static_cast<std::int64_t>(workers.size());
    report_until_finished();
    for (auto &w : workers) w.join();
    if (failure_) std::rethrow_exception(failure_);
    cancel_.check();
    return threads_;
  }

 private:
  template <class RunFold>
  void run_inline(RunFold run_fold) {
    for (int f = 0; f < K_; ++f) {
      const AfterFit after = [&](std::int64_t k) {
        if (!progress_(f, k, ++done_, total_)) cancel_.request();
      };
      run_fold(f, after);
    }
  }

  template <class RunFold>
  void work(RunFold run_fold) {
    try {
      for (int f = next_++; f < K_ && !cancel_.requested(); f = next_++) {
        const AfterFit after = [&](std::int64_t k) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++done_;
            last_fold_ = f;
            last_lambda_ = k;
          }
          changed_.notify_one();
        };
        run_fold(f, after);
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

  // Reports every new count until all workers have finished, the last one
  // included.
  void report_until_finished() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::int64_t reported = done_;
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

  const std::int64_t K_;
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

// cv.glmnet's combination: fold errors weighted by the folds' weight sums,
// the standard error over K − 1, λ_min the largest penalty at the smallest
// mean, λ_1se the largest whose mean is within one standard error of it.
void combine(const std::vector<FoldError> &folds, CrossValidation &out) {
  const std::size_t grid_size = out.path.fits.size();
  const double K = static_cast<double>(folds.size());
  double total = 0.0;
  for (const auto &fold : folds) total = total + fold.weight;
  std::vector<double> share(folds.size());
  for (std::size_t f = 0; f < folds.size(); ++f) share[f] = folds[f].weight / total;
  out.mean.assign(grid_size, 0.0);
  out.se.assign(grid_size, 0.0);
  out.fold_error.resize(grid_size * folds.size());
  for (std::size_t f = 0; f < folds.size(); ++f)
    std::copy(folds[f].error.begin(), folds[f].error.end(), out.fold_error.begin() + f * grid_size);
  for (std::size_t m = 0; m < grid_size; ++m) {
    double mean = 0.0, spread = 0.0, largest = 0.0;
    for (std::size_t f = 0; f < folds.size(); ++f) mean = mean + share[f] * folds[f].error[m];
    // The spread is summed over the largest deviation so that it cannot
    // overflow where the errors themselves do not.
    for (const auto &fold : folds) largest = std::max(largest, std::fabs(fold.error[m] - mean));
    if (largest > 0.0)
      for (std::size_t f = 0; f < folds.size(); ++f) {
        const double d = (folds[f].error[m] - mean) / largest;
        spread = spread + share[f] * (d * d);
      }
    out.mean[m] = mean;
    out.se[m] = largest * std::sqrt(spread / (K - 1.0));
  }
  std::size_t best = 0;
  for (std::size_t m = 1; m < grid_size; ++m)
    if (out.mean[m] < out.mean[best]) best = m;
  const double within = out.mean[best] + out.se[best];
  std::size_t one_se = best;
  for (std::size_t m = 0; m < best; ++m)
    if (out.mean[m] <= within) {
      one_se = m;
      break;
    }
  out.index_min = static_cast<std::int64_t>(best);
  out.index_1se = static_cast<std::int64_t>(one_se);
}

}  // namespace

void cross_validate(const Data &data, const Settings &settings, Folds folds,
                    Cancellation &cancel, const Progress &progress, CrossValidation &out) {
  const std::int64_t K = folds.K;
  std::int64_t done = 0, total = grid_bound(settings) * (K + 1);
  {  // the full data's design is released before the folds hold theirs
    const Design full(data, settings, all_rows(data.n));
    const AfterFit after_full = [&](std::int64_t k) {
      if (!progress(-1, k, ++done, total)) cancel.request();
    };
    fit_path(full, settings, cancel, after_full, out.path);
  }

  // Every fold on the full data's grid, with no warm start of the caller's.
  Settings fold_settings = settings;
  fold_settings.grid.clear();
  for (const Fit &fit : out.path.fits) fold_settings.grid.push_back(fit.lambda);
  fold_settings.initial_coef.clear();
  const std::size_t grid_size = fold_settings.grid.size();
  total = done + grid_size * static_cast<std::size_t>(K);

  std::vector<FoldError> errors(static_cast<std::size_t>(K));
  std::unique_ptr<Columns> dense;
  const Columns &X = provider(data, dense);
  FoldRunner runner(K, folds.threads, done, total, cancel, progress);
  out.threads = runner.run([&](int f, const AfterFit &after) {
    errors[f] = fit_fold(X, data, fold_settings, folds, f, grid_size, cancel, after);
  });
  out.n_folds = K;
  out.measure = folds.measure;
  out.fold_ids = std::move(folds.ids);
  combine(errors, out);
}

}  // namespace morvane::engine
