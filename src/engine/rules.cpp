/*
 * Turns the pointers, counts and option structs a caller passes into Settings, Problems, Folds and
 * Subsamples, and throws an ArgumentError naming the argument at the first broken rule. Options
 * are laid over the defaults by resolved, settings_of checks and rescales them, checked_model adds
 * y and the family's own data, and the checked_problem overloads attach X. Values of X are read
 * after the other checks of the model, since that pass is the longest. checked_folds and
 * checked_subsamples read a finished Problem, so they come after it. Results a host hands back
 * from other processes, and fits given for prediction, are checked in the same style.
 */
#include "common/exact_math.hpp"

#include "engine/rules.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "engine/folds.hpp"

namespace morvane::engine {

namespace {

std::string count_text(std::int64_t value) { return std::to_string(value); }

// "<name> = <value>: need <need>" unless value is in the rule's range; the
// upper end `high` replaces the rule's when the data set it (n_folds ≤ n).
void check_range(const Rule &rule, double value, const std::string &shown, double high) {
  // A NaN compares false with both bounds, so the negated test below refuses it together with the
  // values out of range; writing the test as value < low || value > high would let it through.
  const bool above_low = rule.low_open ? value > rule.low : value >= rule.low;
  const bool below_high = rule.high_open ? value < high : value <= high;
  if (!(above_low && below_high))
    throw ArgumentError(rule.name, "= " + shown + ": need " + rule.need +
                                       (high != rule.high ? " (n = " + number_text(high) + ")" : ""));
}

void check_real(const Rule &rule, double value) {
  check_range(rule, value, number_text(value), rule.high);
}

// A negative `high` stands for the rule's own upper end; checked_folds passes n instead. The
// comparison is made in double, exact for counts up to 2^53, while the message prints the integer
// itself.
void check_count(const Rule &rule, std::int64_t value, double high = -1) {
  check_range(rule, static_cast<double>(value), count_text(value), high < 0 ? rule.high : high);
}

// Both bounds are tested on the 64-bit value before the cast, so a count too large for an int is
// refused and not truncated. `least` and `what` let each caller set its own minimum: 2 rows for a
// fit, 1 row for a block kernel.
int rows_or_columns(std::int64_t value, std::int64_t least, const char *name, const char *what) {
  if (value < least)
    throw ArgumentError(name, "= " + count_text(value) + ": need at least " + count_text(least) +
                                  " " + what);
  if (value > max_count)
    throw ArgumentError(name, "= " + count_text(value) + " does not fit a 32-bit count (at most " +
                                  count_text(max_count) + ")");
  return static_cast<int>(value);
}

// Stops at the first value that is NaN or infinite and reports its index. The pointer is read
// without a null check, so callers test it first; a length of 0 reads nothing and passes.
void require_finite(const double *a, std::int64_t length, const char *name) {
  for (std::int64_t i = 0; i < length; ++i)
    if (!std::isfinite(a[i]))
      throw ArgumentError::element(name, i, "= " + number_text(a[i]) + " is not finite");
}

void require_finite_matrix(const double *X, std::int64_t n, std::int64_t p,
                           const StorageAdvice &storage) {
  // The storage hands out column ranges [begin, end), and each is scanned column by column because
  // X is column-major. The index i + j·n is formed in 64 bits: 100000 rows by 50000 columns reach
  // almost 5·10⁹, past a 32-bit int.
  storage.in_ranges(p, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t j = begin; j < end; ++j)
      for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(X[i + j * n]))
          throw ArgumentError::cell("X", i, j, "= " + number_text(X[i + j * n]) + " is not finite");
  });
}

void require_finite_nonnegative(const double *a, std::int64_t length, const char *name) {
  // Finiteness comes first, so minus infinity is reported as not finite and not as negative. A
  // negative zero passes, since -0.0 < 0.0 is false.
  require_finite(a, length, name);
  for (std::int64_t i = 0; i < length; ++i)
    if (a[i] < 0.0) throw ArgumentError::element(name, i, "= " + number_text(a[i]) + " is negative");
}

// Finite, non-negative and not all zero; returns the largest.
double require_nonnegative(const double *a, std::int64_t length, const char *name) {
  require_finite_nonnegative(a, length, name);
  double largest = 0.0;
  for (std::int64_t i = 0; i < length; ++i) largest = std::max(largest, a[i]);
  // `largest` starts at 0, so an empty array is refused here as well as one of zeros. Whoever gets
  // a return value can therefore divide by it, as shares does.
  if (!(largest > 0.0)) throw ArgumentError(name, "are all zero");
  return largest;
}

// a over its largest value: sums of the shares cannot overflow, and c·a
// gives the same shares as a for any c > 0 that leaves a representable. A
// share that underflows to a subnormal or to zero from a positive value
// would stand for a factor the arithmetic cannot carry, so it is refused.
std::vector<double> shares(const double *a, std::int64_t length, const char *name) {
  // The checks come with the maximum, so the division below has a positive finite divisor. For
  // example {2, 4, 1} becomes {0.5, 1, 0.25}: the largest share is exactly 1 and zeros stay zero.
  const double largest = require_nonnegative(a, length, name);
  std::vector<double> out(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) {
    out[i] = a[i] / largest;
    // DBL_MIN is the smallest normal double, about 2.2e-308. A weight of 1e-300 beside a largest
    // of 1e10 gives 1e-310, a subnormal, and is refused; an exact 0 is let through because it
    // leaves the entry out on purpose.
    if (a[i] > 0.0 && !(out[i] >= DBL_MIN))
      throw ArgumentError::element(name, i, "= " + number_text(a[i]) + " is too small next to the "
                                                "largest, " + number_text(largest) +
                                                ": their ratio underflows binary64 (use 0 to "
                                                "leave it out)");
  }
  return out;
}

// Finite penalties ≥ 0, strictly decreasing.
void require_grid(const double *lambdas, std::int64_t length, const char *name) {
  require_finite_nonnegative(lambdas, length, name);
  // Strict descent also rules out duplicates, and as no value is negative a zero penalty can only
  // come last: 1, 0.5, 0 passes, while 1, 0.5, 0.5 is refused at element 2. A grid of one penalty
  // has nothing to compare.
  for (std::int64_t k = 1; k < length; ++k)
    if (!(lambdas[k] < lambdas[k - 1]))
      throw ArgumentError::element(name, k, "= " + number_text(lambdas[k]) +
                                                " does not decrease from the penalty before it, " +
                                                number_text(lambdas[k - 1]));
}

// The options struct the caller gave, over the defaults: `size` says how
// many of its bytes the caller knows (at least the first ABI's, at most this
// library's).
template <class Options, class Init>
Options over_defaults(const Options *given, Init init, std::size_t first_size, const char *name) {
  Options options;
  // The defaults are written before anything of the caller's is looked at, so a null pointer
  // simply returns them.
  init(&options, sizeof options);
  if (given == nullptr) return options;
  // Both ends matter to the copy below: a size above sizeof(Options) would write past `options`,
  // and one below the first ABI's would leave out fields that every caller is expected to have
  // set.
  if (given->size < first_size || given->size > sizeof(Options))
    throw ArgumentError(name, std::string("has size ") + std::to_string(given->size) +
                                  ", which this library (ABI " +
                                  std::to_string(MORVANE_PATH_ABI_VERSION) + ", " +
                                  std::to_string(first_size) + " … " +
                                  std::to_string(sizeof(Options)) +
                                  " bytes) does not know: initialise it with its _init function "
                                  "and sizeof of the struct");
  // A shorter struct is copied as a prefix, so the fields beyond it keep their defaults. This
  // works only while new fields are added at the end; one put in the middle would shift what older
  // callers wrote. The copy also brings the caller's `size`, which the next line replaces with the
  // full one.
  std::memcpy(static_cast<void *>(&options), given, given->size);
  options.size = sizeof options;
  return options;
}

}  // namespace

std::int64_t available_threads() {
#if defined(__linux__)
  cpu_set_t set;
  // The affinity mask counts the CPUs this process may run on and not those of the machine: a
  // process pinned to 4 of 64 gets 4. If the call fails, control falls through to the portable
  // count.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  // hardware_concurrency may return 0 when the number is unknown, so the result is held at 1 or
  // more; checked_threads relies on that to return a usable count.
  return std::max<std::int64_t>(1, std::thread::hardware_concurrency());
}

// Takes a plain int because a C caller can store a number outside the enum; the cast at the end
// comes after the value is known to be one of the three. The family must already be checked, which
// is why settings_of calls checked_family first.
morvane_gram checked_gram(int gram, morvane_family family) {
  if (gram != MORVANE_GRAM_AUTO && gram != MORVANE_GRAM_OFF && gram != MORVANE_GRAM_ON)
    throw ArgumentError("gram", "= " + count_text(gram) +
                                    ": need MORVANE_GRAM_AUTO (0), _OFF (1) or _ON (2)");
  // Only the explicit ON is refused for other families. AUTO passes with each of them, and
  // gram_pays then answers false for it.
  if (gram == MORVANE_GRAM_ON && family != MORVANE_GAUSSIAN)
    throw ArgumentError("gram", "= MORVANE_GRAM_ON asks the gaussian's Gram sweeps, which no "
                                "other family has: use MORVANE_GRAM_AUTO or _OFF");
  return static_cast<morvane_gram>(gram);
}

// OFF and the other families are settled first, then ON answers true whatever the shape. What
// remains is AUTO, which asks for at least two rows per column: with 1000 rows, 500 columns give
// true and 501 give false.
bool gram_pays(const Settings &settings, std::int64_t rows, std::int64_t columns) {
  if (settings.family != MORVANE_GAUSSIAN || settings.gram == MORVANE_GRAM_OFF) return false;
  return settings.gram == MORVANE_GRAM_ON || rows >= 2 * columns;
}

