// Peak memory and wall time of morvane_fit_path and morvane_cv_path on a
// design matrix mapped read-only from a file.
//
//   morvane_path_memory [--data DIR] [--n N] [--p P] [--repeats R] [--standardize 0|1]
//                       [--budget SECONDS] [--tol T] [--cv 0|1] [--out DIR]
//                       [--density D] [--family F] [--alpha A] [--gram G]
//                       [--threads T]
//
// With --data, DIR holds what bench/compare_paths.py writes: meta.txt ("n p"),
// X.f64 (n·p doubles, column-major), y.f64, and optionally lambdas.f64 (the
// grid), folds.i32 (fold ids 0 … K−1) and, for the Cox family, status.f64
// (n event flags; all events without it); or, for a sparse X (what
// bench/compare_sparse.py writes), meta.txt "n p nnz" and X in CSC as
// col_start.i64 (p + 1 offsets), row_index.i32 and value.f64 (nnz each).
// Without it, a wide AR(1) design of N × P (default 200 × 20000) is written
// to a temporary file first, one column at a time, so that X never sits in
// this program's heap; with --density D, a sparse one instead (each entry a
// non-zero with probability D), in CSC.
//
// Times are the least of up to R runs, fewer once the runs pass --budget
// seconds (default 20). --tol sets the engine's tolerance (default: its own), --family
// the morvane_family (default 0, the gaussian) and --alpha the elastic-net mixing
// (default 1), --gram the morvane_gram (default 0, AUTO), --threads
// the path's threads (default: the engine's), --cv 0 skips the cross-validations, and --out writes the fitted
// path there for comparison: coef.f64 (p·K × fits, column-major, row c·p + j for
// class c of K), intercept.f64 (K × fits) and, after a cross-validation on one
// thread, cv_mean.f64, cv_se.f64 and lambda_min.txt. The JSON also gives the
// path's Newton rounds and kernel sweeps, summed over its fits, and with
// --per-fit 1 each fit's rounds, sweeps, df and converged flag.
//
// Figures per call, relative to the size of X (for a sparse X, its three
// arrays):
//  - heap: the peak of the bytes held in malloc-family blocks during the call
//    over those held before it. malloc, calloc, realloc, free and the aligned
//    allocators are replaced here and count every block by its usable size;
//    operator new and delete reach them through libstdc++.
//  - rss: the peak resident set during the call (VmHWM, reset through
//    /proc/self/clear_refs) over the resident set before it. X is read once
//    beforehand so that its pages are resident already and do not count.
//  - largest blocks: the two largest blocks allocated during the call. On a
//    wide problem they are the working set's dense copy (rows × |W| doubles)
//    and, while it grows, the one before it; the heap less both is what the
//    engine holds beyond X and that copy.
// Results are printed as one JSON object on stdout.

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "morvane_path.h"

// ---- Counting allocator -----------------------------------------------------

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {

std::atomic<std::int64_t> heap_now{0};
std::atomic<std::int64_t> heap_peak{0};
std::atomic<std::int64_t> largest_block{0}, second_block{0};
std::atomic_flag ranking = ATOMIC_FLAG_INIT;

void count_in(void *block) {
  if (block == nullptr) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
  const std::int64_t now = heap_now.fetch_add(size) + size;
  if (size > second_block.load()) {
    while (ranking.test_and_set()) {
    }
    if (size > largest_block.load()) second_block.store(largest_block.exchange(size));
    else if (size > second_block.load()) second_block.store(size);
    ranking.clear();
  }
  std::int64_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void count_out(void *block) {
  if (block != nullptr) heap_now.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)));
}

}  // namespace

