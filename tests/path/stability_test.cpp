// Stability selection: every subsample fit is fit_path on its own rows with
// the full data's grid, the counts are the same bits on any threads, bad
// input is refused by name with nothing written, and a planted signal is
// what comes out stable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "morvane_path.hpp"
#include "path_problems.hpp"

namespace {

using morvane::test::correlated;
using morvane::test::PathProblem;

// The counts, q_λ and q_Λ a loop of fit_path gives over the subsamples'
// rows, each fit on a copy of its rows with `grid` as the user grid.
struct Expected {
  std::vector<std::vector<std::int64_t>> count;  // per penalty, p counts
  // Averages over the subsamples, per penalty l: the number of columns selected at l, and the
  // number selected at l or at an earlier penalty.
  std::vector<double> mean_selected, mean_union;
};

// The slow reference for stability_selection: it refits the subsamples one after another on real
// copies of their rows and counts the selected columns itself. An empty status means the family
// has none.
Expected loop_of_fits(const PathProblem &pr, const std::vector<double> &y,
                      const std::vector<double> &status, const morvane::path_options &options,
                      const morvane::stability_options &so, std::span<const double> grid) {
  const std::size_t k = grid.size();
  Expected e{std::vector<std::vector<std::int64_t>>(k, std::vector<std::int64_t>(pr.p, 0)),
             std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
  std::vector<std::int64_t> selected(k, 0), united(k, 0);
  // Draws the rows from the same n and options as the selection under test, so both sides fit the
  // same subsamples and the counts can be compared exactly.
  const auto subsamples = morvane::stability_subsamples(pr.n, so);
  for (const auto &rows : subsamples) {
    const std::size_t m = rows.size();
    std::vector<double> X(m * pr.p), ys(m), st(m);
    for (std::size_t r = 0; r < m; ++r) {
      // Gathers the rows into a smaller column-major matrix: the stride is m in the copy and n in
      // the source.
      for (int j = 0; j < pr.p; ++j) X[r + m * j] = pr.X[rows[r] + static_cast<std::size_t>(pr.n) * j];
      ys[r] = y[rows[r]];
      if (!status.empty()) st[r] = status[rows[r]];
    }
    // options may carry the status of the full data, with n entries. The local copy lets it be
    // replaced by the m entries that belong to these rows.
    morvane::path_options o = options;
    // Without a user grid the fit would derive its penalties from the subsample, and index l would
    // stand for a different penalty in different fits.
    o.lambdas = grid;
    if (!status.empty()) o.status = st;
    const auto path = morvane::fit_path(morvane::matrix_view(X, m, pr.p), ys, o);
    // The loop below reads the path at l = 0 to k - 1, so a path that stopped early would break
    // it.
    EXPECT_EQ(path->n_fits, static_cast<std::int64_t>(k));
    std::set<std::int32_t> ever;
    for (std::size_t l = 0; l < k; ++l) {
      std::set<std::int32_t> here;
      // Taking q modulo p folds a coefficient index beyond p back to its column: with p = 15, the
      // indices 2, 17 and 32 give column 2. The set then counts the column once, however many of
      // its coefficients are nonzero.
      for (const auto &[q, b] : morvane::nonzero(*path, static_cast<std::int64_t>(l))) here.insert(q % pr.p);
      for (std::int32_t j : here) ++e.count[l][j];
      // ever carries over from one penalty to the next within a subsample and starts empty for the
      // next subsample. If the selections are {0}, {0, 3}, {3}, the sizes of here are 1, 2, 1 and
      // those of ever 1, 2, 2.
      ever.insert(here.begin(), here.end());
      selected[l] += static_cast<std::int64_t>(here.size());
      united[l] += static_cast<std::int64_t>(ever.size());
    }
  }
  for (std::size_t l = 0; l < k; ++l) {
    // The sums stay integers until this single division, so the mean is rounded once. The caller
    // compares with EXPECT_EQ, and adding up fractions per subsample could differ in the last bit.
    e.mean_selected[l] = static_cast<double>(selected[l]) / static_cast<double>(subsamples.size());
    e.mean_union[l] = static_cast<double>(united[l]) / static_cast<double>(subsamples.size());
  }
  return e;
}

// The result's counts as dense p-vectors per penalty.
std::vector<std::vector<std::int64_t>> dense_counts(const morvane_stability &s) {
  // Columns without a stored entry keep the count 0, so the sparse result can be compared with the
  // dense counts of the reference.
  std::vector<std::vector<std::int64_t>> out(s.n_lambdas, std::vector<std::int64_t>(s.n_features, 0));
  for (std::int64_t m = 0; m < s.n_lambdas; ++m)
    for (std::int64_t t = s.count_start[m]; t < s.count_start[m + 1]; ++t)
      out[m][s.count_index[t]] = s.count_value[t];
  return out;
}

// Joins the values and the indices of the stored entries, values first, for one comparison between
// runs.
std::vector<std::int64_t> all_of(const morvane_stability &s) {
  std::vector<std::int64_t> v(s.count_value, s.count_value + s.count_start[s.n_lambdas]);
  v.insert(v.end(), s.count_index, s.count_index + s.count_start[s.n_lambdas]);
  return v;
}

TEST(Stability, CountsAreALoopOfFitPathOverTheSubsampleRowsForEveryFamily) {
  const PathProblem pr = correlated(5, 60, 15);
  std::vector<double> binary(pr.n), classes(pr.n), times(pr.n), status(pr.n);
  std::vector<double> sorted = pr.y;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < pr.n; ++i) {
    // The strict comparison with sorted[30] gives 29 ones among 60 rows if there are no ties, so
    // both classes are common enough to turn up in the subsamples.
    binary[i] = pr.y[i] > sorted[pr.n / 2] ? 1.0 : 0.0;
    // The cuts at sorted[20] and sorted[40] give classes of 21, 20 and 19 rows if there are no
    // ties.
    classes[i] = pr.y[i] > sorted[2 * pr.n / 3] ? 2.0 : pr.y[i] > sorted[pr.n / 3] ? 1.0 : 0.0;
    // The exponential keeps the times positive and makes them fall as y grows; the second term
    // shifts them by 0 to 0.06.
    times[i] = std::exp(-0.2 * pr.y[i]) + 0.01 * (i % 7);
    // Rows 0, 4, 8 and so on get status 0, which is 15 of the 60.
    status[i] = i % 4 == 0 ? 0.0 : 1.0;
  }
  struct Case {
    morvane_family family;
    const std::vector<double> *y;
    bool pairs;
  };
  const Case cases[] = {{MORVANE_GAUSSIAN, &pr.y, true},       {MORVANE_GAUSSIAN, &pr.y, false},
                        {MORVANE_BINOMIAL, &binary, true},     {MORVANE_MULTINOMIAL, &classes, true},
                        {MORVANE_COX, &times, false}};
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.family) + (c.pairs ? " pairs" : " subsamples"));
    morvane::path_options o{.n_lambdas = 12, .lambda_min_ratio = 0.02, .family = c.family};
    if (c.family == MORVANE_COX) o.status = status;
    // The same fraction is given in both modes, although only plain subsamples use it; the row
    // counts checked below show that.
    const morvane::stability_options so{.n_subsamples = 4, .fraction = 0.6,
                                        .complementary_pairs = c.pairs, .seed = 11};
    const auto s = morvane::stability_selection(X, *c.y, o, so);
    // A pair counts as one subsample but gives two fits: 4 pairs make 8.
    ASSERT_EQ(s->n_fits, c.pairs ? 8 : 4);
    // Pairs take half the rows, 60 / 2 = 30, whatever the fraction; plain subsamples take 0.6 * 60
    // = 36.
    EXPECT_EQ(s->n_rows, c.pairs ? 30 : 36);
    // The grid is the full data's.
    const auto full = morvane::fit_path(X, *c.y, o);
    ASSERT_EQ(s->n_lambdas, 12);
    for (std::int64_t m = 0; m < full->n_fits; ++m) EXPECT_EQ(s->lambda[m], full->lambda[m]);
    const std::vector<double> no_status;
    const Expected e = loop_of_fits(pr, *c.y, c.family == MORVANE_COX ? status : no_status, o, so,
                                    std::span<const double>(s->lambda, s->n_lambdas));
    EXPECT_EQ(dense_counts(*s), e.count);
    for (std::int64_t m = 0; m < s->n_lambdas; ++m) {
      // Exact equality is meant: both sides should divide the same integer sum by the same number
      // of fits.
      EXPECT_EQ(s->mean_selected[m], e.mean_selected[m]) << m;
      EXPECT_EQ(s->mean_union[m], e.mean_union[m]) << m;
    }
  }
}

