/*
 * Composes the message of an argument error from its parts, and turns numbers into text at a
 * chosen precision. The error object keeps the parts beside the finished message.
 */
#include "common/exact_math.hpp"

#include "engine/errors.hpp"

#include <charconv>
#include <cstdio>

namespace morvane::engine {

namespace {

// The message morvane_error documents: the subject, then the problem with
// "{fold}" replaced by the fold's number.
std::string compose(const std::string &argument, std::int64_t index, std::int64_t column,
                    std::int64_t fold, std::string problem) {
  const std::string mark = "{fold}";
  // The search resumes where the number was inserted; digits cannot form a new mark, so the loop
  // ends.
  for (auto at = problem.find(mark); at != std::string::npos; at = problem.find(mark, at))
    problem.replace(at, mark.size(), std::to_string(fold));
  if (argument.empty()) return problem;
  std::string subject;
  // A negative position counts as absent: X with index 3 and column 2 reads "X[3, 2]", with column
  // 2 alone "column 2 of X".
  if (index >= 0 && column >= 0)
    subject = argument + "[" + std::to_string(index) + ", " + std::to_string(column) + "]";
  else if (index >= 0)
    subject = argument + "[" + std::to_string(index) + "]";
  else if (column >= 0)
    subject = "column " + std::to_string(column) + " of " + argument;
  else
    subject = argument;
  return subject + " " + problem;
}

}  // namespace

// The base is initialised before the members, so compose sees both strings before they are moved
// from. problem_ keeps its "{fold}" mark unreplaced.
ArgumentError::ArgumentError(std::string argument, std::int64_t index, std::int64_t column,
                             std::int64_t fold, std::string problem)
    : std::invalid_argument(compose(argument, index, column, fold, problem)),
      argument_(std::move(argument)),
      index_(index),
      column_(column),
      fold_(fold),
      problem_(std::move(problem)) {}

std::string number_text(double v, int digits) {
  char buffer[32];
  if (digits >= 17) {  // the shortest text that reads back as v
    // to_chars writes no terminating zero, hence the string is built from the end pointer.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
  }
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  return buffer;
}

}  // namespace morvane::engine
