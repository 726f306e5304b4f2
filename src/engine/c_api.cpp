// The C ABI of morvane_path.h: each function runs its body under one guard
// that turns exceptions into a status and the thread's last error, and the
// engine's results are copied into the C structs (nothing is written unless
// the call succeeds). The checks live in rules.cpp, the work in the other
// engine files.
#include "common/exact_math.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/cancel.hpp"
#include "engine/checked_sweeps.hpp"
#include "engine/cv.hpp"
#include "engine/errors.hpp"
#include "engine/folds.hpp"
#include "engine/interpolation.hpp"
#include "engine/path.hpp"
#include "engine/responses.hpp"
#include "engine/rules.hpp"
#include "engine/stability.hpp"
#include "morvane_path.h"

namespace morvane::engine {
namespace {

// The last error of this thread, in the parts morvane_error gives.
struct LastError {
  morvane_status status = MORVANE_OK;
  std::string argument, problem, message;
  // The value −1 stands for no position: errors set through the text overload keep all three at
  // −1, and only an ArgumentError can supply others.
  std::int64_t index = -1, column = -1, fold = -1;

  // The whole object is reset first, so the argument name or the index of an earlier error cannot
  // remain beside the new text. The text goes to problem by copy and then to message by move; the
  // other way round, problem would receive a moved-from string.
  void set(morvane_status s, std::string text) {
    *this = LastError{};
    status = s;
    problem = text;
    message = std::move(text);
  }
  // The text overload has to run first because it resets the object; called last, it would wipe
  // the argument and positions set here. It also puts e.what() in both strings, and problem is
  // then replaced by the bare e.problem(), so message holds the full sentence and problem the part
  // without its context.
  void set(const ArgumentError &e) {
    set(MORVANE_INVALID_ARGUMENT, e.what());
    argument = e.argument();
    problem = e.problem();
    index = e.index();
    column = e.column();
    fold = e.fold();
  }
};

// One object per thread, so calls running at the same time on different threads do not overwrite
// each other's error. Callbacks and worker threads that call the API have their own copy too.
thread_local LastError last_error;

// Runs a call body: translates exceptions into a status and the last error.
template <class Body>
morvane_status guarded(Body body) {
  // Clearing happens before the body runs, so after a successful call the thread reports
  // MORVANE_OK and an empty message. It also means that text pointers obtained from an earlier
  // error must be copied before the next guarded call on the same thread.
  last_error = LastError{};
  try {
    body();
    return MORVANE_OK;
  } catch (const ArgumentError &e) {
    // The first handler that matches wins, so the specific types stand above std::exception.
    // std::bad_alloc derives from it, and below it a failed allocation would be reported as an
    // internal error.
    last_error.set(e);
  } catch (const OutOfMemory &e) {
    last_error.set(MORVANE_OUT_OF_MEMORY, e.what());
  } catch (const Cancelled &) {
    // The progress lambdas in this file throw Cancelled when the callback returns nonzero, and the
    // exception unwinds through the engine to this point. Results still held in C++ objects are
    // destroyed on the way.
    last_error.set(MORVANE_CANCELLED, "cancelled");
  } catch (const std::bad_alloc &) {
    last_error.set(MORVANE_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception &e) {
    last_error.set(MORVANE_INTERNAL_ERROR, std::string("internal error: ") + e.what());
  } catch (...) {
    // No exception may cross the C boundary, hence the catch-all: a foreign exception carries no
    // text that could be read, so a fixed one is stored.
    last_error.set(MORVANE_INTERNAL_ERROR,
                   "internal error: an exception that is not a std::exception, such as one "
                   "thrown by a progress callback (callbacks must not throw)");
  }
  // Reached only from a handler, since the success path has already returned; the status is the
  // one that handler has just stored.
  return last_error.status;
}

// Progress of a call, reported through the options' callback on the calling
// thread; false when the callback asks to cancel.
class Monitor {
 public:
  // The callback and its user pointer are copied, so the monitor does not depend on the options
  // struct after construction. What user points to still belongs to the caller and has to live
  // through the call.
  explicit Monitor(const morvane_path_options &options)
      : callback_(options.progress), user_(options.progress_user) {}

  // The result is inverted against the callback's: the callback returns 0 to go on, and this
  // returns true to go on. Without a callback the answer is true, so such a call can't be
  // cancelled by this route. The monitor keeps no count; done and total come from whoever calls
  // it.
  bool operator()(int fold, std::int64_t lambda, std::int64_t done, std::int64_t total) const {
    if (callback_ == nullptr) return true;
    // The struct lives on this stack frame, so a callback may read it while it runs but must not
    // keep the pointer.
    const morvane_progress info{done, total, fold, static_cast<int>(lambda)};
    return callback_(user_, &info) == 0;
  }

 private:
  morvane_progress_fn callback_;
  void *user_;
};

// malloc'ed arrays, so that the C structs are freed by one function whatever
// C++ runtime the caller has.
template <class T>
T *allocate(std::size_t count) {
  // Two things depend on this form. calloc may return null for a size of zero, which the next line
  // would take for exhausted memory, so an empty array still gets one element. And the zeroed
  // bytes leave the pointers of a new C struct null, so that the free functions can be called on a
  // struct that is only partly filled.
  void *memory = std::calloc(count > 0 ? count : 1, sizeof(T));
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T *>(memory);
}

// The target is a reference to a field of the C struct and takes the array before it is filled.
// The struct therefore owns the array from the start, and the catch block of the builder releases
// it if a later allocation throws.
template <class T, class Value>
void fill(T *&target, const std::vector<Fit> &fits, Value value) {
  target = allocate<T>(fits.size());
  for (std::size_t m = 0; m < fits.size(); ++m) target[m] = static_cast<T>(value(fits[m]));
}

// Ownership passes to the caller, who must release the array with std::free, not delete. An empty
// vector gives a non-null array with nothing to read in it, so lengths have to come from the count
// fields.
template <class T>
T *copy_of(const std::vector<T> &values) {
  T *out = allocate<T>(values.size());
  std::copy(values.begin(), values.end(), out);
  return out;
}

// The fits' coefficients (of what `of` picks from each: the fit itself or
// its relaxed fit) as offsets, indices and values.
template <class Of>
void fill_coefficients(const std::vector<Fit> &fits, Of of, std::int64_t *&start,
                       std::int32_t *&index, double *&value) {
  // There is one offset more than there are fits, so that fit m's entries are those from start[m]
  // up to but not including start[m + 1], also for the last fit. Three fits with 2, 0 and 3
  // coefficients give 0, 2, 2, 5; the empty fit shows as two equal offsets.
  start = allocate<std::int64_t>(fits.size() + 1);
  std::size_t nonzero = 0;
  for (std::size_t m = 0; m < fits.size(); ++m) {
    start[m] = static_cast<std::int64_t>(nonzero);
    nonzero += of(fits[m]).size();
  }
  start[fits.size()] = static_cast<std::int64_t>(nonzero);
  // The first pass has counted the entries, so both arrays get their exact length at once and need
  // no growth. They are parallel: index[k] is the column that value[k] belongs to.
  index = allocate<std::int32_t>(nonzero);
  value = allocate<double>(nonzero);
  // k runs on across fits and is not reset. Since this pass visits the fits in the same order as
  // the counting pass, k equals start[m] when fit m begins.
  std::size_t k = 0;
  for (const Fit &fit : fits)
    for (const auto &[j, beta] : of(fit)) {
      index[k] = j;
      value[k] = beta;
      ++k;
    }
}

// K intercepts a fit, fit m's at m·K.
template <class Of>
double *fill_intercepts(const std::vector<Fit> &fits, int K, Of of) {
  // The layout is row by row, one row of K numbers a fit: with K = 3, class 1 of fit 2 is at 2·3 +
  // 1 = 7. The function returns the array instead of filling a field, which is fine because
  // nothing after the allocation allocates again.
  double *out = allocate<double>(fits.size() * K);
  for (std::size_t m = 0; m < fits.size(); ++m)
    for (int c = 0; c < K; ++c) out[m * K + c] = of(fits[m])[c];
  return out;
}

// Turns the engine's path into a C struct that the caller owns. If an allocation fails midway, the
// catch block frees what was built and passes the exception on to guarded; this relies on the
// struct starting zeroed. A new array field needs its line here and also one in morvane_path_free.
morvane_path *c_path(const Path &path, int p) {
  auto *out = allocate<morvane_path>(1);
  try {
    const auto &fits = path.fits;
    out->n_features = p;
    out->n_fits = static_cast<std::int64_t>(fits.size());
    out->null_deviance = path.null_deviance;
    out->weight_sum = path.weight_sum;
    out->lambda_max = path.lambda_max;
    const int K = path.classes;
    out->n_classes = K;
    fill(out->lambda, fits, [](const Fit &f) { return f.lambda; });
    out->intercept = fill_intercepts(fits, K, [](const Fit &f) -> const auto & { return f.intercept; });
    fill(out->df, fits, [](const Fit &f) { return f.df; });
    fill(out->dev_ratio, fits, [](const Fit &f) { return f.dev_ratio; });
    fill(out->sweeps, fits, [](const Fit &f) { return f.sweeps; });
    fill(out->gap, fits, [](const Fit &f) { return f.gap; });
    fill(out->kkt, fits, [](const Fit &f) { return f.kkt; });
    fill(out->converged, fits, [](const Fit &f) { return f.converged ? 1 : 0; });
    fill(out->rounds, fits, [](const Fit &f) { return f.rounds; });
    fill(out->clipped, fits, [](const Fit &f) { return f.clipped; });
    out->family = path.family;
    fill_coefficients(fits, [](const Fit &f) -> const auto & { return f.coef; }, out->coef_start,
                      out->coef_index, out->coef_value);
    // Without a relaxed fit these pointers keep the null from the zeroed allocation, and a reader
    // of the struct must test for that before using them.
    if (path.relaxed) {
      out->relaxed_intercept =
          fill_intercepts(fits, K, [](const Fit &f) -> const auto & { return f.relaxed.intercept; });
      fill_coefficients(fits, [](const Fit &f) -> const auto & { return f.relaxed.coef; },
                        out->relaxed_coef_start, out->relaxed_coef_index, out->relaxed_coef_value);
      fill(out->relaxed_dev_ratio, fits, [](const Fit &f) { return f.relaxed.dev_ratio; });
    }
  } catch (...) {
    morvane_path_free(out);
    throw;
  }
  return out;
}

// The C path is built inside and belongs to the result, so it is released with it. A failure after
// this first step frees both, because morvane_cv_free also frees the path.
morvane_cv *c_cv(const CrossValidation &result, int p, int n) {
  auto *c = allocate<morvane_cv>(1);
  try {
    c->path = c_path(result.path, p);
    c->n_folds = result.n_folds;
    c->n_rows = n;
    c->measure = result.measure;
    c->n_threads = result.threads;
    c->fold_ids = copy_of(result.fold_ids);
    c->cv_mean = copy_of(result.mean);
    c->cv_se = copy_of(result.se);
    c->fold_error = copy_of(result.fold_error);
    c->index_min = result.index_min;
    c->index_1se = result.index_1se;
    // Both penalties are looked up in the C path just built, so the path must be converted before
    // this point, and index_min and index_1se must be positions among its fits.
    c->lambda_min = c->path->lambda[c->index_min];
    c->lambda_1se = c->path->lambda[c->index_1se];
  } catch (...) {
    morvane_cv_free(c);
    throw;
  }
  return c;
}

// The path of a checked problem (dense or sparse X), as a new C path.
morvane_path *path_of(const Problem &problem, const morvane_path_options *options) {
  // The steps run from options to monitor, cancellation, design and fit, and the C struct is made
  // last, once fit_path has returned. A refusal or a cancellation before that has no C memory to
  // release.
  const morvane_path_options o = resolved(options);
  const Monitor monitor(o);
  const Cancellation cancel(o.cancel);
  const Design design(problem.data, problem.settings, all_rows(problem.data.n));
  Path path;
  std::int64_t done = 0;
  // The total is fixed before the fit starts and is the same in each report. The count done goes
  // up by one per report, so the callback sees 1, 2, 3 and so on against that bound.
  const std::int64_t total = grid_bound(problem.settings);
  fit_path(design, problem.settings, cancel,
           [&](std::int64_t k) {
             // The fold is given as −1 because a plain path has none. Throwing is how a cancel
             // request leaves fit_path; guarded then turns it into MORVANE_CANCELLED.
             if (!monitor(-1, k, ++done, total)) throw Cancelled{};
           },
           path);
  return c_path(path, problem.data.p);
}

// The paths of checked responses into paths[0 … q−1], written only once
// every one is made.
void write_response_paths(const Problems &problems, const morvane_path_options *options,
                          morvane_path **paths) {
  const morvane_path_options o = resolved(options);
  const Monitor monitor(o);
  Cancellation cancel(o.cancel);
  // The responses are fitted in one call before any C struct is made. The monitor is handed over
  // as it is, not wrapped in a throwing lambda as in path_of, so a false from it is left to the
  // engine to act on.
  const std::vector<Path> fitted = fit_responses(problems, cancel, monitor);
  std::vector<morvane_path *> out;
  try {
    for (const Path &path : fitted) out.push_back(c_path(path, problems.data.p));
  } catch (...) {
    for (morvane_path *path : out) morvane_path_free(path);
    throw;
  }
  // Copying pointers cannot throw, so the caller's array receives the complete set or, if
  // something failed earlier, stays as it was. Each path is then a separate object to be freed on
  // its own.
  std::copy(out.begin(), out.end(), paths);
}

// The cross-validation of a checked problem, as a new C cross-validation.
morvane_cv *cv_of(const Problem &problem, const morvane_path_options *options,
                  const morvane_cv_options *cv_options) {
  // The fold options are checked before the path options are resolved and before any fitting, so a
  // bad fold setting is reported without the cost of a fit. The folds are moved into
  // cross_validate below and must not be used after that.
  Folds folds = checked_folds(problem, cv_options);
  const morvane_path_options o = resolved(options);
  const Monitor monitor(o);
  Cancellation cancel(o.cancel);
  CrossValidation result;
  cross_validate(problem.data, problem.settings, std::move(folds), cancel, monitor, result);
  return c_cv(result, problem.data.p, problem.data.n);
}

// A malloc'ed copy of a string, for a C struct.
char *text_copy(const std::string &text) {
  // The extra byte is for the terminating zero, which the copy takes along from c_str(). An empty
  // string thus becomes a one-byte array that holds only the terminator, not a null pointer.
  char *out = allocate<char>(text.size() + 1);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The plan of a checked problem's cross-validation: its grid and folds.
morvane_cv_plan *plan_of(const Problem &problem, const morvane_path_options *options,
                         const morvane_cv_options *cv_options) {
  // Does the part of cv_of that the separate folds have to share: it assigns the rows to folds and
  // computes the grid on all rows. The caller passes that grid to each fold fit, so that their
  // errors refer to the same penalties and can be combined.
  const Folds folds = checked_folds(problem, cv_options);
  // Only the cancel member of the options is used here. There is no monitor, so making a plan
  // reports no progress and the progress callback cannot stop it.
  const Cancellation cancel(resolved(options).cancel);
  const std::vector<double> grid = penalty_grid(
      Design(problem.data, problem.settings, all_rows(problem.data.n)), problem.settings, cancel);
  auto *c = allocate<morvane_cv_plan>(1);
  try {
    c->n_lambdas = static_cast<std::int64_t>(grid.size());
    c->lambda = copy_of(grid);
    c->n_rows = problem.data.n;
    c->fold_ids = copy_of(folds.ids);
    c->n_folds = folds.K;
    c->measure = folds.measure;
  } catch (...) {
    morvane_cv_plan_free(c);
    throw;
  }
  return c;
}

// A refusal met while fitting the fold is recorded in the struct as data and is not thrown, so the
// call that made the fold still returns MORVANE_OK. A caller has to look at the struct's own
// status as well; combination_of turns the record back into an exception.
morvane_cv_fold *c_fold(const FoldError &result, const Folds &folds, std::int64_t fold,
                        std::int64_t n_lambdas) {
  auto *c = allocate<morvane_cv_fold>(1);
  try {
    c->size = sizeof *c;
    c->fold = fold;
    c->n_folds = folds.K;
    c->measure = folds.measure;
    c->n_lambdas = n_lambdas;
    // The number of errors can be smaller than the grid, so n_fitted and not n_lambdas is the
    // length of the error array.
    c->n_fitted = static_cast<std::int64_t>(result.error.size());
    c->error = copy_of(result.error);
    c->weight = result.weight;
    c->status = MORVANE_OK;
    // Defaults for a fold without refusal: refused_at is one past the last grid position, so on a
    // grid of 100 penalties it is 100, and the three positions are −1. The text pointers stay null
    // from the zeroed allocation.
    c->refused_at = n_lambdas;
    c->refusal_index = c->refusal_column = c->refusal_fold = -1;
    if (result.refusal) {
      try {
        // An exception_ptr can be inspected only by throwing it again. Only ArgumentError is taken
        // apart here; another type, or a failed text_copy inside the handler, goes to the outer
        // catch, which frees the struct and lets the call itself fail.
        std::rethrow_exception(result.refusal);
      } catch (const ArgumentError &e) {
        c->status = MORVANE_INVALID_ARGUMENT;
        c->refused_at = static_cast<std::int64_t>(result.refused_at);
        c->refusal_argument = text_copy(e.argument());
        c->refusal_index = e.index();
        c->refusal_column = e.column();
        c->refusal_fold = e.fold();
        c->refusal_problem = text_copy(e.problem());
        c->refusal_message = text_copy(e.what());
      }
    }
  } catch (...) {
    morvane_cv_fold_free(c);
    throw;
  }
  return c;
}

// Fold `fold` of a checked problem's cross-validation on the grid.
morvane_cv_fold *fold_of(const Problem &problem, const morvane_path_options *options,
                         const morvane_cv_options *cv_options, const double *lambda,
                         std::int64_t n_lambdas, std::int64_t fold) {
  // The folds are derived again from the problem and the fold options instead of being passed in.
  // Fits of different folds therefore belong together only if they are given the same data and the
  // same options.
  const Folds folds = checked_folds(problem, cv_options);
  std::vector<double> grid = checked_fold_grid(lambda, n_lambdas);
  // Comes before the fold number is narrowed to int for fit_fold and the monitor.
  check_fold(fold, folds);
  const morvane_path_options o = resolved(options);
  const Monitor monitor(o);
  const Cancellation cancel(o.cancel);
  // The grid is moved into the settings, so from here on its length must be read from
  // settings.grid and not from the emptied vector.
  const Settings settings = fold_settings(problem.settings, std::move(grid));
  // Declared before X and kept to the end of the function because provider may put the object that
  // X refers to in it; if it were destroyed earlier, X could dangle.
  std::unique_ptr<Columns> dense;
  const Columns &X = provider(problem.data, dense);
  // fit_fold takes this limit as an atomic. Here it is const and holds the full grid length, so it
  // does not change while this single fold is fitted.
  const std::atomic<std::size_t> whole{settings.grid.size()};
  std::int64_t done = 0;
  const FoldError result =
      fit_fold(X, problem.data, settings, folds, static_cast<int>(fold), whole, cancel,
               [&](std::int64_t k) {
                 if (!monitor(static_cast<int>(fold), k, ++done, n_lambdas)) throw Cancelled{};
               });
  return c_fold(result, folds, fold, n_lambdas);
}

// The checked folds' results combined at the full path's n_fits penalties.
morvane_cv_combination *combination_of(std::int64_t n_fits, const morvane_cv_fold *const *folds,
                                       std::int64_t n_folds) {
  // Has to come first: the lines below follow the caller's pointers, read n_fitted errors from
  // each fold and take the measure from folds[0], which needs at least one fold.
  check_fold_results(n_fits, folds, n_folds);
  std::vector<FoldError> errors(static_cast<std::size_t>(n_folds));
  for (std::int64_t k = 0; k < n_folds; ++k) {
    const morvane_cv_fold &f = *folds[k];
    // The values are copied into vectors of the fold's own length: a fold that stopped after 37 of
    // 100 penalties gives 37 entries. The caller's structs are only read and remain the caller's
    // to free.
    errors[k].error.assign(f.error, f.error + f.n_fitted);
    errors[k].weight = f.weight;
    if (f.status != MORVANE_OK) {
      // Rebuilds the exception that c_fold took apart, from the same five pieces, so that
      // combine_folds receives the refusal in the form fit_fold gives it. Folds with MORVANE_OK
      // keep an empty refusal.
      errors[k].refusal = std::make_exception_ptr(
          ArgumentError(f.refusal_argument, f.refusal_index, f.refusal_column, f.refusal_fold,
                        f.refusal_problem));
      errors[k].refused_at = static_cast<std::size_t>(f.refused_at);
    }
  }
  const auto measure = static_cast<morvane_measure>(folds[0]->measure);
  CrossValidation result;
  // The errors are moved in and are used up by this call. No path is fitted here, so result.path
  // stays empty and the C struct made below carries no penalties, only indices.
  combine_folds(std::move(errors), static_cast<std::size_t>(n_fits), measure, result);
  auto *c = allocate<morvane_cv_combination>(1);
  try {
    c->n_fits = n_fits;
    c->n_folds = n_folds;
    c->cv_mean = copy_of(result.mean);
    c->cv_se = copy_of(result.se);
    c->index_min = result.index_min;
    c->index_1se = result.index_1se;
    c->fold_error = copy_of(result.fold_error);
    c->measure = measure;
  } catch (...) {
    morvane_cv_combination_free(c);
    throw;
  }
  return c;
}

// Used both for a selection run in one call and for one combined from separate fits, so the two
// come back as the same struct and are freed by the same function.
morvane_stability *c_stability(const Stability &result, int p) {
  auto *c = allocate<morvane_stability>(1);
  try {
    c->n_features = p;
    c->n_lambdas = static_cast<std::int64_t>(result.grid.size());
    c->lambda = copy_of(result.grid);
    c->n_fits = result.n_fits;
    c->n_rows = result.rows;
    c->count_start = copy_of(result.start);
    c->count_index = copy_of(result.index);
    c->count_value = copy_of(result.count);
    c->mean_selected = copy_of(result.mean_selected);
    c->mean_union = copy_of(result.mean_union);
    c->n_threads = result.threads;
  } catch (...) {
    morvane_stability_free(c);
    throw;
  }
  return c;
}

// The stability selection of a checked problem, as a new C result.
morvane_stability *stability_of(const Problem &problem, const morvane_path_options *options,
                                const morvane_stability_options *stability_options) {
  // The draw is checked before the path options are resolved, and the C struct is made only from
  // the finished result.
  const Subsamples draw = checked_subsamples(problem, stability_options);
  const morvane_path_options o = resolved(options);
  const Monitor monitor(o);
  Cancellation cancel(o.cancel);
  return c_stability(select_stably(problem, draw, cancel, monitor), problem.data.p);
}

// The plan of a checked problem's stability selection: its grid and draw.
morvane_stability_plan *stability_plan_of(const Problem &problem,
                                          const morvane_path_options *options,
                                          const morvane_stability_options *stability_options) {
  // Gives what separate subsample fits need in common: the grid, the number of fits and the rows
  // in each. The row numbers are not stored; morvane_stability_subsamples gives them.
  const Subsamples draw = checked_subsamples(problem, stability_options);
  const Cancellation cancel(resolved(options).cancel);
  const std::vector<double> grid = stability_grid(problem, cancel);
  auto *c = allocate<morvane_stability_plan>(1);
  try {
    c->n_lambdas = static_cast<std::int64_t>(grid.size());
    c->lambda = copy_of(grid);
    c->n_fits = draw.fits();
    c->n_rows = draw.rows;
  } catch (...) {
    morvane_stability_plan_free(c);
    throw;
  }
  return c;
}

// Subsample fit `fit` of a checked problem's stability selection.
morvane_subsample_fit *subsample_fit_of(const Problem &problem,
                                        const morvane_path_options *options,
                                        const morvane_stability_options *stability_options,
                                        const double *lambda, std::int64_t n_lambdas,
                                        std::int64_t fit) {
  // As in fold_of, the draw is derived again from the options, so the fits to be combined must be
  // made with the same data and stability options. The grid goes through the same check as a
  // fold's grid.
  const Subsamples draw = checked_subsamples(problem, stability_options);
  std::vector<double> grid = checked_fold_grid(lambda, n_lambdas);
  check_subsample(fit, draw);
  const morvane_path_options o = resolved(options);
  const Monitor monitor(o);
  const Cancellation cancel(o.cancel);
  std::int64_t done = 0;
  const Selections s = fit_subsample(
      problem, subsample_settings(problem.settings, std::move(grid)), draw, fit, cancel,
      [&](std::int64_t k) {
        // The progress struct has no field for a subsample, so the number of the fit is reported
        // in the one for the fold.
        if (!monitor(static_cast<int>(fit), k, ++done, n_lambdas)) throw Cancelled{};
      });
  auto *c = allocate<morvane_subsample_fit>(1);
  try {
    c->size = sizeof *c;
    c->fit = fit;
    c->n_fits = draw.fits();
    c->n_features = problem.data.p;
    c->n_lambdas = n_lambdas;
    c->select_start = copy_of(s.start);
    c->select_index = copy_of(s.columns);
    c->union_size = copy_of(s.union_size);
  } catch (...) {
    morvane_subsample_fit_free(c);
    throw;
  }
  return c;
}

// The checked subsample fits counted on the grid.
morvane_stability *stability_combination_of(const morvane_subsample_fit *const *fits,
                                            std::int64_t n_fits, const double *lambda,
                                            std::int64_t n_lambdas, std::int64_t n_rows) {
  // Must stay ahead of the loop, which reads n_lambdas + 1 offsets from each fit, and of the uses
  // of fits[0], which need at least one fit.
  check_subsample_fits(fits, n_fits, lambda, n_lambdas, n_rows);
  std::vector<Selections> selections(static_cast<std::size_t>(n_fits));
  for (std::int64_t f = 0; f < n_fits; ++f) {
    const morvane_subsample_fit &in = *fits[f];
    // The last offset is the total number of selected columns over the grid. With offsets 0, 1, 1,
    // 4 for three penalties the total is 4: one column at the first, none at the second, three at
    // the third.
    const std::int64_t total = in.select_start[n_lambdas];
    selections[f].start.assign(in.select_start, in.select_start + n_lambdas + 1);
    // A fit that selected nothing leaves its columns empty, and select_index is not read for it.
    if (total > 0) selections[f].columns.assign(in.select_index, in.select_index + total);
    selections[f].union_size.assign(in.union_size, in.union_size + n_lambdas);
  }
  Stability result;
  result.grid.assign(lambda, lambda + n_lambdas);
  result.rows = n_rows;
  combine_selections(selections, fits[0]->n_features, result);
  return c_stability(result, static_cast<int>(fits[0]->n_features));
}

// The first `size` bytes of `value` into *out (at most all of them), with
// the size field set to `size`: what a caller compiled against any version
// of the header has room for.
template <class Options>
void write_known(Options *out, Options value, std::size_t size) {
  // The smaller of the two sizes is copied. If the struct here has 120 bytes, a caller with room
  // for 96 gets the first 96 and nothing is written beyond them; a caller with 136 gets 120 and
  // its last 16 stay untouched. This works only while new fields are added at the end of the
  // struct.
  value.size = size;
  std::memcpy(static_cast<void *>(out), &value, std::min(size, sizeof value));
}

}  // namespace
}  // namespace morvane::engine

using namespace morvane::engine;

extern "C" {

int morvane_path_version_number(void) { return MORVANE_VERSION_NUMBER; }

int morvane_path_abi_version(void) { return MORVANE_PATH_ABI_VERSION; }

int64_t morvane_available_threads(void) { return available_threads(); }

// The texts are literals, so the pointer stays valid and must not be freed. The switch has no
// default, which lets compilers warn about an enumerator without a case; a number outside the
// enum, which C callers can pass, falls through to the last return.
const char *morvane_status_name(morvane_status status) {
  switch (status) {
    case MORVANE_OK: return "MORVANE_OK";
    case MORVANE_INVALID_ARGUMENT: return "MORVANE_INVALID_ARGUMENT";
    case MORVANE_CANCELLED: return "MORVANE_CANCELLED";
    case MORVANE_OUT_OF_MEMORY: return "MORVANE_OUT_OF_MEMORY";
    case MORVANE_INTERNAL_ERROR: return "MORVANE_INTERNAL_ERROR";
  }
  return "MORVANE_UNKNOWN_STATUS";
}

// The pointer refers to this thread's stored string and is not to be freed. It holds until the
// next guarded call on the thread; after a success the text is empty, not null.
const char *morvane_last_error(void) { return last_error.message.c_str(); }

// The caller must set error->size before the call, since it tells how much may be written. The
// call is not guarded, so reading the error does not clear it, and the three text pointers refer
// to the thread's storage, with the same lifetime as that of morvane_last_error.
void morvane_last_error_info(morvane_error *error) {
  if (error == nullptr) return;
  morvane_error info;
  info.size = sizeof info;
  info.status = last_error.status;
  info.argument = last_error.argument.c_str();
  info.index = last_error.index;
  info.column = last_error.column;
  info.fold = last_error.fold;
  info.problem = last_error.problem.c_str();
  info.message = last_error.message.c_str();
  const std::size_t known = std::min(error->size, sizeof info);
  std::memcpy(static_cast<void *>(error), &info, known);
  // The copy has just overwritten the caller's size with the full size of the struct, so the
  // number of bytes really given is put back. If the room is smaller than the size field itself,
  // that field must not be written.
  if (known >= sizeof info.size) error->size = known;
}

// The struct starts zeroed, so fields without a line here, such as the progress callback, are null
// or zero, and Monitor takes a null callback as no reporting. The defaults come from rules, so a
// changed default belongs there. A null pointer does nothing, and the last error is left alone.
void morvane_path_options_init(morvane_path_options *options, size_t size) {
  if (options == nullptr) return;
  morvane_path_options o{};
  o.n_lambdas = static_cast<std::int64_t>(rules::n_lambdas.fallback);
  o.lambda_min_ratio = rules::lambda_min_ratio.fallback;
  o.standardize = rules::standardize;
  o.intercept = rules::intercept;
  o.tol = rules::tol.fallback;
  o.max_sweeps = static_cast<std::int64_t>(rules::max_sweeps.fallback);
  o.max_nonzero = static_cast<std::int64_t>(rules::max_nonzero.fallback);
  o.early_stop = rules::early_stop;
  o.family = rules::family;
  o.alpha = rules::alpha.fallback;
  o.gram = rules::gram;
  o.working_memory = static_cast<std::int64_t>(rules::working_memory.fallback);
  write_known(options, o, size);
}

// Works as morvane_path_options_init does, with the size again being that of the caller's struct.
void morvane_cv_options_init(morvane_cv_options *options, size_t size) {
  if (options == nullptr) return;
  morvane_cv_options o{};
  o.n_folds = static_cast<std::int64_t>(rules::n_folds.fallback);
  o.seed = rules::seed;
  o.n_threads = static_cast<std::int64_t>(rules::n_threads.fallback);
  o.measure = MORVANE_MEASURE_DEFAULT;
  write_known(options, o, size);
}

morvane_status morvane_fit_path(const double *X, int64_t n, int64_t p, const double *y,
                                const morvane_path_options *options, morvane_path **out) {
  // The pointer check runs before the costly work. The assignment to *out comes after path_of has
  // returned, so a failure leaves the caller's pointer as it was; it is not set to null. On
  // success the path must be released with morvane_path_free.
  return guarded([&] {
    require_not_null(out, "out");
    *out = path_of(checked_problem(X, n, p, y, options), options);
  });
}

morvane_status morvane_fit_path_csc(const morvane_csc *X, const double *y,
                                    const morvane_path_options *options, morvane_path **out) {
  return guarded([&] {
    require_not_null(out, "out");
    // A named local, because the problem is built from it and is used until path_of returns; the
    // columns outlive that temporary problem.
    const CscColumns columns = checked_csc(X, "X", 2);
    *out = path_of(checked_problem(columns, y, options), options);
  });
}

morvane_status morvane_fit_path_columns(const morvane_columns *X, const double *y,
                                        const morvane_path_options *options, morvane_path **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const ProvidedColumns columns = checked_columns(X);
    *out = path_of(checked_problem(columns, y, options), options);
  });
}

morvane_status morvane_block_products(const double *X, int64_t n, int64_t p, const double *v,
                                      const int32_t *columns, int64_t count, const double *centre,
                                      double *out) {
  return guarded([&] {
    // The arguments are checked as one block before n is narrowed to int and before the products
    // are written straight into the caller's array.
    const auto block = checked_block_products(X, n, p, v, columns, count, centre, out);
    centred_products(X, static_cast<int>(n), block, centre, v, out);
  });
}

morvane_status morvane_block_statistics(const double *X, int64_t n, int64_t p,
                                        const int32_t *rows, int64_t n_rows, const double *omega,
                                        int intercept, int64_t first, int64_t count,
                                        morvane_column_statistics *out) {
  return guarded([&] {
    // The check must precede the lines below: n is narrowed to int, and a negative n_rows
    // converted to an unsigned length would make the spans enormous.
    checked_block_statistics(X, n, p, rows, n_rows, omega, first, count, out);
    const auto m = static_cast<std::size_t>(n_rows);
    column_statistics(X, static_cast<int>(n), std::span(rows, m), std::span(omega, m),
                      intercept != 0, first, count, out);
  });
}

morvane_status morvane_fit_paths(const double *X, int64_t n, int64_t p, const double *Y,
                                 int64_t q, const morvane_path_options *options,
                                 morvane_path **paths) {
  return guarded([&] {
    require_not_null(paths, "paths");
    // The array needs room for q pointers. Each path written to it is freed separately, and the
    // array itself stays the caller's.
    write_response_paths(checked_problems(X, n, p, Y, q, options), options, paths);
  });
}

morvane_status morvane_fit_paths_csc(const morvane_csc *X, const double *Y, int64_t q,
                                     const morvane_path_options *options, morvane_path **paths) {
  return guarded([&] {
    require_not_null(paths, "paths");
    const CscColumns columns = checked_csc(X, "X", 2);
    write_response_paths(checked_problems(columns, Y, q, options), options, paths);
  });
}

// Releases the arrays first and the struct last, since the pointers are read from it. It also
// serves c_path after a failure, when some fields are still null, which std::free accepts. A path
// that belongs to a cross-validation must not be passed here.
void morvane_path_free(morvane_path *path) {
  if (path == nullptr) return;
  std::free(path->lambda);
  std::free(path->intercept);
  std::free(path->coef_start);
  std::free(path->coef_index);
  std::free(path->coef_value);
  std::free(path->df);
  std::free(path->dev_ratio);
  std::free(path->sweeps);
  std::free(path->gap);
  std::free(path->kkt);
  std::free(path->converged);
  std::free(path->rounds);
  std::free(path->clipped);
  std::free(path->relaxed_intercept);
  std::free(path->relaxed_coef_start);
  std::free(path->relaxed_coef_index);
  std::free(path->relaxed_coef_value);
  std::free(path->relaxed_dev_ratio);
  std::free(path);
}

morvane_status morvane_coef(const morvane_fits *fits, const double *s, int64_t n_s,
                            double *intercepts, double *beta) {
  return guarded([&] {
    const morvane_fits view = checked_fits(fits);
    check_penalties(s, n_s);
    // With no penalties asked for there is nothing to write, so null output arrays are accepted in
    // that case.
    if (n_s > 0) {
      require_not_null(intercepts, "intercepts");
      require_not_null(beta, "beta");
    }
    coef(view, s, n_s, intercepts, beta);
  });
}

morvane_status morvane_predict(const morvane_fits *fits, const double *X_new, int64_t n_new,
                               const double *s, int64_t n_s, double *out) {
  // The plain prediction is the general one without an offset and on the link scale; the guard
  // runs inside the called function.
  return morvane_predict_as(fits, X_new, n_new, nullptr, s, n_s, MORVANE_PREDICT_LINK, out);
}

morvane_status morvane_predict_as(const morvane_fits *fits, const double *X_new, int64_t n_new,
                                  const double *offset, const double *s, int64_t n_s, int type,
                                  double *out) {
  return guarded([&] {
    const morvane_fits view = checked_fits(fits);
    // The number goes into the problem text: for n_new = −3 the last error has the argument n_new
    // and the problem "= -3 is negative". Zero is accepted.
    if (n_new < 0) throw ArgumentError("n_new", "= " + std::to_string(n_new) + " is negative");
    check_penalties(s, n_s);
    // A null matrix is allowed when there are no new rows. In the same way, out may be null two
    // lines below unless there are both rows and penalties.
    if (n_new > 0) require_not_null(X_new, "X_new");
    const morvane_predict_type kind = checked_prediction(view, n_new, offset, type);
    if (n_new > 0 && n_s > 0) require_not_null(out, "out");
    predict(view, X_new, n_new, offset, s, n_s, kind, out);
  });
}

morvane_status morvane_predict_csc(const morvane_fits *fits, const morvane_csc *X_new,
                                   const double *s, int64_t n_s, double *out) {
  return morvane_predict_as_csc(fits, X_new, nullptr, s, n_s, MORVANE_PREDICT_LINK, out);
}

morvane_status morvane_predict_as_csc(const morvane_fits *fits, const morvane_csc *X_new,
                                      const double *offset, const double *s, int64_t n_s,
                                      int type, double *out) {
  return guarded([&] {
    const morvane_fits view = checked_fits(fits);
    const CscColumns columns = checked_csc(X_new, "X_new", 0);
    // Column numbers in the fits refer to the features fitted on, so the counts must agree
    // exactly. With 12 columns and fits of 10 features, the problem reads "= 12, but the fits have
    // 10 features".
    if (columns.cols() != view.n_features)
      throw ArgumentError("X_new.n_cols", "= " + std::to_string(columns.cols()) +
                                              ", but the fits have " +
                                              std::to_string(view.n_features) + " features");
    require_finite_values(columns, "X_new");
    check_penalties(s, n_s);
    // A sparse matrix brings its own row count, so there is no n_new argument here, and the offset
    // is checked against columns.rows().
    const morvane_predict_type kind = checked_prediction(view, columns.rows(), offset, type);
    if (columns.rows() > 0 && n_s > 0) require_not_null(out, "out");
    predict(view, columns, offset, s, n_s, kind, out);
  });
}

morvane_status morvane_cv_path(const double *X, int64_t n, int64_t p, const double *y,
                               const morvane_path_options *options,
                               const morvane_cv_options *cv_options, morvane_cv **out) {
  return guarded([&] {
    require_not_null(out, "out");
    *out = cv_of(checked_problem(X, n, p, y, options), options, cv_options);
  });
}

morvane_status morvane_cv_path_csc(const morvane_csc *X, const double *y,
                                   const morvane_path_options *options,
                                   const morvane_cv_options *cv_options, morvane_cv **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const CscColumns columns = checked_csc(X, "X", 2);
    *out = cv_of(checked_problem(columns, y, options), options, cv_options);
  });
}

