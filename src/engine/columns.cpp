#include "common/exact_math.hpp"

#include "engine/columns.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/centred_sums.hpp"
#include "engine/errors.hpp"

namespace morvane::engine {

namespace {

// Σ_R ω·(x − centre)² and Σ_R ω·(x − centre).
struct Spread {
  double ss = 0.0, offset = 0.0;
};

// The spread `out` about `mean`, with the mean corrected as
// ColumnStatistics says (and the spread taken again about it).
template <class SpreadAbout>
Spread corrected(Spread out, SpreadAbout spread_about, double &mean) {
  if (out.offset * out.offset > 0x1p-52 * out.ss) {
    mean = mean + out.offset;
    out = spread_about(mean);
  }
  return out;
}

// ---- Dense X ----

// The arithmetic of whole columns (all n rows of each, x[i] for row i) on
// the rows R with weights ω: the dense provider's, and that of the caller's
// providers, which fetch whole columns and so get the dense bits.
class WholeColumns {
 public:
  WholeColumns(int n, std::span<const std::int32_t> rows, std::span<const double> omega)
      : n_(n), rows_(rows), omega_(omega) {
    for (std::int32_t i = 0, k = 0; i < n; ++i) {
      if (k < static_cast<std::int32_t>(rows.size()) && rows[k] == i) ++k;
      else outside_.push_back(i);
    }
  }

  int n() const { return n_; }

  // x's statistics on R, and whether x − its centre is finite on every row
  // outside R (so that a gradient may read x over all n rows).
  ColumnStatistics statistics(const double *x, bool intercept, bool &centres_everywhere) const {
    ColumnStatistics s;
    statistics_block<1>(&x, intercept, &s, &centres_everywhere);
    return s;
  }

  // statistics() of `width` columns x[0 … width−1] at once: each column's
  // sums are its own, in its order, taken side by side so that their
  // chains of rounded adds overlap rather than wait on one another.
  template <int width>
  void statistics_block(const double *const *x, bool intercept, ColumnStatistics *s,
                        bool *centres_everywhere) const {
    const std::size_t m = rows_.size();
    bool constant[width];
    double first[width], mean[width];
    for (int c = 0; c < width; ++c) {
      constant[c] = true;
      first[c] = m > 0 ? x[c][rows_[0]] : 0.0;
      mean[c] = 0.0;
    }
    for (std::size_t k = 0; k < m; ++k) {
      const std::int32_t i = rows_[k];
      for (int c = 0; c < width; ++c) {
        const double v = x[c][i];
        constant[c] = constant[c] && v == first[c];
        mean[c] = mean[c] + omega_[k] * v;
      }
    }
    Spread spread[width];
    spreads_about<width>(x, mean, spread);
    for (int c = 0; c < width; ++c) {
      s[c] = ColumnStatistics{constant[c], mean[c], 0.0, 0.0};
      centres_everywhere[c] = true;
      if (constant[c]) continue;
      const auto about = [&](double centre) { return spread_about(x[c], centre); };
      s[c].centred_ss = corrected(spread[c], about, s[c].mean).ss;
      centres_everywhere[c] = centres_on_every_row(x[c], intercept ? s[c].mean : 0.0);
      if (!intercept) s[c].raw_ss = spread_about(x[c], 0.0).ss;
    }
  }

  void copy(const double *x, double centre, double scale, double *dst) const {
    for (std::size_t k = 0; k < rows_.size(); ++k) dst[k] = (x[rows_[k]] - centre) / scale;
  }

  double kernel_statistic(const double *x, double centre, double scale, std::span<const double> r,
                          std::span<const double> w) const {
    double s = 0.0;
    for (std::size_t k = 0; k < rows_.size(); ++k)
      s = s + (r[k] * w[k]) * ((x[rows_[k]] - centre) / scale);
    return s;
  }

  // out_k += sign·(x_k − centre)·b on R.
  void accumulate(const double *x, double centre, double b, double sign, double *out) const {
    accumulate_block<1>(&x, &centre, &b, sign, out);
  }

  // accumulate for `width` columns, each row taking their terms in order:
  // one pass over out in place of width. Where R is every row, in order,
  // the columns are indexed by k itself, so the rows (each sum in that
  // order) run in vector lanes.
  template <int width>
  void accumulate_block(const double *const *x, const double *centre, const double *b, double sign,
                        double *out) const {
    if (outside_.empty())
      return accumulate_rows<width>(x, centre, b, sign, out, [](std::size_t k) { return k; });
    accumulate_rows<width>(x, centre, b, sign, out, [&](std::size_t k) { return rows_[k]; });
  }

