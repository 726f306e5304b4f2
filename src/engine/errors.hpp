// The engine's errors: a rejected argument in parts (which argument, which
// element, what is wrong), which the C ABI turns into
// MORVANE_INVALID_ARGUMENT, its message and morvane_error; and the
// cancellation that unwinds a call.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvane::engine {

// A rejected argument, named as in morvane_path.h. The message is composed
// from the parts as morvane_error documents it, with 0-based positions.
class ArgumentError : public std::invalid_argument {
 public:
  // The whole argument: "<argument> <problem>".
  ArgumentError(std::string argument, std::string problem)
      : ArgumentError(std::move(argument), -1, -1, -1, std::move(problem)) {}

  ArgumentError(std::string argument, std::int64_t index, std::int64_t column, std::int64_t fold,
                std::string problem);

  // Element `index`: "<argument>[<index>] <problem>".
  static ArgumentError element(std::string argument, std::int64_t index, std::string problem) {
    return {std::move(argument), index, -1, -1, std::move(problem)};
  }
  // Row `row` of column `column`: "<argument>[<row>, <column>] <problem>".
  static ArgumentError cell(std::string argument, std::int64_t row, std::int64_t column,
                            std::string problem) {
    return {std::move(argument), row, column, -1, std::move(problem)};
  }
  // A whole column: "column <column> of <argument> <problem>".
  static ArgumentError column_of(std::string argument, std::int64_t column, std::string problem) {
    return {std::move(argument), -1, column, -1, std::move(problem)};
  }
  // About fold `fold`, which "{fold}" in the problem stands for.
  static ArgumentError about_fold(std::string argument, std::int64_t fold, std::string problem) {
    return {std::move(argument), -1, -1, fold, std::move(problem)};
  }

  const std::string &argument() const { return argument_; }
  std::int64_t index() const { return index_; }
  std::int64_t column() const { return column_; }
  std::int64_t fold() const { return fold_; }
  const std::string &problem() const { return problem_; }

 private:
  std::string argument_;
  std::int64_t index_, column_, fold_;
  std::string problem_;
};

// An allocation refused before it is made, with the reason: the C ABI
// returns MORVANE_OUT_OF_MEMORY with this message.
class OutOfMemory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown where a call notices it was cancelled (by the progress callback or
// the cancel flag); the C ABI returns MORVANE_CANCELLED and writes nothing.
struct Cancelled {};

// v in the fewest digits that read back as v exactly, or to `digits`
// significant digits for a message to read.
std::string number_text(double v, int digits = 17);

}  // namespace morvane::engine
