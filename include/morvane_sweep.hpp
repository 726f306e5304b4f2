// morvane_sweep.hpp: the kernels' sweep loop and stopping rule, in one place.
//
// The kernels run their sweeps with it, and morvane.hpp (and through it the
// path engine) runs a fit one kernel call per sweep with it, so a fit that is
// counted and capped on the host stops after exactly the sweeps a single
// kernel call would run. Header-only C++, no allocation, no exceptions.
#ifndef MORVANE_SWEEP_HPP
#define MORVANE_SWEEP_HPP

namespace morvane {

// fmax with the semantics the stopping rule relies on: x when x >= y, x when y
// is NaN, y otherwise. Written out so that no math library or -ffinite-math
// variant can change which operand a NaN comparison picks, and a NaN change
// never keeps a fit going.
inline double nan_ignoring_max(double x, double y) { return (x >= y || y != y) ? x : y; }

// The tolerance half of the stopping rule: a sweep whose largest coefficient
// change is `max_change` meets tol unless max_change > tol (so a NaN tol is
// always met).
inline bool tolerance_met(double max_change, double tol) { return !(max_change > tol); }

// The stopping rule: after `count` sweeps, the last with largest change
// `max_change`, another sweep runs when it missed tol and count < maxit.
inline bool keep_sweeping(double max_change, double tol, int count, int maxit) {
  return !tolerance_met(max_change, tol) && count < maxit;
}

// Runs sweep() until the stopping rule ends the fit and returns the number of
// sweeps, at least one. sweep() performs one sweep and returns its largest
// absolute coefficient change. maxit is read once, tol at every check, as
// the kernels' contract says.
template <class Sweep>
int sweep_loop(const int *maxit, const double *tol, Sweep &&sweep) {
  const int cap = *maxit;
  int count = 0;
  for (;;) {
    const double max_change = sweep();
    count = count + 1;
    if (!keep_sweeping(max_change, *tol, count, cap)) return count;
  }
}

}  // namespace morvane

#endif  // MORVANE_SWEEP_HPP
