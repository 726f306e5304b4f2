/*
 * Exports the inline soft-threshold with C linkage: soft(3, 1) is 2, soft(-3, 1) is -2.
 */
#include "common/exact_math.hpp"

#include "morvane.h"
#include "kernels/soft.hpp"

extern "C" double soft(double z, double lambda) { return morvane::detail::soft_threshold(z, lambda); }
