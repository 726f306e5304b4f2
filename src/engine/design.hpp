// The caller's columns, centred and scaled on a set of rows without being
// copied: the statistics of every column, the gradient pass over all of them,
// and the compact copy of a working set that the kernels sweep. Every read
// of X goes through a column provider (columns.hpp), dense or sparse.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/columns.hpp"
#include "engine/workers.hpp"
#include "morvane_path.h"

namespace morvane::engine {

// The caller's data, read in place: X is n × p column-major, or null when
// `columns` provides the columns (a sparse X); every use of X goes through
// provider().
struct Data {
  const double *X = nullptr;
  int n = 0;
  int p = 0;
  const double *y = nullptr;
  const double *offset = nullptr;  // n values (n·K for the multinomial) added to η, or none
  const double *status = nullptr;  // Cox: n event flags (1 event, 0 censored), or all events
  const std::int32_t *strata = nullptr;  // Cox: n stratum ids, or one stratum
  const Columns *columns = nullptr;  // the columns when X is null
  // X's advice to the system while the call runs, when it is on storage.
  std::shared_ptr<const StorageAdvice> storage;

  const double *column(int j) const { return X + static_cast<std::int64_t>(j) * n; }
};

// The columns of `data`: data.columns, or a dense view of data.X kept in
// `dense`.
inline const Columns &provider(const Data &data, std::unique_ptr<Columns> &dense) {
  if (data.columns != nullptr) return *data.columns;
  dense = std::make_unique<DenseColumns>(data.X, data.n, data.p, data.storage.get());
  return *dense;
}

// Validated options of one path (see morvane_path_options).
struct Settings {
  std::vector<double> weights;         // n weights over the largest (so their sums cannot overflow)
  double weight_sum = 0.0;             // Σ of the weights as given, in row order
  std::vector<double> penalty_factor;  // p factors, rescaled to sum to p
  std::vector<double> grid;            // the user grid, or empty
  std::int64_t n_lambdas = 100;
  double lambda_min_ratio = 0.0;       // resolved: in (0, 1)
  bool standardize = true;
  bool intercept = true;
  double thresh = 1e-4;
  std::int64_t max_sweeps = 100000;
  std::int64_t max_nonzero = 0;
  bool early_stop = true;
  std::vector<double> initial_coef;    // p on X's scale, or empty
  morvane_family family = MORVANE_GAUSSIAN;
  double alpha = 1.0;                  // elastic-net mixing
  std::vector<char> excluded;          // p flags: left out of the fit
  int classes = 1;                     // K linear predictors: the multinomial's classes
  morvane_ties ties = MORVANE_TIES_BRESLOW;
  bool relax = false;                  // also each fit's unpenalised refit on its active set
  std::vector<double> lower, upper;    // p limits on X's scale, or empty: none
  bool screening = true;               // off only to test the rules against plain fits
  // Bytes the working set's copy may hold (working_memory); 0: what the
  // system reports available when it grows.
  std::size_t working_set_budget = 0;
  // Threads for the passes over the columns (standardising, gradients):
  // the results are the same for any count.
  std::int64_t threads = 1;
  // Whether the gaussian's sweeps run on the working set's Gram factor
  // (resolved from morvane_gram by rules.cpp's gram_pays).
  morvane_gram gram = MORVANE_GRAM_AUTO;
};

// The problem on a set of rows R with weights w normalised to ω (Σ_R ω = 1).
// The rows given that have weight 0 take no part in it (R leaves them out),
// so no value of theirs can reach a statistic.
//
// column j enters as z_j = (x_j − x̄_j)/s_j on R, with x̄_j the ω-mean (0
// without intercept) and s_j = sqrt(Σ ω (x_j − x̄_j)²), so every z_j has unit
// ω-norm. Its penalty is λ·c_j on the coefficient of z_j: c_j = pf_j·sd_j/s_j
// when standardising (sd_j the centred ω-standard deviation, glmnet's scale,
// which is s_j with an intercept), pf_j/s_j otherwise. A column that is
// constant on R is excluded: its coefficient is 0 and it never enters.
class Design {
 public:
  Design(const Data &data, const Settings &settings, std::vector<std::int32_t> rows);

  const Data &data() const { return data_; }
  // The bytes X takes where it is kept (a sparse X: its three arrays).
  double x_bytes() const {
    return data_.columns != nullptr ? data_.columns->bytes() : 8.0 * data_.n * static_cast<double>(data_.p);
  }
  int p() const { return data_.p; }
  int rows() const { return static_cast<int>(rows_.size()); }
  // The rows of R in X's numbering, ascending.
  std::span<const std::int32_t> row_ids() const { return rows_; }
  std::span<const double> omega() const { return omega_; }
  std::span<const double> centred_y() const { return y_centred_; }
  double y_mean() const { return y_mean_; }
  double null_deviance() const { return null_deviance_; }
  double mean(int j) const { return mean_[j]; }
  double scale(int j) const { return scale_[j]; }
  double penalty(int j) const { return penalty_[j]; }
  std::span<const std::int32_t> included() const { return included_; }

  // The residual y_c − Σ_j (x_j − x̄_j)·β_j on R of coefficients β on X's
  // scale (non-zeros, ascending variable), into r (rows() values): the
  // residual recomputed from the coefficients as returned.
  void residual(std::span<const std::pair<std::int32_t, double>> beta, double *r) const;

