#include "common/exact_math.hpp"

#include "engine/cv.hpp"

#include "common/portable_math.hpp"
#include "engine/models.hpp"
#include "engine/task_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>

namespace morvane::engine {

std::vector<std::int32_t> all_rows(int n) {
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows[i] = i;
  return rows;
}

namespace {

using common::portable_exp_anywhere;
using common::portable_log;


// cv.glmnet's floor on a probability in the deviance.
constexpr double prob_min = 1e-5;

// The held-out rows of positive weight and their linear predictors at one
// fit: eta[c·m + k] for row k of predictor c.
struct HeldOut {
  std::vector<std::int32_t> rows;
  std::vector<double> w;
  double weight = 0.0;
  int classes = 1;
  std::vector<double> eta;
};

void linear_predictors(const Columns &X, const Data &data, const Fit &fit, HeldOut &h) {
  const std::size_t m = h.rows.size();
  const std::int64_t p = data.p;
  h.eta.assign(m * h.classes, 0.0);
  Coefficients block;
  std::size_t first = 0;
  for (int c = 0; c < h.classes; ++c) {
    block.clear();
    while (first < fit.coef.size() && fit.coef[first].first < (c + 1) * p) {
      block.emplace_back(static_cast<std::int32_t>(fit.coef[first].first - c * p),
                         fit.coef[first].second);
      ++first;
    }
    double *eta = h.eta.data() + c * m;
    X.predict(h.rows, fit.intercept[c], block, eta);
    if (data.offset != nullptr)
      for (std::size_t k = 0; k < m; ++k)
        eta[k] = eta[k] + data.offset[static_cast<std::int64_t>(c) * data.n + h.rows[k]];
  }
}

// The gaussian's mean squared error, summed over the largest |e|
// (m·(m·Σ w·(e/m)²/W)) so that it is finite whenever its value is.
double mean_square(const std::vector<double> &e, const HeldOut &h) {
  double largest = 0.0;
  for (double v : e) largest = std::max(largest, std::fabs(v));
  if (largest == 0.0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double u = e[i] / largest;
    sum = sum + h.w[i] * (u * u);
  }
  return largest * (largest * (sum / h.weight));
}

// Σ w·e / W in row order.
double weighted_mean(const std::vector<double> &e, const HeldOut &h) {
  double sum = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) sum = sum + h.w[i] * e[i];
  return sum / h.weight;
}

// The per-row errors of the families whose measure is a weighted mean over
// the held-out rows, as cv.glmnet's cv.elnet, cv.lognet, cv.fishnet and
// cv.multnet compute them.
double mean_row_error(const Data &data, morvane_family family, morvane_measure measure,
                      const HeldOut &h) {
  const std::size_t m = h.rows.size();
  std::vector<double> e(m);
  for (std::size_t k = 0; k < m; ++k) {
    const double y = data.y[h.rows[k]];
    const double eta = h.eta[k];
    double err = 0.0;
    switch (family) {
      case MORVANE_GAUSSIAN:
        err = y - eta;
        if (measure == MORVANE_MEASURE_MAE) err = std::fabs(err);
        break;
      case MORVANE_BINOMIAL: {
        // Both classes' indicators, as cv.lognet's two-column y.
        const double p = logistic(eta);
        if (measure == MORVANE_MEASURE_MSE) err = 2.0 * ((y - p) * (y - p));
        else if (measure == MORVANE_MEASURE_MAE) err = 2.0 * std::fabs(y - p);
        else if (measure == MORVANE_MEASURE_CLASS) err = p > 0.5 ? 1.0 - y : y;
        else {
          const double q = std::clamp(p, prob_min, 1.0 - prob_min);
          const double fitted = (1.0 - y) * portable_log(1.0 - q) + y * portable_log(q);
          err = 2.0 * ((x_log_x(y) + x_log_x(1.0 - y)) - fitted);
        }
        break;
      }
      case MORVANE_POISSON: {
        const double mu = portable_exp_anywhere(eta);
        if (measure == MORVANE_MEASURE_MSE) err = (y - mu) * (y - mu);
        else if (measure == MORVANE_MEASURE_MAE) err = std::fabs(y - mu);
        else err = 2.0 * ((x_log_x(y) - y) - (y * eta - mu));
        break;
      }
      case MORVANE_MULTINOMIAL: {
        const int K = h.classes, label = static_cast<int>(y);
        double top = h.eta[k];
        int best = 0;
        for (int c = 1; c < K; ++c)
          if (h.eta[c * m + k] > top) {
            top = h.eta[c * m + k];
            best = c;
          }
        if (measure == MORVANE_MEASURE_CLASS) {
          err = best == label ? 0.0 : 1.0;
          break;
        }
        std::vector<double> eta(K), prob(K);
        for (int c = 0; c < K; ++c) eta[c] = h.eta[c * m + k];
        softmax(eta, prob);
        for (int c = 0; c < K; ++c) {
          const double p = prob[c];
          const double is = c == label ? 1.0 : 0.0;
          if (measure == MORVANE_MEASURE_MSE) err = err + (is - p) * (is - p);
          else if (measure == MORVANE_MEASURE_MAE) err = err + std::fabs(is - p);
          else if (c == label) err = -2.0 * portable_log(std::clamp(p, prob_min, 1.0 - prob_min));
        }
        break;
      }
      case MORVANE_COX: break;  // not a per-row measure
    }
    e[k] = err;
  }
  // A prediction that overflowed (or met ∞ − ∞ on the way) has an error
  // beyond every binary64 number.
  for (double v : e)
    if (!std::isfinite(v)) return HUGE_VAL;
  if (family == MORVANE_GAUSSIAN && measure != MORVANE_MEASURE_MAE) return mean_square(e, h);
  return weighted_mean(e, h);
}

// The weighted area under the ROC curve of the held-out rows: each row a
// negative of weight w·(1 − y) and a positive of weight w·y (cv.lognet's
// auc.mat), pairs counted by the product of their weights, ties in p̂ as
// half. Rows in ascending p̂ (then row), each run of equal p̂ at once.
double area_under_curve(const Data &data, const HeldOut &h) {
  const std::size_t m = h.rows.size();
  std::vector<std::size_t> order(m);
  for (std::size_t k = 0; k < m; ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return h.eta[a] != h.eta[b] ? h.eta[a] < h.eta[b] : a < b;
  });
  double below = 0.0, pairs = 0.0, negatives = 0.0, positives = 0.0;
  for (std::size_t a = 0; a < m;) {
    std::size_t b = a;
    double neg = 0.0, pos = 0.0;
    for (; b < m && h.eta[order[b]] == h.eta[order[a]]; ++b) {
      const double y = data.y[h.rows[order[b]]], w = h.w[order[b]];
      neg = neg + w * (1.0 - y);
      pos = pos + w * y;
    }
    pairs = pairs + pos * (below + 0.5 * neg);
    below = below + neg;
    negatives = negatives + neg;
    positives = positives + pos;
    a = b;
  }
  return pairs / (negatives * positives);
}

