// Cross-validation in pieces: the plan, the full path of fit_path, each fold
// on its own and the combination give morvane_cv_path's bits, its early end
// and its fold refusals included; bad arguments are named, nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "digest.hpp"
#include "morvane_path.hpp"
#include "path_problems.hpp"

namespace {

using morvane::test::correlated;
using morvane::test::Digest;
using morvane::test::PathProblem;

// X's entries off a third of the cells as a CSC matrix (and the same matrix
// dense, zeros in place).
struct Sparse {
  std::vector<double> dense;
  // The leading 0 opens column 0; sparse_of then adds one entry per column, so column j's entries
  // lie in start[j] up to, not including, start[j + 1], and start has p + 1 entries.
  std::vector<std::int64_t> start{0};
  std::vector<std::int32_t> rows;
  std::vector<double> values;
};

// Keeps cell (i, j) when i·7 + j divides by 3, which is when i + j does: column 0 keeps rows 0, 3,
// 6 and column 1 rows 2, 5, 8. Both forms are filled from the same test in the same pass, so they
// describe one matrix, and the inner loop leaves the row indices ascending within each column.
Sparse sparse_of(const PathProblem &pr) {
  Sparse s;
  s.dense.assign(pr.X.size(), 0.0);
  for (int j = 0; j < pr.p; ++j) {
    for (int i = 0; i < pr.n; ++i)
      if ((i * 7 + j) % 3 == 0) {
        const std::size_t at = i + static_cast<std::size_t>(pr.n) * j;
        s.dense[at] = pr.X[at];
        s.rows.push_back(i);
        s.values.push_back(pr.X[at]);
      }
    // Pushed once the column's rows are in, so it marks that column's end; a column with no kept
    // cell would repeat the previous value.
    s.start.push_back(static_cast<std::int64_t>(s.rows.size()));
  }
  return s;
}

// Compares bytes, not values: 0.0 and -0.0 differ, and a NaN equals a NaN of the same bits, the
// reverse of what == says. A count of 0 returns before memcmp, so the pointers are not looked at
// then.
bool same_bits(const double *a, const double *b, std::int64_t count) {
  return count == 0 || std::memcmp(a, b, sizeof(double) * static_cast<std::size_t>(count)) == 0;
}

// One configuration for check_pieces. ends_early is an expected outcome, not an option: whether
// the full path returns fewer fits than the plan's grid has penalties. early_stop is the option
// that is passed on.
struct Case {
  const char *name;
  morvane_family family;
  bool sparse, weighted, given_folds, early_stop, ends_early;
  morvane_measure measure;
  double alpha;
};

// The cross-validation of `c` whole and in pieces, compared bit for bit.
void check_pieces(const Case &c) {
  PathProblem pr = correlated(21, 90, 12);
  if (c.family == MORVANE_BINOMIAL) {
    // Labels split at the upper median: of 90 sorted values the threshold is the one at index 45,
    // and the strict comparison leaves at most 44 ones, so both classes are well filled.
    std::vector<double> sorted = pr.y;
    std::sort(sorted.begin(), sorted.end());
    for (double &v : pr.y) v = v > sorted[sorted.size() / 2] ? 1.0 : 0.0;
  }
  // Turns the continuous response into non-negative whole counts: -2.7 becomes 2 and 0.4 becomes
  // 0.
  if (c.family == MORVANE_POISSON)
    for (std::size_t i = 0; i < pr.y.size(); ++i) pr.y[i] = std::floor(std::fabs(pr.y[i]));
  const Sparse s = sparse_of(pr);
  const morvane::matrix_view X(c.sparse ? s.dense : pr.X, pr.n, pr.p);
  const morvane::csc_view Xs(pr.n, pr.p, s.start, s.rows, s.values);
  std::vector<std::int32_t> ids;
  // Seven rows in turn get folds 0, 1, 3, 1, 2, 0, 2, so over 90 rows the folds hold 26, 26, 25
  // and 13: unequal sizes, which a combination that ignored fold weights could get wrong. These
  // are four folds while cv asks for five, so the loops below take the count from the plan.
  for (int i = 0; i < pr.n; ++i) ids.push_back(static_cast<std::int32_t>((i * 5) % 7 % 4));
  morvane::path_options o;
  o.family = c.family;
  o.alpha = c.alpha;
  o.early_stop = c.early_stop;
  if (c.weighted) o.weights = pr.w;
  // The whole run may use three threads, while the pieces are requested one fold after another;
  // equal bits therefore also show that the order in which folds finish leaves no trace.
  morvane::cv_options cv{.n_folds = 5, .seed = 3, .n_threads = 3, .measure = c.measure};
  if (c.given_folds) cv.fold_ids = ids;

  const auto whole = c.sparse ? morvane::cv_path(Xs, pr.y, o, cv) : morvane::cv_path(X, pr.y, o, cv);
  const auto plan = c.sparse ? morvane::cv_prepare(Xs, pr.y, o, cv) : morvane::cv_prepare(X, pr.y, o, cv);
  const auto path = c.sparse ? morvane::fit_path(Xs, pr.y, o) : morvane::fit_path(X, pr.y, o);
  // The plan's full grid, not the possibly shorter one of the path: a fold is fitted without
  // knowing where the full path ends. The span borrows the plan's memory, so the plan must outlive
  // the fold calls.
  const std::span<const double> grid(plan->lambda, plan->n_lambdas);
  // folds owns the results and views lends their addresses to cv_combine, so folds has to stay
  // alive until the combination is made.
  std::vector<morvane::cv_fold_ptr> folds;
  std::vector<const morvane_cv_fold *> views;
  for (std::int64_t k = 0; k < plan->n_folds; ++k) {
    folds.push_back(c.sparse ? morvane::cv_fit_fold(Xs, pr.y, o, cv, grid, k)
                             : morvane::cv_fit_fold(X, pr.y, o, cv, grid, k));
    views.push_back(folds.back().get());
    EXPECT_EQ(folds.back()->n_fitted, plan->n_lambdas);  // past the full path's end
  }
  // This is where the early end enters: the folds carry errors for the whole grid, and the first
  // path->n_fits of them are combined.
  const auto combined = morvane::cv_combine(path->n_fits, views);

  // Guards the case itself: if the data stopped ending early, the other comparisons would still
  // pass without exercising the cut.
  EXPECT_EQ(c.ends_early, path->n_fits < plan->n_lambdas) << path->n_fits;
  Digest a, b;
  a.add(*whole->path);
  b.add(*path);
  EXPECT_EQ(a.h, b.h);
  // An ASSERT, as are the fold counts below, because these sizes set how many elements same_bits
  // reads from both results.
  ASSERT_EQ(whole->path->n_fits, combined->n_fits);
  EXPECT_TRUE(same_bits(whole->path->lambda, plan->lambda, path->n_fits));
  ASSERT_EQ(whole->n_folds, plan->n_folds);
  EXPECT_EQ(std::vector<std::int32_t>(whole->fold_ids, whole->fold_ids + pr.n),
            std::vector<std::int32_t>(plan->fold_ids, plan->fold_ids + pr.n));
  // Compared with each other and not with c.measure, since a default request is reported as the
  // measure it resolves to.
  EXPECT_EQ(whole->measure, plan->measure);
  EXPECT_EQ(whole->measure, combined->measure);
  EXPECT_TRUE(same_bits(whole->cv_mean, combined->cv_mean, combined->n_fits));
  EXPECT_TRUE(same_bits(whole->cv_se, combined->cv_se, combined->n_fits));
  EXPECT_TRUE(same_bits(whole->fold_error, combined->fold_error, combined->n_fits * whole->n_folds));
  EXPECT_EQ(whole->index_min, combined->index_min);
  EXPECT_EQ(whole->index_1se, combined->index_1se);
}

TEST(CvPieces, RecombinedGiveTheBitsOfTheWholeCrossValidation) {
  // Three cases end early under different measures, weights and fold sources; the Poisson one
  // turns early stopping off, so its path must reach the end of the grid.
  const Case cases[] = {
      {"gaussian, a generated grid that ends early", MORVANE_GAUSSIAN, false, false, false, true,
       true, MORVANE_MEASURE_DEFAULT, 1.0},
      {"gaussian elastic net, folds given, MAE, weights", MORVANE_GAUSSIAN, false, true, true,
       true, true, MORVANE_MEASURE_MAE, 0.5},
      {"binomial on a sparse X, AUC, weights", MORVANE_BINOMIAL, true, true, false, true, true,
       MORVANE_MEASURE_AUC, 1.0},
      {"poisson, MSE, folds given, the whole grid", MORVANE_POISSON, false, false, true, false,
       false, MORVANE_MEASURE_MSE, 1.0},
  };
  for (const Case &c : cases) {
    // The checks sit in a helper, so the trace names the failing case. A failed ASSERT there
    // returns from check_pieces alone, and the remaining cases still run.
    SCOPED_TRACE(c.name);
    check_pieces(c);
  }
}

// A Poisson y that is 0 on every training row of fold 0: the fold is
// refused at its first penalty, which the full path keeps.
TEST(CvPieces, AFoldRefusedAtAKeptPenaltyFailsTheCombinationAsTheWholeFails) {
  PathProblem pr = correlated(4, 40, 6);
  std::vector<std::int32_t> ids(40);
  for (int i = 0; i < 40; ++i) {
    ids[i] = i % 3;
    // Fold 0's own rows hold counts of 1 to 4 and all others 0. Training for fold 0 thus sees
    // zeros alone, whereas folds 1 and 2 and the full path see fold 0's positive counts and can be
    // fitted.
    pr.y[i] = ids[i] == 0 ? 1.0 + i % 4 : 0.0;
  }
  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  o.family = MORVANE_POISSON;
  morvane_cv_options cv;
  morvane_cv_options_init(&cv, sizeof cv);
  cv.fold_ids = ids.data();
  morvane_cv *whole = nullptr;
  ASSERT_EQ(morvane_cv_path(pr.X.data(), 40, 6, pr.y.data(), &o, &cv, &whole),
            MORVANE_INVALID_ARGUMENT);
  // Copied into a string because later calls replace the last error, and the text is compared
  // again with the fold's and the combination's.
  const std::string message = morvane_last_error();
  EXPECT_NE(message.find("y is 0 on every row of positive weight"), std::string::npos) << message;

  morvane_cv_plan *plan = nullptr;
  ASSERT_EQ(morvane_cv_prepare(pr.X.data(), 40, 6, pr.y.data(), &o, &cv, &plan), MORVANE_OK);
  morvane_path *path = nullptr;
  ASSERT_EQ(morvane_fit_path(pr.X.data(), 40, 6, pr.y.data(), &o, &path), MORVANE_OK);
  // Fitting fold 0 also returns MORVANE_OK: the refusal is recorded inside the fold, and it is
  // left to morvane_cv_combine to decide whether it matters.
  std::vector<morvane_cv_fold *> folds(3, nullptr);
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(morvane_cv_fit_fold(pr.X.data(), 40, 6, pr.y.data(), &o, &cv, plan->lambda,
                                  plan->n_lambdas, k, &folds[k]),
              MORVANE_OK);
  EXPECT_EQ(folds[0]->status, MORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(folds[0]->refused_at, 0);
  EXPECT_EQ(folds[0]->n_fitted, 0);
  EXPECT_EQ(std::string(folds[0]->refusal_message), message);
  EXPECT_EQ(folds[1]->status, MORVANE_OK);
  EXPECT_EQ(folds[1]->refusal_message, nullptr);

  // An address that is never dereferenced. Unlike a null start value, it tells an output left
  // alone from one that was set to null.
  auto *sentinel = reinterpret_cast<morvane_cv_combination *>(0x1);
  morvane_cv_combination *out = sentinel;
  EXPECT_EQ(morvane_cv_combine(path->n_fits, folds.data(), 3, &out), MORVANE_INVALID_ARGUMENT);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(morvane_last_error(), message);
  morvane_error info;
  info.size = sizeof info;
  morvane_last_error_info(&info);
  EXPECT_STREQ(info.argument, "y");

  // A refusal met only past the penalties the full path keeps does not count.
  morvane_cv_fold late = *folds[1];
  // Penalties 0 and 1 count as fitted and index 2 as refused. Combining 2 fits never reaches the
  // refusal and succeeds; combining 3 needs index 2 and fails. The refusal pointers are borrowed
  // from folds[0], which must not be freed before the last combine.
  late.status = MORVANE_INVALID_ARGUMENT;
  late.refused_at = late.n_fitted = 2;
  late.refusal_argument = folds[0]->refusal_argument;
  late.refusal_problem = folds[0]->refusal_problem;
  const morvane_cv_fold *kept[] = {folds[2], &late, folds[2]};
  morvane_cv_fold first = *folds[2], third = *folds[2];
  // Slot k has to hold fold k, and the real fold 0 is refused from its first penalty, so a copy of
  // fold 2 is renumbered to take its place.
  first.fold = 0;
  kept[0] = &first;
  kept[2] = &third;
  // Replaces the sentinel, because out is handed to the free function below even if the combine
  // expectation fails.
  out = nullptr;
  EXPECT_EQ(morvane_cv_combine(2, kept, 3, &out), MORVANE_OK) << morvane_last_error();
  morvane_cv_combination_free(out);
  EXPECT_EQ(morvane_cv_combine(3, kept, 3, &out), MORVANE_INVALID_ARGUMENT);

  // The structs copied above share their arrays with these originals, so only the originals are
  // freed, and only after the last combine.
  for (morvane_cv_fold *f : folds) morvane_cv_fold_free(f);
  morvane_path_free(path);
  morvane_cv_plan_free(plan);
}

TEST(CvPieces, BadArgumentsAreNamedAndNothingIsWritten) {
  const PathProblem pr = correlated(2, 30, 5);
  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  morvane_cv_options cv;
  morvane_cv_options_init(&cv, sizeof cv);
  cv.n_folds = 3;
  morvane_cv_plan *plan = nullptr;
  ASSERT_EQ(morvane_cv_prepare(pr.X.data(), 30, 5, pr.y.data(), &o, &cv, &plan), MORVANE_OK);
  std::vector<morvane_cv_fold *> folds(3, nullptr);
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(morvane_cv_fit_fold(pr.X.data(), 30, 5, pr.y.data(), &o, &cv, plan->lambda,
                                  plan->n_lambdas, k, &folds[k]),
              MORVANE_OK);

  // Each entry spoils one argument of an otherwise valid call through the references; message is a
  // part of the error text that must result.
  struct FoldCall {
    const char *message;
    std::function<void(std::vector<double> &y, std::vector<double> &grid, std::int64_t &fold,
                       morvane_cv_options &cv)> spoil;
  };
  // Both ends of the fold range are tried just outside 0 to 2, and copying g[0] into g[1] shows
  // that equal neighbours in the grid are refused, not just increasing ones.
  const FoldCall fold_calls[] = {
      {"fold = -1: need a fold 0 … 2", [](auto &, auto &, auto &f, auto &) { f = -1; }},
      {"fold = 3: need a fold 0 … 2", [](auto &, auto &, auto &f, auto &) { f = 3; }},
      {"n_lambdas = 0", [](auto &, auto &g, auto &, auto &) { g.clear(); }},
      {"lambda[1] = ", [](auto &, auto &g, auto &, auto &) { g[1] = g[0]; }},
      {"lambda[0] = ", [](auto &, auto &g, auto &, auto &) { g[0] = -1.0; }},
      {"y[3] ", [](auto &y, auto &, auto &, auto &) { y[3] = NAN; }},
      {"measure = 9", [](auto &, auto &, auto &, auto &c) { c.measure = 9; }},
  };
  for (const FoldCall &call : fold_calls) {
    // Fresh copies for each entry, so that one fault cannot carry over and hide the next.
    std::vector<double> y = pr.y, grid(plan->lambda, plan->lambda + plan->n_lambdas);
    std::int64_t fold = 1;
    morvane_cv_options c = cv;
    call.spoil(y, grid, fold, c);
    auto *sentinel = reinterpret_cast<morvane_cv_fold *>(0x1);
    morvane_cv_fold *out = sentinel;
    // A cleared vector may return a null data pointer, which would test the null check instead of
    // the length; the plan's pointer with length 0 isolates the length. The null pointer is tried
    // separately after the loop.
    EXPECT_EQ(morvane_cv_fit_fold(pr.X.data(), 30, 5, y.data(), &o, &c,
                                  grid.empty() ? plan->lambda : grid.data(),
                                  static_cast<std::int64_t>(grid.size()), fold, &out),
              MORVANE_INVALID_ARGUMENT)
        << call.message;
    EXPECT_EQ(out, sentinel);
    EXPECT_NE(std::string(morvane_last_error()).find(call.message), std::string::npos)
        << morvane_last_error();
  }
  auto *sentinel = reinterpret_cast<morvane_cv_fold *>(0x1);
  morvane_cv_fold *out = sentinel;
  EXPECT_EQ(morvane_cv_fit_fold(pr.X.data(), 30, 5, pr.y.data(), &o, &cv, nullptr, 3, 0, &out),
            MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "lambda is NULL");
  EXPECT_EQ(out, sentinel);

  struct CombineCall {
    std::string message;
    std::function<void(std::vector<morvane_cv_fold> &f, std::int64_t &n_fits,
                       std::int64_t &n_folds)> spoil;
  };
  // Used for the smallest n_fits that is too large, one past the grid, and to build the message
  // expected for it.
  const std::int64_t k = plan->n_lambdas;
  const CombineCall combine_calls[] = {
      {"n_folds = 2", [](auto &, auto &, auto &K) { K = 2; }},
      {"folds[0] holds fold 1", [](auto &f, auto &, auto &) { std::swap(f[0], f[1]); }},
      {"folds[2] has size = 8", [](auto &f, auto &, auto &) { f[2].size = 8; }},
      {"folds[1] is a fold of 4 folds", [](auto &f, auto &, auto &) { f[1].n_folds = 4; }},
      {"folds[1] has measure = 0", [](auto &f, auto &, auto &) { f[1].measure = 0; }},
      {"folds[2] has another measure", [](auto &f, auto &, auto &) { f[2].measure = 2; }},
      {"folds[1] has weight = ", [](auto &f, auto &, auto &) { f[1].weight = NAN; }},
      {"folds[1] has weight = -1", [](auto &f, auto &, auto &) { f[1].weight = -1.0; }},
      {"folds[0] has n_fitted = 3", [](auto &f, auto &, auto &) { f[0].n_fitted = 3; }},
      {"folds[0] has status = 2", [](auto &f, auto &, auto &) { f[0].status = MORVANE_CANCELLED; }},
      {"folds[1] was refused at penalty 4 with n_fitted",
       [](auto &f, auto &, auto &) {
         // n_fitted keeps the value of a finished fold, so the two fields contradict each other.
         f[1].status = MORVANE_INVALID_ARGUMENT;
         f[1].refused_at = 4;
       }},
      {"folds[1] was refused, but its refusal_argument",
       [](auto &f, auto &, auto &) {
         f[1].status = MORVANE_INVALID_ARGUMENT;
         // Here the two fields agree, which lets the call get past that check to the absent
         // refusal_argument. Index 4 lies beyond the 3 fits asked for, yet the malformed refusal
         // is still rejected.
         f[1].refused_at = f[1].n_fitted = 4;
       }},
      {"folds[0] has n_fitted > 0 and error NULL", [](auto &f, auto &, auto &) { f[0].error = nullptr; }},
      {"n_fits = 0", [](auto &, auto &n, auto &) { n = 0; }},
      {"n_fits = " + std::to_string(k + 1) + ": need 1 … the folds' grid of " + std::to_string(k),
       [k](auto &, auto &n, auto &) { n = k + 1; }},
  };
  for (const CombineCall &call : combine_calls) {
    // Shallow copies: a spoiled field stays local to this entry, while the arrays still belong to
    // folds, so the copies are never freed.
    std::vector<morvane_cv_fold> copies;
    for (const morvane_cv_fold *f : folds) copies.push_back(*f);
    std::int64_t n_fits = 3, n_folds = 3;
    call.spoil(copies, n_fits, n_folds);
    // Filled after copies is complete, since growing that vector could move its elements and leave
    // earlier addresses stale.
    std::vector<const morvane_cv_fold *> views;
    for (const morvane_cv_fold &f : copies) views.push_back(&f);
    auto *none = reinterpret_cast<morvane_cv_combination *>(0x1);
    morvane_cv_combination *result = none;
    EXPECT_EQ(morvane_cv_combine(n_fits, views.data(), n_folds, &result), MORVANE_INVALID_ARGUMENT)
        << call.message;
    EXPECT_EQ(result, none);
    EXPECT_NE(std::string(morvane_last_error()).find(call.message), std::string::npos)
        << call.message << ": " << morvane_last_error();
  }
  const morvane_cv_fold *with_null[] = {folds[0], nullptr, folds[2]};
  auto *none = reinterpret_cast<morvane_cv_combination *>(0x1);
  morvane_cv_combination *result = none;
  EXPECT_EQ(morvane_cv_combine(3, with_null, 3, &result), MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "folds[1] is NULL");
  EXPECT_EQ(morvane_cv_combine(3, nullptr, 3, &result), MORVANE_INVALID_ARGUMENT);
  EXPECT_STREQ(morvane_last_error(), "folds is NULL");
  EXPECT_EQ(result, none);

  for (morvane_cv_fold *f : folds) morvane_cv_fold_free(f);
  morvane_cv_plan_free(plan);
}

}  // namespace
