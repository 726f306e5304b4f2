// The column provider: every read of X goes through it, so that a Design
// (and every model fitted on one) works the same on any storage of X. Two
// providers read the caller's memory in place: dense column-major X, and a
// compressed sparse column matrix read on its non-zeros only; a third reads
// whole columns through the caller's functions (morvane_columns).
//
// A provider answers for the whole matrix (its shape, predictions on any
// rows); `on_rows` gives the columns restricted to one Design's rows R with
// their weights ω, where the per-design arithmetic lives. Every result is a
// fixed-order sum with each operation rounded on its own, in the dense
// provider's order (row by row over R), with one exception: a sparse column
// whose non-zeros carry at most a fifth of the weight has the zeros' terms
// of its spread about its mean and of its centred gradient folded in
// (Σ_nz x_ij·v_i − x̄_j·Σ_i v_i; see CscOnRows in columns.cpp), as glmnet and
// scikit-learn fold them. A new provider (memory maps, column blocks)
// implements these two classes and keeps one fixed order of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "morvane_path.h"
#include "engine/storage.hpp"

namespace morvane::engine {

// Non-zero coefficients on X's scale as (variable, value), ascending variable.
using CoefficientSpan = std::span<const std::pair<std::int32_t, double>>;

// Column j on R: its ω-mean, whether it is constant on R, Σ_R ω·(x − mean)²
// and (when asked for) Σ_R ω·x², each summed over R in ascending rows. The
// mean is Σ_R ω·x corrected once by the mean deviation Σ_R ω·(x − mean)
// where that is not negligible in the spread (offset² > 2^-52·spread): for
// columns that vary only at the rounding of their mean.
struct ColumnStatistics {
  bool constant = true;
  double mean = 0.0;
  double centred_ss = 0.0;
  double raw_ss = 0.0;
};

// The columns on the rows R of one Design (ascending ids in X's numbering,
// with weights ω). Used by one thread at a time (it keeps scratch space),
// except where a method says otherwise.
// `centre` and `scale` below are the Design's x̄_j (0 without intercept) and
// s_j: z_ij = (x_ij − x̄_j)/s_j.
class ColumnsOnRows {
 public:
  virtual ~ColumnsOnRows() = default;

  // Column j's statistics, raw_ss only without an intercept (the column's
  // centre is then 0 rather than its mean). Called once per column, before
  // any other use of it: a provider may settle here how to read it later.
  // Calls on distinct columns may run on several threads at once.
  virtual ColumnStatistics statistics(int j, bool intercept) = 0;

  // A hint that `columns` are about to be copied or read again (a working
  // set growing): a provider may fetch them together.
  virtual void prefetch(std::span<const std::int32_t> columns) const { (void)columns; }

  // statistics(j, intercept) into out[j] for every j of `columns`, as one
  // call: a provider may fetch them together.
  virtual void statistics_of(std::span<const std::int32_t> columns, bool intercept,
                             ColumnStatistics *out) {
    for (std::int32_t j : columns) out[j] = statistics(j, intercept);
  }

  // Readies the gradient at r (|R| values): what the sums of every column
  // share. Until the next call, prepared_gradient at the same r may run on
  // disjoint columns from several threads at once.
  virtual void prepare_gradient(std::span<const double> r) const = 0;

  // g[j] = (Σ_R (x_ij − x̄_j)·(ω_i·r_i)) / s_j for every j in `columns`, at
  // the r last prepared.
  virtual void prepared_gradient(std::span<const double> r, std::span<const std::int32_t> columns,
                                 std::span<const double> centre, std::span<const double> scale,
                                 double *g) const = 0;

  // dst[k] = (x_{R_k j} − centre)/scale for every k: the working-set copy.
  virtual void copy(int j, double centre, double scale, double *dst) const = 0;

  // Σ_k (r_k·w_k)·((x_{R_k j} − centre)/scale) in ascending k, with the
  // kernel's weights w on R.
  virtual double kernel_statistic(int j, double centre, double scale, std::span<const double> r,
                                  std::span<const double> w) const = 0;

  // out[k] = out[k] + sign·((x_{R_k j} − centre)·b) for every k (sign ±1:
  // r − (x − x̄)·b when −1, out + (x − x̄)·b when +1).
  virtual void accumulate(int j, double centre, double b, double sign, double *out) const = 0;

  // accumulate(j, centre[j], b, sign, out) for every (j, b) of `beta` in
  // its order: each out[k] takes the terms in that order, so a provider may
  // add several columns' terms to a row at once, with the same bits.
  virtual void accumulate_all(std::span<const std::pair<std::int32_t, double>> beta,
                              std::span<const double> centre, double sign, double *out) const {
    for (const auto &[j, b] : beta) accumulate(j, centre[j], b, sign, out);
  }
};

class Columns {
 public:
  virtual ~Columns() = default;
  virtual int rows() const = 0;
  virtual int cols() const = 0;
  // The bytes X takes where it is kept (dense: n·p values).
  virtual double bytes() const { return 8.0 * rows() * static_cast<double>(cols()); }

  // The columns on the rows `rows` (ascending) with weights `omega`; both
  // must outlive the result.
  virtual std::unique_ptr<ColumnsOnRows> on_rows(std::span<const std::int32_t> rows,
                                                 std::span<const double> omega) const = 0;

