// The lasso path of a regression table: the last column is the response, the
// others the predictors. The columns are standardised, the path starts at the
// smallest penalty that zeroes every coefficient and walks a log-spaced grid
// down to a small fraction of it, each fit warm-started from the previous one.
// Prints a table on the original scale of the data and writes the whole path
// (coefficients on the standardised scale) to a CSV file for plotting.
//
//   morvane_diabetes_path DATA.csv PATH.csv
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <morvane.hpp>
#include <string>
#include <vector>

#include "csv_table.hpp"

namespace {

using morvane::example::csv_table;

constexpr int grid_size = 100;
constexpr double smallest_fraction = 1e-4;  // last penalty, relative to the first
constexpr int max_sweeps = 100000;
constexpr double tolerance = 1e-9;

// Predictors centred and scaled to (1/n)·Σ x² = 1, the response centred: the
// problem lasso solves, and what it takes to map back to the original scale.
struct standardised_problem {
  std::vector<std::string> names;
  int n = 0, p = 0;
  std::vector<double> X, y, mean, scale;
  double y_mean = 0.0;
};

double mean_of(std::span<const double> x) {
  double sum = 0.0;
  for (double v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

standardised_problem standardise(const csv_table &table) {
  if (table.names.size() < 2)
    throw std::runtime_error("need at least one predictor column before the response");
  if (table.rows > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::runtime_error(std::to_string(table.rows) + " rows do not fit a 32-bit count");
  standardised_problem pr;
  pr.names.assign(table.names.begin(), table.names.end() - 1);
  pr.n = static_cast<int>(table.rows);
  pr.p = static_cast<int>(pr.names.size());
  for (int j = 0; j < pr.p; ++j) {
    const auto x = table.column(j);
    const double mean = mean_of(x);
    double ss = 0.0;
    for (double v : x) ss += (v - mean) * (v - mean);
    const double scale = std::sqrt(ss / pr.n);
    if (!(scale > 0.0)) throw std::runtime_error("column '" + pr.names[j] + "' is constant");
    for (double v : x) pr.X.push_back((v - mean) / scale);
    pr.mean.push_back(mean);
    pr.scale.push_back(scale);
  }
  const auto y = table.column(pr.p);
  pr.y_mean = mean_of(y);
  for (double v : y) pr.y.push_back(v - pr.y_mean);
  return pr;
}

// max_j |x_j·y| / n, summed as lasso sums its first pass from beta = 0, so the
// fit at this penalty has every coefficient exactly zero.
double smallest_zeroing_penalty(const standardised_problem &pr) {
  double largest = 0.0;
  for (int j = 0; j < pr.p; ++j) {
    double s = 0.0;
    for (int i = 0; i < pr.n; ++i) s = s + pr.y[i] * pr.X[i + static_cast<std::size_t>(j) * pr.n];
    largest = std::fmax(std::fabs(s / pr.n), largest);
  }
  return largest;
}

struct path_point {
  double lambda;
  std::vector<double> beta;  // standardised scale
  int nonzero;
  morvane::sweep_report report;
};

std::vector<path_point> fit_path(const standardised_problem &pr) {
  const morvane::matrix_view X(pr.X, pr.n, pr.p);
  const double lambda_max = smallest_zeroing_penalty(pr);
  std::vector<double> beta(pr.p, 0.0), r = pr.y;  // r = y − X·0
  std::vector<path_point> path;
  for (int k = 0; k < grid_size; ++k) {
    const double lambda = lambda_max * std::pow(smallest_fraction, k / (grid_size - 1.0));
    const auto report = morvane::lasso_with_report(X, r, beta, lambda, max_sweeps, tolerance);
    if (report.max_change > tolerance)
      std::fprintf(stderr, "warning: fit %d stopped at %d sweeps, change %g\n", k, report.sweeps,
                   report.max_change);
    int nonzero = 0;
    for (double b : beta) nonzero += b != 0.0;
    path.push_back({lambda, beta, nonzero, report});
  }
  return path;
}

// β_j / scale_j, the change of the response per unit of predictor j.
double original_scale(const standardised_problem &pr, const path_point &point, int j) {
  return point.beta[j] / pr.scale[j];
}

double intercept(const standardised_problem &pr, const path_point &point) {
  double b0 = pr.y_mean;
  for (int j = 0; j < pr.p; ++j) b0 -= original_scale(pr, point, j) * pr.mean[j];
  return b0;
}

void print_table(const standardised_problem &pr, const std::vector<path_point> &path) {
  std::printf("%4s %10s %3s %6s %9s", "fit", "lambda", "nz", "sweeps", "intercept");
  for (const auto &name : pr.names) std::printf(" %8s", name.c_str());
  std::printf("\n");
  const int stride = 11;  // ten rows from the first fit to the last
  for (std::size_t k = 0; k < path.size(); k += stride) {
    const auto &point = path[k];
    std::printf("%4zu %10.4f %3d %6d %9.3f", k, point.lambda, point.nonzero, point.report.sweeps,
                intercept(pr, point));
    for (int j = 0; j < pr.p; ++j) std::printf(" %8.3f", original_scale(pr, point, j));
    std::printf("\n");
  }
}

// The variables in the order in which their coefficients become non-zero.
void print_entry_order(const standardised_problem &pr, const std::vector<path_point> &path) {
  std::vector<bool> entered(pr.p, false);
  std::printf("entry order:");
  for (const auto &point : path)
    for (int j = 0; j < pr.p; ++j)
      if (!entered[j] && point.beta[j] != 0.0) {
        entered[j] = true;
        std::printf(" %s (lambda %.4g)", pr.names[j].c_str(), point.lambda);
      }
  std::printf("\n");
}

void write_path(const std::string &file, const standardised_problem &pr,
                const std::vector<path_point> &path) {
  std::ofstream out(file);
  if (!out) throw std::runtime_error(file + ": cannot open for writing");
  out << "lambda,nonzero,sweeps";
  for (const auto &name : pr.names) out << ',' << name;
  out << '\n';
  char cell[32];
  for (const auto &point : path) {
    std::snprintf(cell, sizeof cell, "%.17g", point.lambda);
    out << cell << ',' << point.nonzero << ',' << point.report.sweeps;
    for (double b : point.beta) {
      std::snprintf(cell, sizeof cell, "%.17g", b);
      out << ',' << cell;
    }
    out << '\n';
  }
  if (!out.flush()) throw std::runtime_error(file + ": write failed");
}

int run(const std::string &data_file, const std::string &path_file) {
  const auto pr = standardise(morvane::example::read_csv(data_file));
  std::printf("lasso path on %s: n = %d rows, p = %d predictors, %d penalties from lambda_max down to %g of it\n",
              data_file.c_str(), pr.n, pr.p, grid_size, smallest_fraction);
  std::printf("(lambda on the standardised scale; coefficients on the original scale of the data)\n\n");

  const auto start = std::chrono::steady_clock::now();
  const auto path = fit_path(pr);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  long total_sweeps = 0;
  for (const auto &point : path) total_sweeps += point.report.sweeps;
  std::fprintf(stderr, "fitted %d penalties in %.1f ms, %ld sweeps\n", grid_size, elapsed.count(),
               total_sweeps);

  print_table(pr, path);
  std::printf("\n");
  print_entry_order(pr, path);
  write_path(path_file, pr, path);
  std::printf("path written to %s\n", path_file.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA.csv PATH.csv\n", argv[0]);
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