TEST(Stability, SubsamplesArePairsOfDisjointHalvesOrDistinctRowsFromTheSeed) {
  const auto pairs = morvane::stability_subsamples(11, {.n_subsamples = 3, .seed = 4});
  ASSERT_EQ(pairs.size(), 6u);
  for (std::size_t b = 0; b < 3; ++b) {
    // Fits 2b and 2b + 1 form pair b. Merging them in a set shows that they are disjoint: a shared
    // row would leave fewer than 10 elements.
    std::set<std::int32_t> both(pairs[2 * b].begin(), pairs[2 * b].end());
    both.insert(pairs[2 * b + 1].begin(), pairs[2 * b + 1].end());
    EXPECT_EQ(both.size(), 10u);  // 5 + 5 disjoint rows, one of 11 left out
  }
  const auto plain = morvane::stability_subsamples(
      10, {.n_subsamples = 2, .fraction = 0.75, .complementary_pairs = false, .seed = 4});
  ASSERT_EQ(plain.size(), 2u);
  for (const auto &rows : plain) {
    // 0.75 * 10 = 7.5 rows is rounded down to 7.
    ASSERT_EQ(rows.size(), 7u);
    // Strictly increasing rows are both sorted and free of duplicates.
    for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_LT(rows[r - 1], rows[r]);
  }
  EXPECT_NE(plain[0], plain[1]);
  // The draw depends on its arguments alone: the same seed repeats it exactly, and another seed
  // changes it.
  EXPECT_EQ(morvane::stability_subsamples(10, {.seed = 4}), morvane::stability_subsamples(10, {.seed = 4}));
  EXPECT_NE(morvane::stability_subsamples(10, {.seed = 4}), morvane::stability_subsamples(10, {.seed = 5}));
}

