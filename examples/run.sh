#!/usr/bin/env bash
# The main job: build the library and the worked example, fit the lasso path
# of the diabetes data and plot it to docs/lasso_path.png.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target morvane_diabetes_path >/dev/null
build/default/examples/morvane_diabetes_path data/diabetes.csv build/default/lasso_path.csv

# The plot needs a Python with matplotlib: Debian's, which may not be first on PATH.
for python in /usr/bin/python3 python3; do
  if "$python" -c 'import matplotlib, numpy' 2>/dev/null; then
    exec "$python" examples/plot_path.py build/default/lasso_path.csv docs/lasso_path.png
  fi
done
echo "no Python with matplotlib and numpy found (Debian: python3-matplotlib python3-numpy)" >&2
exit 1