morvane_status morvane_cv_path_columns(const morvane_columns *X, const double *y,
                                       const morvane_path_options *options,
                                       const morvane_cv_options *cv_options, morvane_cv **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const ProvidedColumns columns = checked_columns(X);
    *out = cv_of(checked_problem(columns, y, options), options, cv_options);
  });
}

// The cross-validation owns its path, so freeing cv->path separately would free it twice. The path
// may be null here, which happens when c_cv fails while building it.
void morvane_cv_free(morvane_cv *cv) {
  if (cv == nullptr) return;
  morvane_path_free(cv->path);
  std::free(cv->fold_ids);
  std::free(cv->cv_mean);
  std::free(cv->cv_se);
  std::free(cv->fold_error);
  std::free(cv);
}

morvane_status morvane_cv_prepare(const double *X, int64_t n, int64_t p, const double *y,
                                  const morvane_path_options *options,
                                  const morvane_cv_options *cv_options, morvane_cv_plan **out) {
  // First of three steps that split up a cross-validation: this plan, then morvane_cv_fit_fold for
  // each fold with the plan's lambda, then morvane_cv_combine. The folds share no state in the
  // library, so what they have in common must be passed in again each time.
  return guarded([&] {
    require_not_null(out, "out");
    *out = plan_of(checked_problem(X, n, p, y, options), options, cv_options);
  });
}