// Harrell's concordance of the held-out rows, as glmnet's Cindex (survival's
// concordance of −η with weights): a pair is comparable when one row has an
// event before the other's time (a censoring at that same time counts as
// after), concordant when that row's η is the larger, ties in η as half,
// weighted by the product of the weights. Times descending, the rows after
// in a Fenwick tree over the ranks of η.
double concordance(const Data &data, const HeldOut &h) {
  const std::size_t m = h.rows.size();
  auto time = [&](std::size_t k) { return data.y[h.rows[k]]; };
  auto event = [&](std::size_t k) { return data.status == nullptr || data.status[h.rows[k]] != 0.0; };
  std::vector<std::size_t> by_eta(m), by_time(m);
  for (std::size_t k = 0; k < m; ++k) by_eta[k] = by_time[k] = k;
  std::sort(by_eta.begin(), by_eta.end(), [&](std::size_t a, std::size_t b) {
    return h.eta[a] != h.eta[b] ? h.eta[a] < h.eta[b] : a < b;
  });
  std::vector<std::size_t> rank(m);  // 1-based, equal η equal rank
  for (std::size_t i = 0, r = 0; i < m; ++i) {
    if (i == 0 || h.eta[by_eta[i]] != h.eta[by_eta[i - 1]]) ++r;
    rank[by_eta[i]] = r;
  }
  std::sort(by_time.begin(), by_time.end(), [&](std::size_t a, std::size_t b) {
    return time(a) != time(b) ? time(a) > time(b) : a < b;
  });
  std::vector<double> tree(m + 1, 0.0);
  auto add = [&](std::size_t r, double w) {
    for (; r <= m; r += r & (~r + 1)) tree[r] = tree[r] + w;
  };
  auto below = [&](std::size_t r) {  // Σ weights of ranks 1 … r
    double sum = 0.0;
    for (; r > 0; r -= r & (~r + 1)) sum = sum + tree[r];
    return sum;
  };
  double inserted = 0.0, agree = 0.0, comparable = 0.0;
  for (std::size_t a = 0; a < m;) {
    std::size_t b = a;
    while (b < m && time(by_time[b]) == time(by_time[a])) ++b;
    for (std::size_t i = a; i < b; ++i)
      if (!event(by_time[i])) {
        add(rank[by_time[i]], h.w[by_time[i]]);
        inserted = inserted + h.w[by_time[i]];
      }
    for (std::size_t i = a; i < b; ++i) {
      const std::size_t k = by_time[i];
      if (!event(k)) continue;
      const double lower = below(rank[k] - 1), tied = below(rank[k]) - lower;
      agree = agree + h.w[k] * (lower + 0.5 * tied);
      comparable = comparable + h.w[k] * inserted;
    }
    for (std::size_t i = a; i < b; ++i)
      if (event(by_time[i])) {
        add(rank[by_time[i]], h.w[by_time[i]]);
        inserted = inserted + h.w[by_time[i]];
      }
    a = b;
  }
  return comparable > 0.0 ? agree / comparable : std::numeric_limits<double>::quiet_NaN();
}