  // Σ_R (x − centre)·(ω·r), over R alone: the same bits as over all rows
  // with v, where the rows outside R add exact zeros.
  double gradient_on_rows(const double *x, double centre, std::span<const double> r) const {
    double dot = 0.0;
    for (std::size_t k = 0; k < rows_.size(); ++k)
      dot = dot + (x[rows_[k]] - centre) * (omega_[k] * r[k]);
    return dot;
  }

  // v = ω·r on R and exact zeros elsewhere (n values), so that every column
  // can be read contiguously over all n rows: the zero terms leave the sums
  // unchanged.
  void weighted_residual(std::span<const double> r, double *v) const {
    for (std::size_t k = 0; k < rows_.size(); ++k) v[rows_[k]] = omega_[k] * r[k];
  }

 private:
  Spread spread_about(const double *x, double centre) const {
    Spread out;
    spreads_about<1>(&x, &centre, &out);
    return out;
  }

  // The spreads of `width` columns about their centres, side by side.
  template <int width>
  void spreads_about(const double *const *x, const double *centre, Spread *out) const {
    double ss[width], offset[width];
    for (int c = 0; c < width; ++c) ss[c] = offset[c] = 0.0;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      const std::int32_t i = rows_[k];
      for (int c = 0; c < width; ++c) {
        const double d = x[c][i] - centre[c];
        ss[c] = ss[c] + omega_[k] * (d * d);
        offset[c] = offset[c] + omega_[k] * d;
      }
    }
    for (int c = 0; c < width; ++c) out[c] = {ss[c], offset[c]};
  }

  // Whether x_i − centre is finite on every row outside R.
  bool centres_on_every_row(const double *x, double centre) const {
    bool finite = true;
    for (std::int32_t i : outside_) finite = finite && std::isfinite(x[i] - centre);
    return finite;
  }

  // accumulate_block with row k of R at x[c][row(k)]. The columns'
  // addresses are copied first, so that no store to out can change them.
  template <int width, class Row>
  void accumulate_rows(const double *const *x, const double *centre, const double *b, double sign,
                       double *out, Row row) const {
    const double *col[width];
    for (int c = 0; c < width; ++c) col[c] = x[c];
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      const std::size_t i = row(k);
      double o = out[k];
      for (int c = 0; c < width; ++c) o = o + sign * ((col[c][i] - centre[c]) * b[c]);
      out[k] = o;
    }
  }

  int n_;
  std::span<const std::int32_t> rows_;
  std::span<const double> omega_;
  std::vector<std::int32_t> outside_;  // the rows of X not in R, ascending
};

// The columns on R of a provider that hands out whole columns: its
// arithmetic is WholeColumns', on column j as `whole` gives it (for one
// use, in `scratch` if it must be fetched) or `again` (for the columns read
// at every round: the working set's).
class WholeOnRows : public ColumnsOnRows {
 public:
  WholeOnRows(int n, std::span<const std::int32_t> rows, std::span<const double> omega)
      : math_(n, rows, omega), weighted_residual_(static_cast<std::size_t>(n), 0.0) {}

  ColumnStatistics statistics(int j, bool intercept) override {
    std::vector<double> scratch;
    bool everywhere = true;
    const ColumnStatistics s = math_.statistics(whole(j, scratch), intercept, everywhere);
    if (!everywhere) not_contiguous();
    return s;
  }

  // Four columns at a time (WholeColumns::statistics_block).
  void statistics_of(std::span<const std::int32_t> columns, bool intercept,
                     ColumnStatistics *out) override {
    constexpr int width = 4;
    std::vector<double> scratch[width];
    std::size_t at = 0;
    for (; at + width <= columns.size(); at += width) {
      const double *x[width];
      for (int c = 0; c < width; ++c) x[c] = whole(columns[at + c], scratch[c]);
      ColumnStatistics s[width];
      bool everywhere[width];
      math_.statistics_block<width>(x, intercept, s, everywhere);
      for (int c = 0; c < width; ++c) {
        out[columns[at + c]] = s[c];
        if (!everywhere[c]) not_contiguous();
      }
    }
    for (; at < columns.size(); ++at) out[columns[at]] = statistics(columns[at], intercept);
  }