namespace {

std::string gigabytes(double bytes) {
  char text[32];
  // Decimal gigabytes with three significant digits, so 2500000000 bytes read "2.5 GB". snprintf
  // is bounded by the buffer's size.
  std::snprintf(text, sizeof text, "%.3g GB", bytes / 1e9);
  return text;
}

// "<bytes> bytes", with its MiB (as the hosts may count them) from 1 MiB.
std::string bytes_text(std::size_t bytes) {
  std::string text = std::to_string(bytes) + " bytes";
  // Below 1 MiB the plain byte count is enough: 1000 gives "1000 bytes", while 1572864 gives
  // "1572864 bytes (1.5 MiB)".
  if (bytes >= (std::size_t{1} << 20)) {
    char mib[32];
    std::snprintf(mib, sizeof mib, " (%.4g MiB)", static_cast<double>(bytes) / 0x1p20);
    text += mib;
  }
  return text;
}

}  // namespace

std::size_t copy_bytes(std::size_t rows, std::size_t columns) {
  constexpr std::size_t word = sizeof(double);
  // Saturates at SIZE_MAX where the product would wrap round to a small number and look
  // affordable. The limit is tested by division, which cannot overflow, and the test on `columns`
  // comes first so that zero columns never divide and give 0 bytes.
  return columns > 0 && rows > SIZE_MAX / word / columns ? SIZE_MAX : rows * columns * word;
}

void refuse_working_set(std::size_t rows, std::size_t columns, std::size_t least,
                        std::size_t budget, std::size_t available) {
  const std::string shape = std::to_string(rows) + " rows x ";
  // Ends in a throw on both branches, so control does not return to the caller. A budget above 0
  // was set by the user, so the error is about that argument and states the least that would do,
  // from `least`; a budget of 0 leads to the OutOfMemory below, which states the full `columns`
  // against the memory available.
  if (budget > 0) {
    throw ArgumentError("working_memory",
                        "= " + bytes_text(budget) + " cannot hold the working set's copy (" +
                        shape + std::to_string(least) + " columns of 8 bytes, " +
                        bytes_text(copy_bytes(rows, least)) + ": the unpenalised columns and "
                        "the least the sweeps copy in parts): give at least that, or 0 for the "
                        "memory available");
  }
  const std::size_t bytes = copy_bytes(rows, columns);
  throw OutOfMemory("the working set's copy (" + shape + std::to_string(columns) +
                    " columns of 8 bytes, " + gigabytes(static_cast<double>(bytes)) +
                    ") would exceed the memory available (" +
                    gigabytes(static_cast<double>(available)) +
                    "): lower max_nonzero, raise the smallest penalty, or fit fewer rows");
}

std::int64_t checked_threads(std::int64_t n_threads) {
  check_count(rules::n_threads, n_threads);
  // More threads than CPUs would only wait for them.
  const std::int64_t cpus = available_threads();
  // Zero asks for the CPUs available; a positive request is capped by them, so 16 threads asked on
  // 8 CPUs give 8.
  return n_threads > 0 ? std::min(n_threads, cpus) : cpus;
}

morvane_family checked_family(int family) {
  // The cases list the known values and share one cast, so a family added to the enum is refused
  // until it is added here too. checked_measure needs the same care, as its last branch serves
  // whatever is not named before it.
  switch (family) {
    case MORVANE_GAUSSIAN:
    case MORVANE_BINOMIAL:
    case MORVANE_POISSON:
    case MORVANE_MULTINOMIAL:
    case MORVANE_COX: return static_cast<morvane_family>(family);
    default:
      throw ArgumentError("family", "= " + count_text(family) +
                                        ": need MORVANE_GAUSSIAN (0), _BINOMIAL (1), _POISSON (2), "
                                        "_MULTINOMIAL (3) or _COX (4)");
  }
}

namespace {

// What each family's y may hold; the multinomial's number of classes.
int check_response(morvane_family family, const double *y, std::int64_t n) {
  // The largest y, which for the multinomial is the highest class id: ids 0, 1 and 2 leave top = 2
  // and give 3 classes. The other families return 1 whatever y holds.
  double top = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (family == MORVANE_BINOMIAL && !(y[i] >= 0.0 && y[i] <= 1.0))
      throw ArgumentError::element("y", i, "= " + number_text(y[i]) +
                                               ": the binomial family needs y in [0, 1] (0/1 "
                                               "labels, or proportions)");
    if (family == MORVANE_POISSON && !(y[i] >= 0.0))
      throw ArgumentError::element("y", i, "= " + number_text(y[i]) +
                                               ": the poisson family needs counts y >= 0");
    // Class ids arrive as doubles, so equality with the floor is what makes an id whole: 2.0
    // passes and 2.5 does not. The casts to int here and in class_rows rely on it.
    if (family == MORVANE_MULTINOMIAL && !(y[i] >= 0.0 && y[i] == std::floor(y[i])))
      throw ArgumentError::element("y", i, "= " + number_text(y[i]) +
                                               ": the multinomial family needs class ids 0, 1, 2, …");
    // Every class needs two rows (require_classes), so n rows hold at most
    // n/2 classes: a larger id is refused before anything is sized by it.
    if (family == MORVANE_MULTINOMIAL && y[i] > static_cast<double>(n / 2 - 1))
      throw ArgumentError::element("y", i, "= " + number_text(y[i]) + ": " + count_text(n) +
                                               " rows give at most " + count_text(n / 2) +
                                               " classes of 2 rows each: need class ids 0 … " +
                                               count_text(n / 2 - 1));
    if (family == MORVANE_COX && !(y[i] > 0.0))
      throw ArgumentError::element("y", i, "= " + number_text(y[i]) +
                                               ": the cox family needs survival times > 0");
    top = std::max(top, y[i]);
  }
  // Ids are non-negative by now, so a top of 0 means that each row holds class 0. A gap in the ids
  // is not seen here: ids 0 and 2 give 3 classes, and require_classes then finds class 1 without
  // rows.
  if (family == MORVANE_MULTINOMIAL && top == 0.0)
    throw ArgumentError("y", "holds class 0 only: the multinomial family needs 2 classes or more");
  return family == MORVANE_MULTINOMIAL ? static_cast<int>(top) + 1 : 1;
}

// Lists the rows 0 … n − 1, so that require_classes can treat the whole data just as it treats the
// training rows of a fold.
std::vector<std::int32_t> every_row(int n) {
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows[i] = i;
  return rows;
}

// Rows of positive weight in each class, over `rows` (glmnet's count: a
// proportion y of the binomial counts for both classes when inside (0, 1)).
std::vector<std::int64_t> class_rows(const Settings &s, const double *y,
                                     const std::vector<std::int32_t> &rows) {
  // For the multinomial s.classes must already be set and y must have passed check_response, since
  // y is used below as an index into `count`. Any other family is counted as two classes.
  const int K = s.family == MORVANE_MULTINOMIAL ? s.classes : 2;
  std::vector<std::int64_t> count(static_cast<std::size_t>(K), 0);
  for (std::int32_t i : rows) {
    // Rows of zero weight do not count, so a class present only on such rows comes out as 0.
    if (!(s.weights[i] > 0.0)) continue;
    if (s.family == MORVANE_MULTINOMIAL) {
      ++count[static_cast<int>(y[i])];
    } else {
      // A proportion of 0.3 passes both tests and adds one to each class; y = 0 adds only to the
      // first and y = 1 only to the second.
      if (y[i] < 1.0) ++count[0];
      if (y[i] > 0.0) ++count[1];
    }
  }
  return count;
}

// Each class on two rows of positive weight or more, as glmnet asks; `where`
// ends the message (" among the training rows of fold {fold}", say).
void require_classes(const Settings &s, const double *y, const std::vector<std::int32_t> &rows,
                     const std::string &where, std::int64_t fold) {
  const std::vector<std::int64_t> count = class_rows(s, y, rows);
  for (std::size_t c = 0; c < count.size(); ++c)
    if (count[c] < 2) {
      const std::string problem = "has class " + count_text(static_cast<std::int64_t>(c)) +
                                  " on " + count_text(count[c]) +
                                  " rows of positive weight" + where +
                                  ": every class needs at least 2";
      // A negative fold means that the check is on the whole data. Otherwise the fold goes with
      // the error, apart from the text, which keeps its {fold} mark.
      throw fold < 0 ? ArgumentError("y", problem) : ArgumentError::about_fold("y", fold, problem);
    }
}

// Cox's status (0/1, an event of positive weight among `rows`), strata
// (ids ≥ 0) and ties.
void check_survival(const morvane_path_options &o, const Settings &s, std::int64_t n) {
  // Without a status each row is taken as an event, which is why the null test comes back in the
  // search for an event below. Only exact 0 and 1 are accepted, so NaN is refused.
  if (o.status != nullptr)
    for (std::int64_t i = 0; i < n; ++i)
      if (!(o.status[i] == 0.0 || o.status[i] == 1.0))
        throw ArgumentError::element("status", i, "= " + number_text(o.status[i]) +
                                                      ": need 1 (event) or 0 (censored)");
  // An event on a row of zero weight does not count. When status is null this search succeeds,
  // because shares has already refused weights that are all zero.
  bool event = false;
  for (std::int64_t i = 0; i < n; ++i)
    event = event || (s.weights[i] > 0.0 && (o.status == nullptr || o.status[i] == 1.0));
  if (!event) throw ArgumentError("status", "has no event on a row of positive weight");
  if (o.strata != nullptr)
    for (std::int64_t i = 0; i < n; ++i)
      if (o.strata[i] < 0)
        throw ArgumentError::element("strata", i, "= " + count_text(o.strata[i]) + " is negative");
  // `ties` is an int from the caller's struct; checked_model casts it to the enum after this call,
  // so the test has to come before that cast.
  if (o.ties != MORVANE_TIES_BRESLOW && o.ties != MORVANE_TIES_EFRON)
    throw ArgumentError("ties", "= " + count_text(o.ties) +
                                    ": need MORVANE_TIES_BRESLOW (0) or _EFRON (1)");
}

