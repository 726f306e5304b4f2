// The example's CSV reader: a good table arrives column-major; every kind of
// bad input is rejected with a message that says what and where.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "csv_table.hpp"

namespace {

using namespace std::string_view_literals;
using morvane::example::csv_error;
using morvane::example::parse_csv;

// Expected numbers run down one column before the next begins: in the first case the rows (1, 2.5)
// and (-3, 40) are listed as 1, -3, 2.5, 40.
TEST(CsvReader, ReadsWellFormedTablesColumnMajor) {
  const struct {
    std::string_view text;
    // A first column with an empty header holds row names. It appears neither here nor in the
    // values, and its cells need not be numbers, as 'Mazda RX4' shows.
    std::vector<std::string> names;
    std::vector<double> values;
  } cases[] = {
      {"a, b\r\n1,2.5\r\n\n-3 , 4e1\n", {"a", "b"}, {1, -3, 2.5, 40}},
      // Quoted fields: a comma and a doubled quote inside, blanks around.
      {" \"a,1\" ,\"say \"\"b\"\"\"\n\"1\",\" +2 \"\n", {"a,1", "say \"b\""}, {1, 2}},
      {"a,b\n+59,+0.5\n", {"a", "b"}, {59, 0.5}},
      {"\xEF\xBB\xBF" "a,b\n1,2", {"a", "b"}, {1, 2}},  // a BOM, no final line end
      {"a,b\r87,87\r1,2\r", {"a", "b"}, {87, 1, 87, 2}},  // CR-only
      {"a,b\r\n1,2\r3,4\n5,6", {"a", "b"}, {1, 3, 5, 2, 4, 6}},  // mixed line ends
      {"a,b\n\r\n \t\r\n1,2\n\n", {"a", "b"}, {1, 2}},  // blank lines
      // R's write.csv: quoted names, a first row-name column named "".
      {"\"\",\"a\",\"b\"\n\"1\",1,3.5\n\"2\",2,4\n", {"a", "b"}, {1, 2, 3.5, 4}},
      {",x\nMazda RX4,21\n\"two\nlines\",22\n", {"x"}, {21, 22}},
      {"größe\n4e-320\n-0\n", {"größe"}, {4e-320, -0.0}},  // UTF-8, a subnormal
      {"a\n1.7976931348623157e308\n", {"a"}, {1.7976931348623157e308}},
  };
  for (const auto &c : cases) {
    const auto table = parse_csv(c.text, "t.csv");
    EXPECT_EQ(table.names, c.names) << c.text;
    // The row count is derived from the two expected lists: six values over two names make three
    // rows. A case needs at least one name, or this divides by zero.
    EXPECT_EQ(table.rows, c.values.size() / c.names.size()) << c.text;
    // There is no tolerance: each parsed decimal must equal the double the compiler makes of the
    // literal, from 4e-320 up to 1.7976931348623157e308.
    EXPECT_EQ(table.values, c.values) << c.text;
  }
}

// Positions are line:column, both from 1. Columns count characters, not bytes, and skip a BOM: in
// the case with 'é' twice, the quoted name takes columns 1 to 3, the comma 4 and the blank 5, so
// the second name is reported at 6. A line end inside quotes still advances the line, so the row
// that opens with a two-line row name has its surplus cell at 3:6.
TEST(CsvReader, RejectsBadInputSayingWhatAndWhere) {
  const struct {
    // A string_view carries its length, so the cases with the sv suffix can hold a NUL byte.
    // Converted from a plain literal, the text would stop at the first NUL and test a different
    // input.
    std::string_view text;
    const char *message;
  } cases[] = {
      {"", "t.csv:1:1: empty file, expected a header line"},
      {"\n \r\n", "t.csv:3:1: empty file, expected a header line"},
      {"\xEF\xBB\xBF", "t.csv:1:1: empty file, expected a header line"},
      {"a,b\n", "t.csv:2:1: no data rows after the header"},
      // Names: empty, twice (in linear time, quoted or not), control characters.
      {"a,,c\n1,2,3\n", "t.csv:1:3: column 2 has an empty name"},
      {"a,\"\"\n1,2\n", "t.csv:1:3: column 2 has an empty name"},
      {"\"\"\n1\n", "t.csv:1:1: column 1 has an empty name"},
      {"a,b,a\n1,2,3\n", "t.csv:1:5: column name 'a' appears twice (columns 1 and 3)"},
      {"\xEF\xBB\xBF\"é\", é\n1,2\n", "t.csv:1:6: column name 'é' appears twice (columns 1 and 2)"},
      {"\"\",a,a\n1,2,3\n", "t.csv:1:6: column name 'a' appears twice (columns 2 and 3)"},
      {"\"a\rb\",c\n1,2\n", "t.csv:1:1: column 1's name 'a\\rb' has a control character"},
      {"a,\"b\nc\"\n1,2\n", "t.csv:1:3: column 2's name 'b\\nc' has a control character"},
      {"a,b\x01" "c\n1,2\n", "t.csv:1:3: column 2's name 'b\\x01c' has a control character"},
      {"a,b\tc\n1,2\n", "t.csv:1:3: column 2's name 'b\\tc' has a control character"},
      {"a\0b,c\n1,2\n"sv, "t.csv:1:2: a NUL byte (\\0): the file is not UTF-8 or ASCII text"},
      {"\xFF\xFE" "a\0"sv, "t.csv:1:4: a NUL byte (\\0): the file is not UTF-8 or ASCII text"},
      // Quoting.
      {"a,b\n1,\"2\n3,4\n", "t.csv:2:3: this quote is not closed before the end of the file"},
      {"a,b\n1,2\"3\n", "t.csv:2:4: a quote inside an unquoted field; quote the whole field"},
      {"\"a\"x,b\n1,2\n", "t.csv:1:4: 'x' after the closing quote of a field"},
      {"\"a\" \"b\",c\n1,2\n", "t.csv:1:5: '\"' after the closing quote of a field"},
      // The shape of a row.
      {"a,b\n1,2\n3\n", "t.csv:3:2: 1 cells, but the header has 2 columns"},
      {"a,b\n1,2,3\n", "t.csv:2:5: 3 cells, but the header has 2 columns"},
      {"a,b\r1,2\r3\r", "t.csv:3:2: 1 cells, but the header has 2 columns"},
      {"\"\",a\n\"r\n1\",5,6\n", "t.csv:3:6: 3 cells, but the header has 2 columns"},
      // Cells.
      {"a,b\n1,2\n\n3,x1\n", "t.csv:4:3: column 2 ('b'): 'x1' is not a number"},
      {"a,b\n1,2.5.1\n", "t.csv:2:3: column 2 ('b'): '2.5.1' is not a number"},
      {"a,b\n,2\n", "t.csv:2:1: column 1 ('a'): empty cell"},
      {"a,b\n1, \"\" \n", "t.csv:2:4: column 2 ('b'): empty cell"},
      {"a,b\n1,NA\n", "t.csv:2:3: column 2 ('b'): 'NA' is not a number"},
      {"a,b\n1,++2\n", "t.csv:2:3: column 2 ('b'): '++2' is not a number"},
      {"a,b\n1,+-2\n", "t.csv:2:3: column 2 ('b'): '+-2' is not a number"},
      {"a,b\n1,+\n", "t.csv:2:3: column 2 ('b'): '+' is not a number"},
      {"a,b\n1,0x10\n", "t.csv:2:3: column 2 ('b'): '0x10' is not a number"},
      {"a,b\n1,1 2\n", "t.csv:2:3: column 2 ('b'): '1 2' is not a number"},
      {"a,b\n1,\"2\r\"\n", "t.csv:2:3: column 2 ('b'): '2\\r' is not a number"},
      {"a,b\n1,2\x7f\n", "t.csv:2:3: column 2 ('b'): '2\\x7f' is not a number"},
      {"a,b\n1,1e999\n", "t.csv:2:3: column 2 ('b'): '1e999' is out of range for a double (binary64)"},
      {"a,b\n1,-1e-400\n", "t.csv:2:3: column 2 ('b'): '-1e-400' is out of range for a double (binary64)"},
      {"a,b\nnan,2\n", "t.csv:2:1: column 1 ('a'): 'nan' is not finite"},
      {"a,b\n1,+inf\n", "t.csv:2:3: column 2 ('b'): '+inf' is not finite"},
      {"a,b\n1,-Infinity\n", "t.csv:2:3: column 2 ('b'): '-Infinity' is not finite"},
  };
  for (const auto &c : cases) {
    try {
      parse_csv(c.text, "t.csv");
      // Reached when parse_csv returns normally. The failure is non-fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const csv_error &e) {
      // The std::string makes this a comparison of characters; two const char pointers would be
      // compared by address.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// 50,000 columns: the check for a repeated name must not compare every pair.
TEST(CsvReader, ManyColumnsAndARepeatedNameAmongThem) {
  // Comparing every pair of 50,000 names would take about 1.25 billion comparisons. No time limit
  // is asserted, so a quadratic check would show up as a slow test.
  constexpr std::size_t p = 50'000;
  std::string header, row;
  for (std::size_t j = 0; j < p; ++j) {
    header += (j ? ",c" : "c") + std::to_string(j);
    row += j ? ",1" : "1";
  }
  const auto table = parse_csv(header + "\n" + row + "\n", "wide.csv");
  ASSERT_EQ(table.names.size(), p);
  EXPECT_EQ(table.names.back(), "c49999");
  EXPECT_EQ(table.values, std::vector<double>(p, 1.0));
  try {
    // The row gets an extra cell as well, so both lines have 50,001 columns and the repeated name
    // is the one thing left to reject.
    parse_csv(header + ",c0\n" + row + ",1\n", "wide.csv");
    ADD_FAILURE() << "a repeated name accepted";
  } catch (const csv_error &e) {
    // The added comma sits at column size + 1 and the name starts one further on. The header is
    // 338,889 characters long, which puts the name at column 338,891; bytes and characters agree
    // because the names are ASCII.
    EXPECT_EQ(std::string(e.what()), "wide.csv:1:" + std::to_string(header.size() + 2) +
                                         ": column name 'c0' appears twice (columns 1 and 50001)");
  }
}

TEST(CsvReader, ReadsStreamsAndFilesNamingThePathOnFailure) {
  std::istringstream in("\"\",\"a\"\r\n\"1\",2\r\n");
  const auto table = parse_csv(in, "s.csv");
  EXPECT_EQ(table.names, (std::vector<std::string>{"a"}));
  EXPECT_EQ(table.values, (std::vector<double>{2}));
  // std::pair decays the literals to const char pointers, which gives both elements one type, as a
  // braced range needs, although their lengths differ.
  for (const auto &[path, message] : {
           std::pair{"/nonexistent/data.csv", "/nonexistent/data.csv: cannot open the file for reading"},
           std::pair{"/", "/: read error"},
       }) {
    try {
      // On Linux a directory such as / can be opened for reading but not read, so the second path
      // gets past the open and fails at the read.
      morvane::example::read_csv(path);
      ADD_FAILURE() << "no exception for " << path;
    } catch (const csv_error &e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