// The Cox deviance of a fold, cv.glmnet's grouped form: the deviance of the
// full data less that of the training rows, at the fold's coefficients, over
// the held-out events' weight (each deviance on its own rows' total weight,
// so the measure does not change with the weights' scale).
class CoxDeviance {
 public:
  CoxDeviance(const Data &data, const Settings &settings, const Design &training)
      : full_(data, settings, all_rows(data.n)),
        full_model_(make_model(full_, settings)),
        training_model_(make_model(training, settings)),
        training_(training),
        rho_(static_cast<std::size_t>(data.n)) {
    for (std::int32_t i : full_.row_ids()) full_weight_ = full_weight_ + settings.weights[i];
    for (std::int32_t i : training.row_ids())
      training_weight_ = training_weight_ + settings.weights[i];
  }

  double operator()(const Fit &fit, double held_events) {
    const double none[1] = {0.0};
    full_model_->refresh(fit.coef, none, rho_);
    const double full = 2.0 * full_model_->loss() * full_weight_;
    training_model_->refresh(fit.coef, none, std::span(rho_).first(training_.rows()));
    const double training = 2.0 * training_model_->loss() * training_weight_;
    return (full - training) / held_events;
  }

 private:
  const Design full_;
  const std::unique_ptr<Model> full_model_, training_model_;
  const Design &training_;
  std::vector<double> rho_;
  double full_weight_ = 0.0, training_weight_ = 0.0;
};

