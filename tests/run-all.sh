#!/usr/bin/env bash
# Builds and runs every test: each workflow preset configures its own build
# directory under build/, builds it and runs its CTest suite.
#   default  Release build: unit, property, host and packaging tests
#   native   -O3 -march=native: the same tests, so the same bits
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite
#   tsan     ThreadSanitizer over the concurrency test
#   fuzz     clang: the same tests, then the fuzz target for about a minute
# Installs the Debian packages the tests need first when one is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash .ci/install-deps --if-missing
for preset in default native asan tsan fuzz; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset"
done