// Limits on X's scale: lower ≤ 0 ≤ upper, ±inf allowed, NaN not.
void check_limits(const morvane_path_options &o, int p, Settings &s) {
  // With neither array given, s.lower and s.upper stay empty and no other test is made, so a
  // multinomial fit without limits passes.
  if (o.lower_limits == nullptr && o.upper_limits == nullptr) return;
  // Class-by-class sweeps with coefficients held at limits do not reach the
  // constrained optimum of the multinomial: refused rather than answered.
  if (s.family == MORVANE_MULTINOMIAL)
    throw ArgumentError(o.lower_limits != nullptr ? "lower_limits" : "upper_limits",
                        "are not taken by the multinomial family: its fits with limits are not "
                        "certified to the tolerance, so they are refused");
  // As soon as one side is given both vectors are filled, the missing side with infinities. A call
  // with only upper limits thus gets -inf as the lower limit of each column.
  s.lower.assign(static_cast<std::size_t>(p), -HUGE_VAL);
  s.upper.assign(static_cast<std::size_t>(p), HUGE_VAL);
  for (int j = 0; j < p; ++j) {
    if (o.lower_limits != nullptr) {
      // The negated comparison refuses NaN and accepts 0 and -inf. Together with the upper test it
      // keeps 0 within the limits of each column, so a zero coefficient is always allowed.
      if (!(o.lower_limits[j] <= 0.0))
        throw ArgumentError::element("lower_limits", j, "= " + number_text(o.lower_limits[j]) +
                                                            ": need a limit <= 0 (-inf: none)");
      s.lower[j] = o.lower_limits[j];
    }
    if (o.upper_limits != nullptr) {
      if (!(o.upper_limits[j] >= 0.0))
        throw ArgumentError::element("upper_limits", j, "= " + number_text(o.upper_limits[j]) +
                                                            ": need a limit >= 0 (inf: none)");
      s.upper[j] = o.upper_limits[j];
    }
  }
}

}  // namespace

// Only the address can be tested. The length of the array behind it is taken on the caller's word,
// which is why the shape checks and the pointer checks are kept as separate steps.
void require_not_null(const void *pointer, const char *name) {
  if (pointer == nullptr) throw ArgumentError(name, "is NULL");
}

// Each overload pairs its struct with that struct's init function and first ABI size, and
// over_defaults does the work. The result is a full-size copy of the struct, though the arrays it
// points to remain the caller's.
morvane_path_options resolved(const morvane_path_options *options) {
  return over_defaults(options, morvane_path_options_init, first_path_options_size, "options");
}

morvane_cv_options resolved(const morvane_cv_options *options) {
  return over_defaults(options, morvane_cv_options_init, first_cv_options_size, "cv_options");
}

morvane_stability_options resolved(const morvane_stability_options *options) {
  return over_defaults(options, morvane_stability_options_init, first_stability_options_size,
                       "stability_options");
}

Settings settings_of(int n, int p, const morvane_path_options *given) {
  // Works from the options, n and p alone, without y or X. The number of classes, ties, relax and
  // the coefficient limits are therefore not set here; checked_model fills them once the response
  // is known.
  const morvane_path_options o = resolved(given);
  Settings s;
  // Weights are held as shares of the largest, or as 1 for each row when none are given. A
  // caller's weights {2, 4} become {0.5, 1}.
  s.weights = o.weights != nullptr ? shares(o.weights, n, "weights")
                                   : std::vector<double>(static_cast<std::size_t>(n), 1.0);
  s.weight_sum = 0.0;
  // The sum is taken over the caller's own weights and not over the shares: {2, 4} gives 6, where
  // the shares would give 1.5. Without weights it is n.
  for (int i = 0; i < n; ++i) s.weight_sum = s.weight_sum + (o.weights ? o.weights[i] : 1.0);
  s.penalty_factor.assign(static_cast<std::size_t>(p), 1.0);
  if (o.penalty_factor != nullptr) {
    // The factors are rescaled to sum to p. For {1, 3} the shares are 1/3 and 1 with sum 4/3, and
    // the factors become 0.5 and 1.5, which sum to 2. The sum cannot be 0, since the largest share
    // is 1.
    const std::vector<double> pf = shares(o.penalty_factor, p, "penalty_factor");
    double sum = 0.0;
    for (int j = 0; j < p; ++j) sum = sum + pf[j];
    for (int j = 0; j < p; ++j) s.penalty_factor[j] = pf[j] / sum * static_cast<double>(p);
  }
  // The count is also the length of the caller's grid, so it has to be checked before `lambdas` is
  // read. Without a grid s.grid stays empty, and n_lambdas is the number of penalties to generate
  // at most.
  check_count(rules::n_lambdas, o.n_lambdas);
  if (o.lambdas != nullptr) {
    require_grid(o.lambdas, o.n_lambdas, "lambdas");
    s.grid.assign(o.lambdas, o.lambdas + o.n_lambdas);
  }
  s.n_lambdas = o.n_lambdas;
  check_real(rules::lambda_min_ratio, o.lambda_min_ratio);
  // A ratio of 0 asks for the default, which depends on the shape: fewer rows than columns take
  // the wide one, and n = p already counts as tall.
  s.lambda_min_ratio = o.lambda_min_ratio > 0.0 ? o.lambda_min_ratio
                       : n < p                  ? lambda_min_ratio_wide
                                                : lambda_min_ratio_tall;
  s.standardize = o.standardize != 0;
  s.intercept = o.intercept != 0;
  check_real(rules::tol, o.tol);
  s.thresh = o.tol;
  check_count(rules::max_sweeps, o.max_sweeps);
  s.max_sweeps = o.max_sweeps;
  // Any negative count means no cap, as glmnet's dfmax never caps below 0.
  s.max_nonzero = o.max_nonzero < 0 ? std::numeric_limits<std::int64_t>::max() : o.max_nonzero;
  s.early_stop = o.early_stop != 0;
  // The number of classes is not known yet, so only the first p values are read. checked_model
  // comes back for all p·K when there is more than one class.
  if (o.initial_coef != nullptr) {
    require_finite(o.initial_coef, p, "initial_coef");
    s.initial_coef.assign(o.initial_coef, o.initial_coef + p);
  }
  s.threads = checked_threads(o.n_threads);
  // The family comes before the Gram option, because checked_gram needs it to decide whether ON is
  // allowed.
  s.family = checked_family(o.family);
  s.gram = checked_gram(o.gram, s.family);
  check_count(rules::working_memory, o.working_memory);
  // Where size_t is 32 bits wide, a larger budget is held at SIZE_MAX; a bare cast would keep only
  // the low bits and could turn a large budget into a small one.
  s.working_set_budget = static_cast<std::uint64_t>(o.working_memory) > SIZE_MAX
                             ? SIZE_MAX
                             : static_cast<std::size_t>(o.working_memory);
  check_real(rules::alpha, o.alpha);
  s.alpha = o.alpha;
  if (o.n_exclude < 0) throw ArgumentError("n_exclude", "= " + count_text(o.n_exclude) + " is negative");
  if (o.n_exclude > 0) {
    require_not_null(o.exclude, "exclude");
    // One flag per column, so a column named twice is simply set twice. With n_exclude = 0 the
    // vector stays empty and `exclude` may be null.
    s.excluded.assign(static_cast<std::size_t>(p), 0);
    for (std::int64_t k = 0; k < o.n_exclude; ++k) {
      // The bounds are tested before the write below uses the entry as an index into the p flags.
      if (o.exclude[k] < 0 || o.exclude[k] >= p)
        throw ArgumentError::element("exclude", k, "= " + count_text(o.exclude[k]) +
                                                       ": need a column below p = " + count_text(p));
      s.excluded[o.exclude[k]] = 1;
    }
  }
  return s;
}

