// The fast sweep: the same bits as plain_sweep, with fewer passes over r and X.
//
// Why it is exact. A coordinate whose coefficient is zero before its update
// and stays zero leaves r bit for bit unchanged in both passes (0·x_ij + r_i
// and r_i − 0·x_ij are r_i), provided its column is finite (0·inf is NaN) and
// no residual is −0.0 (−0.0 + +0.0 is +0.0). Neither pass can create a −0.0
// residual (a rounded sum is −0.0 only when both addends are), so r needs
// checking only once for each row count n. The statistics of a group of such
// coordinates are then what the plain first passes would form from this very
// r: one pass over r accumulates them together, each in its own chain in
// ascending row order, and the independent chains fill the pipelines. The
// candidates are then taken in coordinate order; at the first coordinate that
// changes r the statistics after it are discarded.
//
// A group may end with one coordinate that is already non-zero: its first
// pass is formed in registers from the same r, beside the group's chains. The
// residual update of the coordinate that ends a group (its two passes, of
// which the first is the identity for a coordinate that was zero) is deferred
// into the next group's pass, or the next sweep's, and applied to each row
// before that row's statistics are taken.
//
// A column holding an infinity or NaN makes its statistic non-finite whatever
// r holds, so a zero coordinate with a non-finite statistic sends the rest of
// the sweep to the plain order (r then holds NaN or infinities anyway).
//
// Besides the plain rule, a rule provides for this path
//   bool fast_ready(int n) const;      preconditions of its own, checked per row count
//   double row_factor(int64 i, double r_i) const;
//                                      the factor of x_ij in the statistic s
//   double zero_candidate(double s, int j, int n, const double *x) const;
//                                      the candidate of a zero coordinate from s alone
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kernels/sweep.hpp"

namespace morvane::detail {

// Chains one pass over r accumulates at most; each lives in a register.
inline constexpr int kGroup = 8;

// How far ahead a run of zero coordinates is measured to split it evenly.
inline constexpr int kLookahead = 4 * kGroup;

// The residual update of one coordinate not yet applied to r.
struct Pending {
  const double *x = nullptr;  // its column; null when nothing is pending
  double old = 0.0, b = 0.0;  // its coefficient before and after the update
  int n = 0;                  // the row count it was computed with

