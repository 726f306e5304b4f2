#include "common/exact_math.hpp"

#include "engine/design.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <unistd.h>

#include "engine/errors.hpp"
#include "engine/rules.hpp"

namespace morvane::engine {

namespace {

// y (column −1) or column j of X, rejected for `problem`.
ArgumentError unscalable(int column, const std::string &problem) {
  return column < 0 ? ArgumentError("y", problem) : ArgumentError::column_of("X", column, problem);
}

// The memory the system reports available for new allocations: Linux's
// MemAvailable, else the free physical pages.
std::size_t available_memory() {
  if (std::FILE *f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr)
      found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
    std::fclose(f);
    if (found) return static_cast<std::size_t>(kb) * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                               : SIZE_MAX;
}

// Σ_k a[k] in ascending order from +0.0.
double ordered_sum(std::span<const double> a) {
  double sum = 0.0;
  for (double v : a) sum = sum + v;
  return sum;
}

}  // namespace

Design::Design(const Data &data, const Settings &settings, std::vector<std::int32_t> rows)
    : data_(data), budget_(settings.working_set_budget), threads_(settings.threads) {
  rows_.reserve(rows.size());
  for (std::int32_t i : rows)
    if (settings.weights[i] > 0.0) rows_.push_back(i);
  omega_.resize(rows_.size());
  for (std::size_t k = 0; k < rows_.size(); ++k) omega_[k] = settings.weights[rows_[k]];
  const double total = ordered_sum(omega_);
  for (double &w : omega_) w = w / total;
  std::unique_ptr<Columns> dense;
  columns_ = provider(data, dense).on_rows(rows_, omega_);
  standardise(settings);
}

void Design::standardise(const Settings &settings) {
  const int p = data_.p;
  mean_.assign(p, 0.0);
  scale_.assign(p, 1.0);
  penalty_.assign(p, 0.0);
  included_.clear();
  centre_response(settings.intercept);
  std::vector<std::int32_t> candidates;
  for (int j = 0; j < p; ++j)
    if (settings.excluded.empty() || !settings.excluded[j]) candidates.push_back(j);
  std::vector<ColumnStatistics> statistics(static_cast<std::size_t>(p));
  for_parts(candidates, [&](std::span<const std::int32_t> part) {
    columns_->statistics_of(part, settings.intercept, statistics.data());
  });
  // In column order, so that a column refused is the first one that is.
  for (std::int32_t j : candidates)
    if (standardise_column(j, statistics[j], settings)) included_.push_back(j);
}

void Design::centre_response(bool intercept) {
  const std::size_t m = rows_.size();
  y_centred_.resize(m);
  y_mean_ = 0.0;
  bool constant = true;
  for (std::size_t k = 0; k < m; ++k) constant = constant && response(k) == response(0);
  if (intercept) {
    for (std::size_t k = 0; k < m; ++k) y_mean_ = y_mean_ + omega_[k] * response(k);
    // A constant response is its own mean exactly: the residual is then
    // exactly zero and every fit is the intercept alone.
    if (constant) y_mean_ = response(0);
    else centred_spread([&](std::size_t k) { return response(k); }, y_mean_);
  }
  null_deviance_ = 0.0;
  bool varies = false;
  for (std::size_t k = 0; k < m; ++k) {
    y_centred_[k] = response(k) - y_mean_;
    varies = varies || y_centred_[k] != 0.0;
    null_deviance_ = null_deviance_ + omega_[k] * (y_centred_[k] * y_centred_[k]);
  }
  scalable(null_deviance_, varies, -1);
}

bool Design::standardise_column(int j, const ColumnStatistics &s, const Settings &settings) {
  mean_[j] = settings.intercept ? s.mean : 0.0;
  if (s.constant) return false;
  // A column that is not constant on R deviates from its mean (and from 0)
  // on some row of R.
  if (!scalable(s.centred_ss, true, j)) return false;
  const double sd = std::sqrt(s.centred_ss);
  // The column is centred only with an intercept, and always scaled to unit
  // ω-norm; the penalty follows glmnet: on the coefficient of the column
  // scaled by its (centred) standard deviation when standardising.
  double scale = sd;
  if (!settings.intercept) {
    scalable(s.raw_ss, true, j);
    scale = std::sqrt(s.raw_ss);
  }
  scale_[j] = scale;
  const double pf = settings.penalty_factor[j];
  penalty_[j] = settings.standardize ? pf * (sd / scale) : pf / scale;
  return true;
}

bool Design::scalable(double ss, bool varies, int column) {
  if (ss >= DBL_MIN && ss <= DBL_MAX) return true;
  if (!(ss <= DBL_MAX))
    throw unscalable(column, "is too large to standardise: its weighted sum of squares "
                             "overflows binary64 (deviations beyond about 1e154); rescale it");
  if (varies)
    throw unscalable(column, "varies too little to standardise: its weighted sum of squares "
                             "underflows binary64 (deviations below about 1e-154); rescale it");
  return false;
}

template <class Value>
Design::Spread Design::spread_about(Value value, double centre) const {
  Spread out;
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    const double d = value(k) - centre;
    out.ss = out.ss + omega_[k] * (d * d);
    out.offset = out.offset + omega_[k] * d;
  }
  return out;
}