morvane_status morvane_cv_prepare_csc(const morvane_csc *X, const double *y,
                                      const morvane_path_options *options,
                                      const morvane_cv_options *cv_options,
                                      morvane_cv_plan **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const CscColumns columns = checked_csc(X, "X", 2);
    *out = plan_of(checked_problem(columns, y, options), options, cv_options);
  });
}

void morvane_cv_plan_free(morvane_cv_plan *plan) {
  if (plan == nullptr) return;
  std::free(plan->lambda);
  std::free(plan->fold_ids);
  std::free(plan);
}

morvane_status morvane_cv_fit_fold(const double *X, int64_t n, int64_t p, const double *y,
                                   const morvane_path_options *options,
                                   const morvane_cv_options *cv_options, const double *lambda,
                                   int64_t n_lambdas, int64_t fold, morvane_cv_fold **out) {
  // A status of MORVANE_OK means that a fold struct was made, not that the fold was fitted on the
  // whole grid: a refusal during the fit is found in the struct's status and refused_at.
  return guarded([&] {
    require_not_null(out, "out");
    *out = fold_of(checked_problem(X, n, p, y, options), options, cv_options, lambda, n_lambdas,
                   fold);
  });
}

morvane_status morvane_cv_fit_fold_csc(const morvane_csc *X, const double *y,
                                       const morvane_path_options *options,
                                       const morvane_cv_options *cv_options,
                                       const double *lambda, int64_t n_lambdas, int64_t fold,
                                       morvane_cv_fold **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const CscColumns columns = checked_csc(X, "X", 2);
    *out = fold_of(checked_problem(columns, y, options), options, cv_options, lambda, n_lambdas,
                   fold);
  });
}