  void prepare_gradient(std::span<const double> r) const override {
    if (contiguous()) math_.weighted_residual(r, weighted_residual_.data());
  }

  void copy(int j, double centre, double scale, double *dst) const override {
    math_.copy(again(j), centre, scale, dst);
  }

  double kernel_statistic(int j, double centre, double scale, std::span<const double> r,
                          std::span<const double> w) const override {
    return math_.kernel_statistic(again(j), centre, scale, r, w);
  }

  void accumulate(int j, double centre, double b, double sign, double *out) const override {
    math_.accumulate(again(j), centre, b, sign, out);
  }

  // Four columns a pass over out.
  void accumulate_all(std::span<const std::pair<std::int32_t, double>> beta,
                      std::span<const double> centre, double sign, double *out) const override {
    constexpr int width = 4;
    std::size_t at = 0;
    for (; at + width <= beta.size(); at += width) {
      const double *x[width];
      double c[width], b[width];
      for (int k = 0; k < width; ++k) {
        const auto &[j, coefficient] = beta[at + k];
        x[k] = again(j);
        c[k] = centre[j];
        b[k] = coefficient;
      }
      math_.accumulate_block<width>(x, c, b, sign, out);
    }
    for (; at < beta.size(); ++at) {
      const auto &[j, coefficient] = beta[at];
      accumulate(j, centre[j], coefficient, sign, out);
    }
  }

 protected:
  virtual const double *whole(int j, std::vector<double> &scratch) const = 0;
  virtual const double *again(int j) const = 0;

  // Whether the gradient may read every column over all n rows (the rows
  // outside R contributing exact zeros); false when x_ij − x̄_j overflows on
  // one of them, which then must not be read.
  bool contiguous() const { return contiguous_.load(std::memory_order_relaxed); }
  void not_contiguous() { contiguous_.store(false, std::memory_order_relaxed); }

  // The gradients of `columns` over R alone, where the rows outside it may
  // not be read.
  void gradients_on_rows(std::span<const double> r, std::span<const std::int32_t> columns,
                         std::span<const double> centre, std::span<const double> scale,
                         double *g) const {
    std::vector<double> scratch;
    for (std::int32_t j : columns)
      g[j] = math_.gradient_on_rows(whole(j, scratch), centre[j], r) / scale[j];
  }

  WholeColumns math_;
  mutable std::vector<double> weighted_residual_;  // n values: ω_i·r_i on R, 0 elsewhere

 private:
  std::atomic<bool> contiguous_{true};
};

class DenseOnRows final : public WholeOnRows {
 public:
  DenseOnRows(const double *X, int n, std::span<const std::int32_t> rows,
              std::span<const double> omega, const StorageAdvice *storage)
      : WholeOnRows(n, rows, omega), X_(X), storage_(storage) {}

  // Each pass tells the storage what it reads before it reads it.
  void prefetch(std::span<const std::int32_t> columns) const override { will_need(columns); }
  void statistics_of(std::span<const std::int32_t> columns, bool intercept,
                     ColumnStatistics *out) override {
    in_parts(columns, [&](std::span<const std::int32_t> part) {
      WholeOnRows::statistics_of(part, intercept, out);
    });
  }
  void prepared_gradient(std::span<const double> r, std::span<const std::int32_t> columns,
                         std::span<const double> centre, std::span<const double> scale,
                         double *g) const override;
  void accumulate_all(std::span<const std::pair<std::int32_t, double>> beta,
                      std::span<const double> centre, double sign, double *out) const override {
    if (storage_ != nullptr && storage_->advising()) {
      std::vector<std::int32_t> columns;
      for (const auto &[j, b] : beta) columns.push_back(j);
      storage_->will_need(columns);
    }
    WholeOnRows::accumulate_all(beta, centre, sign, out);
  }

 private:
  const double *whole(int j, std::vector<double> &) const override { return again(j); }
  const double *again(int j) const override {
    return X_ + static_cast<std::int64_t>(j) * math_.n();
  }
  void will_need(std::span<const std::int32_t> columns) const {
    if (storage_ != nullptr) storage_->will_need(columns);
  }
  template <class Read>
  void in_parts(std::span<const std::int32_t> columns, Read read) const {
    if (storage_ == nullptr) return read(columns);
    storage_->in_parts(columns, read);
  }

  const double *X_;
  const StorageAdvice *storage_;
};