  double apply(std::int64_t i, double r_i) const {
    r_i = old * x[i] + r_i;
    return r_i - b * x[i];
  }
};

inline void flush(Pending &pending, double *r) {
  if (!pending.x) return;
  for (std::int64_t i = 0; i < pending.n; ++i) r[i] = pending.apply(i, r[i]);
  pending.x = nullptr;
}

inline bool has_negative_zero(const double *r, int n) {
  constexpr std::uint64_t negative_zero = std::uint64_t{1} << 63;
  bool found = false;
  for (std::int64_t i = 0; i < n; ++i) found |= std::bit_cast<std::uint64_t>(r[i]) == negative_zero;
  return found;
}

// What a fast call carries from sweep to sweep.
struct FastState {
  bool checked = false;  // the preconditions were checked for checked_n rows
  int checked_n = 0;
  bool ready = false;  // they hold
  Pending pending;
};

// One pass over r for a group: applies the pending update to each row, then
// accumulates the statistics of M zero coordinates (columns x0, x0 + stride,
// …) and, if Active, the plain statistics of the non-zero coordinate after
// them, whose first pass is formed in registers.
template <int M, bool Active, bool Apply, class Rule>
void group_pass(const Rule &rule, int n, double *r, const double *x0, std::int64_t stride,
                const Pending &pending, double old_active, double *s, typename Rule::Acc &acc) {
  const double *x[M + 1];
  for (int k = 0; k < M + (Active ? 1 : 0); ++k) x[k] = x0 + k * stride;
  double chain[M + 1] = {};
  typename Rule::Acc a{};
  for (std::int64_t i = 0; i < n; ++i) {
    double r_i = r[i];
    if constexpr (Apply) r_i = pending.apply(i, r_i);
    const double u = rule.row_factor(i, r_i);
    for (int k = 0; k < M; ++k) chain[k] = chain[k] + u * x[k][i];
    if constexpr (Active) rule.take(a, i, old_active * x[M][i] + r_i, x[M][i]);
    if constexpr (Apply) r[i] = r_i;
  }
  for (int k = 0; k < M; ++k) s[k] = chain[k];
  acc = a;
}

// Calls f with m (0 … M) as a compile-time constant.
template <int M = kGroup, class F>
void with_count(int m, F &&f) {
  if constexpr (M > 0) {
    if (m < M) return with_count<M - 1>(m, f);
  }
  f(std::integral_constant<int, M>{});
}

template <class F>
void with_flag(bool flag, F &&f) {
  if (flag)
    f(std::true_type{});
  else
    f(std::false_type{});
}

// The coordinates of one pass: `zeros` zero coordinates, then, if `active`, the
// non-zero one after them.
struct Group {
  int zeros;
  bool active;
};

// Splits the run of zero coordinates from j, with the non-zero coordinate that
// ends it, into passes of nearly equal size: a pass of few chains waits on the
// add latency, so a run of 9 zeros and an active one goes as 5 and 4 + 1, not
// as 8 and 1 + 1.
inline Group next_group(const double *beta, int j, int p) {
  int run = 0;
  while (run < kLookahead && j + run < p && beta[j + run] == 0.0) ++run;
  const bool ends_active = run < kLookahead && j + run < p;
  const int chains = run + (ends_active ? 1 : 0);
  const int passes = (chains + kGroup - 1) / kGroup;
  const int take = (chains + passes - 1) / passes;
  if (take >= chains) return {run, ends_active};
  return {take, false};
}

// Runs the pass of `group` (columns from x0) with the group's size and kind as
// compile-time constants, so that every chain stays in a register. The pending
// update is applied by it.
template <class Rule>
void accumulate(const Rule &rule, Group group, int n, double *r, const double *x0,
                Pending &pending, double old_active, double *s, typename Rule::Acc &acc) {
  with_count(group.zeros, [&](auto m) {
    with_flag(group.active, [&](auto a) {
      with_flag(pending.x != nullptr, [&](auto apply) {
        group_pass<m(), a(), apply()>(rule, n, r, x0, n, pending, old_active, s, acc);
      });
    });
  });
  pending.x = nullptr;
}

// The coordinates first … p−1 of one sweep on the fast path; returns the
// sweep's largest change.
template <class Rule>
double fast_coordinates(const Rule &rule, int first, int p, int n, double *beta, double *r,
                        const double *X, Pending &pending, double max_change) {
  int j = first;
  while (j < p) {
    const Group group = next_group(beta, j, p);
    const int last = j + group.zeros;
    const double old_active = group.active ? beta[last] : 0.0;
    double s[kGroup];
    typename Rule::Acc acc{};
    accumulate(rule, group, n, r, column(X, j, n), pending, old_active, s, acc);

    // The zero coordinates in order, up to the first one that changes r.
    int c = j;
    for (; c < last; ++c) {
      if (!std::isfinite(s[c - j])) return plain_coordinates(rule, c, p, n, beta, r, X, max_change);
      const double old = beta[c];
      const double b = rule.zero_candidate(s[c - j], c, n, column(X, c, n));
      max_change = store(beta, c, old, b, max_change);
      if (!(b == 0.0)) {
        pending = {column(X, c, n), old, b, n};
        break;
      }
    }
    if (c < last) {
      j = c + 1;  // the statistics after c were taken from the old r
    } else if (group.active) {
      const double b = rule.candidate(acc, last, n);
      max_change = store(beta, last, old_active, b, max_change);
      pending = {column(X, last, n), old_active, b, n};
      j = last + 1;
    } else {
      j = last;
    }
  }
  return max_change;
}

// One sweep: the fast path when its preconditions hold for this sweep's n,
// the plain order otherwise. n is read once per sweep that visits a
// coordinate, as in the plain sweep.
template <class Rule>
double fast_sweep(const Rule &rule, int p, const int *n_addr, double *beta, double *r,
                  const double *X, FastState &state) {
  if (p <= 0) return 0.0;
  const int n = *n_addr;
  if (!state.checked || n != state.checked_n) {
    flush(state.pending, r);
    state.ready = n > 0 && !has_negative_zero(r, n) && rule.fast_ready(n);
    state.checked = true;
    state.checked_n = n;
  }
  if (!state.ready) return plain_coordinates(rule, 0, p, n, beta, r, X, 0.0);
  return fast_coordinates(rule, 0, p, n, beta, r, X, state.pending, 0.0);
}

// A whole call on the fast path. Returns the number of sweeps.
template <class Rule>
int fit_fast(const Rule &rule, double *r, const double *X, double *beta, const int *p,
             const int *n, const int *maxit, const double *tol) {
  FastState state;
  const int sweeps = run_sweeps(p, maxit, tol, [&](int coordinates) {
    return fast_sweep(rule, coordinates, n, beta, r, X, state);
  });
  flush(state.pending, r);
  return sweeps;
}

}  // namespace morvane::detail