// The three refusal texts are null for a fold without refusal, which std::free accepts.
void morvane_cv_fold_free(morvane_cv_fold *fold) {
  if (fold == nullptr) return;
  std::free(fold->error);
  std::free(fold->refusal_argument);
  std::free(fold->refusal_problem);
  std::free(fold->refusal_message);
  std::free(fold);
}

morvane_status morvane_cv_combine(int64_t n_fits, const morvane_cv_fold *const *folds,
                                  int64_t n_folds, morvane_cv_combination **out) {
  // The folds are read and copied, not taken over, so the caller frees them afterwards as well as
  // the combination.
  return guarded([&] {
    require_not_null(out, "out");
    *out = combination_of(n_fits, folds, n_folds);
  });
}

void morvane_cv_combination_free(morvane_cv_combination *combination) {
  if (combination == nullptr) return;
  std::free(combination->cv_mean);
  std::free(combination->cv_se);
  std::free(combination->fold_error);
  std::free(combination);
}

morvane_status morvane_assign_folds(int64_t n, int64_t n_folds, uint64_t seed, int32_t *fold_ids) {
  return guarded([&] {
    check_assign_folds(n, n_folds, fold_ids);
    // The assignment is made in a vector first and copied at the end, so a failure while making it
    // leaves the caller's array alone. That array needs room for one number per row.
    const auto ids = assign_folds(n, n_folds, seed);
    std::copy(ids.begin(), ids.end(), fold_ids);
  });
}

