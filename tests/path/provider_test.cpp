// X through the caller's functions (morvane_columns, and the C++ header's
// overload on it): a path and a cross-validation read that way have, bit
// for bit, those of the same values in memory, whether the engine sums the
// gradients itself or the provider does with morvane_block_products and
// morvane_block_statistics, on one thread or many; a failing or ill-formed
// provider is refused by name with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "morvane_path.hpp"
#include "problems.hpp"

namespace {

// A dense column-major matrix served through morvane_columns.
struct Served {
  // Element (i, j) sits at X[i + j * n], so each column is one run of n doubles that a single copy
  // can serve.
  std::vector<double> X;
  std::int64_t n = 0, p = 0;
  // The default of -1 turns this off. Both read and statistics test it, whereas products does not.
  int fail_from = -1;  // a read of this column or beyond fails
  // Counts calls, including those that then fail, because the increment comes before the failure
  // check.
  int statistics_calls = 0;

  // The k-th requested column goes to dst + k * n, whatever its number in X, so dst must hold
  // count * n doubles. A return other than 0 reports failure.
  static int read(void *context, const int32_t *columns, int64_t count, double *dst) {
    auto &self = *static_cast<Served *>(context);
    for (int64_t k = 0; k < count; ++k) {
      // The test is made per column, so columns earlier in the same request may already be in dst
      // when the call fails.
      if (self.fail_from >= 0 && columns[k] >= self.fail_from) return 7;
      // self.n is 64 bits wide, so the offset columns[k] * self.n is computed in 64 bits although
      // the column number has 32.
      std::memcpy(dst + k * self.n, &self.X[static_cast<std::size_t>(columns[k] * self.n)],
                  static_cast<std::size_t>(self.n) * sizeof(double));
    }
    return 0;
  }
  static int products(void *context, const double *v, const int32_t *columns, int64_t count,
                      const double *centre, double *out) {
    auto &self = *static_cast<Served *>(context);
    // The library's status is reduced to the callback's convention: 0 for success, anything else
    // for failure.
    return morvane_block_products(self.X.data(), self.n, self.p, v, columns, count, centre,
                                    out) == MORVANE_OK ? 0 : 1;
  }

  static int statistics(void *context, const int32_t *rows, int64_t n_rows, const double *omega,
                        int intercept, int64_t first, int64_t count,
                        morvane_column_statistics *out) {
    auto &self = *static_cast<Served *>(context);
    ++self.statistics_calls;
    // The block covers columns first to first + count - 1. With fail_from = 5, a block of columns
    // 0 to 4 passes (5 > 5 is false) and one of columns 0 to 5 fails.
    if (self.fail_from >= 0 && first + count > self.fail_from) return 9;
    return morvane_block_statistics(self.X.data(), self.n, self.p, rows, n_rows, omega, intercept,
                                    first, count, out) == MORVANE_OK ? 0 : 1;
  }

  // The engine's sums alone, or the provider's products and statistics too.
  morvane_columns view(bool with_products) {
    // Value initialisation leaves any field not set below at zero or null. The view borrows this
    // object through context, so the Served must outlive it and stay at the same address.
    morvane_columns c{};
    c.size = sizeof c;
    c.n = n;
    c.p = p;
    c.context = this;
    c.read = &Served::read;
    // products and statistics are given or withheld together; read is set in both modes.
    c.products = with_products ? &Served::products : nullptr;
    c.statistics = with_products ? &Served::statistics : nullptr;
    return c;
  }
};

Served served(int n, int p, std::uint64_t seed) {
  morvane::test::Rng rng(seed);
  Served s;
  s.n = n;
  s.p = p;
  s.X.resize(static_cast<std::size_t>(n) * p);
  for (int j = 0; j < p; ++j) {
    // Columns 0, 4, 8 and so on are shifted by 5, so centring changes their values substantially.
    // The scale is drawn before the column's entries, and changing that order of draws would
    // change the whole matrix for a given seed.
    const double scale = 0.5 + 3.0 * rng.uniform(), offset = j % 4 == 0 ? 5.0 : 0.0;
    for (int i = 0; i < n; ++i) s.X[i + static_cast<std::size_t>(j) * n] = offset + scale * rng.symmetric();
  }
  return s;
}

template <class T>
bool same_bits(const T *a, const T *b, std::int64_t count) {
  // Comparing bytes tells 0.0 from -0.0 and accepts identical NaNs, which == would not. An empty
  // range returns before memcmp, so its pointers are not used.
  return count == 0 || std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(T)) == 0;
}