FoldError held_out_error(const Columns &X, const Data &data, const Settings &settings,
                         const Design &training,
                         const std::vector<std::int32_t> &held, const Path &fold_path,
                         std::size_t grid_size, morvane_measure measure) {
  FoldError out;
  HeldOut h;
  h.classes = fold_path.classes;
  double events = 0.0;
  for (std::int32_t i : held)
    if (settings.weights[i] > 0.0) {
      h.rows.push_back(i);
      h.w.push_back(settings.weights[i]);
      h.weight = h.weight + settings.weights[i];
      if (data.status == nullptr || data.status[i] != 0.0) events = events + settings.weights[i];
    }
  const bool cox_deviance = settings.family == MORVANE_COX && measure == MORVANE_MEASURE_DEVIANCE;
  out.weight = cox_deviance ? events : h.weight;
  out.error.assign(grid_size, 0.0);
  if (fold_path.fits.empty() || h.rows.empty()) return out;
  std::unique_ptr<CoxDeviance> deviance;
  if (cox_deviance) deviance = std::make_unique<CoxDeviance>(data, settings, training);
  for (std::size_t m = 0; m < grid_size; ++m) {
    const Fit &fit = fold_path.fits[std::min(m, fold_path.fits.size() - 1)];
    if (cox_deviance) {
      out.error[m] = (*deviance)(fit, events);
      continue;
    }
    linear_predictors(X, data, fit, h);
    if (measure == MORVANE_MEASURE_AUC) out.error[m] = area_under_curve(data, h);
    else if (measure == MORVANE_MEASURE_C) out.error[m] = concordance(data, h);
    else out.error[m] = mean_row_error(data, settings.family, measure, h);
  }
  return out;
}

// Thrown by a fold's AfterFit once it has fitted every penalty the full
// path keeps: the fold's path stops there.
struct PastTheFullPath {};

// The refusal of the first fold, in fold order, that met one at a penalty
// the full path kept; the same whatever the threads and their timing.
void raise_kept_refusal(const std::vector<FoldError> &folds, std::size_t kept) {
  for (const FoldError &fold : folds)
    if (fold.refusal && fold.refused_at < kept) std::rethrow_exception(fold.refusal);
}


// cv.glmnet's combination: fold errors weighted by the folds' weight sums,
// the standard error over K − 1, λ_min the largest penalty at the smallest
// mean, λ_1se the largest whose mean is within one standard error of it.
void combine(const std::vector<FoldError> &folds, std::size_t grid_size, CrossValidation &out) {
  out.mean.assign(grid_size, 0.0);
  out.se.assign(grid_size, 0.0);
  out.fold_error.resize(grid_size * folds.size());
  for (std::size_t f = 0; f < folds.size(); ++f)
    std::copy(folds[f].error.begin(), folds[f].error.end(), out.fold_error.begin() + f * grid_size);
  std::vector<double> share(folds.size());
  for (std::size_t m = 0; m < grid_size; ++m) {
    // A fold without a value here (a concordance with no comparable pair)
    // is left out, as cv.glmnet's na.rm leaves it.
    double total = 0.0, K = 0.0;
    for (const auto &fold : folds)
      if (!std::isnan(fold.error[m])) {
        total = total + fold.weight;
        K = K + 1.0;
      }
    for (std::size_t f = 0; f < folds.size(); ++f)
      share[f] = std::isnan(folds[f].error[m]) ? 0.0 : folds[f].weight / total;
    double mean = 0.0, spread = 0.0, largest = 0.0;
    for (std::size_t f = 0; f < folds.size(); ++f)
      if (!std::isnan(folds[f].error[m])) mean = mean + share[f] * folds[f].error[m];
    // The spread is summed over the largest deviation so that it cannot
    // overflow where the errors themselves do not.
    for (std::size_t f = 0; f < folds.size(); ++f)
      if (!std::isnan(folds[f].error[m])) largest = std::max(largest, std::fabs(folds[f].error[m] - mean));
    if (largest > 0.0)
      for (std::size_t f = 0; f < folds.size(); ++f) {
        if (std::isnan(folds[f].error[m])) continue;
        const double d = (folds[f].error[m] - mean) / largest;
        spread = spread + share[f] * (d * d);
      }
    out.mean[m] = K > 0.0 ? mean : std::numeric_limits<double>::quiet_NaN();
    out.se[m] = largest * std::sqrt(spread / (K - 1.0));
  }
  // AUC and concordance are better higher: cv.glmnet negates them.
  const double sign = out.measure == MORVANE_MEASURE_AUC || out.measure == MORVANE_MEASURE_C ? -1.0 : 1.0;
  std::size_t best = 0;
  for (std::size_t m = 1; m < grid_size; ++m)
    if (sign * out.mean[m] < sign * out.mean[best] || std::isnan(out.mean[best])) best = m;
  const double within = sign * out.mean[best] + out.se[best];
  std::size_t one_se = best;
  for (std::size_t m = 0; m < best; ++m)
    if (sign * out.mean[m] <= within) {
      one_se = m;
      break;
    }
  out.index_min = static_cast<std::int64_t>(best);
  out.index_1se = static_cast<std::int64_t>(one_se);
}

}  // namespace