// Σ_i (x[i] − mean)·v[i] in ascending i: one chain, as centred_dots8 sums
// each of its eight.
double centred_dot(const double *x, double mean, const double *v, int n) {
  double acc = 0.0;
  for (int i = 0; i < n; ++i) acc = acc + (x[i] - mean) * v[i];
  return acc;
}

// store(k, Σ_i (x_k[i] − mean_k)·v_i) for k = 0 … count−1 over all n rows,
// eight chains at a time (each chain's arithmetic is its own); column_of(k)
// and mean_of(k) give entry k's n values and centre.
template <class ColumnOf, class MeanOf, class Store>
void centred_sums(ColumnOf column_of, MeanOf mean_of, const double *v, int n, std::size_t count,
                  Store store) {
  constexpr int width = 8;
  std::size_t c = 0;
  for (; c + width <= count; c += width) {
    const double *x[width];
    double mean[width], dot[width];
    for (int k = 0; k < width; ++k) {
      x[k] = column_of(c + k);
      mean[k] = mean_of(c + k);
    }
    centred_dots8(x, mean, v, n, dot);
    for (int k = 0; k < width; ++k) store(c + k, dot[k]);
  }
  for (; c < count; ++c) store(c, centred_dot(column_of(c), mean_of(c), v, n));
}

// g[j] = Σ_i (x_ij − centre_j)·v_i / scale_j over all n rows for every j of
// `columns`; column_of(k) gives the n values of columns[k].
template <class ColumnOf>
void centred_gradients(ColumnOf column_of, const double *v, int n,
                       std::span<const std::int32_t> columns, std::span<const double> centre,
                       std::span<const double> scale, double *g) {
  centred_sums(column_of, [&](std::size_t k) { return centre[columns[k]]; }, v, n, columns.size(),
               [&](std::size_t k, double dot) { g[columns[k]] = dot / scale[columns[k]]; });
}

void DenseOnRows::prepared_gradient(std::span<const double> r,
                                    std::span<const std::int32_t> columns,
                                    std::span<const double> centre, std::span<const double> scale,
                                    double *g) const {
  // Each column's sums are its own: read in parts, they have the same bits.
  in_parts(columns, [&](std::span<const std::int32_t> part) {
    if (!contiguous()) return gradients_on_rows(r, part, centre, scale, g);
    const auto column_of = [&](std::size_t k) { return again(part[k]); };
    centred_gradients(column_of, weighted_residual_.data(), math_.n(), part, centre, scale, g);
  });
}

// ---- Compressed sparse columns ----

// Reads column j on R through its non-zeros. Copies, the kernel's
// statistic and the linear combinations walk R in ascending order with x = 0
// on the rows the column leaves out, which gives the dense provider's bits;
// so do the sums that skip those rows (the mean, Σ ω·x², the gradient
// without centring), since they skip exact zeros only.
//
// Two sums of a centred column are folded instead, as glmnet and
// scikit-learn fold them: each zero row adds (0 − x̄_j)·v_i to the gradient
// and ω_i·x̄_j² to the spread, so they become
//   Σ_{i ∈ nz(j)} x_ij·v_i − x̄_j·V,   V = Σ_{i ∈ R} v_i (ascending),
//   Σ_{nz(j) ∩ R} ω·(x − x̄)² + x̄²·(Ω − d_j)   (the mean deviation alike),
// with d_j = Σ_{nz(j) ∩ R} ω the weight on the non-zeros and Ω = Σ_R ω. They
// round differently but no worse than the dense sums: Cauchy–Schwarz gives
// x̄_j² ≤ d_j/(1 − d_j)·s_j², so for d_j ≤ 1/5 the folded terms are at most
// |x̄_j| ≤ s_j/2 beyond the centred ones, and the gradient's rounding stays
// within the bound the screening allows for the dense sum (4·n·ε·‖r‖_ω,
// path.cpp). A column whose non-zeros carry more than a fifth of the weight
// is dense enough that reading R whole costs at most five times its
// non-zeros: it is read in row order as dense X is, with the dense bits.
class CscOnRows final : public ColumnsOnRows {
 public:
  CscOnRows(const CscColumns &X, std::span<const std::int32_t> rows, std::span<const double> omega)
      : X_(X), rows_(rows), omega_(omega), row_order_(static_cast<std::size_t>(X.cols()), 0),
        weighted_residual_(static_cast<std::size_t>(X.rows()), 0.0) {
    if (static_cast<int>(rows.size()) != X.rows()) {
      position_.assign(static_cast<std::size_t>(X.rows()), -1);
      for (std::size_t k = 0; k < rows.size(); ++k) position_[rows[k]] = static_cast<std::int32_t>(k);
    }
    for (double w : omega) total_ = total_ + w;
  }

