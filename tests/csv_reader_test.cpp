// The example's CSV reader: a good table arrives column-major; every kind of
// bad input is rejected with a message that says what and where.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "csv_table.hpp"

namespace {

using morvane::example::csv_error;
using morvane::example::parse_csv;

TEST(CsvReader, ReadsColumnMajorSkippingBlankLinesAndCarriageReturns) {
  std::istringstream in("a, b\r\n1,2.5\r\n\n-3 , 4e1\n");
  const auto table = parse_csv(in, "t.csv");
  EXPECT_EQ(table.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(table.rows, 2u);
  EXPECT_EQ(table.values, (std::vector<double>{1.0, -3.0, 2.5, 40.0}));
}

TEST(CsvReader, RejectsBadInputSayingWhatAndWhere) {
  const struct {
    const char *text, *message;
  } cases[] = {
      {"", "t.csv: empty file, expected a header line"},
      {"\n \n", "t.csv: empty file, expected a header line"},
      {"a,b\n", "t.csv: no data rows after the header"},
      {"a,,c\n1,2,3\n", "t.csv:1: column 2 has an empty name"},
      {"a,b,a\n1,2,3\n", "t.csv:1: column name 'a' appears twice (columns 1 and 3)"},
      {"a,b\n1,2\n3\n", "t.csv:3: 1 cells, but the header has 2 columns"},
      {"a,b\n1,2,3\n", "t.csv:2: 3 cells, but the header has 2 columns"},
      {"a,b\n1,2\n\n3,x1\n", "t.csv:4: column 2 ('b'): 'x1' is not a number"},
      {"a,b\n1,2.5.1\n", "t.csv:2: column 2 ('b'): '2.5.1' is not a number"},
      {"a,b\n,2\n", "t.csv:2: column 1 ('a'): empty cell"},
      {"a,b\nnan,2\n", "t.csv:2: column 1 ('a'): 'nan' is not finite"},
      {"a,b\n1,1e999\n", "t.csv:2: column 2 ('b'): '1e999' is not a number"},
      {"\"a\",b\n1,\"2\"\n", "t.csv:2: column 2 ('b'): '\"2\"' is not a number"},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.text);
    try {
      parse_csv(in, "t.csv");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const csv_error &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(CsvReader, MissingFileNamesThePath) {
  try {
    morvane::example::read_csv("/nonexistent/data.csv");
    ADD_FAILURE() << "no exception";
  } catch (const csv_error &e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/data.csv: cannot open the file for reading");
  }
}

}  // namespace