TEST(Stability, SameBitsOnOneThreeAndAllThreadsDenseAndSparse) {
  const PathProblem pr = correlated(8, 80, 40);
  std::vector<double> Xs = pr.X;  // a third of the entries zero, for a sparse copy
  std::vector<std::int64_t> start{0};
  std::vector<std::int32_t> rows;
  std::vector<double> values;
  for (int j = 0; j < pr.p; ++j) {
    for (int i = 0; i < pr.n; ++i) {
      double &x = Xs[i + static_cast<std::size_t>(pr.n) * j];
      // Zeroes the entry in Xs itself through the reference, so the dense matrix and the sparse
      // copy describe the same X.
      if ((i + j) % 3 == 0) x = 0.0;
      if (x != 0.0) {
        rows.push_back(i);
        values.push_back(x);
      }
    }
    start.push_back(static_cast<std::int64_t>(rows.size()));
  }
  const morvane::matrix_view X(Xs, pr.n, pr.p);
  const morvane::csc_view S(pr.n, pr.p, start, rows, values);
  const morvane::stability_options so{.n_subsamples = 6, .seed = 3};
  std::vector<std::int64_t> dense_bits, sparse_bits;
  // One thread has to come first, since that run sets the reference for the others; 0 asks for all
  // threads.
  for (const std::int64_t threads : {1, 3, 0}) {
    const morvane::path_options o{.n_lambdas = 20, .lambda_min_ratio = 0.05, .n_threads = threads};
    const auto d = morvane::stability_selection(X, pr.y, o, so);
    const auto s = morvane::stability_selection(S, pr.y, o, so);
    // Dense and sparse have separate references. The test asks that the thread count changes
    // neither, not that the two storages agree with each other.
    if (threads == 1) {
      dense_bits = all_of(*d);
      sparse_bits = all_of(*s);
    }
    EXPECT_EQ(all_of(*d), dense_bits) << threads;
    EXPECT_EQ(all_of(*s), sparse_bits) << threads;
    if (threads == 3) {
      EXPECT_EQ(d->n_threads, 3);
    }
  }
}