void expect_same_path(const morvane_path &a, const morvane_path &b, const std::string &what) {
  // The fit and non-zero counts are asserted first because they set the lengths compared below. A
  // mismatch leaves this helper before an array could be read past its end.
  ASSERT_EQ(a.n_fits, b.n_fits) << what;
  const std::int64_t m = a.n_fits, nz = a.coef_start[m];
  ASSERT_EQ(nz, b.coef_start[m]) << what;
  EXPECT_TRUE(same_bits(a.lambda, b.lambda, m)) << what;
  EXPECT_TRUE(same_bits(a.intercept, b.intercept, m * a.n_classes)) << what;
  // There is one more start than there are fits: the last entry, read above as nz, closes the
  // final fit's coefficients.
  EXPECT_TRUE(same_bits(a.coef_start, b.coef_start, m + 1)) << what;
  EXPECT_TRUE(same_bits(a.coef_index, b.coef_index, nz)) << what;
  EXPECT_TRUE(same_bits(a.coef_value, b.coef_value, nz)) << what;
  EXPECT_TRUE(same_bits(a.dev_ratio, b.dev_ratio, m)) << what;
  EXPECT_TRUE(same_bits(a.gap, b.gap, m)) << what;
  EXPECT_TRUE(same_bits(a.kkt, b.kkt, m)) << what;
  EXPECT_TRUE(same_bits(a.sweeps, b.sweeps, m)) << what;
}

TEST(ProvidedColumns, DenseBitsForPathAndCrossValidation) {
  Served X = served(90, 40, 11);
  morvane::test::Rng rng(5);
  std::vector<double> y(90), w(90), labels(90), positive(90);
  for (int i = 0; i < 90; ++i) {
    // Columns 0, 3 and 17 carry the signal, with coefficients 1, -0.5 and 0.8.
    const double eta = X.X[i] - 0.5 * X.X[i + 3 * 90] + 0.8 * X.X[i + 17 * 90];
    y[i] = eta + rng.symmetric();
    labels[i] = eta - 5.0 + rng.symmetric() > 0.0 ? 1.0 : 0.0;  // column 0 sits at 5
    w[i] = i % 7 == 3 ? 0.0 : 0.5 + rng.uniform();  // rows of weight 0 are not in R
    positive[i] = 0.5 + rng.uniform();
  }
  struct Case {
    const char *name;
    morvane_family family;
    const std::vector<double> *weights;
    bool products, intercept;
    std::int64_t threads;
    // The provider's statistics calls for a path: the values' check, and
    // the fit's own unless that check's (all rows at 1/n, an intercept)
    // are the fit's.
    int statistics_calls;
  } cases[] = {
      {"gaussian, engine's sums", MORVANE_GAUSSIAN, &w, false, true, 1, 0},
      {"gaussian, provider's sums, 3 threads", MORVANE_GAUSSIAN, &w, true, true, 3, 2},
      {"gaussian, provider's sums, no weights", MORVANE_GAUSSIAN, nullptr, true, true, 1, 1},
      {"gaussian, provider's sums, no weights nor intercept", MORVANE_GAUSSIAN, nullptr, true,
       false, 1, 2},
      {"gaussian, provider's sums, weights on all rows", MORVANE_GAUSSIAN, &positive, true, true,
       1, 2},
      {"binomial, engine's sums, 2 threads", MORVANE_BINOMIAL, nullptr, false, true, 2, 0},
      {"binomial, provider's sums", MORVANE_BINOMIAL, &w, true, true, 1, 2},
  };
  for (const Case &c : cases) {
    morvane_path_options o;
    morvane_path_options_init(&o, sizeof o);
    o.family = c.family;
    o.weights = c.weights ? c.weights->data() : nullptr;
    o.n_threads = c.threads;
    o.intercept = c.intercept;
    const double *response = c.family == MORVANE_GAUSSIAN ? y.data() : labels.data();
    const morvane_columns view = X.view(c.products);
    morvane_path *dense = nullptr, *provided = nullptr;
    ASSERT_EQ(morvane_fit_path(X.X.data(), 90, 40, response, &o, &dense), MORVANE_OK)
        << c.name << ": " << morvane_last_error();
    // Reset just before the provided fit, so the count checked below leaves out calls from earlier
    // cases and from their cross-validations.
    X.statistics_calls = 0;
    ASSERT_EQ(morvane_fit_path_columns(&view, response, &o, &provided), MORVANE_OK)
        << c.name << ": " << morvane_last_error();
    EXPECT_EQ(X.statistics_calls, c.statistics_calls) << c.name;
    expect_same_path(*dense, *provided, c.name);
    if (c.threads == 1) {  // the C++ header's overload calls the same function
      morvane::path_options cpp;
      cpp.family = c.family;
      cpp.intercept = c.intercept;
      if (c.weights) cpp.weights = *c.weights;
      const std::span<const double> values(response, 90);
      // The result of fit_path is a temporary that lives until the end of this statement, long
      // enough for the comparison.
      expect_same_path(*dense, *morvane::fit_path(view, values, cpp), c.name);
    }
    morvane_path_free(dense);
    morvane_path_free(provided);

    morvane_cv_options cv;
    morvane_cv_options_init(&cv, sizeof cv);
    cv.n_folds = 4;
    morvane_cv *local = nullptr, *through = nullptr;
    ASSERT_EQ(morvane_cv_path(X.X.data(), 90, 40, response, &o, &cv, &local), MORVANE_OK) << c.name;
    ASSERT_EQ(morvane_cv_path_columns(&view, response, &o, &cv, &through), MORVANE_OK) << c.name;
    expect_same_path(*local->path, *through->path, c.name);
    EXPECT_TRUE(same_bits(local->cv_mean, through->cv_mean, local->path->n_fits)) << c.name;
    // fold_error holds one value per fit and fold, hence n_fits times the 4 folds set above.
    EXPECT_TRUE(same_bits(local->fold_error, through->fold_error, local->path->n_fits * 4)) << c.name;
    EXPECT_EQ(local->index_min, through->index_min) << c.name;
    morvane_cv_free(local);
    morvane_cv_free(through);
  }
}