extern "C" {

void *malloc(size_t size) {
  void *block = __libc_malloc(size);
  count_in(block);
  return block;
}

void *calloc(size_t count, size_t size) {
  void *block = __libc_calloc(count, size);
  count_in(block);
  return block;
}

void *realloc(void *block, size_t size) {
  count_out(block);
  void *moved = __libc_realloc(block, size);
  // A failed realloc leaves the old block in place.
  count_in(moved != nullptr || size == 0 ? moved : block);
  return moved;
}

void free(void *block) {
  count_out(block);
  __libc_free(block);
}

void *memalign(size_t alignment, size_t size) {
  void *block = __libc_memalign(alignment, size);
  count_in(block);
  return block;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
  void *block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

namespace {

// ---- Resident set -----------------------------------------------------------

std::int64_t status_kib(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stoll(line.substr(length + 1));
  }
  return -1;
}

// Resets VmHWM to the current resident set; false where the kernel does not allow it.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// ---- Data -------------------------------------------------------------------

struct MappedFile {
  void *address = MAP_FAILED;
  std::size_t bytes = 0;
  MappedFile(const std::string &path, std::size_t expected) : bytes(expected) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat info {};
    fstat(fd, &info);
    if (static_cast<std::size_t>(info.st_size) != expected) {
      close(fd);
      throw std::runtime_error(path + " has " + std::to_string(info.st_size) +
                               " bytes, expected " + std::to_string(expected));
    }
    address = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (address == MAP_FAILED) throw std::runtime_error("cannot map " + path);
  }
  ~MappedFile() {
    if (address != MAP_FAILED) munmap(address, bytes);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  const double *data() const { return static_cast<const double *>(address); }
};

template <typename T>
std::vector<T> read_all(const std::string &path, bool required) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    if (required) throw std::runtime_error("cannot read " + path);
    return {};
  }
  std::vector<T> values(static_cast<std::size_t>(in.tellg()) / sizeof(T));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(values.data()),
          static_cast<std::streamsize>(values.size() * sizeof(T)));
  return values;
}

// A small uniform generator (SplitMix64) and Box–Muller normals: the data need
// only look alike from run to run, not match other programs.
struct Normals {
  std::uint64_t state;
  explicit Normals(std::uint64_t seed) : state(seed) {}
  double uniform() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return (static_cast<double>((z ^ (z >> 31)) >> 11) + 0.5) * 0x1.0p-53;
  }
  double next() {
    return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
  }
};

// Writes an n × p AR(1) design (rho 0.7, columns on scales from 0.1 to 10 and
// not centred) column by column to DIR/X.f64, and y = Xβ + noise with 20
// non-zero β, so that X is never whole in memory.
void write_wide(const std::string &dir, std::int64_t n, std::int64_t p) {
  Normals normal(20261222);
  const double rho = 0.7, innovation = std::sqrt(1.0 - rho * rho);
  std::vector<double> column(static_cast<std::size_t>(n)), latent(column.size()),
      y(column.size(), 0.0);
  std::FILE *out = std::fopen((dir + "/X.f64").c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + dir + "/X.f64");
  for (std::int64_t j = 0; j < p; ++j) {
    const double scale = std::pow(10.0, 2.0 * normal.uniform() - 1.0);
    const double offset = 5.0 * normal.next();
    const double beta = j % (p / 20 > 0 ? p / 20 : 1) == 0 ? 1.0 / scale : 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
      latent[i] = j == 0 ? normal.next() : rho * latent[i] + innovation * normal.next();
      column[i] = offset + scale * latent[i];
      y[i] += beta * column[i];
    }
    std::fwrite(column.data(), sizeof(double), column.size(), out);
  }
  std::fclose(out);
  for (double &value : y) value += normal.next();
  std::FILE *y_out = std::fopen((dir + "/y.f64").c_str(), "wb");
  std::fwrite(y.data(), sizeof(double), y.size(), y_out);
  std::fclose(y_out);
  std::ofstream(dir + "/meta.txt") << n << " " << p << "\n";
}