  // Σ_j (x_j − x̄_j)·β_j on R for coefficients β on X's scale (non-zeros,
  // ascending variable), into out (rows() values), summed in that order from
  // +0.0: the linear predictor of a model with an intercept column.
  void combination(std::span<const std::pair<std::int32_t, double>> beta, double *out) const;

  // z_j on R, into dst (rows() values), as the working-set copy holds it.
  void copy_column(int j, double *dst) const;
  // Columns about to be copied (see ColumnsOnRows::prefetch).
  void prefetch(std::span<const std::int32_t> columns) const { columns_->prefetch(columns); }

  // g_j = Σ_R ω_i·z_ij·r_i for every j in `columns`, written to g[j]; r has
  // rows() values. Split over the settings' threads by columns. Each sum
  // runs over the rows in ascending order as (Σ_i (x_ij − x̄_j)·(ω_i·r_i)) / s_j
  // (on sparse columns, over their non-zeros with the centring folded in:
  // columns.hpp).
  void gradient(std::span<const double> r, std::span<const std::int32_t> columns,
                double *g) const;

  // The passes from now on run on at most `threads` threads (a pool started
  // for more is stopped): cross-validation's full path, once its grid is
  // known, leaves the other threads to the folds.
  void limit_threads(std::int64_t threads);

  // Refuses a working-set copy of `columns` columns on the rows that would
  // not fit the settings' budget (an ArgumentError naming working_memory,
  // which must hold `least` columns) or, without one, the memory the system
  // has available (OutOfMemory): rows() × columns × 8 bytes. Called before
  // the copy grows, so that it fails cleanly rather than exhaust the machine.
  void reserve_working_set(std::size_t columns, std::size_t least) const;
  // How many of `columns` working-set columns fit that memory (all of them
  // below small_working_set without a budget).
  std::size_t working_set_room(std::size_t columns) const;

  // The statistic the kernel forms for column j from zero coefficients with
  // weights w: Σ_R (r_i·w_i)·z_ij with z as copied, in the kernel's order.
  double kernel_statistic(int j, std::span<const double> r, std::span<const double> w) const;

 private:
  // Centres y and computes every column's mean, scale and penalty on R.
  void standardise(const Settings &settings);
  // ȳ (0 without intercept), y − ȳ on R and the null deviance, of the
  // response less its offset.
  void centre_response(bool intercept);
  double response(std::size_t k) const {
    const std::int32_t i = rows_[k];
    return data_.offset == nullptr ? data_.y[i] : data_.y[i] - data_.offset[i];
  }
  // Column j's mean, scale and penalty from its statistics on R; false when
  // it is left out (constant on R).
  bool standardise_column(int j, const ColumnStatistics &s, const Settings &settings);
  // f(part) over `columns` cut into parts, on the workers when the pass
  // reads enough of X to pay for them.
  void for_parts(std::span<const std::int32_t> columns,
                 const std::function<void(std::span<const std::int32_t>)> &f) const;
  // f(begin, end) over [0, count) cut into parts of whole columns (of
  // rows() values each, a multiple of eight columns), on the workers when
  // the pass reads enough values to pay for them.
  void split(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)> &f) const;
  // Whether a weighted sum of squares Σ_R ω_k·d_k² can scale: true when it
  // is a normal binary64 number, false when d_k = 0 on every row of R
  // (`varies` false: nothing to scale; ω_k > 0 on R). Otherwise it
  // overflowed or underflowed, and the column (−1: y) is refused with an
  // ArgumentError rather than silently dropped or turned into NaN.
  static bool scalable(double ss, bool varies, int column);
  // The most bytes a working-set copy of `bytes` bytes may take: the
  // settings' budget or, without one, the memory the system has available,
  // which is read only for a copy of small_working_set or more (SIZE_MAX
  // below it).
  std::size_t working_set_limit(std::size_t bytes) const;
  // Σ_R ω_k·(v_k − centre)² and Σ_R ω_k·(v_k − centre), in ascending rows.
  struct Spread {
    double ss = 0.0, offset = 0.0;
  };
  template <class Value>
  Spread spread_about(Value value, double centre) const;
  // The ω-mean `mean` of value (Σω·v rounded term by term, so an ulp or so
  // off) and the spread about it, with the mean corrected by its mean
  // deviation where that offset is not negligible in the spread: for values
  // that vary only at the rounding of their mean, whose spread would
  // otherwise be the mean's rounding rather than their own.
  template <class Value>
  Spread centred_spread(Value value, double &mean) const;

  Data data_;
  std::vector<std::int32_t> rows_;     // ascending, the rows of positive weight
  std::size_t budget_ = 0;             // Settings::working_set_budget
  std::vector<double> omega_;       // on R
  std::vector<double> mean_, scale_, penalty_;
  std::vector<std::int32_t> included_;
  std::vector<double> y_centred_;   // on R
  double y_mean_ = 0.0, null_deviance_ = 0.0;
  std::unique_ptr<ColumnsOnRows> columns_;  // X on R
  std::int64_t threads_ = 1;                 // Settings::threads
  mutable std::unique_ptr<Workers> workers_;  // started when first needed
  mutable std::atomic<std::uint64_t> passes_{0};  // split's, counted on storage only
};

}  // namespace morvane::engine