TEST(Stability, PlantedColumnsAreStableAndTheBoundHoldsThem) {
  const int n = 200, p = 50;
  morvane::test::Rng rng(17);
  std::vector<double> X(static_cast<std::size_t>(n) * p), y(n);
  for (double &x : X) x = rng.symmetric();
  // X is column-major, so X[i + 3 * n] is row i of column 3. The signal sits in columns 0, 3 and
  // 7, and the other 47 columns are noise.
  for (int i = 0; i < n; ++i)
    y[i] = 2.0 * X[i] - 2.0 * X[i + 3 * n] + 1.5 * X[i + 7 * n] + 0.5 * rng.symmetric();
  const auto s = morvane::stability_selection(morvane::matrix_view(X, n, p), y, {.n_lambdas = 40},
                                              {.n_subsamples = 25, .seed = 1});
  // Λ: the longest top of the grid whose bound at τ = 0.9 is at most 1.
  std::int64_t index = 0;
  while (index + 1 < s->n_lambdas && morvane::stability_error_bound(*s, 0.9, index + 1) <= 1.0) ++index;
  // An end strictly inside the grid shows that the bound really cuts it; at 0 or at the last index
  // the comparison below would prove little.
  EXPECT_GT(index, 0);
  EXPECT_LT(index, s->n_lambdas - 1);
  EXPECT_EQ(morvane::stability_default_index(*s, 0.9), index);
  const double q = s->mean_union[index];
  // The bound is q² / ((2τ - 1) p). With τ = 0.9 and p = 50 the divisor is 40, so a bound of at
  // most 1 admits q up to about 6.3 columns.
  EXPECT_EQ(morvane::stability_error_bound(*s, 0.9, index), q * q / (0.8 * p));
  EXPECT_EQ(morvane::stable_set(*s, 0.9, index), (std::vector<std::int32_t>{0, 3, 7}));
  // The noise columns' largest probability on Λ stays low.
  const auto counts = dense_counts(*s);
  int high = 0;
  for (int j = 0; j < p; ++j) {
    if (j == 0 || j == 3 || j == 7) continue;
    std::int64_t top = 0;
    for (std::int64_t m = 0; m <= index; ++m) top = std::max(top, counts[m][j]);
    // top / n_fits is the column's largest selection frequency on the prefix. With 25 pairs there
    // are 50 fits, so a noise column counts as high from 25 selections on.
    if (top * 2 >= s->n_fits) ++high;
  }
  EXPECT_LE(high, 2);
}

