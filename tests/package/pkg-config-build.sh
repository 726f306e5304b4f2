#!/usr/bin/env bash
# Builds and runs the consumer with the flags pkg-config gives for an
# installed morvane.  Usage: pkg-config-build.sh PREFIX PCDIR BUILD_DIR CXX
# --define-prefix derives the prefix from where morvane.pc lies, so a package
# installed into a temporary prefix is found there.
set -euo pipefail
prefix=$1 pcdir=$2 out=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
export PKG_CONFIG_PATH="$prefix/$pcdir"
pkg-config --exists --print-errors morvane
read -r -a flags <<<"$(pkg-config --define-prefix --cflags --libs morvane)"
libdir=$(pkg-config --define-prefix --variable=libdir morvane)
mkdir -p "$out"
"$cxx" -std=c++20 "$here/consumer.cpp" "${flags[@]}" -Wl,-rpath,"$libdir" -o "$out/consumer"
"$out/consumer"
