// Every value rule of the engine in one place: the options' defaults (which
// the C ABI's _init functions copy), the range each option and argument
// accepts, and the message for anything else; glmnet's constants; and the
// checks that turn the caller's arguments into Settings. Hosts convert types
// and shapes only and leave every value to these checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/design.hpp"
#include "engine/errors.hpp"
#include "engine/folds.hpp"
#include "morvane_path.h"

namespace morvane::engine {

// The kernels take 32-bit counts.
inline constexpr std::int64_t max_count = std::numeric_limits<std::int32_t>::max();

// An option's default and the closed or open range of values it accepts,
// with the words that say so in a message ("<name> = <value>: need <need>").
struct Rule {
  const char *name;
  double fallback;
  double low, high;
  bool low_open, high_open;
  const char *need;
};

inline constexpr double unbounded = std::numeric_limits<double>::infinity();

namespace rules {
// morvane_path_options
inline constexpr Rule n_lambdas{"n_lambdas", 100, 1, max_count, false, false,
                                "a grid of 1 … 2147483647 penalties"};
inline constexpr Rule lambda_min_ratio{
    "lambda_min_ratio", 0, 0, 1, false, true,
    "0 (glmnet's choice: 1e-2 when n < p, otherwise 1e-4) or a ratio in (0, 1)"};
// Every fit's duality gap, over the null objective, is at most tol: its
// objective is within tol × the null model's of the optimum.
inline constexpr Rule tol{"tol", 1e-4, 0, unbounded, true, true, "a finite tolerance > 0"};
inline constexpr Rule max_sweeps{"max_sweeps", 100000, 1, unbounded, false, false,
                                 "at least 1 sweep"};
inline constexpr Rule max_nonzero{"max_nonzero", -1, -unbounded, unbounded, false, false,
                                  "a count >= 0, or a negative value for no cap"};
inline constexpr bool standardize = true, intercept = true, early_stop = true;
inline constexpr Rule alpha{"alpha", 1, 0, 1, false, false, "a mixing in [0, 1] (1: the lasso)"};
inline constexpr morvane_family family = MORVANE_GAUSSIAN;
inline constexpr morvane_gram gram = MORVANE_GRAM_AUTO;
inline constexpr Rule working_memory{"working_memory", 0, 0, unbounded, false, false,
                                     "0 (the memory available) or a budget > 0"};
// morvane_cv_options; n_folds's upper end is the number of rows
inline constexpr Rule n_folds{"n_folds", 10, 3, unbounded, false, false, "3 … n folds"};
inline constexpr Rule n_threads{"n_threads", 0, 0, unbounded, false, false,
                                "0 (all CPUs) or a count >= 1"};
inline constexpr std::uint64_t seed = 0;
// morvane_stability_options (seed as above)
inline constexpr Rule n_subsamples{"n_subsamples", 100, 1, 1 << 30, false, false,
                                   "1 … 1073741824 subsamples"};
inline constexpr Rule fraction{"fraction", 0.5, 0, 1, true, true,
                               "a fraction of the rows in (0, 1)"};
inline constexpr bool complementary_pairs = true;
// The stable set's threshold τ: Meinshausen and Bühlmann's bound needs τ > 1/2.
inline constexpr Rule threshold{"threshold", 0.9, 0.5, 1, true, false,
                                "a selection probability in (1/2, 1]"};
// The default Λ's target: the bound on the expected number of columns falsely
// selected (the per-family error rate) at most one.
inline constexpr Rule max_false{"max_false", 1.0, 0, unbounded, true, true,
                                "a finite expected number of false selections > 0"};
}  // namespace rules

// The sizes of the options structs in ABI 1: a caller's struct is at least
// that large, and a later library gives the fields after them their defaults.
inline constexpr std::size_t first_path_options_size = offsetof(morvane_path_options, n_threads);
inline constexpr std::size_t first_cv_options_size = sizeof(morvane_cv_options);
inline constexpr std::size_t first_stability_options_size = sizeof(morvane_stability_options);
inline constexpr std::size_t first_cv_fold_size = sizeof(morvane_cv_fold);
inline constexpr std::size_t first_subsample_fit_size = sizeof(morvane_subsample_fit);
// morvane_fits as first published held the fields up to coef_value.
inline constexpr std::size_t first_fits_size = offsetof(morvane_fits, family);

// glmnet's grid takes α no smaller than this for λ_max (α → 0 would send
// λ_max to infinity).
inline constexpr double min_alpha_for_grid = 1e-3;

// glmnet's default smallest penalty over λ_max: 1e-2 when n < p, otherwise 1e-4.
inline constexpr double lambda_min_ratio_wide = 1e-2, lambda_min_ratio_tall = 1e-4;

// glmnet's early end of a generated path: after at least 5 fits, once the
// deviance ratio passes 0.999 or grows by less than 1e-5 of itself.
inline constexpr std::int64_t min_fits_before_end = 5;
inline constexpr double max_dev_ratio = 0.999;
inline constexpr double min_dev_ratio_gain = 1e-5;

// A column is standardised for `lasso` when (1/n)·Σ x² is within this of 1.
inline constexpr double standardised_tolerance = 1e-6;

// The caller's data and options of a path, checked: X, n, p, y and the
// resolved settings. Throws ArgumentError.
struct Problem {
  Data data;
  Settings settings;
};
Problem checked_problem(const double *X, std::int64_t n, std::int64_t p, const double *y,
                        const morvane_path_options *options);

// The problems of q responses on one X: response r is column r of Y (n × q,
// column-major), checked as checked_problem checks y (an error about it
// names Y, with r as its column), X checked once. Only data.y and
// settings.classes differ between them.
struct Problems {
  Data data;                       // data.y: response 0
  Settings settings;               // settings.classes: response 0's
  std::vector<const double *> y;   // each response's values
  std::vector<int> classes;        // each response's linear predictors
};
Problems checked_problems(const double *X, std::int64_t n, std::int64_t p, const double *Y,
                          std::int64_t q, const morvane_path_options *options);
Problems checked_problems(const CscColumns &X, const double *Y, std::int64_t q,
                          const morvane_path_options *options);

// A sparse X (morvane_csc) named `name`, its view and structure checked:
// size, n_rows ≥ min_rows and n_cols ≥ 1 within 32 bits, col_start from 0
// and never decreasing, each column's rows strictly ascending in range.
// Every read it makes is within col_start[n_cols] entries.
CscColumns checked_csc(const morvane_csc *X, const char *name, std::int64_t min_rows);
// Every value of a checked sparse X finite.
void require_finite_values(const CscColumns &X, const char *name);
// The problem on a sparse X whose view checked_csc has passed: y, the
// options and X's values checked as checked_problem does.
Problem checked_problem(const CscColumns &X, const double *y, const morvane_path_options *options);

// X through the caller's functions (morvane_columns), its view checked:
// size, n ≥ 2 and p ≥ 1 within 32 bits, a read function.
ProvidedColumns checked_columns(const morvane_columns *X);
// The problem on such an X: y and the options checked as checked_problem
// does, and every value of X read once, in blocks, and checked finite.
Problem checked_problem(const ProvidedColumns &X, const double *y,
                        const morvane_path_options *options);

// The arguments of morvane_block_products checked: its columns (empty
// when count is 0, when nothing is read).
std::span<const std::int32_t> checked_block_products(const double *X, std::int64_t n,
                                                       std::int64_t p, const double *v,
                                                       const std::int32_t *columns,
                                                       std::int64_t count, const double *centre,
                                                       const double *out);

// The arguments of morvane_block_statistics checked.
void checked_block_statistics(const double *X, std::int64_t n, std::int64_t p,
                               const std::int32_t *rows, std::int64_t n_rows, const double *omega,
                               std::int64_t first, std::int64_t count,
                               const morvane_column_statistics *out);

// The settings of a path on n rows and p columns from `options` (NULL: the
// defaults): every array and value checked, the penalty factors rescaled to
// sum to p, glmnet's default smallest ratio resolved.
Settings settings_of(int n, int p, const morvane_path_options *options);

// The caller's options struct over the defaults, its size checked.
morvane_path_options resolved(const morvane_path_options *options);
morvane_cv_options resolved(const morvane_cv_options *options);
morvane_stability_options resolved(const morvane_stability_options *options);

// Checked cross-validation options for the problem: the fold ids (drawn from
// the seed when not given), K, the thread count and the measure.
struct Folds {
  std::vector<std::int32_t> ids;
  std::int64_t K = 0;
  std::int64_t threads = 1;
  morvane_measure measure = MORVANE_MEASURE_MSE;
};
Folds checked_folds(const Problem &problem, const morvane_cv_options *options);

// The grid a fold is fitted on (morvane_cv_fit_fold's lambda and
// n_lambdas), checked as a user grid is.
std::vector<double> checked_fold_grid(const double *lambda, std::int64_t n_lambdas);
// A fold of `folds`: 0 … K − 1.
void check_fold(std::int64_t fold, const Folds &folds);
// The folds' results morvane_cv_combine reads, as its header says.
void check_fold_results(std::int64_t n_fits, const morvane_cv_fold *const *folds,
                        std::int64_t n_folds);

// The subsamples of n rows the options ask for (see
// morvane_stability_subsamples); n in 2 … 2^31 − 1.
Subsamples checked_subsamples(std::int64_t n, const morvane_stability_options *options);
// The same for the problem, with each subsample able to fit its family: a
// row of positive weight, each class on two of them, an event (Cox); a
// subsample at fault is named as the error's fold.
Subsamples checked_subsamples(const Problem &problem, const morvane_stability_options *options);
// A fit of the draw: 0 … n_fits − 1.
void check_subsample(std::int64_t fit, const Subsamples &draw);
// The subsample fits, grid and rows morvane_stability_combine reads, as its
// header says.
void check_subsample_fits(const morvane_subsample_fit *const *fits, std::int64_t n_fits,
                          const double *lambda, std::int64_t n_lambdas, std::int64_t n_rows);
// A stability result's counts, as morvane_stability_stable_set checks them,
// and a threshold τ and penalty index to read it at.
void check_stability(const morvane_stability *result, double threshold, std::int64_t index);
// The same with the target of the default index (max_false) in place of an index.
void check_default_index(const morvane_stability *result, double threshold, double max_false);

// n_folds in 1 … n for morvane_assign_folds.
void check_assign_folds(std::int64_t n, std::int64_t n_folds, const void *fold_ids);

// A path's coefficients as morvane_coef and morvane_predict read them: the
// caller's view over the defaults of the fields its size leaves out
// (gaussian, one class, no relaxed fits).
morvane_fits checked_fits(const morvane_fits *fits);
// One set of fits' intercepts (`intercepts` values) and coefficients
// (n_fits + 1 offsets; indices ascending within a fit, below `width`).
void check_coefficients(const double *intercept, const std::int64_t *start,
                        const std::int32_t *index, const double *value, std::int64_t intercepts,
                        std::int64_t n_fits, std::int64_t width, const std::string &prefix);
// predict_as's type for the fits' family, and its n_new·K offsets (or NULL).
morvane_predict_type checked_prediction(const morvane_fits &fits, std::int64_t n_new,
                                        const double *offset, int type);
// Penalties s at which to read a path: finite and >= 0.
void check_penalties(const double *s, std::int64_t n_s);

// The kernels' counts and arguments for the checked sweeps.
struct SweepShape {
  int n, p, maxit;
};
SweepShape checked_sweeps(const double *X, std::int64_t n, std::int64_t p, const double *r,
                          const double *beta, std::int64_t maxit, const void *report);
void check_lasso_penalty(double lambda);
void check_standardised(const double *X, int n, int p);
void check_weighted_sweeps(const double *w, const double *lambda, int n, int p);

void require_not_null(const void *pointer, const char *name);

// A family that is fitted.
morvane_family checked_family(int family);
// A morvane_gram value, ON only for the gaussian.
morvane_gram checked_gram(int gram, morvane_family family);
// Whether a path's sweeps run on the Gram factor of its working set: ON, or
// AUTO for the gaussian with rows (of positive weight) ≥ 2 × the included
// columns, where the |W|² of a reduced sweep is well below the n·|W| of one
// on the rows.
bool gram_pays(const Settings &settings, std::int64_t rows, std::int64_t columns);

// Without a budget (working_memory 0), a working-set copy smaller than this
// is always allowed: the system's available memory is read only past it.
inline constexpr std::size_t small_working_set = std::size_t{64} << 20;

// rows × columns × 8 bytes, the size of a working-set copy, or SIZE_MAX on overflow.
std::size_t copy_bytes(std::size_t rows, std::size_t columns);

// Refuses a working-set copy of `columns` columns on `rows` rows (8 bytes a
// value): with a caller's budget (> 0), as an ArgumentError naming
// working_memory, which holds fewer than `least` columns, the fewest the
// sweeps in parts need; without one, as OutOfMemory past `available` bytes.
[[noreturn]] void refuse_working_set(std::size_t rows, std::size_t columns, std::size_t least,
                                     std::size_t budget, std::size_t available);

// The CPUs this process may run on (its affinity mask), at least 1.
std::int64_t available_threads();

// The threads a count asks for (n_threads' rule: 0, all CPUs), at most the
// CPUs.
std::int64_t checked_threads(std::int64_t n_threads);

}  // namespace morvane::engine