namespace {

// The options, y and the family's data checked for n rows and p columns,
// with `check_X` run on X's values once everything else has been; the
// problem's data without X (the caller's storage sets it).
template <class CheckX>
Problem checked_model(int n, int p, const double *y, const morvane_path_options *options,
                      CheckX &&check_X) {
  // The response must be there and finite before the family rules look at it: check_response tests
  // ranges and would let an infinite count through for the poisson family.
  require_not_null(y, "y");
  require_finite(y, n, "y");
  Settings settings = settings_of(n, p, options);
  // Resolved once more because settings_of returns only its Settings, while the offset, status,
  // strata, limits and relax are read from the options themselves.
  const morvane_path_options o = resolved(options);
  const morvane_family family = settings.family;
  // Sets the number of classes that the steps below depend on: class_rows sizes its counts by it,
  // and the offset and starting coefficients have n·K and p·K entries.
  settings.classes = check_response(family, y, n);
  const int K = settings.classes;
  // Coefficient j of class c has index c·p + j, so the product bounds the largest index. It is
  // formed in 64 bits: 3 classes on 10⁹ columns need 3·10⁹ indices, which a 32-bit product could
  // not hold.
  if (static_cast<std::int64_t>(K) * p > max_count)
    throw ArgumentError("y", "has " + count_text(K) + " classes: " + count_text(K) + " × p = " +
                                 count_text(static_cast<std::int64_t>(K) * p) +
                                 " coefficients do not fit a 32-bit index");
  if (family == MORVANE_BINOMIAL || family == MORVANE_MULTINOMIAL)
    require_classes(settings, y, every_row(n), "", -1);
  if (o.grouped != 0)
    throw ArgumentError("grouped", "asks the multinomial's grouped penalty, which needs a group "
                                   "penalty the kernels do not have: use the ungrouped form");
  // One offset per row and linear predictor, so n·K values are read: n for the families with one
  // predictor, 3n for three classes.
  if (o.offset != nullptr) require_finite(o.offset, static_cast<std::int64_t>(n) * K, "offset");
  if (o.initial_coef != nullptr && K > 1) {
    require_finite(o.initial_coef, static_cast<std::int64_t>(p) * K, "initial_coef");
    // Replaces the p values that settings_of copied with the full p·K, for which the caller's
    // array must be long enough when the family is multinomial.
    settings.initial_coef.assign(o.initial_coef, o.initial_coef + static_cast<std::int64_t>(p) * K);
  }
  if (family == MORVANE_COX) {
    // Needs the weights in `settings`, because an event only counts on a row of positive weight.
    check_survival(o, settings, n);
    settings.ties = static_cast<morvane_ties>(o.ties);
    settings.intercept = true;  // X is centred; the partial likelihood has no intercept
  }
  settings.relax = o.relax != 0;
  check_limits(o, p, settings);
  // Runs last, so a mistake in the options or in y is reported without first going through the
  // whole of X.
  check_X();
  Data data{};
  data.n = n;
  data.p = p;
  // The problem keeps the caller's pointer to y and makes no copy, so that array must outlive the
  // Problem.
  data.y = y;
  data.offset = o.offset;
  // Status and strata are handed on only for the Cox family. For the others the zeroed `data`
  // leaves them null, whatever the options hold.
  if (family == MORVANE_COX) {
    data.status = o.status;
    data.strata = o.strata;
  }
  return {data, std::move(settings)};
}

}  // namespace

namespace {

// A dense X's problem (or problems): X's shape and address checked, then
// checked(rows, cols, check_values), X advised from the start so that the
// values' check reads it as the fit will.
template <class Checked>
auto checked_dense(const double *X, std::int64_t n, std::int64_t p, Checked checked) {
  const int rows = rows_or_columns(n, 2, "n", "rows");
  const int cols = rows_or_columns(p, 1, "p", "column");
  require_not_null(X, "X");
  // Made after the shape and the null check, as it is built from both. The same object serves the
  // scan of the values and is then shared with the result, so it has to be created before
  // `checked` runs.
  auto storage = std::make_shared<const StorageAdvice>(X, n, p);
  // `checked` builds either a Problem or a Problems and decides when to call the scan it is given.
  // Both results have a `data` member, which is all that the lines below need.
  auto out = checked(rows, cols, [&] { require_finite_matrix(X, n, p, *storage); });
  out.data.X = X;
  out.data.storage = std::move(storage);
  return out;
}

}  // namespace

Problem checked_problem(const double *X, std::int64_t n, std::int64_t p, const double *y,
                        const morvane_path_options *options) {
  return checked_dense(X, n, p, [&](int rows, int cols, const auto &check_values) {
    return checked_model(rows, cols, y, options, check_values);
  });
}

CscColumns checked_csc(const morvane_csc *X, const char *name, std::int64_t min_rows) {
  const std::string part = name;
  require_not_null(X, name);
  // Only the exact size is accepted here, unlike the options, for which a range of older sizes is
  // filled up with defaults.
  if (X->size != sizeof(morvane_csc))
    throw ArgumentError(name, "has size " + std::to_string(X->size) +
                                  ", which this library does not know: set it to "
                                  "sizeof(morvane_csc)");
  const int n = rows_or_columns(X->n_rows, min_rows, (part + ".n_rows").c_str(),
                                min_rows == 1 ? "row" : "rows");
  const int p = rows_or_columns(X->n_cols, 1, (part + ".n_cols").c_str(), "column");
  const std::string starts = part + ".col_start", rows = part + ".row_index";
  require_not_null(X->col_start, starts.c_str());
  const std::int64_t *start = X->col_start;
  // Starting at 0 and never decreasing makes start[p] the number of stored entries and keeps each
  // column's range within it. The loops below index row_index on the strength of this, so the
  // offsets are checked first.
  if (start[0] != 0)
    throw ArgumentError::element(starts, 0, "= " + count_text(start[0]) + ": need 0");
  for (std::int64_t j = 1; j <= p; ++j)
    if (start[j] < start[j - 1])
      throw ArgumentError::element(starts, j, "= " + count_text(start[j]) +
                                                  " is below the offset before it, " +
                                                  count_text(start[j - 1]) +
                                                  " (offsets never decrease; a count that "
                                                  "overflowed 32 bits would)");
  // A matrix without stored entries may leave both arrays null, since no loop then reads them.
  if (start[p] > 0) {
    require_not_null(X->row_index, rows.c_str());
    require_not_null(X->value, (part + ".value").c_str());
  }
  for (std::int64_t j = 0; j < p; ++j)
    for (std::int64_t k = start[j]; k < start[j + 1]; ++k) {
      const std::int32_t i = X->row_index[k];
      if (i < 0 || i >= n)
        throw ArgumentError::element(rows, k, "= " + count_text(i) + " is not a row: need 0 … " +
                                                  count_text(n - 1) + " (n_rows = " +
                                                  count_text(n) + ")");
      // The first entry of a column is not compared with the last one of the column before. Rows
      // 0, 3, 3 within one column are refused at the second 3 as a repeat, and 0, 3, 1 at the 1 as
      // falling below.
      if (k > start[j] && !(i > X->row_index[k - 1]))
        throw ArgumentError::element(
            rows, k, "= " + count_text(i) + (i == X->row_index[k - 1] ? " repeats" : " falls below") +
                         " the row before it in its column, " + count_text(X->row_index[k - 1]) +
                         ": each column's rows must be strictly ascending (sorted, no duplicates)");
    }
  // Built only after the structure has passed. The values themselves are not looked at here;
  // require_finite_values does that, and checked_problem calls it for X.
  return CscColumns(start, X->row_index, X->value, n, p);
}

// Visits the stored entries only, as the zeros left out of the matrix are finite anyway. The error
// gives the row and column of the entry and not its position in the value array.
void require_finite_values(const CscColumns &X, const char *name) {
  for (int j = 0; j < X.cols(); ++j)
    for (std::int64_t k = X.begin(j); k < X.end(j); ++k)
      if (!std::isfinite(X.value(k)))
        throw ArgumentError::cell(name, X.row(k), j, "= " + number_text(X.value(k)) + " is not finite");
}

Problem checked_problem(const CscColumns &X, const double *y, const morvane_path_options *options) {
  Problem problem =
      checked_model(X.rows(), X.cols(), y, options, [&] { require_finite_values(X, "X"); });
  // Holds the address of the caller's X, so X must stay alive and in place for as long as the
  // Problem is used.
  problem.data.columns = &X;
  return problem;
}

void checked_block_statistics(const double *X, std::int64_t n, std::int64_t p,
                               const std::int32_t *rows, std::int64_t n_rows, const double *omega,
                               std::int64_t first, std::int64_t count,
                               const morvane_column_statistics *out) {
  rows_or_columns(n, 1, "n", "row");
  rows_or_columns(p, 1, "p", "column");
  if (n_rows < 1 || n_rows > n)
    throw ArgumentError("n_rows", "= " + count_text(n_rows) + " is outside 1 … n = " + count_text(n));
  if (first < 0 || first > p)
    throw ArgumentError("first", "= " + count_text(first) + " is outside 0 … p = " + count_text(p));
  // Written as count > p − first, so that first + count is never formed and cannot overflow; the
  // check above has already made p − first non-negative. With p = 10 and first = 8 at most 2
  // columns may be asked, and first = p allows only an empty block.
  if (count < 0 || count > p - first)
    throw ArgumentError("count", "= " + count_text(count) + " is outside 0 … p − first = " +
                                     count_text(p - first));
  require_not_null(X, "X");
  require_not_null(rows, "rows");
  require_not_null(omega, "omega");
  require_not_null(out, "out");
  for (std::int64_t k = 0; k < n_rows; ++k) {
    if (rows[k] < 0 || rows[k] >= n)
      throw ArgumentError::element("rows", k, "= " + count_text(rows[k]) +
                                                  " is not a row: need 0 … " + count_text(n - 1));
    // Strict ascent also means that no row is listed twice. The range test above comes first, so
    // an index outside the matrix is reported as that and not as an ordering problem.
    if (k > 0 && !(rows[k] > rows[k - 1]))
      throw ArgumentError::element("rows", k, "= " + count_text(rows[k]) +
                                                  " is not above the row before it: rows "
                                                  "must be strictly ascending");
  }
}

ProvidedColumns checked_columns(const morvane_columns *X) {
  require_not_null(X, "X");
  if (X->size != sizeof(morvane_columns))
    throw ArgumentError("X", "has size " + std::to_string(X->size) +
                                 ", which this library does not know: set it to "
                                 "sizeof(morvane_columns)");
  rows_or_columns(X->n, 2, "X.n", "rows");
  rows_or_columns(X->p, 1, "X.p", "column");
  // The cast is needed because a function pointer does not convert to const void * by itself; only
  // its being null is tested.
  require_not_null(reinterpret_cast<const void *>(X->read), "X.read");
  return ProvidedColumns(*X);
}