  ColumnStatistics statistics(int j, bool intercept) override {
    ColumnStatistics s;
    std::size_t count = 0;
    double weight = 0.0, first = 0.0;
    bool same = true;
    for_nonzeros(j, [&](std::size_t k, double x) {
      first = count == 0 ? x : first;
      same = same && x == first;
      ++count;
      weight = weight + omega_[k];
      s.mean = s.mean + omega_[k] * x;
    });
    s.constant = count == 0 || (same && (count == rows_.size() || first == 0.0));
    if (s.constant) return s;
    row_order_[j] = weight > 0.2 * total_;
    const auto about = [&](double c) { return spread_about(j, c, weight); };
    s.centred_ss = corrected(about(s.mean), about, s.mean).ss;
    if (!intercept)
      for_nonzeros(j, [&](std::size_t k, double x) { s.raw_ss = s.raw_ss + omega_[k] * (x * x); });
    return s;
  }

  void prepare_gradient(std::span<const double> r) const override {
    double *v = weighted_residual_.data();
    double sum = 0.0;
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      v[rows_[k]] = omega_[k] * r[k];
      sum = sum + v[rows_[k]];
    }
    weighted_sum_ = sum;
  }

  void prepared_gradient(std::span<const double>, std::span<const std::int32_t> columns,
                         std::span<const double> centre, std::span<const double> scale,
                         double *g) const override {
    const double *v = weighted_residual_.data();
    const double sum = weighted_sum_;
    for (std::int32_t j : columns) {
      const double c = centre[j];
      double dot = 0.0;
      if (c != 0.0 && row_order_[j]) {
        for_rows(j, [&](std::size_t k, double x) { dot = dot + (x - c) * v[rows_[k]]; });
      } else {
        // The rows outside R hold v = 0: their terms are exact zeros.
        for (std::int64_t e = X_.begin(j); e < X_.end(j); ++e) dot = dot + X_.value(e) * v[X_.row(e)];
        if (c != 0.0) dot = dot - c * sum;
      }
      g[j] = dot / scale[j];
    }
  }

  void copy(int j, double centre, double scale, double *dst) const override {
    for_rows(j, [&](std::size_t k, double x) { dst[k] = (x - centre) / scale; });
  }

  double kernel_statistic(int j, double centre, double scale, std::span<const double> r,
                          std::span<const double> w) const override {
    double s = 0.0;
    for_rows(j, [&](std::size_t k, double x) { s = s + (r[k] * w[k]) * ((x - centre) / scale); });
    return s;
  }

  void accumulate(int j, double centre, double b, double sign, double *out) const override {
    for_rows(j, [&](std::size_t k, double x) { out[k] = out[k] + sign * ((x - centre) * b); });
  }

 private:
  // Column j's spread about c: in row order as dense X's, or over its
  // non-zeros (ω-weight `weight`) with the zeros' terms folded in.
  Spread spread_about(int j, double c, double weight) const {
    Spread out;
    const auto add = [&](std::size_t k, double x) {
      const double d = x - c;
      out.ss = out.ss + omega_[k] * (d * d);
      out.offset = out.offset + omega_[k] * d;
    };
    if (row_order_[j]) {
      for_rows(j, add);
    } else {
      for_nonzeros(j, add);
      out.ss = out.ss + (c * c) * (total_ - weight);
      out.offset = out.offset + (-c) * (total_ - weight);
    }
    return out;
  }

  // The position of row i in R, or −1.
  std::int64_t position(std::int32_t i) const { return position_.empty() ? i : position_[i]; }

  // f(k, x) for the non-zeros of column j on R, in ascending rows.
  template <class F>
  void for_nonzeros(int j, F f) const {
    for (std::int64_t e = X_.begin(j); e < X_.end(j); ++e) {
      const std::int64_t k = position(X_.row(e));
      if (k >= 0) f(static_cast<std::size_t>(k), X_.value(e));
    }
  }

  // f(k, x_{R_k j}) for every k in ascending order, x = 0 off the non-zeros.
  template <class F>
  void for_rows(int j, F f) const {
    std::size_t k = 0;
    for_nonzeros(j, [&](std::size_t at, double x) {
      for (; k < at; ++k) f(k, 0.0);
      f(k++, x);
    });
    for (; k < rows_.size(); ++k) f(k, 0.0);
  }

  const CscColumns &X_;
  std::span<const std::int32_t> rows_;
  std::span<const double> omega_;
  std::vector<std::int32_t> position_;  // n: each row's position in R, −1 outside; empty when R is every row
  double total_ = 0.0;                  // Ω = Σ_R ω, ascending
  std::vector<char> row_order_;         // per column: read in row order over R
  mutable std::vector<double> weighted_residual_;  // n values: ω_i·r_i on R, 0 elsewhere
  mutable double weighted_sum_ = 0.0;               // Σ_R ω_i·r_i, ascending
};