template <class Value>
Design::Spread Design::centred_spread(Value value, double &mean) const {
  Spread out = spread_about(value, mean);
  // As ω sums to 1, a centre that is off by offset inflates ss by offset². With offset 1e-10, an
  // ss of 1 is left alone (1e-20 against 2.2e-16), while an ss of 1e-8 triggers one correction and
  // a second pass.
  if (out.offset * out.offset > 0x1p-52 * out.ss) {
    mean = mean + out.offset;
    out = spread_about(value, mean);
  }
  return out;
}

void Design::residual(std::span<const std::pair<std::int32_t, double>> beta, double *r) const {
  const std::size_t m = rows_.size();
  for (std::size_t k = 0; k < m; ++k) r[k] = y_centred_[k];
  columns_->accumulate_all(beta, mean_, -1.0, r);
}

void Design::combination(std::span<const std::pair<std::int32_t, double>> beta,
                         double *out) const {
  const std::size_t m = rows_.size();
  for (std::size_t k = 0; k < m; ++k) out[k] = 0.0;
  columns_->accumulate_all(beta, mean_, 1.0, out);
}

void Design::copy_column(int j, double *dst) const { columns_->copy(j, mean_[j], scale_[j], dst); }

double Design::kernel_statistic(int j, std::span<const double> r,
                                std::span<const double> w) const {
  return columns_->kernel_statistic(j, mean_[j], scale_[j], r, w);
}

void Design::gradient(std::span<const double> r, std::span<const std::int32_t> columns,
                      double *g) const {
  columns_->prepare_gradient(r);
  for_parts(columns, [&](std::span<const std::int32_t> part) {
    columns_->prepared_gradient(r, part, mean_, scale_, g);
  });
}

void Design::limit_threads(std::int64_t threads) {
  threads_ = std::min(threads_, threads);
  if (workers_ != nullptr && workers_->threads() > threads_) workers_.reset();
}

void Design::for_parts(std::span<const std::int32_t> columns,
                       const std::function<void(std::span<const std::int32_t>)> &f) const {
  split(static_cast<std::int64_t>(columns.size()), [&](std::int64_t begin, std::int64_t end) {
    f(columns.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  });
}

void Design::split(std::int64_t count,
                   const std::function<void(std::int64_t, std::int64_t)> &f) const {
  // A part reads at least this many elements of X, so that handing it to
  // another thread costs little beside it.
  constexpr std::int64_t least_work = std::int64_t{1} << 18;
  const std::int64_t rows = std::max<std::int64_t>(1, static_cast<std::int64_t>(rows_.size()));
  if (threads_ == 1 || count * rows < 2 * least_work) {
    f(0, count);
    return;
  }
  // Started by the first pass that needs them: a small fit starts none.
  if (workers_ == nullptr) workers_ = std::make_unique<Workers>(threads_);
  // About four parts per thread, each a multiple of the dense gradient's
  // eight columns at a time.
  std::int64_t grain = std::max((count + 4 * workers_->threads() - 1) / (4 * workers_->threads()),
                                (least_work + rows - 1) / rows);
  grain = (grain + 7) / 8 * 8;
  // On storage every second pass, from the first (after the values' check,
  // which reads X up), takes its parts from the last one down: it starts on
  // the columns the pass before it read last, which the page cache still
  // holds. Each column's arithmetic is its own: the same bits.
  if (data_.storage != nullptr && data_.storage->advising() && (passes_.fetch_add(1) & 1) == 0) {
    for_chunks(workers_.get(), count, grain,
               [&](std::int64_t begin, std::int64_t end) { f(count - end, count - begin); });
    return;
  }
  for_chunks(workers_.get(), count, grain, f);
}

std::size_t Design::working_set_room(std::size_t columns) const {
  const std::size_t column_rows = std::max<std::size_t>(rows_.size(), 1);
  const std::size_t column_bytes = column_rows * sizeof(double);
  return std::min(columns, working_set_limit(copy_bytes(column_rows, columns)) / column_bytes);
}

void Design::reserve_working_set(std::size_t columns, std::size_t least) const {
  const std::size_t m = rows_.size();
  const std::size_t bytes = copy_bytes(m, columns);
  const std::size_t limit = working_set_limit(bytes);
  if (bytes > limit) refuse_working_set(m, columns, least, budget_, limit);
}

std::size_t Design::working_set_limit(std::size_t bytes) const {
  // Without a budget a small copy is not measured: it fails, if it must, as
  // any allocation does.
  if (budget_ == 0 && bytes < small_working_set) return SIZE_MAX;
  return budget_ > 0 ? budget_ : available_memory();
}

}  // namespace morvane::engine