Problem checked_problem(const ProvidedColumns &X, const double *y,
                        const morvane_path_options *options) {
  const auto finite_values = [&] {
    const std::int64_t n = X.rows(), p = X.cols();
    // Columns that come with statistics are checked through those, which spares the block by block
    // read of all the values below.
    if (X.gives_statistics()) return X.require_finite_by_statistics();
    // Sets the block at no more than 2^20 doubles, or 8 MiB, unless a single column is longer:
    // 1000 rows give 1048 columns a block, while 2 million rows give 0, raised to 1 so that the
    // loop advances.
    const std::int64_t width = std::max<std::int64_t>(1, (std::int64_t{1} << 20) / n);
    std::vector<double> block(static_cast<std::size_t>(n * std::min(width, p)));
    std::vector<std::int32_t> columns;
    for (std::int64_t first = 0; first < p; first += width) {
      // The last block may be narrower. With 1048 columns a block and p = 2500 the blocks hold
      // 1048, 1048 and 404, so `columns` is resized each time while `block` keeps its first size.
      const std::int64_t count = std::min(width, p - first);
      columns.resize(static_cast<std::size_t>(count));
      for (std::int64_t j = 0; j < count; ++j) columns[j] = static_cast<std::int32_t>(first + j);
      X.read(columns, block.data());
      for (std::int64_t j = 0; j < count; ++j)
        for (std::int64_t i = 0; i < n; ++i)
          if (!std::isfinite(block[static_cast<std::size_t>(i + j * n)]))
            throw ArgumentError::cell("X", i, first + j,
                                      "= " + number_text(block[static_cast<std::size_t>(i + j * n)]) +
                                          " is not finite");
    }
  };
  Problem problem = checked_model(X.rows(), X.cols(), y, options, finite_values);
  // As with sparse columns, only the address is kept, so the ProvidedColumns must outlive the
  // Problem.
  problem.data.columns = &X;
  return problem;
}

std::span<const std::int32_t> checked_block_products(const double *X, std::int64_t n,
                                                       std::int64_t p, const double *v,
                                                       const std::int32_t *columns,
                                                       std::int64_t count, const double *centre,
                                                       const double *out) {
  rows_or_columns(n, 1, "n", "row");
  rows_or_columns(p, 1, "p", "column");
  if (count < 0 || count > max_count)
    throw ArgumentError("count", "= " + count_text(count) + " is outside 0 … " +
                                     count_text(max_count));
  // Returns before the pointers are tested, so a call for no columns may pass null for all of
  // them.
  if (count == 0) return {};
  require_not_null(X, "X");
  require_not_null(v, "v");
  require_not_null(columns, "columns");
  require_not_null(centre, "centre");
  require_not_null(out, "out");
  // Only the range is checked: the columns may come in any order and may repeat, which is also why
  // `count` is bounded by max_count and not by p.
  for (std::int64_t k = 0; k < count; ++k)
    if (columns[k] < 0 || columns[k] >= p)
      throw ArgumentError::element("columns", k, "= " + count_text(columns[k]) +
                                                     " is not a column: need 0 … " +
                                                     count_text(p - 1));
  // The span views the caller's array without copying it, so it is valid only as long as that
  // array.
  return {columns, static_cast<std::size_t>(count)};
}

namespace {

// checked_model for each column of Y, X checked with the first; an error
// about a response is Y's, in that response's column.
template <class CheckX>
Problems checked_responses(int n, int p, const double *Y, std::int64_t q,
                           const morvane_path_options *options, CheckX &&check_X) {
  require_not_null(Y, "Y");
  rows_or_columns(q, 1, "q", "response");
  Problems out;
  for (std::int64_t r = 0; r < q; ++r) {
    // Y is column-major with n rows, so response r starts r·n values in; the product is taken in
    // 64 bits.
    const double *y = Y + r * static_cast<std::int64_t>(n);
    try {
      // The scan of X is long and its outcome is the same for each response, so it runs with the
      // first one only; the later ones pass a check that does nothing.
      Problem problem = r == 0 ? checked_model(n, p, y, options, check_X)
                               : checked_model(n, p, y, options, [] {});
      if (r == 0) {
        // The data and settings of the first response stand for all of them. Its y and number of
        // classes are specific to it, so fit_responses replaces both for each path from the two
        // lists filled below.
        out.data = problem.data;
        out.settings = std::move(problem.settings);
      }
      out.y.push_back(y);
      // For the first response the settings have just been moved out of `problem`, so the number
      // of classes is read from where they went.
      out.classes.push_back(r == 0 ? out.settings.classes : problem.settings.classes);
    } catch (const ArgumentError &e) {
      // An error about another argument, such as the weights, is passed on unchanged. One about y
      // is rebuilt as an error of Y: its index becomes the row and r the column, with the fold and
      // the text kept.
      if (e.argument() != "y") throw;
      throw ArgumentError("Y", e.index(), r, e.fold(), e.problem());
    }
  }
  return out;
}

}  // namespace

Problems checked_problems(const double *X, std::int64_t n, std::int64_t p, const double *Y,
                          std::int64_t q, const morvane_path_options *options) {
  return checked_dense(X, n, p, [&](int rows, int cols, const auto &check_values) {
    return checked_responses(rows, cols, Y, q, options, check_values);
  });
}

Problems checked_problems(const CscColumns &X, const double *Y, std::int64_t q,
                          const morvane_path_options *options) {
  Problems problems = checked_responses(X.rows(), X.cols(), Y, q, options,
                                        [&] { require_finite_values(X, "X"); });
  problems.data.columns = &X;
  return problems;
}

namespace {

// Every id in 0 … n − 1 (each of K folds needs a row, so K ≤ n) before
// anything is sized by them.
std::vector<std::int32_t> given_folds(const std::int32_t *fold_ids, int n, std::int64_t &K) {
  std::int32_t top = 0;
  for (int i = 0; i < n; ++i) {
    if (fold_ids[i] < 0)
      throw ArgumentError("fold_ids", i, -1, fold_ids[i], "names fold {fold}, before the first fold");
    if (fold_ids[i] >= n)
      throw ArgumentError("fold_ids", i, -1, fold_ids[i],
                          "names fold {fold}, but " + count_text(n) +
                              " rows make at most that many folds");
    top = std::max(top, fold_ids[i]);
  }
  // The number of folds follows from the highest id. Ids that use 0, 1 and 3 give K = 4, and the
  // count of rows per fold below then finds fold 2 empty and refuses it.
  K = static_cast<std::int64_t>(top) + 1;
  if (K < 3) throw ArgumentError("fold_ids", "use " + count_text(K) + " folds: need at least 3");
  std::vector<std::int64_t> size(static_cast<std::size_t>(K), 0);
  for (int i = 0; i < n; ++i) ++size[fold_ids[i]];
  for (std::int64_t f = 0; f < K; ++f)
    if (size[f] == 0)
      throw ArgumentError::about_fold("fold_ids", f,
                                      "leave fold {fold} without rows: every fold up to the "
                                      "last one named needs a row");
  // Returns a copy of the ids, so Folds does not depend on the caller's array afterwards.
  return {fold_ids, fold_ids + n};
}

// Every fold needs training rows of positive weight.
void require_training_weight(const Settings &s, const std::vector<std::int32_t> &ids,
                             std::int64_t K) {
  // Counted, not summed: a sum of tiny training weights may round to zero
  // beside the held-out ones although every one of them is positive.
  std::vector<std::int64_t> held(static_cast<std::size_t>(K), 0);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (s.weights[i] > 0.0) {
      ++held[ids[i]];
      ++total;
    }
  // A fold trains on the rows it does not hold out. When it holds as many rows of positive weight
  // as there are in total, say 10 of 10, nothing is left to train on.
  for (std::int64_t f = 0; f < K; ++f)
    if (total == held[f])
      throw ArgumentError::about_fold("weights", f, "are zero on every training row of fold {fold}");
}

// Used only for error texts, so an unknown value gives "?" rather than an error of its own;
// checked_measure prints it beside the number it refuses.
const char *measure_name(int measure) {
  switch (measure) {
    case MORVANE_MEASURE_MSE: return "MSE";
    case MORVANE_MEASURE_MAE: return "MAE";
    case MORVANE_MEASURE_DEVIANCE: return "DEVIANCE";
    case MORVANE_MEASURE_CLASS: return "CLASS";
    case MORVANE_MEASURE_AUC: return "AUC";
    case MORVANE_MEASURE_C: return "C";
    default: return "?";
  }
}

// cv.glmnet's type.measure values of each family; DEFAULT is its default.
morvane_measure checked_measure(morvane_family family, int measure) {
  using M = std::vector<morvane_measure>;
  // The order within each list matters: the first entry is what DEFAULT resolves to, so a new
  // measure should go after it. The last branch is reached by the Cox family.
  const M allowed = family == MORVANE_GAUSSIAN ? M{MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE, MORVANE_MEASURE_DEVIANCE}
                    : family == MORVANE_BINOMIAL
                        ? M{MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE,
                            MORVANE_MEASURE_CLASS, MORVANE_MEASURE_AUC}
                    : family == MORVANE_POISSON
                        ? M{MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE}
                    : family == MORVANE_MULTINOMIAL
                        ? M{MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_MSE, MORVANE_MEASURE_MAE,
                            MORVANE_MEASURE_CLASS}
                        : M{MORVANE_MEASURE_DEVIANCE, MORVANE_MEASURE_C};
  if (measure == MORVANE_MEASURE_DEFAULT) return allowed.front();
  // After this loop a gaussian fit never carries DEVIANCE, as it is turned into MSE; later code
  // has one case less to tell apart.
  for (morvane_measure m : allowed)
    if (measure == m) return measure == MORVANE_MEASURE_DEVIANCE && family == MORVANE_GAUSSIAN
                                 ? MORVANE_MEASURE_MSE  // glmnet's gaussian deviance is its MSE
                                 : m;
  std::string need;
  for (morvane_measure m : allowed) need += std::string(need.empty() ? "" : ", ") + measure_name(m);
  throw ArgumentError("measure", "= " + count_text(measure) + " (" + measure_name(measure) +
                                     ") is not a measure of this family: need DEFAULT (0) or " +
                                     need);
}

// What each fold's rows must hold for its fit and its measure: each class
// twice among the training rows (binomial, multinomial), an event among them
// (Cox), both classes among the held-out rows for the AUC.
void require_fold_data(const Problem &problem, const Folds &folds) {
  const Settings &s = problem.settings;
  const double *y = problem.data.y;
  for (std::int64_t f = 0; f < folds.K; ++f) {
    std::vector<std::int32_t> train, held;
    // Splits the rows for each fold in turn, which takes n steps per fold. It relies on the ids
    // having been checked or drawn already.
    for (int i = 0; i < problem.data.n; ++i) (folds.ids[i] == f ? held : train).push_back(i);
    if (s.family == MORVANE_BINOMIAL || s.family == MORVANE_MULTINOMIAL)
      require_classes(s, y, train, " among the training rows of fold {fold}", f);
    // An event among all rows, which check_survival has made sure of, may still lie wholly in one
    // fold, and that fold would then train without any.
    if (s.family == MORVANE_COX) {
      bool event = false;
      for (std::int32_t i : train)
        event = event || (s.weights[i] > 0.0 &&
                          (problem.data.status == nullptr || problem.data.status[i] == 1.0));
      if (!event)
        throw ArgumentError::about_fold("status", f, "has no event among the training rows of "
                                                     "fold {fold}");
    }
    if (folds.measure == MORVANE_MEASURE_AUC) {
      // checked_measure allows AUC for the binomial only, so class_rows returns two counts here.
      // One held-out row of positive weight in each class is enough, where training asks for two.
      const std::vector<std::int64_t> count = class_rows(s, y, held);
      if (count[0] == 0 || count[1] == 0)
        throw ArgumentError::about_fold("measure", f, "AUC needs both classes among the held-out "
                                                      "rows of every fold; fold {fold} has one");
    }
  }
}

}  // namespace