void morvane_stability_options_init(morvane_stability_options *options, size_t size) {
  if (options == nullptr) return;
  morvane_stability_options o{};
  o.n_subsamples = static_cast<std::int64_t>(rules::n_subsamples.fallback);
  o.fraction = rules::fraction.fallback;
  o.complementary_pairs = rules::complementary_pairs;
  o.seed = rules::seed;
  write_known(options, o, size);
}

morvane_status morvane_stability_selection(const double *X, int64_t n, int64_t p, const double *y,
                                           const morvane_path_options *options,
                                           const morvane_stability_options *stability_options,
                                           morvane_stability **out) {
  return guarded([&] {
    require_not_null(out, "out");
    *out = stability_of(checked_problem(X, n, p, y, options), options, stability_options);
  });
}

morvane_status morvane_stability_selection_csc(const morvane_csc *X, const double *y,
                                               const morvane_path_options *options,
                                               const morvane_stability_options *stability_options,
                                               morvane_stability **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const CscColumns columns = checked_csc(X, "X", 2);
    *out = stability_of(checked_problem(columns, y, options), options, stability_options);
  });
}

// Takes results of the selection functions and of morvane_stability_combine alike, as both are
// built by c_stability.
void morvane_stability_free(morvane_stability *result) {
  if (result == nullptr) return;
  std::free(result->lambda);
  std::free(result->count_start);
  std::free(result->count_index);
  std::free(result->count_value);
  std::free(result->mean_selected);
  std::free(result->mean_union);
  std::free(result);
}

