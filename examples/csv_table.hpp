// A reader for numeric CSV tables (RFC 4180): a header line of column names,
// then rows of finite numbers separated by commas. Any field may be quoted
// ("" inside quotes is one "), spaces and tabs around a field are ignored,
// lines end in LF, CRLF or CR (mixed in one file too), blank lines are
// skipped, and a UTF-8 byte order mark is dropped. A first column with an
// empty name holds row names, as R's write.csv writes them; it is skipped.
// Names are unique and free of control characters (a quoted line break too).
// Anything else is rejected with a csv_error that says what is wrong and where
// ("file:line:column: ...", the column counted in characters), before the
// caller gets any data; the message shows control characters escaped.
//
// Debian's parsers fall short of this: fast-cpp-csv-parser (libfccp-dev)
// fixes the number of columns at compile time, splits lines at LF before it
// sees quotes (a quoted line break is an unclosed quote, a CR-only file one
// line), reads 1e999 as inf, names no column in its errors and reads 3.8918
// one ulp off; libcsv (libcsv-dev) reports no line or column at all.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <istream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

inline std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// 's' for a message, its control characters escaped (\r, \n, \t, \0, \xNN).
inline std::string shown(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (!is_control(c)) {
      out += c;
      continue;
    }
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        out += hex;
      }
    }
  }
  return out += '\'';
}

struct position {
  std::size_t line = 1, column = 1;
};

struct field {
  std::string text;  // without its quotes, "" read as "
  position at;       // its first character (the opening quote when quoted)
};

// Splits the text into records of fields, tracking line and column.
class scanner {
 public:
  scanner(std::string_view text, std::string source) : text_(text), source_(std::move(source)) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  // The next record that is not a blank line, in fields[0, count); false at
  // the end of the text. `fields` keeps its strings' storage from call to call.
  bool next(std::vector<field> &fields, std::size_t &count) {
    for (skip_blanks(); !at_end() && at_line_end(); skip_blanks()) take();  // a blank line
    if (at_end()) return false;
    for (count = 0;; ++count) {
      if (count == fields.size()) fields.emplace_back();
      read_field(fields[count]);
      if (at_end() || at_line_end()) break;
      take();  // the comma
    }
    ++count;
    end_ = here_;
    if (!at_end()) take();  // the line end
    return true;
  }

  position here() const { return here_; }
  // Where the last record ended: its line end, or the end of the text.
  position record_end() const { return end_; }

  [[noreturn]] void fail(position at, const std::string &what) const {
    throw csv_error(source_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                    ": " + what);
  }

 private:
  bool at_end() const { return next_ == text_.size(); }
  bool at_line_end() const { return text_[next_] == '\n' || text_[next_] == '\r'; }

  // One character; a NUL means the file is no text (UTF-16, say).
  char take() {
    const char c = text_[next_];
    if (c == '\0') fail(here_, "a NUL byte (\\0): the file is not UTF-8 or ASCII text");
    ++next_;
    if (c == '\n' || c == '\r') {
      if (c == '\r' && !at_end() && text_[next_] == '\n') ++next_;
      ++here_.line;
      here_.column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
      ++here_.column;  // not a UTF-8 continuation byte: a new character
    }
    return c;
  }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[next_])) take();
  }

  void read_field(field &f) {
    f.text.clear();
    skip_blanks();
    f.at = here_;
    if (at_end() || text_[next_] != '"') {
      while (!at_end() && !at_line_end() && text_[next_] != ',') {
        if (text_[next_] == '"') fail(here_, "a quote inside an unquoted field; quote the whole field");
        f.text += take();
      }
      f.text.resize(trim(f.text).size());  // leading blanks were skipped
      return;
    }
    take();
    for (;;) {
      if (at_end()) fail(f.at, "this quote is not closed before the end of the file");
      const std::size_t from = next_;
      if (take() != '"') {
        f.text += text_.substr(from, next_ - from);  // a CRLF is taken as one
      } else if (!at_end() && text_[next_] == '"') {
        take();
        f.text += '"';
      } else {
        break;
      }
    }
    skip_blanks();
    if (!at_end() && !at_line_end() && text_[next_] != ',')
      fail(here_, shown(text_.substr(next_, 1)) + " after the closing quote of a field");
  }

  std::string_view text_;
  std::string source_;
  std::size_t next_ = 0;  // offset of the next character
  position here_, end_;
};