// The default index on a result made by hand: p = 8 and τ = 0.75, so the
// bound at m is mean_union[m]² / 4: 0.25, 1, 2.25, 4, 4.
TEST(Stability, DefaultIndexIsTheEndOfThePrefixWithinTheTarget) {
  std::vector<double> lambda{4, 3, 2, 1, 0.5}, selected{1, 2, 3, 3, 4}, united{1, 2, 3, 4, 4};
  std::vector<std::int64_t> start{0, 1, 2, 3, 4, 5}, value{2, 2, 2, 2, 2};
  std::vector<std::int32_t> index{0, 0, 0, 0, 0};
  // The fields are filled by position, so their order in the struct matters. The pointers borrow
  // the vectors above, which must outlive r and its copies. Column 0 has a count of 2 at all five
  // penalties, the most that 2 fits allow.
  const morvane_stability r{8, 5, lambda.data(), 2, 10, start.data(), index.data(), value.data(),
                            selected.data(), united.data(), 1};
  EXPECT_EQ(morvane::stability_default_max_false(), 1.0);
  struct Admitted {
    double max_false;
    std::int64_t index;
  };
  // Equality with the target admits an index, so 1.0 reaches index 1, while the next double below
  // 1.0 stops at 0. A target of 0.2 admits nothing and still gives 0, not an error. At 4.0 the two
  // equal bounds at the end are both admitted.
  for (const Admitted &a : {Admitted{1.0, 1},              // the bound exactly at the target
                            Admitted{std::nextafter(1.0, 0.0), 0}, Admitted{0.2, 0},  // none
                            Admitted{2.25, 2}, Admitted{4.0, 4}, Admitted{1e300, 4}}) {
    SCOPED_TRACE(a.max_false);
    EXPECT_EQ(morvane::stability_default_index(r, 0.75, a.max_false), a.index);
  }
  EXPECT_EQ(morvane::stability_default_index(r, 0.75), 1);
  // At τ = 1 the divisor is 8 instead of 4. The bound at index 2 is 9 / 8 = 1.125, which a double
  // holds exactly, so this too is a case of equality.
  EXPECT_EQ(morvane::stability_default_index(r, 1.0, 1.125), 2);  // bounds 1/8, 1/2, 9/8, 2, 2

  // A copy whose q_Λ falls: the first run of admitted indices ends the prefix.
  std::vector<double> falling{1, 3, 1, 1, 1};
  // The bounds are now 0.25, 2.25, 0.25, 0.25, 0.25. Index 1 exceeds the target of 1, so the
  // answer is 0 although the later indices would pass on their own.
  morvane_stability odd = r;
  odd.mean_union = falling.data();
  EXPECT_EQ(morvane::stability_default_index(odd, 0.75, 1.0), 0);

  std::vector<std::int64_t> too_many = value;
  // A count of 3 is impossible with 2 fits, so the result has to be refused before its bound is
  // used.
  too_many[2] = 3;
  morvane_stability damaged = r;
  damaged.count_value = too_many.data();
  struct Bad {
    const morvane_stability *result;
    double threshold, max_false;
    bool out;
    const char *argument;
  };
  // A threshold of 0.5 would make 2τ - 1 zero. The NaN rows matter because a NaN fails every
  // ordered comparison and slips through a check written as x <= limit. The last row passes NULL
  // as the output.
  for (const Bad &b : {Bad{&r, 0.5, 1.0, true, "threshold"}, Bad{&r, NAN, 1.0, true, "threshold"},
                       Bad{&r, 0.9, 0.0, true, "max_false"}, Bad{&r, 0.9, -1.0, true, "max_false"},
                       Bad{&r, 0.9, INFINITY, true, "max_false"}, Bad{&r, 0.9, NAN, true, "max_false"},
                       Bad{nullptr, 0.9, 1.0, true, "result"},
                       Bad{&damaged, 0.9, 1.0, true, "result.count_value"},
                       Bad{&r, 0.9, 1.0, false, "index"}}) {
    SCOPED_TRACE(b.argument);
    // -5 cannot be a real index, so finding it unchanged shows that the failing call wrote
    // nothing.
    std::int64_t at = -5;
    EXPECT_EQ(morvane_stability_default_index(b.result, b.threshold, b.max_false, b.out ? &at : nullptr),
              MORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(at, -5);
    morvane_error e;
    // The caller states the size of its struct before the call fills it in.
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_STREQ(e.argument, b.argument) << e.message;
  }
}

TEST(Stability, BadInputIsNamedAndNothingWritten) {
  const PathProblem pr = correlated(2, 40, 6);
  std::vector<double> rare(pr.n, 0.0);
  rare[0] = rare[1] = 1.0;  // a class on 2 of 40 rows: some subsample misses it
  std::vector<double> nan_y = pr.y;
  nan_y[3] = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *what;
    std::int64_t n;
    const std::vector<double> *y;
    int family;
    morvane_stability_options so;
    const char *argument;
    // -1 leaves the fold unchecked; -2 is a marker of this table that asks for the error to name a
    // subsample fit.
    std::int64_t fold;
  };
  morvane_stability_options defaults;
  morvane_stability_options_init(&defaults, sizeof defaults);
  // Returns the defaults with one change, so the changed option is the reason for the refusal.
  auto with = [&](auto change) {
    morvane_stability_options o = defaults;
    change(o);
    return o;
  };
  // A fraction of 0.04 leaves 1.6, so one row of 40, and a pair from 3 rows would have one row per
  // half. The rare class misses one half when both its rows fall in the other, with a chance of
  // 19/39 per pair, so among 50 pairs some fit almost surely lacks it. The NaN fraction is refused
  // even with pairs on.
  const Case cases[] = {
      {"no subsamples", pr.n, &pr.y, 0, with([](auto &o) { o.n_subsamples = 0; }), "n_subsamples", -1},
      {"too many", pr.n, &pr.y, 0, with([](auto &o) { o.n_subsamples = (1LL << 30) + 1; }), "n_subsamples", -1},
      {"fraction 0", pr.n, &pr.y, 0, with([](auto &o) { o.fraction = 0.0; o.complementary_pairs = 0; }), "fraction", -1},
      {"fraction 1", pr.n, &pr.y, 0, with([](auto &o) { o.fraction = 1.0; o.complementary_pairs = 0; }), "fraction", -1},
      {"fraction NaN", pr.n, &pr.y, 0, with([](auto &o) { o.fraction = NAN; }), "fraction", -1},
      {"one row", pr.n, &pr.y, 0, with([](auto &o) { o.fraction = 0.04; o.complementary_pairs = 0; }), "fraction", -1},
      {"pairs of 3 rows", 3, &pr.y, 0, defaults, "complementary_pairs", -1},
      {"size", pr.n, &pr.y, 0, with([](auto &o) { o.size = 8; }), "stability_options", -1},
      {"y", pr.n, &nan_y, 0, defaults, "y", -1},
      {"a class missing", pr.n, &rare, MORVANE_BINOMIAL, with([](auto &o) { o.n_subsamples = 50; }), "y", -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    morvane_path_options po;
    morvane_path_options_init(&po, sizeof po);
    po.family = c.family;
    auto *sentinel = reinterpret_cast<morvane_stability *>(0x1);
    morvane_stability *out = sentinel;
    ASSERT_EQ(morvane_stability_selection(pr.X.data(), c.n, pr.p, c.y->data(), &po, &c.so, &out),
              MORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(out, sentinel);
    morvane_error e;
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_STREQ(e.argument, c.argument) << e.message;
    if (c.fold == -2) {
      EXPECT_GE(e.fold, 0) << e.message;
      // The number in the message must be the one in e.fold, so the two reports cannot drift
      // apart.
      EXPECT_NE(std::string(e.message).find("subsample fit " + std::to_string(e.fold)), std::string::npos)
          << e.message;
    }
    std::int64_t fits = -7, per = -7;
    // Drawing subsamples sees no y, so the cases about y would not fail there; the case with 3
    // rows is left out as well. The others must be refused by this entry point too.
    if (c.n == pr.n && std::string(c.argument) != "y") {
      EXPECT_EQ(morvane_stability_subsamples(c.n, &c.so, &fits, &per, nullptr), MORVANE_INVALID_ARGUMENT);
      EXPECT_EQ(fits, -7);
    }
  }
  morvane_stability *out = nullptr;
  // With out NULL there is nowhere to put a result. The two NULL options are not the cause: the
  // path options are NULL again in the call that succeeds below.
  EXPECT_EQ(morvane_stability_selection(pr.X.data(), pr.n, pr.p, pr.y.data(), nullptr, nullptr, nullptr),
            MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "out is NULL");

  // Reading a result: τ, the index and a damaged copy.
  morvane_stability_options small = defaults;
  small.n_subsamples = 2;
  ASSERT_EQ(morvane_stability_selection(pr.X.data(), pr.n, pr.p, pr.y.data(), nullptr, &small, &out),
            MORVANE_OK);
  // owned frees the result at the end of the test; out stays in use as a plain borrowed pointer.
  const morvane::stability_ptr owned(out);
  struct Read {
    double threshold;
    std::int64_t index;
    const char *argument;
  };
  // The threshold must lie above 0.5 and at most at 1, and the index from 0 to n_lambdas - 1. Each
  // row breaks one of the two and keeps the other valid.
  for (const Read &r : {Read{0.5, 0, "threshold"}, Read{1.01, 0, "threshold"}, Read{NAN, 0, "threshold"},
                        Read{0.9, -1, "index"}, Read{0.9, out->n_lambdas, "index"}}) {
    double bound = -3.0;
    std::int64_t count = -3;
    std::vector<std::int32_t> columns(pr.p, -3);
    EXPECT_EQ(morvane_stability_error_bound(out, r.threshold, r.index, &bound), MORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(bound, -3.0);
    EXPECT_EQ(morvane_stability_stable_set(out, r.threshold, r.index, columns.data(), &count),
              MORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(count, -3);
    morvane_error e;
    e.size = sizeof e;
    morvane_last_error_info(&e);
    EXPECT_STREQ(e.argument, r.argument);
  }
  // τ = 1 is still allowed and makes the divisor (2 - 1) * p, so the bound is simply q² / p.
  EXPECT_EQ(morvane::stability_error_bound(*out, 1.0, 0), out->mean_union[0] * out->mean_union[0] / pr.p);
  // values.back() below is undefined on an empty vector, so the test has to stop here if nothing
  // was selected.
  ASSERT_GT(out->count_start[out->n_lambdas], 0);
  std::vector<std::int64_t> values(out->count_value, out->count_value + out->count_start[out->n_lambdas]);
  // A shallow copy with its own count array: the damage stays out of the result that owned will
  // free.
  morvane_stability damaged = *out;
  damaged.count_value = values.data();
  // The spoiled entry is the last one stored, while the call asks about index 0, so the counts
  // have to be checked beyond the penalty in question.
  values.back() = out->n_fits + 1;
  double bound = -3.0;
  EXPECT_EQ(morvane_stability_error_bound(&damaged, 0.9, 0, &bound), MORVANE_INVALID_ARGUMENT);
  EXPECT_NE(std::string(morvane_last_error()).find("result.count_value"), std::string::npos);
  EXPECT_EQ(bound, -3.0);
}

}  // namespace
