// Pins exact IEEE binary64 arithmetic for the rest of the translation unit,
// whatever flags the file is compiled with: every product and sum rounds on
// its own, in the order written. Each source file includes it first, so that
// it also covers the inline functions of the headers that follow.
//
// Fused multiply-adds are turned off here (GCC contracts across statements by
// default in GNU mode, and both compilers do with -ffp-contract=fast or
// -march=native on some targets). Flags that license reordering, reciprocals,
// dropping signed zeros or assuming no NaN cannot be countered reliably in
// the source, so they stop the compile instead.
#pragma once

#if defined(__FAST_MATH__)
#error "morvane: -ffast-math (or -Ofast) changes the rounding of the documented order; remove it or add -fno-fast-math after it"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "morvane: -ffinite-math-only changes how NaN and infinity flow through the fits; remove it or add -fno-finite-math-only"
#endif
#if defined(__ASSOCIATIVE_MATH__)
#error "morvane: -fassociative-math (also set by -funsafe-math-optimizations) reorders sums; remove it or add -fno-associative-math"
#endif
#if defined(__RECIPROCAL_MATH__)
#error "morvane: -freciprocal-math (also set by -funsafe-math-optimizations) replaces divisions; remove it or add -fno-reciprocal-math"
#endif
#if defined(__NO_SIGNED_ZEROS__)
#error "morvane: -fno-signed-zeros drops the sign of zero, which the results keep; remove it or add -fsigned-zeros"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "morvane needs binary64 evaluation (FLT_EVAL_METHOD 0), e.g. SSE2 on x86"
#endif

#if defined(__clang__)
// Clang defines no macro for -fassociative-math, -freciprocal-math or
// -fno-signed-zeros; precise semantics counter them. It also ignores the
// contract pragma under -ffp-contract=fast, but never fuses operations whose
// floating-point exceptions must stay as written. That guard costs up to a
// sixth of a sparse sweep's speed, so a build that passes -ffp-contract=off
// after all other flags (ours does) says so with MORVANE_CONTRACT_OFF_LAST
// and goes without it.
#pragma float_control(precise, on)
#if !defined(MORVANE_CONTRACT_OFF_LAST)
#pragma float_control(except, on)
#endif
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
