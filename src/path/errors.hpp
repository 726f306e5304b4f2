// The engine's error for a rejected argument: the C ABI turns it into
// MORVANE_INVALID_ARGUMENT with its message, which names the argument.
#pragma once

#include <stdexcept>

namespace morvane::path {

struct ArgumentError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

}  // namespace morvane::path