morvane_status morvane_stability_prepare(const double *X, int64_t n, int64_t p, const double *y,
                                         const morvane_path_options *options,
                                         const morvane_stability_options *stability_options,
                                         morvane_stability_plan **out) {
  return guarded([&] {
    require_not_null(out, "out");
    *out = stability_plan_of(checked_problem(X, n, p, y, options), options, stability_options);
  });
}

morvane_status morvane_stability_prepare_csc(const morvane_csc *X, const double *y,
                                             const morvane_path_options *options,
                                             const morvane_stability_options *stability_options,
                                             morvane_stability_plan **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const CscColumns columns = checked_csc(X, "X", 2);
    *out = stability_plan_of(checked_problem(columns, y, options), options, stability_options);
  });
}

void morvane_stability_plan_free(morvane_stability_plan *plan) {
  if (plan == nullptr) return;
  std::free(plan->lambda);
  std::free(plan);
}

morvane_status morvane_stability_fit_subsample(const double *X, int64_t n, int64_t p,
                                               const double *y,
                                               const morvane_path_options *options,
                                               const morvane_stability_options *stability_options,
                                               const double *lambda, int64_t n_lambdas,
                                               int64_t fit, morvane_subsample_fit **out) {
  // The grid is passed in, but the draw is made again from stability_options; those must match the
  // ones given to morvane_stability_prepare, or the fit number would refer to another draw.
  return guarded([&] {
    require_not_null(out, "out");
    *out = subsample_fit_of(checked_problem(X, n, p, y, options), options, stability_options,
                            lambda, n_lambdas, fit);
  });
}