TEST(ProvidedColumns, RefusedByNameWithNothingWritten) {
  std::vector<double> y(30);
  // The response is finite and varies from 0 to 4, so a refusal comes from the damaged provider
  // and not from y.
  for (int i = 0; i < 30; ++i) y[i] = i % 5;
  struct Case {
    const char *name;
    // Receives both the matrix and its view: changes to the matrix reach the callbacks through
    // context, while changes to the view alter what the library is handed.
    void (*damage)(Served &, morvane_columns &);
    const char *argument;
    bool products = false;
  } cases[] = {
      {"unknown size", [](Served &, morvane_columns &c) { c.size = 8; }, "X"},
      {"one row", [](Served &, morvane_columns &c) { c.n = 1; }, "X.n"},
      {"no read", [](Served &, morvane_columns &c) { c.read = nullptr; }, "X.read"},
      {"a value that is not finite",
       [](Served &s, morvane_columns &) { s.X[4 + 2 * 30] = std::numeric_limits<double>::quiet_NaN(); },
       "X"},
      {"a read that fails", [](Served &s, morvane_columns &) { s.fail_from = 5; }, "X"},
      {"statistics that fail", [](Served &s, morvane_columns &) { s.fail_from = 5; }, "X", true},
      {"a value that is not finite, found by the statistics",
       [](Served &s, morvane_columns &) { s.X[29 + 7 * 30] = -std::numeric_limits<double>::infinity(); },
       "X", true},
  };
  for (const Case &c : cases) {
    // A fresh matrix for each case keeps one case's damage out of the next. The view is made
    // before the damage, which would otherwise be overwritten.
    Served X = served(30, 8, 3);
    morvane_columns view = X.view(c.products);
    c.damage(X, view);
    // Any recognisable non-null address serves here, since the pointer is compared and not
    // dereferenced.
    morvane_path *out = reinterpret_cast<morvane_path *>(&view);  // must stay as it is
    EXPECT_EQ(morvane_fit_path_columns(&view, y.data(), nullptr, &out), MORVANE_INVALID_ARGUMENT)
        << c.name;
    EXPECT_EQ(out, reinterpret_cast<morvane_path *>(&view)) << c.name;
    morvane_error e{};
    // The size is filled in before the call, as for the other sized structures passed to the
    // library.
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_STREQ(e.argument, c.argument) << c.name << ": " << morvane_last_error();
  }
  EXPECT_EQ(morvane_fit_path_columns(nullptr, y.data(), nullptr, nullptr), MORVANE_INVALID_ARGUMENT);

  // The products' own checks.
  Served X = served(30, 8, 3);
  // With 8 columns the valid numbers are 0 to 7, so the first entry is good and the second is one
  // too far. out[0] keeping its -1 shows that the whole list is checked before the first product
  // is written.
  const std::int32_t outside[] = {2, 8};
  const double centre[] = {0.0, 0.0};
  double out[2] = {-1.0, -1.0};
  EXPECT_EQ(morvane_block_products(X.X.data(), 30, 8, y.data(), outside, 2, centre, out),
            MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "columns[1] = 8 is not a column: need 0 … 7");
  EXPECT_EQ(out[0], -1.0);
  // The repeated 2 breaks the strict order at position 2, the index the message must name.
  const std::int32_t rows[] = {0, 2, 2};
  const double omega[] = {0.5, 0.25, 0.25};
  morvane_column_statistics statistics[1] = {};
  EXPECT_EQ(morvane_block_statistics(X.X.data(), 30, 8, rows, 3, omega, 1, 0, 1, statistics),
            MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(),
               "rows[2] = 2 is not above the row before it: rows must be strictly ascending");
}

}  // namespace