// Writes an n × p sparse design in CSC to DIR (col_start.i64, row_index.i32,
// value.f64): each entry a non-zero with probability `density`, on scales
// from 0.1 to 10 with every third column's non-zeros about 1 (as counts
// and indicators are), and y from 20 of the columns plus noise.
void write_sparse(const std::string &dir, std::int64_t n, std::int64_t p, double density) {
  Normals normal(20261223);
  std::vector<double> y(static_cast<std::size_t>(n), 0.0);
  std::FILE *starts = std::fopen((dir + "/col_start.i64").c_str(), "wb");
  std::FILE *rows = std::fopen((dir + "/row_index.i32").c_str(), "wb");
  std::FILE *values = std::fopen((dir + "/value.f64").c_str(), "wb");
  if (starts == nullptr || rows == nullptr || values == nullptr)
    throw std::runtime_error("cannot write the CSC files in " + dir);
  std::int64_t nnz = 0;
  std::fwrite(&nnz, sizeof nnz, 1, starts);
  // Geometric gaps between the non-zeros of a column: rows ascending.
  const double log_miss = std::log1p(-density);
  for (std::int64_t j = 0; j < p; ++j) {
    const double scale = std::pow(10.0, 2.0 * normal.uniform() - 1.0);
    const double beta = j % (p / 20 > 0 ? p / 20 : 1) == 0 ? 2.0 / scale : 0.0;
    for (std::int64_t i = static_cast<std::int64_t>(std::log(normal.uniform()) / log_miss); i < n;
         i += 1 + static_cast<std::int64_t>(std::log(normal.uniform()) / log_miss)) {
      const double x = j % 3 == 0 ? 1.0 : scale * normal.next();
      const auto row = static_cast<std::int32_t>(i);
      std::fwrite(&row, sizeof row, 1, rows);
      std::fwrite(&x, sizeof x, 1, values);
      y[i] += beta * x;
      ++nnz;
    }
    std::fwrite(&nnz, sizeof nnz, 1, starts);
  }
  for (std::FILE *f : {starts, rows, values}) std::fclose(f);
  for (double &value : y) value += 0.5 * normal.next();
  std::FILE *y_out = std::fopen((dir + "/y.f64").c_str(), "wb");
  std::fwrite(y.data(), sizeof(double), y.size(), y_out);
  std::fclose(y_out);
  std::ofstream(dir + "/meta.txt") << n << " " << p << " " << nnz << "\n";
}

// ---- Measurement ------------------------------------------------------------

struct Measure {
  double seconds = std::numeric_limits<double>::infinity();  // best of the repeats
  std::int64_t heap_bytes = 0;                               // peak extra heap, first run
  std::int64_t largest_bytes = 0, second_bytes = 0;          // its two largest blocks
  std::int64_t rss_bytes = -1;                               // peak extra resident set
};

// Runs `call` up to `repeats` times, stopping once the runs take `budget`
// seconds; the memory figures come from the first run.
Measure measure(int repeats, double budget, const std::function<void()> &call) {
  Measure result;
  double spent = 0.0;
  for (int run = 0; run < repeats && spent <= budget; ++run) {
    const bool rss_known = run == 0 && reset_peak_rss();
    const std::int64_t rss_before = status_kib("VmRSS:");
    const std::int64_t heap_before = heap_now.load();
    heap_peak.store(heap_before);
    largest_block.store(0);
    second_block.store(0);
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto stop = std::chrono::steady_clock::now();
    if (run == 0) {
      result.heap_bytes = heap_peak.load() - heap_before;
      result.largest_bytes = largest_block.load();
      result.second_bytes = second_block.load();
      if (rss_known) result.rss_bytes = (status_kib("VmHWM:") - rss_before) * 1024;
    }
    const double seconds = std::chrono::duration<double>(stop - start).count();
    result.seconds = std::min(result.seconds, seconds);
    spent += seconds;
  }
  return result;
}

void check(morvane_status status, const char *what) {
  if (status != MORVANE_OK) {
    throw std::runtime_error(std::string(what) + ": " + morvane_last_error());
  }
}

