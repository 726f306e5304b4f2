#!/usr/bin/env bash
# Builds the R package's tarball from the repository's sources, installs it
# into a private library, runs its testthat suite and R CMD check.
#
#   r/check.sh [step] [dir]
#
# step: all (the default; same-bits only when MORVANE_LIBRARY is set), or one of build, install, test, check, same-bits
# (each needs build and install to have run in the same dir). dir: where the
# tarball, the library and the check go; by default a new temporary
# directory. same-bits also installs the package built with -O3
# -march=native -ffp-contract=fast, checks that -ffast-math stops the build,
# and needs MORVANE_LIBRARY, the CMake-built libmorvane.so, to compare the
# kernels with.
set -euo pipefail

step=${1:-all}
out=${2:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
R=${R:-R}
export MAKEFLAGS=${MAKEFLAGS:--j4}
# A single-threaded BLAS and at most two fold threads keep the check quiet
# on a shared machine.
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 _R_CHECK_LIMIT_CORES_=true

mkdir -p "$out"
out=$(cd "$out" && pwd)

# The package is staged outside the repository with its native sources
# copied in (by its own configure), so the tarball carries them and the
# checkout is left untouched.
build() {
  rm -rf "$out/stage" "$out"/morvane_*.tar.gz && mkdir -p "$out/stage"
  cp -R "$here/morvane" "$out/stage/"
  (cd "$out/stage/morvane" && rm -rf src/native src/Makevars src/*.o src/*.so &&
     MORVANE_SOURCE_ROOT="$root" R_HOME=$("$R" RHOME) sh ./configure >/dev/null && rm -f src/Makevars)
  (cd "$out" && "$R" CMD build --no-manual "$out/stage/morvane")
}

tarball() {
  local found
  found=$(ls "$out"/morvane_*.tar.gz 2>/dev/null | head -n 1)
  if [ -z "$found" ]; then echo "no tarball in $out: run the build step first" >&2; exit 1; fi
  echo "$found"
}

# The library the tests run against is a test build: -DMORVANE_R_TEST_HOOKS
# compiles in the interrupt hook (options(morvane.raise_interrupt_at)), which
# the shipped package, and so R CMD check's run of the tarball, lacks.
install() {
  rm -rf "$out/library" && mkdir -p "$out/library"
  printf 'CPPFLAGS += -DMORVANE_R_TEST_HOOKS\n' > "$out/Makevars-test-hooks"
  R_MAKEVARS_USER="$out/Makevars-test-hooks" "$R" CMD INSTALL -l "$out/library" "$(tarball)"
}

run_tests() {
  (cd "$out/stage/morvane/tests" &&
     R_LIBS="$out/library${R_LIBS:+:$R_LIBS}" Rscript -e \
       'testthat::test_dir("testthat", package = "morvane", load_package = "installed", stop_on_failure = TRUE)')
}

check() {
  (cd "$out" && "$R" CMD check --no-manual "$(tarball)")
  # R CMD check exits 0 with warnings: they count as failures here.
  if grep -q "^Status:.*WARNING" "$out/morvane.Rcheck/00check.log"; then
    echo "R CMD check reported warnings" >&2
    exit 1
  fi
}

# The package's results have the C library's bits, and no compiler flag a
# user sets changes them: flags the sources counter leave the bits as they
# are, and -ffast-math, which they cannot counter, stops the build.
same_bits() {
  if [ -z "${MORVANE_LIBRARY:-}" ]; then echo "same-bits: set MORVANE_LIBRARY" >&2; exit 1; fi
  local hostile="$out/library-hostile" fast="$out/library-fast-math"
  rm -rf "$hostile" "$fast" && mkdir -p "$hostile" "$fast"
  printf 'CXX20FLAGS = -O3 -ffast-math\n' > "$out/Makevars-fast-math"
  if R_MAKEVARS_USER="$out/Makevars-fast-math" "$R" CMD INSTALL -l "$fast" "$(tarball)" \
       > "$out/fast-math.log" 2>&1; then
    echo "same-bits: the package built with -ffast-math" >&2
    exit 1
  fi
  if ! grep -q "error: .*morvane: -ffast-math" "$out/fast-math.log"; then
    echo "same-bits: the -ffast-math build failed, but not on the sources' #error:" >&2
    cat "$out/fast-math.log" >&2
    exit 1
  fi
  echo "same-bits: -ffast-math stops the build with the sources' #error"
  rm -rf "$fast"
  printf 'CXX20FLAGS = -O3 -march=native -ffp-contract=fast\nCFLAGS = -O3 -march=native\n' > "$out/Makevars-hostile"
  R_MAKEVARS_USER="$out/Makevars-hostile" "$R" CMD INSTALL -l "$hostile" "$(tarball)"
  R_LIBS="$out/library" Rscript "$here/same-bits.R" kernels
  R_LIBS="$hostile" Rscript "$here/same-bits.R" kernels
  R_LIBS="$out/library" Rscript "$here/same-bits.R" save "$out/fits-default.rds"
  R_LIBS="$hostile" Rscript "$here/same-bits.R" save "$out/fits-hostile.rds"
  Rscript "$here/same-bits.R" compare "$out/fits-default.rds" "$out/fits-hostile.rds"
}

case "$step" in
  build) build ;;
  install) install ;;
  test) run_tests ;;
  check) check ;;
  same-bits) same_bits ;;
  all)
    build
    install
    run_tests
    check
    if [ -n "${MORVANE_LIBRARY:-}" ]; then same_bits; fi
    ;;
  *) echo "usage: $0 [all|build|install|test|check|same-bits] [dir]" >&2; exit 2 ;;
esac
echo "r/check.sh $step: done in $out"