morvane_status morvane_stability_fit_subsample_csc(
    const morvane_csc *X, const double *y, const morvane_path_options *options,
    const morvane_stability_options *stability_options, const double *lambda, int64_t n_lambdas,
    int64_t fit, morvane_subsample_fit **out) {
  return guarded([&] {
    require_not_null(out, "out");
    const CscColumns columns = checked_csc(X, "X", 2);
    *out = subsample_fit_of(checked_problem(columns, y, options), options, stability_options,
                            lambda, n_lambdas, fit);
  });
}

void morvane_subsample_fit_free(morvane_subsample_fit *fit) {
  if (fit == nullptr) return;
  std::free(fit->select_start);
  std::free(fit->select_index);
  std::free(fit->union_size);
  std::free(fit);
}

morvane_status morvane_stability_combine(const morvane_subsample_fit *const *fits,
                                         int64_t n_fits, const double *lambda,
                                         int64_t n_lambdas, int64_t n_rows,
                                         morvane_stability **out) {
  // The grid and the row count are passed in because the subsample structs are not read for them.
  // The fits themselves are copied and remain the caller's.
  return guarded([&] {
    require_not_null(out, "out");
    *out = stability_combination_of(fits, n_fits, lambda, n_lambdas, n_rows);
  });
}

morvane_status morvane_stability_subsamples(int64_t n, const morvane_stability_options *options,
                                            int64_t *n_fits, int64_t *n_rows, int32_t *rows) {
  return guarded([&] {
    require_not_null(n_fits, "n_fits");
    require_not_null(n_rows, "n_rows");
    const Subsamples draw = checked_subsamples(n, options);
    // A null rows asks for the two counts alone, so a caller can call once to learn the sizes,
    // allocate, and call again with the array.
    if (rows != nullptr) {
      std::vector<std::int32_t> all;  // every fit's rows first: nothing written on a failure
      for (std::int64_t f = 0; f < draw.fits(); ++f) {
        const std::vector<std::int32_t> fit_rows = draw.rows_of(f);
        // The fits' rows are laid end to end in fit order, so those of fit 0 come first and no
        // separators are stored.
        all.insert(all.end(), fit_rows.begin(), fit_rows.end());
      }
      std::copy(all.begin(), all.end(), rows);
    }
    *n_fits = draw.fits();
    *n_rows = draw.rows;
  });
}