Folds checked_folds(const Problem &problem, const morvane_cv_options *given) {
  const morvane_cv_options cv = resolved(given);
  const int n = problem.data.n;
  Folds folds;
  // Either way leaves K and one id per row. With ids given, n_folds and the seed are not used,
  // because K follows from the ids.
  if (cv.fold_ids == nullptr) {
    // Passes n as the upper end in place of the rule's own, so there can be as many folds as rows
    // but not more.
    check_count(rules::n_folds, cv.n_folds, n);
    folds.K = cv.n_folds;
    folds.ids = assign_folds(n, folds.K, cv.seed);
  } else {
    folds.ids = given_folds(cv.fold_ids, n, folds.K);
  }
  // Indexes its counts by the fold ids, so it must follow the step that sets K and the ids.
  require_training_weight(problem.settings, folds.ids, folds.K);
  folds.threads = checked_threads(cv.n_threads);
  // The measure is settled before require_fold_data, which looks at it to decide whether the
  // held-out rows need both classes.
  folds.measure = checked_measure(problem.settings.family, cv.measure);
  require_fold_data(problem, folds);
  return folds;
}

std::vector<double> checked_fold_grid(const double *lambda, std::int64_t n_lambdas) {
  // The count is checked before the pointer and the values, because it is the length that
  // require_grid reads. The grid is returned as a copy.
  check_count(rules::n_lambdas, n_lambdas);
  require_not_null(lambda, "lambda");
  require_grid(lambda, n_lambdas, "lambda");
  return {lambda, lambda + n_lambdas};
}

void check_fold(std::int64_t fold, const Folds &folds) {
  if (fold < 0 || fold >= folds.K)
    throw ArgumentError("fold", "= " + count_text(fold) + ": need a fold 0 … " +
                                    count_text(folds.K - 1));
}

namespace {

// Piece k (not NULL) of a host's copies of the results of other processes:
// of a size this library knows (`type` its struct's name), its `index` k
// and its `count` the call's; `refuse` names the piece.
template <class Piece, class Refuse>
void check_piece(const Piece *piece, std::size_t first_size, const char *type, const char *what,
                 std::int64_t k, std::int64_t index, std::int64_t count, std::int64_t expected,
                 const Refuse &refuse) {
  // `refuse` has to throw: the checks do not return after calling it, and the callers go on to
  // read the piece as valid.
  if (piece->size < first_size || piece->size > sizeof(Piece))
    refuse("has size = " + count_text(static_cast<std::int64_t>(piece->size)) + ", not that of a " +
           type + " this library knows (" + count_text(static_cast<std::int64_t>(sizeof(Piece))) +
           ")");
  // Pieces must be passed in the order of their own index, so a fold handed over twice or out of
  // place is found by the mismatch with k.
  if (index != k)
    refuse(std::string("holds ") + what + " " + count_text(index) + ": need the " + what +
           "s in order");
  // Catches pieces of another run: a fold made for 10 folds is refused in a call that passes 5,
  // even if its index happens to fit.
  if (count != expected)
    refuse(std::string("is a ") + what + " of " + count_text(count) + " " + what + "s, but n_" +
           what + "s = " + count_text(expected));
}

}  // namespace

void check_fold_results(std::int64_t n_fits, const morvane_cv_fold *const *folds,
                        std::int64_t n_folds) {
  check_count(rules::n_folds, n_folds, static_cast<double>(max_count));
  require_not_null(folds, "folds");
  // Taken before the loop but read only inside and after it: the pass for k = 0 has by then
  // refused a null folds[0].
  const morvane_cv_fold *first = folds[0];
  for (std::int64_t k = 0; k < n_folds; ++k) {
    const morvane_cv_fold *f = folds[k];
    auto refuse = [&](const std::string &problem) {
      throw ArgumentError::element("folds", k, problem);
    };
    if (f == nullptr) refuse("is NULL");
    check_piece(f, first_cv_fold_size, "morvane_cv_fold", "fold", k, f->fold, f->n_folds, n_folds,
                refuse);
    if (f->measure < MORVANE_MEASURE_MSE || f->measure > MORVANE_MEASURE_C)
      refuse("has measure = " + count_text(f->measure) + ": need a morvane_measure other than "
             "DEFAULT");
    // Comparing each fold with the first gives one measure and one grid length for the whole set.
    // For k = 0 the comparison holds trivially, so the range of n_lambdas is tested separately
    // below.
    if (f->measure != first->measure || f->n_lambdas != first->n_lambdas)
      refuse("has another measure or grid than folds[0]");
    if (f->n_lambdas < 1 || f->n_lambdas > max_count)
      refuse("has n_lambdas = " + count_text(f->n_lambdas) + ": need a grid of 1 … " +
             count_text(max_count) + " penalties");
    if (!(std::isfinite(f->weight) && f->weight >= 0.0))
      refuse("has weight = " + number_text(f->weight) + ": need a finite weight >= 0");
    // A fold that ended well must cover the whole grid. The only other status accepted is an
    // invalid argument, for a fold stopped partway along the grid.
    if (f->status == MORVANE_OK) {
      if (f->n_fitted != f->n_lambdas)
        refuse("has n_fitted = " + count_text(f->n_fitted) + ", but it was not refused: need "
               "the whole grid, n_lambdas = " + count_text(f->n_lambdas));
    } else if (f->status == MORVANE_INVALID_ARGUMENT) {
      // Penalties are counted from 0, so a refusal at penalty 7 leaves exactly the 7 fits 0 … 6,
      // and both numbers must agree. A refusal at 0 is valid and leaves no fit, in which case
      // `error` may be null.
      if (f->refused_at < 0 || f->refused_at >= f->n_lambdas || f->n_fitted != f->refused_at)
        refuse("was refused at penalty " + count_text(f->refused_at) + " with n_fitted = " +
               count_text(f->n_fitted) + ": need both the same, below n_lambdas = " +
               count_text(f->n_lambdas));
      if (f->refusal_argument == nullptr || f->refusal_problem == nullptr)
        refuse("was refused, but its refusal_argument or refusal_problem is NULL");
    } else {
      refuse("has status = " + count_text(f->status) +
             ": need MORVANE_OK or MORVANE_INVALID_ARGUMENT");
    }
    if (f->n_fitted > 0 && f->error == nullptr) refuse("has n_fitted > 0 and error NULL");
  }
  // Comes after the loop because its upper bound, the length of the folds' grid, is only known to
  // be valid once the folds have been checked.
  if (n_fits < 1 || n_fits > first->n_lambdas)
    throw ArgumentError("n_fits", "= " + count_text(n_fits) + ": need 1 … the folds' grid of " +
                                      count_text(first->n_lambdas) + " penalties");
}