// Sum of X, read once so that its pages are resident before any measurement.
double touch(const double *X, std::size_t count) {
  double sum = 0.0;
  for (std::size_t k = 0; k < count; ++k) sum += X[k];
  return sum;
}

template <typename T>
void write_all(const std::string &path, const T *values, std::size_t count) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(values), static_cast<std::streamsize>(count * sizeof(T)));
}

// Writes the path's coefficients as a dense p·K × n_fits matrix and its intercepts.
void write_path(const std::string &dir, const morvane_path &fit) {
  const std::int64_t rows = fit.n_features * fit.n_classes;
  std::vector<double> dense(static_cast<std::size_t>(rows * fit.n_fits), 0.0);
  for (std::int64_t m = 0; m < fit.n_fits; ++m) {
    for (std::int64_t k = fit.coef_start[m]; k < fit.coef_start[m + 1]; ++k) {
      dense[static_cast<std::size_t>(m * rows + fit.coef_index[k])] = fit.coef_value[k];
    }
  }
  write_all(dir + "/coef.f64", dense.data(), dense.size());
  write_all(dir + "/intercept.f64", fit.intercept,
            static_cast<std::size_t>(fit.n_fits * fit.n_classes));
}

// The path's Newton rounds and kernel sweeps, summed over its fits.
std::pair<std::int64_t, std::int64_t> work(const morvane_path &fit) {
  std::int64_t rounds = 0, sweeps = 0;
  for (std::int64_t m = 0; m < fit.n_fits; ++m) {
    rounds += fit.rounds[m];
    sweeps += fit.sweeps[m];
  }
  return {rounds, sweeps};
}

void write_cv(const std::string &dir, const morvane_cv &cv) {
  const auto fits = static_cast<std::size_t>(cv.path->n_fits);
  write_all(dir + "/cv_mean.f64", cv.cv_mean, fits);
  write_all(dir + "/cv_se.f64", cv.cv_se, fits);
  std::ofstream text(dir + "/lambda_min.txt");
  text.precision(17);
  text << cv.lambda_min << "\n";
}

// The resident-set figures are null where the peak could not be reset.
void print_measure(const char *name, const Measure &m, double x_bytes, bool last) {
  char rss[96] = "\"rss_bytes\": null, \"rss_over_x\": null";
  if (m.rss_bytes >= 0) {
    std::snprintf(rss, sizeof rss, "\"rss_bytes\": %lld, \"rss_over_x\": %.4g",
                  static_cast<long long>(m.rss_bytes), m.rss_bytes / x_bytes);
  }
  std::printf("  \"%s\": {\"seconds\": %.6g, \"heap_bytes\": %lld, \"heap_over_x\": %.4g, "
              "\"working_set_bytes\": %lld, \"beyond_working_set_over_x\": %.4g, %s}%s\n",
              name, m.seconds, static_cast<long long>(m.heap_bytes), m.heap_bytes / x_bytes,
              static_cast<long long>(m.largest_bytes),
              (m.heap_bytes - m.largest_bytes - m.second_bytes) / x_bytes, rss, last ? "" : ",");
}

struct Arguments {
  std::string data;
  std::int64_t n = 200, p = 20000;
  int repeats = 1;
  double budget = 20.0;
  int standardize = 0;
  double tol = 0.0;  // 0: the engine's default
  int cv = 1;
  double density = 0.0;  // > 0: a generated sparse X
  int family = MORVANE_GAUSSIAN;
  int per_fit = 0;
  double alpha = 1.0;
  int gram = 0;
  long threads = 0;
  std::string out;
};

