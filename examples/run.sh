#!/usr/bin/env bash
# The main job: build the library and run the example.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target morvane_quickstart >/dev/null
build/default/examples/morvane_quickstart