Subsamples checked_subsamples(std::int64_t n, const morvane_stability_options *given) {
  const morvane_stability_options o = resolved(given);
  rows_or_columns(n, 2, "n", "rows");
  check_count(rules::n_subsamples, o.n_subsamples);
  check_real(rules::fraction, o.fraction);
  const bool pairs = o.complementary_pairs != 0;
  // The size of a half when pairs are asked: n = 11 gives halves of 5 rows, leaving one row over.
  // The fraction is still checked in that case but does not set the size.
  std::int64_t rows = n / 2;
  if (pairs && rows < 2)
    throw ArgumentError("complementary_pairs", "need at least 4 rows (halves of 2), and n = " +
                                                   count_text(n));
  if (!pairs) {
    // Rounded down, so a fraction of 0.5 on 11 rows gives 5. A fraction of 0.1 on 15 rows gives 1,
    // which is refused below as too few.
    rows = static_cast<std::int64_t>(std::floor(o.fraction * static_cast<double>(n)));
    if (rows < 2)
      throw ArgumentError("fraction", "= " + number_text(o.fraction) + " gives subsamples of " +
                                          count_text(rows) + " rows of n = " + count_text(n) +
                                          ": need at least 2");
  }
  return Subsamples(n, rows, pairs, o.n_subsamples, o.seed);
}

Subsamples checked_subsamples(const Problem &problem, const morvane_stability_options *options) {
  // Draws with the checks on the options done, then looks at the rows of each fit in turn, so that
  // a subsample that cannot be fitted is refused before any fitting starts.
  Subsamples draw = checked_subsamples(problem.data.n, options);
  const Settings &s = problem.settings;
  for (std::int64_t f = 0; f < draw.fits(); ++f) {
    const std::vector<std::int32_t> rows = draw.rows_of(f);
    bool weighted = false, event = false;
    for (std::int32_t i : rows) {
      weighted = weighted || s.weights[i] > 0.0;
      event = event || (s.weights[i] > 0.0 &&
                        (problem.data.status == nullptr || problem.data.status[i] == 1.0));
    }
    // Tested before the classes and the event, which need rows of positive weight themselves; a
    // subsample without weight is thus reported for its real cause.
    if (!weighted)
      throw ArgumentError::about_fold("weights", f, "are zero on every row of subsample fit {fold}");
    if (s.family == MORVANE_BINOMIAL || s.family == MORVANE_MULTINOMIAL)
      require_classes(s, problem.data.y, rows, " among the rows of subsample fit {fold}", f);
    if (s.family == MORVANE_COX && !event)
      throw ArgumentError::about_fold("status", f, "has no event among the rows of subsample "
                                                   "fit {fold}");
  }
  return draw;
}

void check_subsample(std::int64_t fit, const Subsamples &draw) {
  if (fit < 0 || fit >= draw.fits())
    throw ArgumentError("fit", "= " + count_text(fit) + ": need a fit 0 … " +
                                   count_text(draw.fits() - 1));
}

void check_subsample_fits(const morvane_subsample_fit *const *fits, std::int64_t n_fits,
                          const double *lambda, std::int64_t n_lambdas, std::int64_t n_rows) {
  if (n_fits < 1 || n_fits > (std::int64_t{1} << 31))
    throw ArgumentError("n_fits", "= " + count_text(n_fits) + ": need 1 … 2147483648 fits");
  // Called for its checks alone, and the copy of the grid it returns is dropped. After it
  // n_lambdas is known to be in range and can be used as a length below.
  checked_fold_grid(lambda, n_lambdas);
  rows_or_columns(n_rows, 2, "n_rows", "rows");
  require_not_null(fits, "fits");
  for (std::int64_t k = 0; k < n_fits; ++k) {
    const morvane_subsample_fit *f = fits[k];
    auto refuse = [&](const std::string &problem) {
      throw ArgumentError::element("fits", k, problem);
    };
    if (f == nullptr) refuse("is NULL");
    check_piece(f, first_subsample_fit_size, "morvane_subsample_fit", "fit", k, f->fit, f->n_fits,
                n_fits, refuse);
    // Must come before select_start is read, since that array is walked up to entry n_lambdas of
    // the call's grid and not of the fit's own count.
    if (f->n_lambdas != n_lambdas)
      refuse("has n_lambdas = " + count_text(f->n_lambdas) + ", but the grid has " +
             count_text(n_lambdas) + " penalties");
    // All fits must agree with the first on the number of columns. fits[0] is known not to be null
    // here, as the pass for k = 0 checked it.
    if (f->n_features < 1 || f->n_features > max_count || f->n_features != fits[0]->n_features)
      refuse("has n_features = " + count_text(f->n_features) + ": need that of fits[0], 1 … " +
             count_text(max_count));
    if (f->select_start == nullptr || f->union_size == nullptr)
      refuse("has select_start or union_size NULL");
    const std::int64_t *start = f->select_start;
    if (start[0] != 0) refuse("has select_start[0] = " + count_text(start[0]) + ": need 0");
    for (std::int64_t m = 1; m <= n_lambdas; ++m)
      if (start[m] < start[m - 1])
        refuse("has select_start[" + count_text(m) + "] = " + count_text(start[m]) +
               ", below the offset before it");
    // A fit that selects nothing at any penalty may leave select_index null, because the loop over
    // its entries is then empty.
    if (start[n_lambdas] > 0 && f->select_index == nullptr) refuse("has select_index NULL");
    for (std::int64_t m = 0; m < n_lambdas; ++m) {
      for (std::int64_t t = start[m]; t < start[m + 1]; ++t) {
        const std::int32_t j = f->select_index[t];
        // The order is required within one penalty only: the first entry of each is not compared
        // with the one before it. Strict ascent also excludes a column listed twice.
        if (j < 0 || j >= f->n_features || (t > start[m] && !(j > f->select_index[t - 1])))
          refuse("has select_index[" + count_text(t) + "] = " + count_text(j) +
                 ": need each penalty's columns ascending, each below n_features = " +
                 count_text(f->n_features));
      }
      // Sizes may stay level or grow along the grid but not shrink, so 0, 2, 2, 5 passes while 0,
      // 2, 1 is refused at penalty 2.
      const std::int64_t u = f->union_size[m];
      if (u < 0 || u > f->n_features || (m > 0 && u < f->union_size[m - 1]))
        refuse("has union_size[" + count_text(m) + "] = " + count_text(u) +
               ": need sizes in 0 … n_features, never decreasing");
    }
  }
}

namespace {

// A result's counts and τ (see check_stability).
void check_counts_and_threshold(const morvane_stability *r, double threshold) {
  require_not_null(r, "result");
  rows_or_columns(r->n_features, 1, "result.n_features", "feature");
  if (r->n_lambdas < 1)
    throw ArgumentError("result.n_lambdas", "= " + count_text(r->n_lambdas) + ": need at least 1");
  if (r->n_fits < 1)
    throw ArgumentError("result.n_fits", "= " + count_text(r->n_fits) + ": need at least 1 fit");
  require_not_null(r->count_start, "result.count_start");
  require_not_null(r->mean_union, "result.mean_union");
  const std::int64_t *start = r->count_start;
  // count_start has n_lambdas + 1 offsets: the entries of penalty m lie from start[m] up to but
  // not including start[m + 1]. Checking them first bounds the indices used in the loops below.
  if (start[0] != 0)
    throw ArgumentError::element("result.count_start", 0, "= " + count_text(start[0]) + ": need 0");
  for (std::int64_t m = 1; m <= r->n_lambdas; ++m)
    if (start[m] < start[m - 1])
      throw ArgumentError::element("result.count_start", m,
                                   "= " + count_text(start[m]) +
                                       " is below the offset before it, " +
                                       count_text(start[m - 1]));
  if (start[r->n_lambdas] > 0) {
    require_not_null(r->count_index, "result.count_index");
    require_not_null(r->count_value, "result.count_value");
  }
  for (std::int64_t m = 0; m < r->n_lambdas; ++m)
    for (std::int64_t k = start[m]; k < start[m + 1]; ++k) {
      const std::int32_t j = r->count_index[k];
      if (j < 0 || j >= r->n_features || (k > start[m] && !(j > r->count_index[k - 1])))
        throw ArgumentError::element("result.count_index", k,
                                     "= " + count_text(j) + ": need each penalty's columns "
                                     "ascending, each below n_features = " +
                                     count_text(r->n_features));
      // A stored count is at least 1, so a column that no fit selected at a penalty is left out
      // instead of being stored as 0. It cannot exceed the number of fits either.
      if (r->count_value[k] < 1 || r->count_value[k] > r->n_fits)
        throw ArgumentError::element("result.count_value", k,
                                     "= " + count_text(r->count_value[k]) + ": need a count in 1 … "
                                     "n_fits = " + count_text(r->n_fits));
    }
  check_real(rules::threshold, threshold);
}

}  // namespace

void check_default_index(const morvane_stability *r, double threshold, double max_false) {
  check_counts_and_threshold(r, threshold);
  check_real(rules::max_false, max_false);
}

void check_stability(const morvane_stability *r, double threshold, std::int64_t index) {
  check_counts_and_threshold(r, threshold);
  // Follows the checks of the result, because the bound n_lambdas is read from the result itself.
  if (index < 0 || index >= r->n_lambdas)
    throw ArgumentError("index", "= " + count_text(index) + ": need a penalty 0 … " +
                                     count_text(r->n_lambdas - 1));
}

void check_assign_folds(std::int64_t n, std::int64_t n_folds, const void *fold_ids) {
  rows_or_columns(n, 1, "n", "row");
  // Drawing folds alone works with 1 or 2 of them, so the bounds are written out here; given_folds
  // asks for at least 3 when the folds are to be used for cross-validation.
  if (n_folds < 1 || n_folds > n)
    throw ArgumentError("n_folds", "= " + count_text(n_folds) + ": need 1 … n (n = " +
                                       count_text(n) + ")");
  require_not_null(fold_ids, "fold_ids");
}