// ---- Columns through the caller's functions ----

// Reads each column it needs whole, through the caller's read, and computes
// on it with the dense provider's arithmetic; the gradient passes hand the
// caller's products function, where there is one, what the dense pass sums.
class ProvidedOnRows final : public WholeOnRows {
 public:
  ProvidedOnRows(const ProvidedColumns &X, std::span<const std::int32_t> rows,
                 std::span<const double> omega)
      : WholeOnRows(X.rows(), rows, omega), X_(X), rows_(rows), omega_(omega) {}

  // From the caller's statistics, where it gives them: those its finite
  // check kept, or one call for each run of consecutive columns.
  void statistics_of(std::span<const std::int32_t> columns, bool intercept,
                     ColumnStatistics *out) override {
    if (!X_.gives_statistics()) return WholeOnRows::statistics_of(columns, intercept, out);
    const auto kept = X_.kept_statistics(rows_, omega_, intercept);
    std::vector<morvane_column_statistics> given;
    for (std::size_t k = 0; k < columns.size();) {
      const std::size_t run = consecutive_from(columns, k);
      const morvane_column_statistics *s = kept.empty() ? nullptr : &kept[columns[k]];
      if (s == nullptr) {
        given.assign(run, morvane_column_statistics{});
        X_.statistics(rows_, omega_, intercept, columns[k], static_cast<std::int64_t>(run),
                      given.data());
        s = given.data();
      }
      for (std::size_t e = 0; e < run; ++e) {
        out[columns[k + e]] = {s[e].constant != 0, s[e].mean, s[e].centred_ss, s[e].raw_ss};
        if (!s[e].centres_everywhere) not_contiguous();
      }
      k += run;
    }
  }

  void prepared_gradient(std::span<const double> r, std::span<const std::int32_t> columns,
                         std::span<const double> centre, std::span<const double> scale,
                         double *g) const override {
    if (!contiguous()) return gradients_on_rows(r, columns, centre, scale, g);
    const double *v = weighted_residual_.data();
    // The columns kept here (the working set's, checked at every round) are
    // summed here, with the same arithmetic; only the others are asked for.
    std::vector<std::int32_t> elsewhere;
    std::vector<const double *> here;
    std::vector<std::int32_t> here_columns;
    {
      const std::lock_guard<std::mutex> lock(kept_mutex_);
      for (std::int32_t j : columns) {
        const auto at = kept_.find(j);
        if (at == kept_.end()) {
          elsewhere.push_back(j);
        } else {
          here.push_back(at->second.data());
          here_columns.push_back(j);
        }
      }
    }
    centred_gradients([&](std::size_t k) { return here[k]; }, v, X_.rows(), here_columns, centre,
                      scale, g);
    if (elsewhere.empty()) return;
    std::vector<double> centres(elsewhere.size()), dots(elsewhere.size());
    for (std::size_t k = 0; k < elsewhere.size(); ++k) centres[k] = centre[elsewhere[k]];
    if (X_.products(v, elsewhere, centres.data(), dots.data())) {
      for (std::size_t k = 0; k < elsewhere.size(); ++k)
        g[elsewhere[k]] = dots[k] / scale[elsewhere[k]];
      return;
    }
    gradients_of_read_blocks(v, elsewhere, centre, scale, g);
  }

 private:
  const double *whole(int j, std::vector<double> &scratch) const override {
    scratch.resize(static_cast<std::size_t>(X_.rows()));
    X_.read(std::span(&j, 1), scratch.data());
    return scratch.data();
  }

  // Read once and kept: the working set's columns are read at every
  // refresh of the rows' state, and each read may cross a network. As much
  // again as the working set's copy.
  const double *again(int j) const override {
    prefetch(std::span(&j, 1));
    const std::lock_guard<std::mutex> lock(kept_mutex_);
    return kept_.at(j).data();
  }

