#!/usr/bin/env bash
# The main job: build the library, the path engine and the worked example, fit
# the lasso path of the diabetes data with its 10-fold cross-validation, and a
# logistic path of its progression above the median cross-validated by deviance
# and AUC; print them and plot them under build/example/ (lasso_path.png,
# lasso_cv.png, logistic_cv.png).
#
#   bash examples/run.sh                 writes build/example/ only
#   bash examples/run.sh --update-docs   then copies the three plots to docs/,
#                                        the pictures docs/example.md shows
#
# Installs the Debian packages it needs first when one is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1-}" in
  "") update_docs=false ;;
  --update-docs) update_docs=true ;;
  *) echo "usage: bash examples/run.sh [--update-docs]" >&2; exit 2 ;;
esac
# The default preset also configures the tests and benchmarks, hence GTest and
# Google Benchmark.
bash .ci/install-deps --if-missing cmake ninja-build g++ libgtest-dev libbenchmark-dev \
  python3-numpy python3-matplotlib
out=build/example
mkdir -p "$out"

cmake --preset default >/dev/null
cmake --build --preset default --target morvane_diabetes_path >/dev/null
build/default/examples/morvane_diabetes_path data/diabetes.csv "$out"

# The plots need Debian's Python, with matplotlib; it may not be first on PATH.
/usr/bin/python3 examples/plot_path.py "$out"
if $update_docs; then
  cp "$out/lasso_path.png" "$out/lasso_cv.png" "$out/logistic_cv.png" docs/
  echo "docs/lasso_path.png, docs/lasso_cv.png and docs/logistic_cv.png updated"
fi