morvane_fits checked_fits(const morvane_fits *given) {
  require_not_null(given, "fits");
  // Accepts exactly two sizes, the first struct's and the current one, and nothing between them.
  if (given->size != first_fits_size && given->size != sizeof(morvane_fits))
    throw ArgumentError("fits", "has size " + std::to_string(given->size) +
                                    ", which this library does not know: set it to "
                                    "sizeof(morvane_fits)");
  morvane_fits fits{};
  // Values for a caller with the first, shorter struct, whose copy below may not reach these
  // fields: a gaussian fit with one predictor and no blending. Whatever the caller's struct does
  // hold overwrites them.
  fits.family = MORVANE_GAUSSIAN;
  fits.n_classes = 1;
  fits.gamma = 1.0;
  std::memcpy(static_cast<void *>(&fits), given, given->size);
  rows_or_columns(fits.n_features, 1, "fits.n_features", "feature");
  if (fits.n_fits < 1)
    throw ArgumentError("fits.n_fits", "= " + count_text(fits.n_fits) + ": need at least 1 fit");
  checked_family(fits.family);
  if (fits.n_classes == 0) fits.n_classes = 1;  // a zeroed view: one predictor
  // More than one class is allowed for the multinomial alone. The number of features has been
  // checked above, so the product can be compared with the 32-bit limit on coefficient indices.
  if (fits.n_classes < 1 || (fits.n_classes > 1 && fits.family != MORVANE_MULTINOMIAL) ||
      fits.n_classes * fits.n_features > max_count)
    throw ArgumentError("fits.n_classes", "= " + count_text(fits.n_classes) +
                                              ": need 1, or the multinomial's classes (with "
                                              "n_classes × n_features within 32 bits)");
  require_not_null(fits.lambda, "fits.lambda");
  require_grid(fits.lambda, fits.n_fits, "fits.lambda");
  // The number of coefficients of one fit over all its predictors. With 20 features, 3 classes and
  // 100 fits, indices must stay below 60, and there are 300 intercepts, 3 for each fit.
  const std::int64_t width = fits.n_features * fits.n_classes;
  check_coefficients(fits.intercept, fits.coef_start, fits.coef_index, fits.coef_value,
                     fits.n_fits * fits.n_classes, fits.n_fits, width, "fits.");
  // Either pointer is enough to mark the fits as relaxed. check_coefficients then asks for both,
  // so a view with only one of them filled is refused and not quietly read as unrelaxed.
  const bool relaxed = fits.relaxed_intercept != nullptr || fits.relaxed_coef_start != nullptr;
  if (relaxed)
    check_coefficients(fits.relaxed_intercept, fits.relaxed_coef_start, fits.relaxed_coef_index,
                       fits.relaxed_coef_value, fits.n_fits * fits.n_classes, fits.n_fits, width,
                       "fits.relaxed_");
  // Set before the range test, so a gamma left unset by a caller without relaxed fits is not
  // refused.
  if (!relaxed) fits.gamma = 1.0;  // read only with relaxed fits
  if (!(fits.gamma >= 0.0 && fits.gamma <= 1.0))
    throw ArgumentError("fits.gamma", "= " + number_text(fits.gamma) + ": need a blend in [0, 1]");
  return fits;
}

void check_coefficients(const double *intercept, const std::int64_t *start,
                        const std::int32_t *index, const double *value, std::int64_t intercepts,
                        std::int64_t n_fits, std::int64_t width, const std::string &prefix) {
  // Intercepts equal fits only when there is one predictor, since there are n_classes intercepts
  // for each fit. That tells which of the two wordings matches the bound in the message.
  const std::string width_text =
      intercepts == n_fits ? "n_features = " + count_text(width)
                           : "n_features × n_classes = " + count_text(width);
  // The prefix lets one routine report on both sets of arrays, as "fits.coef_start" or
  // "fits.relaxed_coef_start" for example.
  const std::string i_name = prefix + "intercept", s_name = prefix + "coef_start",
                    x_name = prefix + "coef_index", v_name = prefix + "coef_value";
  require_not_null(intercept, i_name.c_str());
  require_not_null(start, s_name.c_str());
  require_finite(intercept, intercepts, i_name.c_str());
  if (start[0] != 0) throw ArgumentError::element(s_name, 0, "= " + count_text(start[0]) + ": need 0");
  for (std::int64_t m = 1; m <= n_fits; ++m)
    if (start[m] < start[m - 1])
      throw ArgumentError::element(s_name, m, "= " + count_text(start[m]) +
                                                  " is below the offset before it, " +
                                                  count_text(start[m - 1]));
  // Fits whose coefficients are all zero store no entries, and then both arrays may be null.
  if (start[n_fits] > 0) {
    require_not_null(index, x_name.c_str());
    require_not_null(value, v_name.c_str());
  }
  for (std::int64_t m = 0; m < n_fits; ++m)
    for (std::int64_t k = start[m]; k < start[m + 1]; ++k) {
      const std::int32_t j = index[k];
      // Ascent is needed within each fit, not across fits. It keeps the coefficients in the one
      // order in which predictions add them up, and a repeated variable is refused.
      if (j < 0 || j >= width || (k > start[m] && !(j > index[k - 1])))
        throw ArgumentError::element(x_name, k,
                                     "= " + count_text(j) + ": need each fit's variables "
                                     "ascending, each below " + width_text);
    }
}

morvane_predict_type checked_prediction(const morvane_fits &fits, std::int64_t n_new,
                                        const double *offset, int type) {
  if (type != MORVANE_PREDICT_LINK && type != MORVANE_PREDICT_RESPONSE && type != MORVANE_PREDICT_CLASS)
    throw ArgumentError("type", "= " + count_text(type) +
                                    ": need MORVANE_PREDICT_LINK (0), _RESPONSE (1) or _CLASS (2)");
  // The family is read from fits that checked_fits has returned, so it is a known one here. Link
  // and response are accepted for each family.
  if (type == MORVANE_PREDICT_CLASS && fits.family != MORVANE_BINOMIAL &&
      fits.family != MORVANE_MULTINOMIAL)
    throw ArgumentError("type", "= MORVANE_PREDICT_CLASS: only the binomial and multinomial "
                                "families have classes");
  // The offset holds one value per new row and class, so 50 rows and 3 classes mean 150 values;
  // null means that there is none.
  if (offset != nullptr) require_finite(offset, n_new * fits.n_classes, "offset");
  return static_cast<morvane_predict_type>(type);
}

void check_penalties(const double *s, std::int64_t n_s) {
  if (n_s < 0) throw ArgumentError("n_s", "= " + count_text(n_s) + " is negative");
  // With n_s = 0 no penalty is asked for and the pointer may be null. Unlike the grid of a fit,
  // the penalties may come in any order and may repeat.
  if (n_s > 0) require_not_null(s, "s");
  for (std::int64_t k = 0; k < n_s; ++k)
    if (!(s[k] >= 0.0) || !std::isfinite(s[k]))
      throw ArgumentError::element("s", k, "= " + number_text(s[k]) + ": need a finite penalty >= 0");
}

SweepShape checked_sweeps(const double *X, std::int64_t n, std::int64_t p, const double *r,
                          const double *beta, std::int64_t maxit, const void *report) {
  SweepShape shape{rows_or_columns(n, 1, "n", "row"), rows_or_columns(p, 1, "p", "column"), 0};
  // Only the range of an int is tested, so zero and negative limits pass through to the sweeps;
  // the cast below then keeps the value.
  if (maxit < std::numeric_limits<std::int32_t>::min() || maxit > max_count)
    throw ArgumentError("maxit", "= " + count_text(maxit) + " does not fit a 32-bit int");
  shape.maxit = static_cast<int>(maxit);
  // The pointers are tested for null only. The values of X, r and beta are not read here.
  require_not_null(X, "X");
  require_not_null(r, "r");
  require_not_null(beta, "beta");
  require_not_null(report, "report");
  return shape;
}

void check_lasso_penalty(double lambda) {
  if (!(std::isfinite(lambda) && lambda >= 0.0))
    throw ArgumentError("lambda", "= " + number_text(lambda) +
                                      ": the penalty must be finite and non-negative");
}

// Each column either all zeros or with (1/n)·Σ_i x_ij² close to 1, summed in
// row order: `lasso` takes every column's scale to be 1.
void check_standardised(const double *X, int n, int p) {
  for (int j = 0; j < p; ++j) {
    const double *x = X + static_cast<std::int64_t>(j) * n;
    double ss = 0.0;
    for (int i = 0; i < n; ++i) ss = ss + x[i] * x[i];
    const double mean_square = ss / n;
    // A column of zeros is let through, and the negated comparison refuses a NaN. The column {1,
    // -1, 1, -1} has mean square 4/4 = 1 and passes, while {2, -2, 2, -2} has 16/4 = 4 and is
    // refused.
    if (mean_square != 0.0 && !(std::fabs(mean_square - 1.0) <= standardised_tolerance))
      throw ArgumentError::column_of(
          "X", j,
          "is not standardised: (1/n)·Σ x² = " + number_text(mean_square, 6) +
              ", and lasso needs 1 (scale the column by 1/sqrt(mean(x²)), or use the weighted "
              "solver, which takes columns on any scale)");
  }
}

void check_weighted_sweeps(const double *w, const double *lambda, int n, int p) {
  require_not_null(w, "w");
  require_not_null(lambda, "lambda");
  // The weights need at least one positive value, while the penalties, one per column, may all be
  // zero; that is why the two calls differ.
  require_nonnegative(w, n, "w");
  require_finite_nonnegative(lambda, p, "lambda");
}

}  // namespace morvane::engine