Settings fold_settings(const Settings &settings, std::vector<double> grid) {
  Settings out = settings;
  out.grid = std::move(grid);
  out.initial_coef.clear();
  return out;
}

FoldError fit_fold(const Columns &X, const Data &data, const Settings &fold_settings,
                   const Folds &folds, int f, const std::atomic<std::size_t> &kept,
                   const Cancellation &cancel, const AfterFit &after_fit) {
  std::vector<std::int32_t> train, held;
  for (int i = 0; i < data.n; ++i) (folds.ids[i] == f ? held : train).push_back(i);
  std::unique_ptr<Design> design;
  Path fold_path;
  std::exception_ptr refusal;
  try {
    design = std::make_unique<Design>(data, fold_settings, std::move(train));
    const AfterFit after = [&](std::int64_t k) {
      after_fit(k);
      if (static_cast<std::size_t>(k) + 1 >= kept.load()) throw PastTheFullPath{};
    };
    fit_path(*design, fold_settings, cancel, after, fold_path);
  } catch (const PastTheFullPath &) {
  } catch (const ArgumentError &) {
    refusal = std::current_exception();
  }
  FoldError out;
  if (design)
    out = held_out_error(X, data, fold_settings, *design, held, fold_path,
                         fold_path.fits.size(), folds.measure);
  out.refusal = refusal;
  out.refused_at = fold_path.fits.size();  // the penalty it was fitting
  return out;
}

void combine_folds(std::vector<FoldError> folds, std::size_t kept, morvane_measure measure,
                   CrossValidation &out) {
  raise_kept_refusal(folds, kept);
  for (FoldError &fold : folds) fold.error.resize(kept);
  out.n_folds = static_cast<std::int64_t>(folds.size());
  out.measure = measure;
  combine(folds, kept, out);
}

void cross_validate(const Data &data, const Settings &settings, Folds folds,
                    Cancellation &cancel, const Progress &progress, CrossValidation &out) {
  const std::int64_t K = folds.K;
  // The full data's standardising and λ_max, which every path waits for,
  // take all the threads. Then the paths share them, each on one, and those
  // no path holds serve the full path's passes: it has the most rows, so it
  // ends last. Any count gives the same bits.
  Settings full_settings = settings;
  full_settings.threads = folds.threads;
  Design full(data, full_settings, all_rows(data.n));
  const std::vector<double> grid = penalty_grid(full, full_settings, cancel);
  const std::int64_t paths_at_once = std::min(folds.threads, K + 1);
  full.limit_threads(1 + folds.threads - paths_at_once);
  // Every fold on the full data's grid, with no warm start of the caller's,
  // fitted beside the full path rather than after it: a fold stops once it
  // has the penalties the full path kept, which is all of them until the
  // full path ends early (a user grid's prefix has the whole grid's bits).
  Settings folds_settings = fold_settings(settings, grid);
  folds_settings.threads = 1;
  std::atomic<std::size_t> kept{folds_settings.grid.size()};
  const std::int64_t total = static_cast<std::int64_t>(kept.load()) * (K + 1);

  std::vector<FoldError> errors(static_cast<std::size_t>(K));
  std::unique_ptr<Columns> dense;
  const Columns &X = provider(data, dense);
  TaskRunner runner(K + 1, -1, paths_at_once, 0, total, cancel, progress);
  out.threads = runner.run([&](int task, const AfterFit &after) {
    if (task == 0) {
      fit_path(full, full_settings, cancel, after, out.path);
      kept.store(out.path.fits.size());
    } else {
      errors[task - 1] = fit_fold(X, data, folds_settings, folds, task - 1, kept, cancel, after);
    }
  });
  combine_folds(std::move(errors), out.path.fits.size(), folds.measure, out);
  out.fold_ids = std::move(folds.ids);
}

}  // namespace morvane::engine