Arguments parse(int argc, char **argv) {
  Arguments args;
  for (int k = 1; k + 1 < argc; k += 2) {
    const std::string key = argv[k], value = argv[k + 1];
    if (key == "--data") args.data = value;
    else if (key == "--n") args.n = std::stoll(value);
    else if (key == "--p") args.p = std::stoll(value);
    else if (key == "--repeats") args.repeats = std::stoi(value);
    else if (key == "--budget") args.budget = std::stod(value);
    else if (key == "--standardize") args.standardize = std::stoi(value);
    else if (key == "--tol") args.tol = std::stod(value);
    else if (key == "--cv") args.cv = std::stoi(value);
    else if (key == "--out") args.out = value;
    else if (key == "--density") args.density = std::stod(value);
    else if (key == "--family") args.family = std::stoi(value);
    else if (key == "--alpha") args.alpha = std::stod(value);
    else if (key == "--per-fit") args.per_fit = std::stoi(value);
    else if (key == "--gram") args.gram = std::stoi(value);
    else if (key == "--threads") args.threads = std::stol(value);
    else throw std::runtime_error("unknown option " + key);
  }
  if (argc % 2 == 0) throw std::runtime_error(std::string("option without a value: ") + argv[argc - 1]);
  return args;
}

int run(const Arguments &args) {
  std::string dir = args.data;
  std::string scratch;
  if (dir.empty()) {
    char pattern[] = "/tmp/morvane_path_memory.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    scratch = dir = pattern;
    if (args.density > 0.0) write_sparse(dir, args.n, args.p, args.density);
    else write_wide(dir, args.n, args.p);
  }
  std::int64_t n = 0, p = 0, nnz = -1;
  std::ifstream(dir + "/meta.txt") >> n >> p >> nnz;
  if (n < 2 || p < 1) throw std::runtime_error("no valid n and p in " + dir + "/meta.txt");
  const std::vector<double> y = read_all<double>(dir + "/y.f64", true);
  const std::vector<double> lambdas = read_all<double>(dir + "/lambdas.f64", false);
  const std::vector<std::int32_t> folds = read_all<std::int32_t>(dir + "/folds.i32", false);
  const std::vector<double> status = read_all<double>(dir + "/status.f64", false);
  if (static_cast<std::int64_t>(y.size()) != n) throw std::runtime_error("y.f64 does not hold n values");

  // Dense X, or the three arrays of a sparse one, mapped and read once.
  const bool sparse = nnz >= 0;
  MappedFile X(dir + (sparse ? "/value.f64" : "/X.f64"),
               static_cast<std::size_t>(sparse ? nnz : n * p) * sizeof(double));
  std::unique_ptr<MappedFile> starts, rows;
  morvane_csc csc{sizeof(morvane_csc), n, p, nullptr, nullptr, X.data()};
  double x_bytes = static_cast<double>(X.bytes);
  volatile double sink = touch(X.data(), X.bytes / sizeof(double));
  if (sparse) {
    starts = std::make_unique<MappedFile>(dir + "/col_start.i64",
                                          static_cast<std::size_t>(p + 1) * sizeof(std::int64_t));
    rows = std::make_unique<MappedFile>(dir + "/row_index.i32",
                                        static_cast<std::size_t>(nnz) * sizeof(std::int32_t));
    csc.col_start = static_cast<const std::int64_t *>(starts->address);
    csc.row_index = static_cast<const std::int32_t *>(rows->address);
    x_bytes += static_cast<double>(starts->bytes + rows->bytes);
    sink = sink + touch(static_cast<const double *>(starts->address), starts->bytes / 8) +
           touch(static_cast<const double *>(rows->address), rows->bytes / 8);
  }
  (void)sink;

  morvane_path_options options;
  morvane_path_options_init(&options, sizeof options);
  options.standardize = args.standardize;
  options.family = args.family;
  options.alpha = args.alpha;
  options.gram = args.gram;
  if (args.threads > 0) options.n_threads = args.threads;
  if (!status.empty()) options.status = status.data();
  if (args.tol > 0.0) options.tol = args.tol;
  if (!lambdas.empty()) {
    options.lambdas = lambdas.data();
    options.n_lambdas = static_cast<std::int64_t>(lambdas.size());
  }
  morvane_cv_options cv_options;
  morvane_cv_options_init(&cv_options, sizeof cv_options);
  if (!folds.empty()) cv_options.fold_ids = folds.data();

  std::int64_t fits = 0;
  morvane_path *kept = nullptr;  // the first fit, written out after the measurements
  const Measure path = measure(args.repeats, args.budget, [&] {
    morvane_path *fit = nullptr;
    check(sparse ? morvane_fit_path_csc(&csc, y.data(), &options, &fit)
                 : morvane_fit_path(X.data(), n, p, y.data(), &options, &fit),
          "morvane_fit_path");
    fits = fit->n_fits;
    if (kept == nullptr) kept = fit;
    else morvane_path_free(fit);
  });
  morvane_cv *kept_cv = nullptr;
  auto cv_on = [&](std::int64_t threads) {
    cv_options.n_threads = threads;
    return measure(args.repeats, args.budget, [&] {
      morvane_cv *cv = nullptr;
      check(sparse ? morvane_cv_path_csc(&csc, y.data(), &options, &cv_options, &cv)
                   : morvane_cv_path(X.data(), n, p, y.data(), &options, &cv_options, &cv),
            "morvane_cv_path");
      if (kept_cv == nullptr) kept_cv = cv;
      else morvane_cv_free(cv);
    });
  };
  const Measure cv_one = args.cv ? cv_on(1) : Measure{};
  const Measure cv_all = args.cv ? cv_on(0) : Measure{};
  if (!args.out.empty()) {
    write_path(args.out, *kept);
    if (kept_cv != nullptr) write_cv(args.out, *kept_cv);
  }
  const auto [rounds, sweeps] = work(*kept);
  std::string per_fit;
  if (args.per_fit) {
    const std::pair<const char *, std::function<long long(std::int64_t)>> columns[] = {
        {"rounds", [&](std::int64_t m) { return static_cast<long long>(kept->rounds[m]); }},
        {"sweeps", [&](std::int64_t m) { return static_cast<long long>(kept->sweeps[m]); }},
        {"df", [&](std::int64_t m) { return static_cast<long long>(kept->df[m]); }},
        {"converged", [&](std::int64_t m) { return static_cast<long long>(kept->converged[m]); }}};
    for (const auto &[name, value] : columns) {
      per_fit += std::string("\"per_fit_") + name + "\": [";
      for (std::int64_t m = 0; m < kept->n_fits; ++m)
        per_fit += (m ? ", " : "") + std::to_string(value(m));
      per_fit += "], ";
    }
  }
  morvane_path_free(kept);
  morvane_cv_free(kept_cv);

  std::printf("{\n  %s\"n\": %lld, \"p\": %lld, \"nnz\": %lld, \"x_bytes\": %.0f, \"fits\": %lld, "
              "\"rounds\": %lld, \"sweeps\": %lld, \"threads_all\": %ld,\n",
              per_fit.c_str(), static_cast<long long>(n), static_cast<long long>(p),
              static_cast<long long>(sparse ? nnz : n * p), x_bytes,
              static_cast<long long>(fits), static_cast<long long>(rounds),
              static_cast<long long>(sweeps), sysconf(_SC_NPROCESSORS_ONLN));
  print_measure("path", path, x_bytes, !args.cv);
  if (args.cv) {
    print_measure("cv_1_thread", cv_one, x_bytes, false);
    print_measure("cv_all_threads", cv_all, x_bytes, true);
  }
  std::printf("}\n");
  if (!scratch.empty()) {
    for (const char *name : {"/X.f64", "/y.f64", "/meta.txt", "/col_start.i64", "/row_index.i32",
                             "/value.f64"})
      std::remove((scratch + name).c_str());
    rmdir(scratch.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(parse(argc, argv));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "morvane_path_memory: %s\n", error.what());
    return 1;
  }
}
