// Fuzz target over the structure of a sparse X: a small CSC matrix built
// from the input, then damaged in one of the ways a caller can get it wrong
// (offsets that do not start at 0, decrease or overflowed, rows out of range,
// unsorted or repeated, values that are not finite, too few rows). The
// arrays are exactly as long as the view says, so a read beyond them shows
// under AddressSanitizer. Checked:
//  - a damaged matrix is refused naming the part at fault, and nothing is
//    written; a sound one is never refused for its structure;
//  - a fit of a sound one has the same bits when repeated, predictions on it
//    equal those on the same matrix stored dense, and its cross-validation
//    has the same bits on one thread and on two.
// The input: three bytes (n, p, flags and the damage), then for each column
// a count and that many (row, value) bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "morvane_path.h"

namespace {

void require(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_sparse: violated: %s\nlast error: %s\n", what, morvane_last_error());
  std::abort();
}

class Bytes {
 public:
  Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : static_cast<std::uint8_t>(at_++ * 37); }

 private:
  const std::uint8_t *data_;
  std::size_t size_, at_ = 0;
};

double value_of(std::uint8_t code) {
  static const double corners[] = {-0.0, 1e300, -1e-300, 1e-310, 3.0, -2.5, 1e8, 0.0};
  return code < 8 ? corners[code] : (code - 128) / 16.0;
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The damages, and the part of X each one must be refused by.
enum Damage { none, first_offset, decreasing, overflowed, row_past_n, row_negative, unsorted,
              repeated, not_a_number, infinite, one_row, damages };
const char *const refused_by[] = {"", "X.col_start", "X.col_start", "X.col_start",
                                  "X.row_index", "X.row_index", "X.row_index", "X.row_index",
                                  "X", "X", "X.n_rows"};

struct Matrix {
  std::int64_t n = 0, p = 0;
  std::vector<std::int64_t> start;
  std::vector<std::int32_t> row;
  std::vector<double> value;

  morvane_csc view() const {
    return {sizeof(morvane_csc), n, p, start.data(), row.data(), value.data()};
  }
  std::vector<double> dense() const {
    std::vector<double> X(static_cast<std::size_t>(n * p), 0.0);
    for (std::int64_t j = 0; j < p; ++j)
      for (std::int64_t k = start[j]; k < start[j + 1]; ++k) X[row[k] + j * n] = value[k];
    return X;
  }
};

// Applies `damage` where the matrix has room for it; false where it has not.
bool apply(Damage damage, Matrix &X, Bytes &in) {
  const std::int64_t nnz = X.start[X.p];
  const std::int64_t k = nnz > 0 ? in.next() % nnz : 0;
  // A column with at least two entries, for the damages within one.
  std::int64_t pair = -1;
  for (std::int64_t j = 0; j < X.p && pair < 0; ++j)
    if (X.start[j + 1] - X.start[j] >= 2) pair = X.start[j];
  switch (damage) {
    case first_offset:
      for (auto &s : X.start) s = s + 1;
      X.row.push_back(0);
      X.value.push_back(1.0);
      return true;
    case decreasing:
      for (std::int64_t j = 1; j < X.p; ++j)
        if (X.start[j] > X.start[j - 1]) {
          X.start[j] = X.start[j - 1] - 1;
          return true;
        }
      return false;
    case overflowed:  // a count past 2^31 − 1 read back as a 32-bit int
      X.start[X.p] = static_cast<std::int32_t>(std::int64_t{1} << 31);
      X.row.clear();
      X.value.clear();
      return true;
    case row_past_n: if (nnz == 0) return false; X.row[k] = static_cast<std::int32_t>(X.n); return true;
    case row_negative: if (nnz == 0) return false; X.row[k] = -1; return true;
    case unsorted: if (pair < 0) return false; std::swap(X.row[pair], X.row[pair + 1]); return true;
    case repeated: if (pair < 0) return false; X.row[pair + 1] = X.row[pair]; return true;
    case not_a_number:
      if (nnz == 0) return false;
      X.value[k] = std::numeric_limits<double>::quiet_NaN();
      return true;
    case infinite: if (nnz == 0) return false; X.value[k] = -HUGE_VAL; return true;
    case one_row: X.n = 1; return true;
    default: return false;
  }
}

std::uint64_t digest(const morvane_path &p) {
  std::uint64_t h = 1469598103934665603ull;
  auto add = [&](const void *data, std::size_t bytes) {
    const auto *c = static_cast<const unsigned char *>(data);
    for (std::size_t b = 0; b < bytes; ++b) h = (h ^ c[b]) * 1099511628211ull;
  };
  add(p.lambda, sizeof(double) * p.n_fits);
  add(p.intercept, sizeof(double) * p.n_fits);
  add(p.coef_start, sizeof(std::int64_t) * (p.n_fits + 1));
  add(p.coef_index, sizeof(std::int32_t) * p.coef_start[p.n_fits]);
  add(p.coef_value, sizeof(double) * p.coef_start[p.n_fits]);
  add(p.gap, sizeof(double) * p.n_fits);
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Bytes in(data, size);
  Matrix X;
  X.n = 2 + in.next() % 11;
  X.p = 1 + in.next() % 8;
  const std::uint8_t flags = in.next();
  X.start.push_back(0);
  for (std::int64_t j = 0; j < X.p; ++j) {
    const int count = in.next() % (X.n + 1);
    std::set<std::int32_t> rows;
    for (int c = 0; c < count; ++c) rows.insert(static_cast<std::int32_t>(in.next() % X.n));
    for (std::int32_t i : rows) {
      X.row.push_back(i);
      X.value.push_back(value_of(in.next()));
    }
    X.start.push_back(static_cast<std::int64_t>(X.row.size()));
  }
  std::vector<double> y(static_cast<std::size_t>(X.n)), w(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = value_of(in.next());
    w[i] = (in.next() % 4) * 0.5;
  }
  w[0] = 1.0;
  const Damage damage = static_cast<Damage>((flags >> 4) % damages);
  const bool damaged = damage != none && apply(damage, X, in);

  morvane_path_options o;
  morvane_path_options_init(&o, sizeof o);
  o.n_lambdas = 6;
  o.tol = 1e-7;
  o.max_sweeps = 2000;
  o.intercept = !(flags & 1);
  o.standardize = !(flags & 2);
  o.weights = flags & 4 ? w.data() : nullptr;
  const morvane_csc view = X.view();
  morvane_path *path = reinterpret_cast<morvane_path *>(0x1);
  const morvane_status status = morvane_fit_path_csc(&view, y.data(), &o, &path);
  morvane_error e;
  e.size = sizeof e;
  morvane_last_error_info(&e);
  const std::string argument = e.argument;
  if (damaged) {
    require(status == MORVANE_INVALID_ARGUMENT && argument == refused_by[damage],
            "a damaged matrix refused by the part at fault");
    require(path == reinterpret_cast<morvane_path *>(0x1), "nothing written on a refusal");
    return 0;
  }
  require(argument.rfind("X.", 0) != 0, "a sound structure never refused");
  if (status != MORVANE_OK) return 0;

  morvane_path *again = nullptr;
  require(morvane_fit_path_csc(&view, y.data(), &o, &again) == MORVANE_OK &&
              digest(*again) == digest(*path),
          "the same bits when repeated");
  morvane_path_free(again);

  const std::vector<double> dense = X.dense();
  const morvane_fits fits = morvane_fits_of(path);
  const double s[] = {path->lambda[0], path->lambda[path->n_fits - 1]};
  std::vector<double> a(static_cast<std::size_t>(X.n) * 2), b(a.size());
  require(morvane_predict_csc(&fits, &view, s, 2, a.data()) == MORVANE_OK &&
              morvane_predict(&fits, dense.data(), X.n, s, 2, b.data()) == MORVANE_OK,
          "predictions on a sound matrix");
  for (std::size_t i = 0; i < a.size(); ++i) require(same(a[i], b[i]), "sparse predictions are the dense ones");
  morvane_path_free(path);

  if (flags & 8 && X.n >= 3) {
    morvane_cv_options cv;
    morvane_cv_options_init(&cv, sizeof cv);
    cv.n_folds = 3;
    morvane_cv *one = nullptr, *two = nullptr;
    cv.n_threads = 1;
    const morvane_status first = morvane_cv_path_csc(&view, y.data(), &o, &cv, &one);
    cv.n_threads = 2;
    const morvane_status second = morvane_cv_path_csc(&view, y.data(), &o, &cv, &two);
    require(first == second, "the same status on one thread and on two");
    if (first == MORVANE_OK)
      require(one->path->n_fits == two->path->n_fits &&
                  std::memcmp(one->cv_mean, two->cv_mean, sizeof(double) * one->path->n_fits) == 0 &&
                  digest(*one->path) == digest(*two->path),
              "a cross-validation's bits on one thread and on two");
    morvane_cv_free(one);
    morvane_cv_free(two);
  }
  return 0;
}
