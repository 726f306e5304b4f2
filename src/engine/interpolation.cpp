/*
 * Evaluates a fitted path at arbitrary penalties, and turns the result into coefficients or
 * predictions. For each s, between finds the two neighbouring fits, read_at merges their sparse
 * coefficients, and dense_at scatters them into a dense array, mixing in the relaxed fits when
 * gamma is not 1. Both coef and predict go through dense_at, so they work from the same
 * interpolated values. The two predict overloads differ only in how a linear predictor is
 * computed; predict_from does the rest.
 */
#include "common/exact_math.hpp"

#include "engine/interpolation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/portable_math.hpp"
#include "engine/models.hpp"
#include "engine/path.hpp"

namespace morvane::engine {

namespace {

// One set of fits' coefficients: the fits themselves or their relaxed fits.
struct Fits {
  const double *intercept;
  // Fit f's entries are index and value over [start[f], start[f + 1]); its K intercepts begin at
  // intercept[f·K].
  const std::int64_t *start;
  const std::int32_t *index;
  const double *value;
};

// Where s falls on the grid: the fits either side and the weight of the
// left one (glmnet's coef(fit, s): linear in λ between them, the end fits
// beyond the grid).
struct Between {
  std::int64_t left = 0, right = 0;
  double frac = 1.0;
};

// Needs lambda in descending order. With lambda 1, 0.5, 0.25 and s = 0.4, the scan stops at right
// = 2, so left = 1 and frac = (0.4 − 0.25)/(0.5 − 0.25) = 0.6.
Between between(const morvane_fits &fits, double s) {
  const std::int64_t last = fits.n_fits - 1;
  Between at;
  if (s >= fits.lambda[0] || last == 0) {
    at.left = at.right = 0;
  } else if (s <= fits.lambda[last]) {
    at.left = at.right = last;
  } else {
    while (fits.lambda[at.right] > s) ++at.right;
    // The earlier branches leave lambda[last] < s < lambda[0], so the scan stops within the grid
    // and right is at least 1 here.
    at.left = at.right - 1;
    // An exact hit collapses to one fit, which read_at then copies without any arithmetic.
    if (fits.lambda[at.right] == s) at.left = at.right;
    else at.frac = (s - fits.lambda[at.right]) / (fits.lambda[at.left] - fits.lambda[at.right]);
  }
  return at;
}

// Calls take(q, β_q) for every coefficient non-zero in either fit around
// s, ascending, and take_intercept(c, β₀_c) for each of the K intercepts.
template <class Take, class TakeIntercept>
void read_at(const Fits &set, const Between &at, std::int64_t K, Take take,
             TakeIntercept take_intercept) {
  const double frac = at.frac, rest = 1.0 - frac;
  const std::int64_t left = at.left, right = at.right;
  std::int64_t a = set.start[left], a_end = set.start[left + 1];
  std::int64_t b = set.start[right], b_end = set.start[right + 1];
  // With a single fit the right-hand run is emptied, and the merge walks the left one alone.
  if (left == right) b = b_end;
  // Stands in for the index of an exhausted run: being the largest value, it loses the minimum to
  // the run that still has entries.
  constexpr std::int32_t none = std::numeric_limits<std::int32_t>::max();
  while (a < a_end || b < b_end) {
    const std::int32_t ja = a < a_end ? set.index[a] : none;
    const std::int32_t jb = b < b_end ? set.index[b] : none;
    const std::int32_t j = ja < jb ? ja : jb;
    // A fit without coefficient j contributes 0 and its cursor stays put. With frac = 0.6, left
    // {2: 1, 5: 2} and right {5: 4} give 0.6 for 2 and 0.6·2 + 0.4·4 = 2.8 for 5. This relies on
    // ascending indices within each fit.
    const double va = ja == j ? set.value[a++] : 0.0;
    const double vb = jb == j ? set.value[b++] : 0.0;
    take(j, left == right ? va : frac * va + rest * vb);
  }
  for (std::int64_t c = 0; c < K; ++c)
    take_intercept(c, left == right ? set.intercept[left * K + c]
                                    : frac * set.intercept[left * K + c] +
                                          rest * set.intercept[right * K + c]);
}

// The K intercepts and the dense p·K coefficients at s: the fits' (times γ
// when blended) plus (1 − γ) times the relaxed fits'.
void dense_at(const morvane_fits &fits, double s, double *b0, double *beta) {
  const std::int64_t K = fits.n_classes, width = fits.n_features * K;
  // Needed because read_at visits only stored coefficients; the intercepts are all written, so b0
  // needs no clearing.
  for (std::int64_t q = 0; q < width; ++q) beta[q] = 0.0;
  const Between at = between(fits, s);
  const double gamma = fits.gamma;
  const Fits own{fits.intercept, fits.coef_start, fits.coef_index, fits.coef_value};
  // Without blending the relaxed arrays are not touched, and the fits' values pass through
  // unmultiplied.
  if (gamma == 1.0) {
    read_at(own, at, K, [&](std::int32_t q, double v) { beta[q] = v; },
            [&](std::int64_t c, double v) { b0[c] = v; });
    return;
  }
  read_at(own, at, K, [&](std::int32_t q, double v) { beta[q] = gamma * v; },
          [&](std::int64_t c, double v) { b0[c] = gamma * v; });
  const double rest = 1.0 - gamma;
  const Fits relaxed{fits.relaxed_intercept, fits.relaxed_coef_start, fits.relaxed_coef_index,
                     fits.relaxed_coef_value};
  // Adds to what the first pass left, so it must come second; a coefficient present only in the
  // relaxed fits adds to the zero set above. With gamma = 0.25, 2 in the fit and 4 in the relaxed
  // fit give 0.5 + 3 = 3.5.
  read_at(relaxed, at, K, [&](std::int32_t q, double v) { beta[q] = beta[q] + rest * v; },
          [&](std::int64_t c, double v) { b0[c] = b0[c] + rest * v; });
}

// The family's mean of η (one predictor; the multinomial is done apart).
double response(int family, double eta) {
  // For Cox this is e^η, a risk relative to η = 0, as the model has no intercept.
  switch (family) {
    case MORVANE_BINOMIAL: return logistic(eta);
    case MORVANE_POISSON:
    case MORVANE_COX: return common::portable_exp_anywhere(eta);
    default: return eta;
  }
}

}  // namespace

void coef(const morvane_fits &fits, const double *s, std::int64_t n_s, double *intercepts,
          double *beta) {
  const std::int64_t K = fits.n_classes, width = fits.n_features * K;
  // Each penalty is located afresh, so s may come in any order and may repeat.
  for (std::int64_t k = 0; k < n_s; ++k) dense_at(fits, s[k], intercepts + k * K, beta + k * width);
}

namespace {

// The predictions of `type` from the linear predictors that
// `linear(b0, nonzero, eta)` writes for the n_new rows: each class's
// intercept and non-zero coefficients (ascending variable) at s.
template <class Linear>
void predict_from(const morvane_fits &fits, std::int64_t n_new, const double *offset,
                  const double *s, std::int64_t n_s, morvane_predict_type type, double *out,
                  Linear &&linear) {
  const std::int64_t K = fits.n_classes, p = fits.n_features;
  std::vector<double> b0(static_cast<std::size_t>(K)), beta(static_cast<std::size_t>(p * K));
  // Stored class by class, n_new values each, and reused for every penalty, so linear has to
  // overwrite every row rather than add to it.
  std::vector<double> eta(static_cast<std::size_t>(n_new * K));
  std::vector<double> row(static_cast<std::size_t>(K)), prob(static_cast<std::size_t>(K));
  Coefficients nonzero;
  for (std::int64_t k = 0; k < n_s; ++k) {
    dense_at(fits, s[k], b0.data(), beta.data());
    for (std::int64_t c = 0; c < K; ++c) {
      nonzero.clear();
      // Coefficient j of class c sits at c·p + j; zeros are dropped here so that linear does no
      // work for them.
      for (std::int64_t j = 0; j < p; ++j)
        if (beta[c * p + j] != 0.0) nonzero.emplace_back(static_cast<std::int32_t>(j), beta[c * p + j]);
      double *class_eta = eta.data() + c * n_new;
      linear(b0[c], nonzero, class_eta);
      if (offset != nullptr)
        for (std::int64_t i = 0; i < n_new; ++i) class_eta[i] = class_eta[i] + offset[c * n_new + i];
    }
    if (type == MORVANE_PREDICT_CLASS) {
      // Classes take one column per penalty whatever K is, hence a stride of n_new here against
      // n_new·K below.
      double *to = out + k * n_new;
      for (std::int64_t i = 0; i < n_new; ++i) {
        // The strict comparison gives ties to the lowest class id. The linear predictors suffice,
        // since softmax keeps their order.
        std::int64_t best = 0;
        for (std::int64_t c = 1; c < K; ++c)
          if (eta[c * n_new + i] > eta[best * n_new + i]) best = c;
        // With one predictor the cut is at η > 0, for the binomial a probability above one half; η
        // = 0 gives class 0.
        to[i] = K == 1 ? (eta[i] > 0.0 ? 1.0 : 0.0) : static_cast<double>(best);
      }
      continue;
    }
    double *to = out + k * n_new * K;
    // The gaussian's mean is η itself, so its response and link predictions are the same copy.
    if (type == MORVANE_PREDICT_LINK || fits.family == MORVANE_GAUSSIAN) {
      std::copy(eta.begin(), eta.end(), to);
    } else if (fits.family == MORVANE_MULTINOMIAL) {
      for (std::int64_t i = 0; i < n_new; ++i) {
        // A row's K values lie n_new apart in eta, while softmax takes them contiguous, so they
        // are gathered and scattered back.
        for (std::int64_t c = 0; c < K; ++c) row[c] = eta[c * n_new + i];
        softmax(row, prob);
        for (std::int64_t c = 0; c < K; ++c) to[c * n_new + i] = prob[c];
      }
    } else {
      for (std::int64_t i = 0; i < n_new; ++i) to[i] = response(fits.family, eta[i]);
    }
  }
}

}  // namespace

void predict(const morvane_fits &fits, const double *X_new, std::int64_t n_new,
             const double *offset, const double *s, std::int64_t n_s, morvane_predict_type type,
             double *out) {
  predict_from(fits, n_new, offset, s, n_s, type, out,
               [&](double b0, const Coefficients &nonzero, double *eta) {
                 for (std::int64_t i = 0; i < n_new; ++i)
                   eta[i] = predict_row(X_new, n_new, i, b0, nonzero);
               });
}

void predict(const morvane_fits &fits, const Columns &X_new, const double *offset,
             const double *s, std::int64_t n_s, morvane_predict_type type, double *out) {
  const std::int64_t n_new = X_new.rows();
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n_new));
  // The provider predicts for a list of row ids, here every row in order; the ids are 32-bit,
  // which limits n_new to that range.
  for (std::int64_t i = 0; i < n_new; ++i) rows[i] = static_cast<std::int32_t>(i);
  predict_from(fits, n_new, offset, s, n_s, type, out,
               [&](double b0, const Coefficients &nonzero, double *eta) {
                 X_new.predict(rows, b0, nonzero, eta);
               });
}

}  // namespace morvane::engine
