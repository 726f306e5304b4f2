#include "common/exact_math.hpp"

#include "engine/interpolation.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "engine/path.hpp"

namespace morvane::engine {

namespace {

// The fit at s as glmnet's coef(fit, s): linear in λ between the two fits
// around s, the end fits beyond the grid. Calls take(j, β_j) for every
// variable with a non-zero coefficient in either fit, ascending, and returns
// the intercept.
template <class Take>
double coef_at(const morvane_fits &fits, double s, Take take) {
  const std::int64_t last = fits.n_fits - 1;
  std::int64_t left = 0, right = 0;
  double frac = 1.0;  // weight of the left fit
  if (s >= fits.lambda[0] || last == 0) {
    left = right = 0;
  } else if (s <= fits.lambda[last]) {
    left = right = last;
  } else {
    while (fits.lambda[right] > s) ++right;
    left = right - 1;
    if (fits.lambda[right] == s) left = right;
    else frac = (s - fits.lambda[right]) / (fits.lambda[left] - fits.lambda[right]);
  }
  const double rest = 1.0 - frac;
  std::int64_t a = fits.coef_start[left], a_end = fits.coef_start[left + 1];
  std::int64_t b = fits.coef_start[right], b_end = fits.coef_start[right + 1];
  if (left == right) b = b_end;
  constexpr std::int32_t none = std::numeric_limits<std::int32_t>::max();
  while (a < a_end || b < b_end) {
    const std::int32_t ja = a < a_end ? fits.coef_index[a] : none;
    const std::int32_t jb = b < b_end ? fits.coef_index[b] : none;
    const std::int32_t j = ja < jb ? ja : jb;
    const double va = ja == j ? fits.coef_value[a++] : 0.0;
    const double vb = jb == j ? fits.coef_value[b++] : 0.0;
    take(j, left == right ? va : frac * va + rest * vb);
  }
  return left == right ? fits.intercept[left]
                       : frac * fits.intercept[left] + rest * fits.intercept[right];
}

// The intercept at s, with the non-zero coefficients in `nonzero`.
double nonzero_at(const morvane_fits &fits, double s, Coefficients &nonzero) {
  nonzero.clear();
  return coef_at(fits, s, [&](std::int32_t j, double b) {
    if (b != 0.0) nonzero.emplace_back(j, b);
  });
}

}  // namespace

void coef(const morvane_fits &fits, const double *s, std::int64_t n_s, double *intercepts,
          double *beta) {
  const std::int64_t p = fits.n_features;
  for (std::int64_t k = 0; k < n_s; ++k) {
    double *b = beta + k * p;
    for (std::int64_t j = 0; j < p; ++j) b[j] = 0.0;
    intercepts[k] = coef_at(fits, s[k], [&](std::int32_t j, double value) { b[j] = value; });
  }
}

void predict(const morvane_fits &fits, const double *X_new, std::int64_t n_new, const double *s,
             std::int64_t n_s, double *out) {
  Coefficients nonzero;
  for (std::int64_t k = 0; k < n_s; ++k) {
    const double b0 = nonzero_at(fits, s[k], nonzero);
    for (std::int64_t i = 0; i < n_new; ++i) out[i + k * n_new] = predict_row(X_new, n_new, i, b0, nonzero);
  }
}

void predict(const morvane_fits &fits, const Columns &X_new, const double *s, std::int64_t n_s,
             double *out) {
  const std::int64_t n_new = X_new.rows();
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n_new));
  for (std::int64_t i = 0; i < n_new; ++i) rows[i] = static_cast<std::int32_t>(i);
  Coefficients nonzero;
  for (std::int64_t k = 0; k < n_s; ++k) {
    const double b0 = nonzero_at(fits, s[k], nonzero);
    X_new.predict(rows, b0, nonzero, out + k * n_new);
  }
}

}  // namespace morvane::engine