  // The columns not kept yet, read in one call and kept.
  void prefetch(std::span<const std::int32_t> columns) const override {
    const std::lock_guard<std::mutex> lock(kept_mutex_);
    std::vector<std::int32_t> missing;
    for (std::int32_t j : columns)
      if (!kept_.contains(j)) missing.push_back(j);
    if (missing.empty()) return;
    std::sort(missing.begin(), missing.end());  // distinct (a column of several classes once)
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    const std::size_t n = static_cast<std::size_t>(X_.rows());
    std::vector<double> block(n * missing.size());
    X_.read(missing, block.data());
    for (std::size_t k = 0; k < missing.size(); ++k)
      kept_[missing[k]].assign(block.begin() + static_cast<std::ptrdiff_t>(k * n),
                               block.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
  }

  // The gradients of `columns` from blocks of at most about 8 MB of
  // columns, each block read in one call.
  void gradients_of_read_blocks(const double *v, std::span<const std::int32_t> columns,
                                std::span<const double> centre, std::span<const double> scale,
                                double *g) const {
    const std::size_t n = static_cast<std::size_t>(X_.rows());
    const std::size_t width = std::max<std::size_t>(1, (std::size_t{1} << 20) / n);
    std::vector<double> block(n * std::min(width, columns.size()));
    for (std::size_t at = 0; at < columns.size(); at += width) {
      const auto part = columns.subspan(at, std::min(width, columns.size() - at));
      X_.read(part, block.data());
      const auto column_of = [&](std::size_t k) { return &block[k * n]; };
      centred_gradients(column_of, v, X_.rows(), part, centre, scale, g);
    }
  }

  const ProvidedColumns &X_;
  std::span<const std::int32_t> rows_;
  std::span<const double> omega_;
  mutable std::mutex kept_mutex_;
  mutable std::unordered_map<int, std::vector<double>> kept_;  // again's
};

}  // namespace

void centred_products(const double *X, int n, std::span<const std::int32_t> columns,
                      const double *centre, const double *v, double *out) {
  centred_sums([&](std::size_t k) { return X + static_cast<std::int64_t>(columns[k]) * n; },
               [&](std::size_t k) { return centre[k]; }, v, n, columns.size(),
               [&](std::size_t k, double dot) { out[k] = dot; });
}

void column_statistics(const double *X, int n, std::span<const std::int32_t> rows,
                       std::span<const double> omega, bool intercept, std::int64_t first,
                       std::int64_t count, morvane_column_statistics *out) {
  const WholeColumns math(n, rows, omega);
  for (std::int64_t e = 0; e < count; ++e) {
    const double *x = X + (first + e) * n;
    morvane_column_statistics &s = out[e];
    s = {};
    s.nonfinite_row = -1;
    for (int i = 0; i < n && s.nonfinite_row < 0; ++i)
      if (!std::isfinite(x[i])) {
        s.nonfinite_row = i;
        s.nonfinite_value = x[i];
      }
    if (s.nonfinite_row >= 0) continue;
    bool everywhere = true;
    const ColumnStatistics c = math.statistics(x, intercept, everywhere);
    s.mean = c.mean;
    s.centred_ss = c.centred_ss;
    s.raw_ss = c.raw_ss;
    s.constant = c.constant ? 1 : 0;
    s.centres_everywhere = everywhere ? 1 : 0;
  }
}

std::unique_ptr<ColumnsOnRows> DenseColumns::on_rows(std::span<const std::int32_t> rows,
                                                     std::span<const double> omega) const {
  return std::make_unique<DenseOnRows>(X_, n_, rows, omega, storage_);
}

void DenseColumns::predict(std::span<const std::int32_t> rows, double intercept,
                           CoefficientSpan beta, double *out) const {
  for (std::size_t k = 0; k < rows.size(); ++k) {
    double sum = intercept;
    for (const auto &[j, b] : beta) sum = sum + X_[rows[k] + static_cast<std::int64_t>(j) * n_] * b;
    out[k] = sum;
  }
}

std::unique_ptr<ColumnsOnRows> CscColumns::on_rows(std::span<const std::int32_t> rows,
                                                   std::span<const double> omega) const {
  return std::make_unique<CscOnRows>(*this, rows, omega);
}

