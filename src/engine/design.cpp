/*
 * Reduces the given rows to those of positive weight, normalises their weights to sum to 1, and
 * derives the statistics that centre and scale y and the columns. The constructor's order matters:
 * rows and ω come first because every later sum runs over them, then the response, then the
 * columns. X is never copied whole: later passes read the caller's arrays and apply the stored
 * mean and scale element by element, so those arrays must outlive the object. Gradient calls share
 * one scratch vector, so a single Design must not run two of them at once.
 */
#include "common/exact_math.hpp"

#include "engine/design.hpp"

#include <cfloat>
#include <cmath>
#include <string>

#include "engine/errors.hpp"

namespace morvane::engine {

namespace {

// y (column −1) or column j of X, rejected for `problem`.
ArgumentError unscalable(int column, const std::string &problem) {
  return column < 0 ? ArgumentError("y", problem) : ArgumentError::column_of("X", column, problem);
}

// Σ_k a[k] in ascending order from +0.0.
double ordered_sum(std::span<const double> a) {
  double sum = 0.0;
  for (double v : a) sum = sum + v;
  return sum;
}

}  // namespace

Design::Design(const Data &data, const Settings &settings, std::vector<std::int32_t> rows)
    : data_(data) {
  rows_.reserve(rows.size());
  for (std::int32_t i : rows)
    if (settings.weights[i] > 0.0) rows_.push_back(i);
  // A merge that relies on rows_ ascending: k moves on only at a match. With n = 5 and rows_ = {1,
  // 3}, outside_ becomes {0, 2, 4}; given {3, 1}, row 1 would land in both lists.
  for (std::int32_t i = 0, k = 0; i < data.n; ++i) {
    if (k < static_cast<std::int32_t>(rows_.size()) && rows_[k] == i) ++k;
    else outside_.push_back(i);
  }
  omega_.resize(rows_.size());
  for (std::size_t k = 0; k < rows_.size(); ++k) omega_[k] = settings.weights[rows_[k]];
  const double total = ordered_sum(omega_);
  for (double &w : omega_) w = w / total;
  // The zeros set here last for the object's life, since the gradient writes only the entries of
  // R.
  weighted_residual_.assign(static_cast<std::size_t>(data.n), 0.0);
  standardise(settings);
}

void Design::standardise(const Settings &settings) {
  const int p = data_.p;
  mean_.assign(p, 0.0);
  scale_.assign(p, 1.0);
  penalty_.assign(p, 0.0);
  included_.clear();
  centre_response(settings.intercept);
  for (int j = 0; j < p; ++j)
    if ((settings.excluded.empty() || !settings.excluded[j]) && standardise_column(j, settings))
      included_.push_back(j);
}

void Design::centre_response(bool intercept) {
  const std::size_t m = rows_.size();
  y_centred_.resize(m);
  y_mean_ = 0.0;
  if (intercept) {
    bool constant = true;
    for (std::size_t k = 0; k < m; ++k) {
      y_mean_ = y_mean_ + omega_[k] * response(k);
      constant = constant && response(k) == response(0);
    }
    // A constant response is its own mean exactly: the residual is then
    // exactly zero and every fit is the intercept alone.
    if (constant) y_mean_ = response(0);
    else centred_spread([&](std::size_t k) { return response(k); }, y_mean_);
  }
  null_deviance_ = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    y_centred_[k] = response(k) - y_mean_;
    null_deviance_ = null_deviance_ + omega_[k] * (y_centred_[k] * y_centred_[k]);
  }
  // Only the throw matters here: a constant response gives false, which is accepted and leaves a
  // null deviance of 0.
  scalable(null_deviance_, [&](std::size_t k) { return y_centred_[k]; }, -1);
}

bool Design::standardise_column(int j, const Settings &settings) {
  const double *x = data_.column(j);
  bool constant = true;
  double mean = 0.0;
  for (std::size_t k = 0; k < rows_.size(); ++k) {
    const double v = x[rows_[k]];
    constant = constant && v == x[rows_[0]];
    mean = mean + omega_[k] * v;
  }
  if (constant) {
    mean_[j] = settings.intercept ? mean : 0.0;
    return false;
  }
  // centred_spread may correct mean through its reference, so mean_[j] has to be stored after this
  // call.
  const double centred_ss = centred_spread([&](std::size_t k) { return x[rows_[k]]; }, mean).ss;
  mean_[j] = settings.intercept ? mean : 0.0;
  // One column that overflows on a row outside R moves the whole design to the gathered gradient;
  // the flag never turns true again.
  contiguous_ = contiguous_ && centres_on_every_row(x, mean_[j]);
  if (!scalable(centred_ss, [&](std::size_t k) { return x[rows_[k]] - mean; }, j)) return false;
  const double sd = std::sqrt(centred_ss);
  // The column is centred only with an intercept, and always scaled to unit
  // ω-norm; the penalty follows glmnet: on the coefficient of the column
  // scaled by its (centred) standard deviation when standardising.
  double scale = sd;
  // Without an intercept the scale is taken about 0 while sd stays centred. Values 2 and 6 with ω
  // = 0.5 each give sd 2 and ss 20, so scale is about 4.47; a factor of 1 then yields a penalty of
  // 0.447 when standardising and 0.224 otherwise.
  if (!settings.intercept) {
    const double ss = spread_about([&](std::size_t k) { return x[rows_[k]]; }, 0.0).ss;
    scalable(ss, [&](std::size_t k) { return x[rows_[k]]; }, j);
    scale = std::sqrt(ss);
  }
  scale_[j] = scale;
  const double pf = settings.penalty_factor[j];
  penalty_[j] = settings.standardize ? pf * (sd / scale) : pf / scale;
  return true;
}

