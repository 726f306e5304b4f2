// The engine's options checked and resolved from the C struct.
#pragma once

#include <stdexcept>

#include "design.hpp"
#include "errors.hpp"
#include "morvane_path.h"

namespace morvane::path {

// The settings of a path on n rows and p columns from `options` (NULL: the
// defaults): every array and value checked, the penalty factors rescaled to
// sum to p, glmnet's default smallest ratio resolved. Throws ArgumentError.
Settings settings_of(int n, int p, const morvane_path_options *options);

}  // namespace morvane::path
