// A reader for numeric CSV tables: a header line of column names, then rows of
// finite numbers separated by commas. Anything else is rejected with a
// csv_error that says what is wrong and where ("file:line: ..."), before the
// caller gets any data. Quoting is not supported: a numeric table needs none,
// and a quote is reported as a bad cell or name.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <istream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::example {

class csv_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table column by column: column j is values[j·rows, (j+1)·rows), the
// layout the solvers take.
struct csv_table {
  std::vector<std::string> names;
  std::size_t rows = 0;
  std::vector<double> values;

  std::span<const double> column(std::size_t j) const {
    return std::span<const double>(values).subspan(j * rows, rows);
  }
};

namespace detail {

inline std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

inline std::vector<std::string_view> split_cells(std::string_view line) {
  std::vector<std::string_view> cells;
  for (std::size_t start = 0;;) {
    const auto comma = line.find(',', start);
    cells.push_back(trim(line.substr(start, comma - start)));
    if (comma == std::string_view::npos) return cells;
    start = comma + 1;
  }
}

class line_reader {
 public:
  line_reader(std::istream &in, std::string source) : in_(in), source_(std::move(source)) {}

  // The next non-blank line without its line ending; false at the end.
  bool next(std::string &line) {
    while (std::getline(in_, line)) {
      ++number_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!trim(line).empty()) return true;
    }
    return false;
  }

  [[noreturn]] void fail(const std::string &what) const {
    throw csv_error(source_ + ":" + std::to_string(number_) + ": " + what);
  }
  const std::string &source() const { return source_; }

 private:
  std::istream &in_;
  std::string source_;
  std::size_t number_ = 0;
};

inline std::vector<std::string> parse_header(const line_reader &lines, std::string_view line) {
  std::vector<std::string> names;
  for (std::string_view cell : split_cells(line)) {
    const std::size_t column = names.size() + 1;
    if (cell.empty()) lines.fail("column " + std::to_string(column) + " has an empty name");
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == cell)
        lines.fail("column name '" + std::string(cell) + "' appears twice (columns " +
                   std::to_string(k + 1) + " and " + std::to_string(column) + ")");
    names.emplace_back(cell);
  }
  return names;
}

inline double parse_number(const line_reader &lines, std::string_view cell,
                           const std::string &name, std::size_t column) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  const std::string where = "column " + std::to_string(column) + " ('" + name + "'): ";
  if (cell.empty()) lines.fail(where + "empty cell");
  if (error != std::errc() || end != cell.data() + cell.size())
    lines.fail(where + "'" + std::string(cell) + "' is not a number");
  if (!std::isfinite(value)) lines.fail(where + "'" + std::string(cell) + "' is not finite");
  return value;
}

}  // namespace detail

// Reads a table from `in`; `source` names it in error messages.
inline csv_table parse_csv(std::istream &in, const std::string &source) {
  detail::line_reader lines(in, source);
  std::string line;
  if (!lines.next(line)) throw csv_error(source + ": empty file, expected a header line");
  csv_table table;
  table.names = detail::parse_header(lines, line);
  const std::size_t width = table.names.size();
  std::vector<std::vector<double>> columns(width);
  while (lines.next(line)) {
    const auto cells = detail::split_cells(line);
    if (cells.size() != width)
      lines.fail(std::to_string(cells.size()) + " cells, but the header has " +
                 std::to_string(width) + " columns");
    for (std::size_t j = 0; j < width; ++j)
      columns[j].push_back(detail::parse_number(lines, cells[j], table.names[j], j + 1));
  }
  if (in.bad()) lines.fail("read error");
  table.rows = columns[0].size();
  if (table.rows == 0) throw csv_error(source + ": no data rows after the header");
  for (const auto &column : columns) table.values.insert(table.values.end(), column.begin(), column.end());
  return table;
}

inline csv_table read_csv(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw csv_error(path + ": cannot open the file for reading");
  return parse_csv(in, path);
}

}  // namespace morvane::example