void CscColumns::predict(std::span<const std::int32_t> rows, double intercept,
                         CoefficientSpan beta, double *out) const {
  // Column by column in ascending variable, so that each row's sum keeps
  // the order of the dense one.
  std::vector<std::int32_t> position(static_cast<std::size_t>(n_), -1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    position[rows[k]] = static_cast<std::int32_t>(k);
    out[k] = intercept;
  }
  for (const auto &[j, b] : beta)
    for (std::int64_t e = begin(j); e < end(j); ++e) {
      const std::int32_t k = position[row(e)];
      if (k >= 0) out[k] = out[k] + value(e) * b;
    }
}

std::unique_ptr<ColumnsOnRows> ProvidedColumns::on_rows(std::span<const std::int32_t> rows,
                                                        std::span<const double> omega) const {
  return std::make_unique<ProvidedOnRows>(*this, rows, omega);
}

void ProvidedColumns::predict(std::span<const std::int32_t> rows, double intercept,
                              CoefficientSpan beta, double *out) const {
  // Column by column in ascending variable: each row's sum in the dense
  // provider's order.
  for (std::size_t k = 0; k < rows.size(); ++k) out[k] = intercept;
  std::vector<double> x(static_cast<std::size_t>(X_.n));
  for (const auto &[j, b] : beta) {
    read(std::span(&j, 1), x.data());
    for (std::size_t k = 0; k < rows.size(); ++k) out[k] = out[k] + x[rows[k]] * b;
  }
}

void ProvidedColumns::read(std::span<const std::int32_t> columns, double *dst) const {
  if (columns.empty()) return;
  const int status =
      X_.read(X_.context, columns.data(), static_cast<std::int64_t>(columns.size()), dst);
  if (status != 0)
    throw ArgumentError("X", "'s read failed (it returned " + std::to_string(status) + ") on " +
                                 std::to_string(columns.size()) + " columns from " +
                                 std::to_string(columns[0]));
}

bool ProvidedColumns::statistics(std::span<const std::int32_t> rows, std::span<const double> omega,
                                 bool intercept, std::int64_t first, std::int64_t count,
                                 morvane_column_statistics *out) const {
  if (X_.statistics == nullptr) return false;
  const int status = X_.statistics(X_.context, rows.data(), static_cast<std::int64_t>(rows.size()),
                                   omega.data(), intercept ? 1 : 0, first, count, out);
  if (status != 0)
    throw ArgumentError("X", "'s statistics failed (it returned " + std::to_string(status) +
                                 ") on columns " + std::to_string(first) + " … " +
                                 std::to_string(first + count - 1));
  for (std::int64_t e = 0; e < count; ++e)
    if (out[e].nonfinite_row >= 0)
      throw ArgumentError::cell("X", out[e].nonfinite_row, first + e,
                                "= " + number_text(out[e].nonfinite_value) + " is not finite");
  return true;
}

void ProvidedColumns::require_finite_by_statistics() const {
  const int n = rows();
  std::vector<std::int32_t> all(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
  const std::vector<double> omega(static_cast<std::size_t>(n), 1.0 / n);
  all_rows_.assign(static_cast<std::size_t>(cols()), morvane_column_statistics{});
  try {
    statistics(all, omega, true, 0, cols(), all_rows_.data());
  } catch (...) {
    all_rows_.clear();
    throw;
  }
}

std::span<const morvane_column_statistics> ProvidedColumns::kept_statistics(
    std::span<const std::int32_t> rows, std::span<const double> omega, bool intercept) const {
  // Ascending distinct rows, as many as X has, are all of them.
  const double share = 1.0 / static_cast<double>(X_.n);
  const bool same = intercept && rows.size() == static_cast<std::size_t>(X_.n) &&
                    std::all_of(omega.begin(), omega.end(), [&](double w) { return w == share; });
  if (!same) return {};
  return all_rows_;
}

bool ProvidedColumns::products(const double *v, std::span<const std::int32_t> columns,
                               const double *centre, double *out) const {
  if (X_.products == nullptr) return false;
  if (columns.empty()) return true;
  const int status = X_.products(X_.context, v, columns.data(),
                                 static_cast<std::int64_t>(columns.size()), centre, out);
  if (status != 0)
    throw ArgumentError("X", "'s products failed (it returned " + std::to_string(status) +
                                 ") on " + std::to_string(columns.size()) + " columns from " +
                                 std::to_string(columns.empty() ? 0 : columns[0]));
  return true;
}

}  // namespace morvane::engine
