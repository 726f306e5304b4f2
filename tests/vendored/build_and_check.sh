#!/usr/bin/env bash
# Builds the kernels and the engine as whoever vendors the sources would: the
# compiler called on src/ directly, with flags of its own and none of CMake's.
#
#   build_and_check.sh check  SOURCE_DIR WORK_DIR CXX FLAGS...
#     compiles src/ with FLAGS and runs the committed digests and the
#     differential suite against those objects; the test harness itself is
#     compiled with -ffp-contract=off, so only src/ sees FLAGS.
#   build_and_check.sh refuse SOURCE_DIR WORK_DIR CXX FLAGS...
#     every source file must stop with morvane's #error under FLAGS.
set -euo pipefail

mode=$1 source=$2 work=$3 cxx=$4
shift 4
sources=("$source"/src/kernels/*.cpp "$source"/src/engine/*.cpp)
includes=(-I"$source/include" -I"$source/src" -I"$source/tests")
mkdir -p "$work"
cd "$work"

if [[ $mode == refuse ]]; then
  for file in "${sources[@]}"; do
    if "$cxx" -std=c++20 "$@" "${includes[@]}" -fsyntax-only "$file" 2>errors.txt; then
      echo "FAIL: $file compiled under $*" >&2
      exit 1
    fi
    if ! grep -q "#error \"morvane: " errors.txt; then
      echo "FAIL: $file did not stop with morvane's #error under $*:" >&2
      cat errors.txt >&2
      exit 1
    fi
  done
  grep -m1 "morvane: " errors.txt
  echo "all ${#sources[@]} sources refuse $*"
  exit 0
fi

objects=()
for file in "${sources[@]}"; do
  object=$(basename "${file%.cpp}").o
  "$cxx" -std=c++20 "$@" "${includes[@]}" -fPIC -c "$file" -o "$object"
  objects+=("$object")
done
harness=(-std=c++20 -O2 -ffp-contract=off "${includes[@]}")
tests=$source/tests
"$cxx" "${harness[@]}" "$tests/golden_test.cpp" "$tests/differential_test.cpp" "${objects[@]}" \
  -lgtest -lgtest_main -pthread -o kernel_tests
"$cxx" "${harness[@]}" "$tests/path/path_test.cpp" "${objects[@]}" \
  -lgtest -lgtest_main -pthread -o path_tests
./kernel_tests --gtest_brief=1
./path_tests --gtest_brief=1 --gtest_filter='PathDigest.*:KernelSweeps.*'
