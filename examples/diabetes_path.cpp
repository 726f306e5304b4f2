// The lasso path of a regression table and its 10-fold cross-validation, both
// by the path engine: the last column is the response, the others the
// predictors. glmnet's defaults: standardised predictors, an intercept, 100
// penalties from λ_max down to 1e-4·λ_max with glmnet's early end.
// Then the same for a logistic model (the binomial family) of a binary outcome
// made from the response: 1 where it is above its median. That one is
// cross-validated twice on the same folds, by the held-out deviance and by
// the area under the ROC curve.
// Prints a table of each path, the order in which the variables enter and
// leave, and the cross-validated choices; writes the whole paths and the CV
// curves to CSV files for plotting.
//
//   morvane_diabetes_path DATA.csv OUT_DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <morvane_path.hpp>
#include <string>
#include <vector>

#include "csv_table.hpp"

namespace {

using morvane::example::csv_table;

constexpr int table_rows = 10;
constexpr int n_folds = 10;
constexpr std::uint64_t fold_seed = 0;

struct regression {
  std::vector<std::string> names;  // predictors
  std::string response;
  std::size_t n = 0, p = 0;
  std::vector<double> X, y;        // X column-major, as read
};

regression split(const csv_table &table, const std::string &data_file) {
  if (table.names.size() < 2)
    throw std::runtime_error(data_file + ": need at least one predictor column before the response");
  regression r;
  r.names.assign(table.names.begin(), table.names.end() - 1);
  r.response = table.names.back();
  r.n = table.rows;
  r.p = r.names.size();
  for (std::size_t j = 0; j < r.p; ++j) {
    const auto x = table.column(j);
    r.X.insert(r.X.end(), x.begin(), x.end());
  }
  const auto y = table.column(r.p);
  r.y.assign(y.begin(), y.end());
  return r;
}

std::vector<double> dense(const morvane_path &path, std::int64_t m) {
  std::vector<double> beta(static_cast<std::size_t>(path.n_features), 0.0);
  for (auto [j, b] : morvane::nonzero(path, m)) beta[j] = b;
  return beta;
}

void print_coefficients(const regression &r, int decimals, double intercept,
                        const std::vector<double> &beta) {
  std::printf(" %9.*f", decimals, intercept);
  for (std::size_t j = 0; j < r.p; ++j) std::printf(" %8.*f", decimals, beta[j]);
  std::printf("\n");
}

void print_header(const regression &r, const char *first) {
  std::printf("%s %9s", first, "intercept");
  for (const auto &name : r.names) std::printf(" %8s", name.c_str());
  std::printf("\n");
}

// Ten fits spread evenly over the path, the first and the last included.
void print_table(const regression &r, int decimals, const morvane_path &path,
                 const std::string &csv_name) {
  std::printf("%d of the %lld fits (all are in %s); coefficients on the data's scale:\n",
              table_rows, static_cast<long long>(path.n_fits), csv_name.c_str());
  print_header(r, " fit     lambda  df %dev sweeps");
  const std::int64_t last = path.n_fits - 1;
  for (int row = 0; row < table_rows; ++row) {
    const std::int64_t m = last * row / (table_rows - 1);
    std::printf("%4lld %10.4f %3lld %4.1f %6lld", static_cast<long long>(m), path.lambda[m],
                static_cast<long long>(path.df[m]), 100.0 * path.dev_ratio[m],
                static_cast<long long>(path.sweeps[m]));
    print_coefficients(r, decimals, path.intercept[m], dense(path, m));
  }
}

// Every change of a coefficient's state along the path: a variable enters
// (or re-enters) with a sign, leaves, or changes sign.
void print_events(const regression &r, const morvane_path &path) {
  std::vector<double> before(r.p, 0.0);
  std::vector<bool> seen(r.p, false);
  std::printf("along the path (lambda decreasing):\n");
  for (std::int64_t m = 0; m < path.n_fits; ++m) {
    const auto now = dense(path, m);
    for (std::size_t j = 0; j < r.p; ++j) {
      const char *event = nullptr;
      if (before[j] == 0.0 && now[j] != 0.0) event = seen[j] ? "re-enters" : "enters";
      else if (before[j] != 0.0 && now[j] == 0.0) event = "leaves";
      else if (before[j] * now[j] < 0.0) event = "changes sign";
      if (event == nullptr) continue;
      const char *sign = now[j] > 0.0 ? " (+)" : now[j] < 0.0 ? " (-)" : "";
      std::printf("  lambda %8.4f  %-4s %s%s\n", path.lambda[m], r.names[j].c_str(), event, sign);
      seen[j] = seen[j] || now[j] != 0.0;
    }
    before = now;
  }
}

// A cross-validation measure as printed: its column head and its decimals.
struct measure_column {
  const char *head;
  int decimals;
};

void print_choice(const regression &r, int decimals, const morvane_cv &cv,
                  const measure_column &measure, const char *name, std::int64_t m) {
  std::printf("%-10s %8.4f %8.*f %6.*f %3lld", name, cv.path->lambda[m], measure.decimals,
              cv.cv_mean[m], measure.decimals, cv.cv_se[m], static_cast<long long>(cv.path->df[m]));
  print_coefficients(r, decimals, cv.path->intercept[m], dense(*cv.path, m));
}

void print_cv_title(const morvane_cv &cv) {
  std::printf("%lld-fold cross-validation (folds drawn from seed %llu), the choices as cv.glmnet makes them:\n",
              static_cast<long long>(cv.n_folds), static_cast<unsigned long long>(fold_seed));
}

void print_cv(const regression &r, int decimals, const morvane_cv &cv, const measure_column &measure) {
  char head[64];
  std::snprintf(head, sizeof head, "choice       lambda %8s %6s  df", measure.head, "se");
  print_header(r, head);
  print_choice(r, decimals, cv, measure, "lambda.min", cv.index_min);
  print_choice(r, decimals, cv, measure, "lambda.1se", cv.index_1se);
}

std::string cell(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// A column name as a CSV field: quoted (inner quotes doubled) when it holds a
// comma or a quote or starts or ends with a space, which a reader would
// otherwise split or trim.
std::string field(const std::string &name) {
  const bool plain = name.find_first_of(",\"") == std::string::npos &&
                     (name.empty() || (name.front() != ' ' && name.back() != ' '));
  if (plain) return name;
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

std::ofstream open_out(const std::string &file) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error(file + ": cannot open for writing");
  return out;
}

void finish(std::ofstream &out, const std::string &file) {
  if (!out.flush()) throw std::runtime_error(file + ": write failed");
}

// lambda, df, dev_ratio, sweeps, gap, intercept and the coefficients.
void write_path(const std::string &file, const regression &r, const morvane_path &path) {
  auto out = open_out(file);
  out << "lambda,df,dev_ratio,sweeps,gap,intercept";
  for (const auto &name : r.names) out << ',' << field(name);
  out << '\n';
  for (std::int64_t m = 0; m < path.n_fits; ++m) {
    out << cell(path.lambda[m]) << ',' << path.df[m] << ',' << cell(path.dev_ratio[m]) << ','
        << path.sweeps[m] << ',' << cell(path.gap[m]) << ',' << cell(path.intercept[m]);
    for (double b : dense(path, m)) out << ',' << cell(b);
    out << '\n';
  }
  finish(out, file);
}

// lambda, cv_mean, cv_se, df and which fits are the two choices
// (lambda_min, lambda_1se, or both when they are the same fit).
void write_cv(const std::string &file, const morvane_cv &cv) {
  auto out = open_out(file);
  out << "lambda,cv_mean,cv_se,df,choice\n";
  for (std::int64_t m = 0; m < cv.path->n_fits; ++m) {
    const bool min = m == cv.index_min, one_se = m == cv.index_1se;
    const char *choice = min && one_se ? "both" : min ? "lambda_min" : one_se ? "lambda_1se" : "";
    out << cell(cv.path->lambda[m]) << ',' << cell(cv.cv_mean[m]) << ',' << cell(cv.cv_se[m]) << ','
        << cv.path->df[m] << ',' << choice << '\n';
  }
  finish(out, file);
}

void report_time(const std::string &what, std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%s in %.1f ms\n", what.c_str(), elapsed.count());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  return v.size() % 2 == 1 ? v[half] : (v[half - 1] + v[half]) / 2.0;
}

// The lasso path of the response and its cross-validation by the MSE.
void gaussian(const regression &r, const morvane::matrix_view &X, const std::string &out_dir) {
  const auto start = std::chrono::steady_clock::now();
  const auto cv = morvane::cv_path(X, r.y, {}, {.n_folds = n_folds, .fold_ids = {}, .seed = fold_seed, .n_threads = 0});
  report_time("path and " + std::to_string(n_folds) + "-fold cross-validation", start);

  print_table(r, 3, *cv->path, "lasso_path.csv");
  std::printf("\n");
  print_events(r, *cv->path);
  std::printf("\n");
  print_cv_title(*cv);
  print_cv(r, 3, *cv, {"CV MSE", 1});
  write_path(out_dir + "/lasso_path.csv", r, *cv->path);
  write_cv(out_dir + "/lasso_cv.csv", *cv);
  std::printf("\npath and CV curve written to %s/lasso_path.csv and %s/lasso_cv.csv\n", out_dir.c_str(),
              out_dir.c_str());
}

// The logistic model of "the response is above its median", cross-validated
// by the held-out deviance and by the AUC on the same folds.
void logistic(const regression &r, const morvane::matrix_view &X, const std::string &out_dir) {
  const double cut = median(r.y);
  std::vector<double> above(r.n);
  for (std::size_t i = 0; i < r.n; ++i) above[i] = r.y[i] > cut ? 1.0 : 0.0;
  const auto ones = static_cast<std::size_t>(std::count(above.begin(), above.end(), 1.0));
  std::printf("logistic path of the same data, binomial family, glmnet's defaults, for the outcome\n"
              "\"%s above its median %g\": 1 in %zu of the %zu rows, 0 in the others\n\n",
              r.response.c_str(), cut, ones, r.n);

  morvane::path_options options;
  options.family = MORVANE_BINOMIAL;
  const auto start = std::chrono::steady_clock::now();
  const auto deviance = morvane::cv_path(
      X, above, options,
      {.n_folds = n_folds, .fold_ids = {}, .seed = fold_seed, .n_threads = 0,
       .measure = MORVANE_MEASURE_DEVIANCE});
  const auto auc = morvane::cv_path(
      X, above, options,
      {.n_folds = n_folds, .fold_ids = {deviance->fold_ids, r.n}, .seed = fold_seed, .n_threads = 0,
       .measure = MORVANE_MEASURE_AUC});
  report_time("logistic path and two " + std::to_string(n_folds) + "-fold cross-validations", start);

  // Log-odds per unit of each variable are small: one more decimal.
  print_table(r, 4, *deviance->path, "logistic_path.csv");
  std::printf("\n");
  print_events(r, *deviance->path);
  std::printf("\n");
  print_cv_title(*deviance);
  print_cv(r, 4, *deviance, {"deviance", 4});
  print_cv(r, 4, *auc, {"AUC", 4});
  write_path(out_dir + "/logistic_path.csv", r, *deviance->path);
  write_cv(out_dir + "/logistic_cv_deviance.csv", *deviance);
  write_cv(out_dir + "/logistic_cv_auc.csv", *auc);
  std::printf("\npath and CV curves written to %s/logistic_path.csv, %s/logistic_cv_deviance.csv and\n"
              "%s/logistic_cv_auc.csv\n",
              out_dir.c_str(), out_dir.c_str(), out_dir.c_str());
}

int run(const std::string &data_file, const std::string &out_dir) {
  const regression r = split(morvane::example::read_csv(data_file), data_file);
  if (r.n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::runtime_error(std::to_string(r.n) + " rows do not fit a 32-bit count");
  const morvane::matrix_view X(r.X, r.n, r.p);
  std::printf("lasso path of %s: n = %zu rows, p = %zu predictors, glmnet's defaults\n\n",
              data_file.c_str(), r.n, r.p);
  gaussian(r, X, out_dir);
  std::printf("\n\n");
  logistic(r, X, out_dir);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA.csv OUT_DIR\n", argv[0]);
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