template <class Deviation>
bool Design::scalable(double ss, Deviation deviation, int column) const {
  if (ss >= DBL_MIN && ss <= DBL_MAX) return true;
  // Negated so that NaN is refused along with infinity.
  if (!(ss <= DBL_MAX))
    throw unscalable(column, "is too large to standardise: its weighted sum of squares "
                             "overflows binary64 (deviations beyond about 1e154); rescale it");
  // Tells a true zero from an underflow: deviations of 1e-170 square to 0, yet they are not zero
  // themselves, so the column is refused instead of being taken for constant.
  for (std::size_t k = 0; k < rows_.size(); ++k)
    if (omega_[k] > 0.0 && deviation(k) != 0.0)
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

bool Design::centres_on_every_row(const double *x, double centre) const {
  bool finite = true;
  // An infinite difference times the zero stored for that row would be NaN and spoil the column's
  // whole sum. With no outside rows the answer is true.
  for (std::int32_t i : outside_) finite = finite && std::isfinite(x[i] - centre);
  return finite;
}

void Design::residual(std::span<const std::pair<std::int32_t, double>> beta, double *r) const {
  const std::size_t m = rows_.size();
  for (std::size_t k = 0; k < m; ++k) r[k] = y_centred_[k];
  // β is on X's scale, so columns are centred but not divided by scale_. The order of the pairs
  // fixes the rounding.
  for (const auto &[j, b] : beta) {
    const double *x = data_.column(j);
    const double centre = mean_[j];
    for (std::size_t k = 0; k < m; ++k) r[k] = r[k] - (x[rows_[k]] - centre) * b;
  }
}

void Design::combination(std::span<const std::pair<std::int32_t, double>> beta,
                         double *out) const {
  const std::size_t m = rows_.size();
  for (std::size_t k = 0; k < m; ++k) out[k] = 0.0;
  for (const auto &[j, b] : beta) {
    const double *x = data_.column(j);
    const double centre = mean_[j];
    for (std::size_t k = 0; k < m; ++k) out[k] = out[k] + (x[rows_[k]] - centre) * b;
  }
}

void Design::copy_column(int j, double *dst) const {
  const double *x = data_.column(j);
  for (std::size_t k = 0; k < rows_.size(); ++k) dst[k] = z(x, k, j);
}

double Design::kernel_statistic(int j, std::span<const double> r,
                                std::span<const double> w) const {
  const double *x = data_.column(j);
  double s = 0.0;
  // Divides by the scale in every term, where gradient divides the finished sum once, so the two
  // can differ in their last bits.
  for (std::size_t k = 0; k < rows_.size(); ++k) s = s + (r[k] * w[k]) * z(x, k, j);
  return s;
}

namespace {

// Σ_i (x_c[i] − mean_c)·v[i] for `width` columns at once, one chain per
// column in ascending i: the chains are independent, so they overlap.
template <int width>
void centred_dots(const double *const *x, const double *mean, const double *v, int n,
                  double *out) {
  double acc[width] = {};
  for (int i = 0; i < n; ++i) {
    const double vi = v[i];
    for (int c = 0; c < width; ++c) acc[c] = acc[c] + (x[c][i] - mean[c]) * vi;
  }
  for (int c = 0; c < width; ++c) out[c] = acc[c];
}

}  // namespace

void Design::gradient(std::span<const double> r, std::span<const std::int32_t> columns,
                      double *g) const {
  if (!contiguous_) return gathered_gradient(r, columns, g);
  // ω_i·r_i on R and exact zeros elsewhere, so that every column is read
  // contiguously over all n rows: the zero terms leave the sums unchanged.
  double *v = weighted_residual_.data();
  for (std::size_t k = 0; k < rows_.size(); ++k) v[rows_[k]] = omega_[k] * r[k];
  constexpr int width = 8;
  const int n = data_.n;
  std::size_t c = 0;
  // 19 columns go as two blocks of 8 and three singles. Each column's chain adds the same terms in
  // the same order either way, so its place in the list does not alter its result.
  for (; c + width <= columns.size(); c += width) {
    const double *x[width];
    double mean[width], dot[width];
    for (int k = 0; k < width; ++k) {
      x[k] = data_.column(columns[c + k]);
      mean[k] = mean_[columns[c + k]];
    }
    centred_dots<width>(x, mean, v, n, dot);
    // g is indexed by column number, not by position in columns; entries of columns not listed
    // keep their old values.
    for (int k = 0; k < width; ++k) g[columns[c + k]] = dot[k] / scale_[columns[c + k]];
  }
  for (; c < columns.size(); ++c) {
    const double *x[1] = {data_.column(columns[c])};
    double mean[1] = {mean_[columns[c]]}, dot[1];
    centred_dots<1>(x, mean, v, n, dot);
    g[columns[c]] = dot[0] / scale_[columns[c]];
  }
}

void Design::gathered_gradient(std::span<const double> r, std::span<const std::int32_t> columns,
                               double *g) const {
  // Reads rows of R only, so a value outside R that overflows on centring is never touched.
  for (std::int32_t j : columns) {
    const double *x = data_.column(j);
    double dot = 0.0;
    for (std::size_t k = 0; k < rows_.size(); ++k)
      dot = dot + (x[rows_[k]] - mean_[j]) * (omega_[k] * r[k]);
    g[j] = dot / scale_[j];
  }
}

}  // namespace morvane::engine