// The names of the fields from `first` on, checked: not empty, no control
// character, no name twice (a hash map, so linear in the number of columns).
inline std::vector<std::string> parse_names(const scanner &in, std::span<const field> fields,
                                            std::size_t first) {
  std::vector<std::string> names;
  std::unordered_map<std::string_view, std::size_t> seen;  // views of `fields`
  seen.reserve(fields.size());
  for (std::size_t k = first; k < fields.size(); ++k) {
    const field &f = fields[k];
    const std::string column = "column " + std::to_string(k + 1);
    if (f.text.empty()) in.fail(f.at, column + " has an empty name");
    for (char c : f.text)
      if (is_control(c)) in.fail(f.at, column + "'s name " + shown(f.text) + " has a control character");
    const auto [it, fresh] = seen.try_emplace(f.text, k + 1);
    if (!fresh)
      in.fail(f.at, "column name " + shown(f.text) + " appears twice (columns " +
                        std::to_string(it->second) + " and " + std::to_string(k + 1) + ")");
    names.push_back(f.text);
  }
  return names;
}

// A finite binary64 number, a leading + allowed; std::from_chars rounds correctly.
inline double parse_number(const scanner &in, const field &f, const std::string &name,
                           std::size_t column) {
  const std::string_view cell = trim(f.text);
  const auto fail = [&](const std::string &what) {
    in.fail(f.at, "column " + std::to_string(column) + " (" + shown(name) + "): " + what);
  };
  if (cell.empty()) fail("empty cell");
  std::string_view number = cell;
  if (number.size() > 1 && number[0] == '+' && number[1] != '-' && number[1] != '+') number.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) fail(shown(cell) + " is out of range for a double (binary64)");
  if (error != std::errc() || end != number.data() + number.size()) fail(shown(cell) + " is not a number");
  if (!std::isfinite(value)) fail(shown(cell) + " is not finite");
  return value;
}

}  // namespace detail

// Reads a table from the text of a CSV file; `source` names it in error messages.
inline csv_table parse_csv(std::string_view text, const std::string &source) {
  detail::scanner in(text, source);
  std::vector<detail::field> fields;
  std::size_t count = 0;
  if (!in.next(fields, count)) in.fail(in.here(), "empty file, expected a header line");
  // R's write.csv names its row-name column "".
  const std::size_t first = fields[0].text.empty() && count > 1 ? 1 : 0;
  csv_table table;
  table.names = detail::parse_names(in, std::span(fields).first(count), first);
  const std::size_t width = count;
  std::vector<std::vector<double>> columns(width - first);
  while (in.next(fields, count)) {
    if (count != width)
      in.fail(count < width ? in.record_end() : fields[width].at,
              std::to_string(count) + " cells, but the header has " + std::to_string(width) + " columns");
    for (std::size_t j = first; j < width; ++j)
      columns[j - first].push_back(detail::parse_number(in, fields[j], table.names[j - first], j + 1));
  }
  table.rows = columns[0].size();
  if (table.rows == 0) in.fail(in.here(), "no data rows after the header");
  for (const auto &column : columns) table.values.insert(table.values.end(), column.begin(), column.end());
  return table;
}

inline csv_table parse_csv(std::istream &in, const std::string &source) {
  std::string text;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, in.gcount());
  if (in.bad()) throw csv_error(source + ": read error");
  return parse_csv(std::string_view(text), source);
}

inline csv_table read_csv(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw csv_error(path + ": cannot open the file for reading");
  return parse_csv(in, path);
}

}  // namespace morvane::example
