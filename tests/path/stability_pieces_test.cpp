// Stability selection in pieces: the plan, each subsample fit on its own and
// the combination give morvane_stability_selection's bits; bad arguments are
// named and nothing is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "morvane_path.hpp"
#include "path_problems.hpp"

namespace {

using morvane::test::correlated;
using morvane::test::PathProblem;

// Every count, index, mean and penalty of a result, as bits.
std::vector<std::int64_t> bits_of(const morvane_stability &s) {
  // n_threads is left out on purpose: the combined result is expected to report 1, while a whole
  // selection may run on another number of threads and still has to match in the fields listed
  // here.
  std::vector<std::int64_t> v{s.n_features, s.n_lambdas, s.n_fits, s.n_rows};
  // count_start holds n_lambdas + 1 offsets, so its last one is the number of stored (index,
  // value) entries over the whole grid.
  const std::int64_t total = s.count_start[s.n_lambdas];
  v.insert(v.end(), s.count_start, s.count_start + s.n_lambdas + 1);
  v.insert(v.end(), s.count_index, s.count_index + total);
  v.insert(v.end(), s.count_value, s.count_value + total);
  for (const double *a : {s.lambda, s.mean_selected, s.mean_union})
    for (std::int64_t m = 0; m < s.n_lambdas; ++m) {
      // The doubles are copied into integers byte for byte, so the comparison is on bits: 0.0 and
      // -0.0 differ, and a NaN equals a NaN with the same bits, neither of which holds for == on
      // doubles.
      std::int64_t b;
      std::memcpy(&b, a + m, sizeof b);
      v.push_back(b);
    }
  return v;
}

// Runs the selection in one call, then again as prepare, one fit per subsample and combine, and
// asks for identical bits. A tolerance would hide a difference in the grid, in the rows drawn or
// in the order of summation.
TEST(StabilityPieces, RecombinedGiveTheBitsOfTheWholeSelection) {
  PathProblem pr = correlated(12, 70, 25);
  std::vector<double> labels(pr.y.size());
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = pr.y[i] > 3.0 ? 1.0 : 0.0;
  std::vector<std::int64_t> start{0};
  std::vector<std::int32_t> rows;
  std::vector<double> values, dense(pr.X.size(), 0.0);
  // Builds the compressed columns of the sparse X, column by column with rows ascending. The
  // dropped entries shift with the column: rows 0, 3, 6 in column 0, rows 1, 4, 7 in column 1 and
  // rows 2, 5, 8 in column 2.
  for (int j = 0; j < pr.p; ++j) {
    for (int i = 0; i < pr.n; ++i)
      if ((i + 2 * j) % 3 != 0) {
        // Storage is column-major, so entry (i, j) is at i + n * j. The cast makes the product
        // 64-bit on the usual 64-bit platforms instead of int.
        const std::size_t at = i + static_cast<std::size_t>(pr.n) * j;
        dense[at] = pr.X[at];
        rows.push_back(i);
        values.push_back(pr.X[at]);
      }
    // Closes column j: its entries are start[j] up to but not including start[j + 1]. The leading
    // 0 pushed at the declaration makes this p + 1 offsets.
    start.push_back(static_cast<std::int64_t>(rows.size()));
  }
  const std::vector<double> grid{2.0, 1.0, 0.5, 0.25, 0.1};
  struct Case {
    const char *name;
    bool sparse;
    const std::vector<double> *y;
    morvane::path_options options;
    morvane::stability_options stability;
  };
  // With pairs, n_subsamples counts pairs, so 4 means 8 fits here and 3 means 6; without pairs, 5
  // means 5 fits.
  const Case cases[] = {
      {"gaussian, pairs, weights", false, &pr.y, {.weights = pr.w, .n_lambdas = 15},
       {.n_subsamples = 4, .seed = 5}},
      {"binomial on a sparse X, subsamples", true, &labels,
       {.n_lambdas = 12, .family = MORVANE_BINOMIAL}, {.n_subsamples = 5, .fraction = 0.6,
                                                       .complementary_pairs = false}},
      {"gaussian elastic net on a user grid", false, &pr.y, {.lambdas = grid, .alpha = 0.4},
       {.n_subsamples = 3, .seed = 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const morvane::matrix_view X(c.sparse ? dense : pr.X, pr.n, pr.p);
    const morvane::csc_view S(pr.n, pr.p, start, rows, values);
    const auto whole = c.sparse ? morvane::stability_selection(S, *c.y, c.options, c.stability)
                                : morvane::stability_selection(X, *c.y, c.options, c.stability);
    const auto plan = c.sparse ? morvane::stability_prepare(S, *c.y, c.options, c.stability)
                               : morvane::stability_prepare(X, *c.y, c.options, c.stability);
    // g only points into the plan's memory, so the plan has to outlive the fits made below and the
    // combine call.
    const std::span<const double> g(plan->lambda, plan->n_lambdas);
    // fits owns the results and views borrows them. When fits grows it moves the owners, not the
    // objects they point to, so the raw pointers taken earlier stay valid.
    std::vector<morvane::subsample_fit_ptr> fits;
    std::vector<const morvane_subsample_fit *> views;
    for (std::int64_t f = 0; f < plan->n_fits; ++f) {
      // A piece gets the full data, the same options and the plan's grid; f alone tells which
      // subsample it is. Nothing from an earlier fit is passed in.
      fits.push_back(c.sparse ? morvane::stability_fit_subsample(S, *c.y, c.options, c.stability, g, f)
                              : morvane::stability_fit_subsample(X, *c.y, c.options, c.stability, g, f));
      views.push_back(fits.back().get());
    }
    // Combining takes neither X nor y, only the fits in order of f, the grid and the number of
    // rows per subsample.
    const auto combined = morvane::stability_combine(views, g, plan->n_rows);
    EXPECT_EQ(bits_of(*whole), bits_of(*combined));
    EXPECT_EQ(combined->n_threads, 1);
  }
}

TEST(StabilityPieces, BadArgumentsAreNamedAndNothingIsWritten) {
  const PathProblem pr = correlated(3, 30, 6);
  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  o.n_lambdas = 6;
  morvane_stability_options so;
  morvane_stability_options_init(&so, sizeof so);
  // Two complementary pairs make four fits, so the valid fit numbers are 0 to 3.
  so.n_subsamples = 2;
  morvane_stability_plan *plan = nullptr;
  ASSERT_EQ(morvane_stability_prepare(pr.X.data(), 30, 6, pr.y.data(), &o, &so, &plan), MORVANE_OK);
  ASSERT_EQ(plan->n_fits, 4);
  std::vector<morvane_subsample_fit *> fits(4, nullptr);
  for (int f = 0; f < 4; ++f)
    ASSERT_EQ(morvane_stability_fit_subsample(pr.X.data(), 30, 6, pr.y.data(), &o, &so, plan->lambda,
                                              plan->n_lambdas, f, &fits[f]),
              MORVANE_OK);

  // The two values just outside the range 0 to 3.
  for (const std::int64_t fit : {-1, 4}) {
    // The sentinel is only compared, never dereferenced. Starting from nullptr would not reveal a
    // call that fails but still writes NULL to out.
    auto *sentinel = reinterpret_cast<morvane_subsample_fit *>(0x1);
    morvane_subsample_fit *out = sentinel;
    EXPECT_EQ(morvane_stability_fit_subsample(pr.X.data(), 30, 6, pr.y.data(), &o, &so, plan->lambda,
                                              plan->n_lambdas, fit, &out),
              MORVANE_INVALID_ARGUMENT);
    EXPECT_NE(std::string(morvane_last_error()).find("fit = " + std::to_string(fit) + ": need a fit 0 … 3"),
              std::string::npos)
        << morvane_last_error();
    EXPECT_EQ(out, sentinel);
  }

  // Six penalties have 7 offsets and 6 union sizes. These are private copies, so spoiling them
  // leaves the arrays of the real fits intact for the other calls.
  std::vector<std::int64_t> bad_start(fits[1]->select_start, fits[1]->select_start + 7);
  std::vector<std::int64_t> bad_union(fits[2]->union_size, fits[2]->union_size + 6);
  bad_start[0] = 1;
  // Only 6 columns exist, so a union of 7 is impossible.
  bad_union[5] = 7;
  struct Call {
    std::string message;
    // Changes one argument of an otherwise valid combine call; message is the text the error must
    // then contain.
    std::function<void(std::vector<morvane_subsample_fit> &f, std::int64_t &n_fits,
                       std::vector<double> &grid, std::int64_t &n_rows)> spoil;
  };
  // Copying g[1] to g[2] makes a tie, which a strictly falling grid forbids. Swapping two good
  // fits is refused too, since slot f has to hold fit f.
  const Call calls[] = {
      {"n_fits = 0", [](auto &, auto &n, auto &, auto &) { n = 0; }},
      {"n_rows = 1", [](auto &, auto &, auto &, auto &r) { r = 1; }},
      {"lambda[2] = ", [](auto &, auto &, auto &g, auto &) { g[2] = g[1]; }},
      {"fits[0] holds fit 1", [](auto &f, auto &, auto &, auto &) { std::swap(f[0], f[1]); }},
      {"fits[3] has size = 4", [](auto &f, auto &, auto &, auto &) { f[3].size = 4; }},
      {"fits[2] is a fit of 5 fits", [](auto &f, auto &, auto &, auto &) { f[2].n_fits = 5; }},
      {"fits[1] has n_lambdas = 5", [](auto &f, auto &, auto &, auto &) { f[1].n_lambdas = 5; }},
      {"fits[3] has n_features = 5", [](auto &f, auto &, auto &, auto &) { f[3].n_features = 5; }},
      {"fits[1] has select_start[0] = 1",
       [&](auto &f, auto &, auto &, auto &) { f[1].select_start = bad_start.data(); }},
      {"fits[2] has union_size[5] = 7",
       [&](auto &f, auto &, auto &, auto &) { f[2].union_size = bad_union.data(); }},
      {"fits[0] has select_start or union_size NULL",
       [](auto &f, auto &, auto &, auto &) { f[0].union_size = nullptr; }},
  };
  for (const Call &call : calls) {
    std::vector<morvane_subsample_fit> copies;
    // The struct copy is shallow: the copies share their arrays with the originals and must not be
    // freed.
    for (const morvane_subsample_fit *f : fits) copies.push_back(*f);
    std::int64_t n_fits = 4, n_rows = plan->n_rows;
    std::vector<double> grid(plan->lambda, plan->lambda + plan->n_lambdas);
    call.spoil(copies, n_fits, grid, n_rows);
    std::vector<const morvane_subsample_fit *> views;
    // Taken once copies has stopped growing, because a reallocation would leave these addresses
    // dangling.
    for (const morvane_subsample_fit &f : copies) views.push_back(&f);
    auto *sentinel = reinterpret_cast<morvane_stability *>(0x1);
    morvane_stability *out = sentinel;
    EXPECT_EQ(morvane_stability_combine(views.data(), n_fits, grid.data(),
                                        static_cast<std::int64_t>(grid.size()), n_rows, &out),
              MORVANE_INVALID_ARGUMENT)
        << call.message;
    EXPECT_EQ(out, sentinel);
    EXPECT_NE(std::string(morvane_last_error()).find(call.message), std::string::npos)
        << call.message << ": " << morvane_last_error();
  }
  const morvane_subsample_fit *with_null[] = {fits[0], fits[1], nullptr, fits[3]};
  morvane_stability *out = nullptr;
  EXPECT_EQ(morvane_stability_combine(with_null, 4, plan->lambda, plan->n_lambdas, plan->n_rows, &out),
            MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "fits[2] is NULL");
  EXPECT_EQ(out, nullptr);

  // Frees through the original pointers, which the spoiled copies did not touch.
  for (morvane_subsample_fit *f : fits) morvane_subsample_fit_free(f);
  morvane_stability_plan_free(plan);
}

}  // namespace