  // out[k] = β₀ + Σ_j x_{rows[k] j}·β_j, over the non-zero β_j in ascending
  // variable, each row's sum in that order from β₀ (terms whose x_ij is 0
  // may be skipped: they leave the sum as it is, up to the sign of a zero).
  // `rows` must be distinct, in any order.
  virtual void predict(std::span<const std::int32_t> rows, double intercept, CoefficientSpan beta,
                       double *out) const = 0;
};

// out[k] = Σ_i (x_{i, columns[k]} − centre[k])·v_i over i = 0 … n−1 ascending,
// each operation rounded on its own: the dense gradient pass's sums.
void centred_products(const double *X, int n, std::span<const std::int32_t> columns,
                      const double *centre, const double *v, double *out);

// The statistics of columns first … first + count − 1 of a dense X (n rows)
// on R with weights ω, and each one's scan for values that are not finite,
// as morvane_block_statistics documents them.
void column_statistics(const double *X, int n, std::span<const std::int32_t> rows,
                       std::span<const double> omega, bool intercept, std::int64_t first,
                       std::int64_t count, morvane_column_statistics *out);

// Dense X, column-major: element (i, j) at X[i + j·n]; `storage`, when X
// is on storage, is told what each pass reads ahead of it.
class DenseColumns final : public Columns {
 public:
  DenseColumns(const double *X, int n, int p, const StorageAdvice *storage = nullptr)
      : X_(X), n_(n), p_(p), storage_(storage) {}
  int rows() const override { return n_; }
  int cols() const override { return p_; }
  std::unique_ptr<ColumnsOnRows> on_rows(std::span<const std::int32_t> rows,
                                         std::span<const double> omega) const override;
  void predict(std::span<const std::int32_t> rows, double intercept, CoefficientSpan beta,
               double *out) const override;

 private:
  const double *X_;
  int n_, p_;
  const StorageAdvice *storage_;
};

// A compressed sparse column matrix as morvane_csc holds it, checked
// (rules.cpp): column j's non-zeros are value[k] at rows row_index[k],
// k = col_start[j] … col_start[j+1] − 1, rows strictly ascending.
class CscColumns final : public Columns {
 public:
  CscColumns(const std::int64_t *col_start, const std::int32_t *row_index, const double *value,
             int n, int p)
      : start_(col_start), row_(row_index), value_(value), n_(n), p_(p) {}
  int rows() const override { return n_; }
  int cols() const override { return p_; }
  std::unique_ptr<ColumnsOnRows> on_rows(std::span<const std::int32_t> rows,
                                         std::span<const double> omega) const override;
  void predict(std::span<const std::int32_t> rows, double intercept, CoefficientSpan beta,
               double *out) const override;

  // Its three arrays.
  double bytes() const override {
    return 12.0 * static_cast<double>(start_[p_] - start_[0]) + 8.0 * (p_ + 1.0);
  }

  std::int64_t begin(int j) const { return start_[j]; }
  std::int64_t end(int j) const { return start_[j + 1]; }
  std::int32_t row(std::int64_t k) const { return row_[k]; }
  double value(std::int64_t k) const { return value_[k]; }

 private:
  const std::int64_t *start_;
  const std::int32_t *row_;
  const double *value_;
  int n_, p_;
};

// X through the caller's functions (morvane_columns, checked by rules.cpp):
// whole columns read into the engine's memory as they are needed, and the
// gradients' centred products, where the caller gives a function for them,
// computed by it. Every sum is the dense provider's, on the same values.
class ProvidedColumns final : public Columns {
 public:
  explicit ProvidedColumns(const morvane_columns &X) : X_(X) {}
  int rows() const override { return static_cast<int>(X_.n); }
  int cols() const override { return static_cast<int>(X_.p); }
  std::unique_ptr<ColumnsOnRows> on_rows(std::span<const std::int32_t> rows,
                                         std::span<const double> omega) const override;
  void predict(std::span<const std::int32_t> rows, double intercept, CoefficientSpan beta,
               double *out) const override;

  // `columns` (all rows) into dst, column-major; a failure of the
  // caller's read is an error about X.
  void read(std::span<const std::int32_t> columns, double *dst) const;
  // The caller's centred products (see morvane_columns.products), or false
  // when it gives none.
  bool products(const double *v, std::span<const std::int32_t> columns, const double *centre,
                double *out) const;
  // The caller's statistics of columns first … first + count − 1 (see
  // morvane_columns.statistics), or false when it gives none; a value it
  // found not finite is an error about X's cell.
  bool statistics(std::span<const std::int32_t> rows, std::span<const double> omega,
                  bool intercept, std::int64_t first, std::int64_t count,
                  morvane_column_statistics *out) const;
  bool gives_statistics() const { return X_.statistics != nullptr; }
  // Checks every value finite by the caller's statistics of all columns on
  // all rows (ω = 1/n, with an intercept), in one call, and keeps them: a
  // fit on all rows with equal weights needs the same, and takes them from
  // here (kept_statistics) instead of asking again, which on a cluster is a
  // round of calls to every worker.
  void require_finite_by_statistics() const;
  // The statistics kept by require_finite_by_statistics, where `rows` and
  // `omega` are all rows at 1/n and the fit has an intercept; else empty.
  std::span<const morvane_column_statistics> kept_statistics(std::span<const std::int32_t> rows,
                                                             std::span<const double> omega,
                                                             bool intercept) const;

 private:
  morvane_columns X_;
  // Written once, by the checks, before any fit reads them from its threads.
  mutable std::vector<morvane_column_statistics> all_rows_;
};

}  // namespace morvane::engine