morvane_status morvane_stability_error_bound(const morvane_stability *result, double threshold,
                                             int64_t index, double *bound) {
  return guarded([&] {
    // The result is checked before it is dereferenced below, and the output pointer before
    // anything is computed.
    check_stability(result, threshold, index);
    require_not_null(bound, "bound");
    *bound = error_bound(*result, threshold, index);
  });
}

double morvane_stability_default_max_false(void) { return rules::max_false.fallback; }

morvane_status morvane_stability_default_index(const morvane_stability *result, double threshold,
                                               double max_false, int64_t *index) {
  return guarded([&] {
    check_default_index(result, threshold, max_false);
    require_not_null(index, "index");
    *index = default_index(*result, threshold, max_false);
  });
}

morvane_status morvane_stability_stable_set(const morvane_stability *result, double threshold,
                                            int64_t index, int32_t *columns,
                                            int64_t *n_selected) {
  return guarded([&] {
    check_stability(result, threshold, index);
    require_not_null(columns, "columns");
    require_not_null(n_selected, "n_selected");
    // The set is built completely before the copy. The columns array has no length argument, so it
    // must have room for the whole set; how many entries were written is told by n_selected.
    const std::vector<std::int32_t> stable = stable_set(*result, threshold, index);
    std::copy(stable.begin(), stable.end(), columns);
    *n_selected = static_cast<std::int64_t>(stable.size());
  });
}

morvane_status morvane_lasso_sweeps(const double *X, int64_t n, int64_t p, double *r,
                                    double *beta, double lambda, int64_t maxit, double tol,
                                    int check_scale, morvane_sweep_report *report) {
  // The report is also passed as an argument, and the right side of an assignment is evaluated
  // before the left. If the sweeps throw, the assignment to *report does not take place. The
  // arrays r and beta are handed over writable, so the sweeps work on the caller's own memory.
  return guarded([&] {
    *report = lasso_sweeps(X, n, p, r, beta, lambda, maxit, tol, check_scale != 0, report);
  });
}

morvane_status morvane_wlasso_sweeps(const double *X, int64_t n, int64_t p, const double *w,
                                     double *r, double *beta, const double *lambda,
                                     int64_t maxit, double tol, morvane_sweep_report *report) {
  // As in morvane_lasso_sweeps, but lambda is an array here and not one number, and weights w come
  // in as a further input.
  return guarded([&] {
    *report = wlasso_sweeps(X, n, p, w, r, beta, lambda, maxit, tol, report);
  });
}

morvane_status morvane_lasso_path(const double *X, int64_t n, int64_t p, const double *y,
                                  const morvane_path_options *options, morvane_path **out) {
  // Forwards without a guard of its own, since the called function has one; the status, the last
  // error and the ownership of the result are those of morvane_fit_path.
  return morvane_fit_path(X, n, p, y, options, out);
}

morvane_status morvane_cv_lasso(const double *X, int64_t n, int64_t p, const double *y,
                                const morvane_path_options *options,
                                const morvane_cv_options *cv_options, morvane_cv **out) {
  return morvane_cv_path(X, n, p, y, options, cv_options, out);
}

}  // extern "C"
