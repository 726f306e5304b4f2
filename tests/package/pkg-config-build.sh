#!/usr/bin/env bash
# Builds and runs the consumer as the README tells a user to, with the flags
# pkg-config gives for an installed morvane (no --define-prefix: the installed
# .pc files must name PREFIX themselves). With morvane_path.pc present the
# consumer links the path engine too.
#   Usage: pkg-config-build.sh PREFIX PCDIR BUILD_DIR CXX
# The install puts no rpath into consumers, so the program finds the library
# at run time either through LD_LIBRARY_PATH or through an rpath taken from
# pkg-config's libdir; both recipes are built and run here.
set -euo pipefail
prefix=$1 pcdir=$2 out=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
export PKG_CONFIG_PATH="$prefix/$pcdir"
unset PKG_CONFIG_LIBDIR LD_LIBRARY_PATH

packages=(morvane) defines=()
if pkg-config --exists morvane_path; then packages+=(morvane_path) defines=(-DMORVANE_WITH_PATH); fi

# Each file's flags must point into PREFIX.
for package in "${packages[@]}"; do
  pkg-config --exists --print-errors "$package"
  cflags=$(pkg-config --cflags "$package")
  libs=$(pkg-config --libs "$package")
  echo "pkg-config --cflags --libs $package: $cflags $libs"
  case " $cflags " in *" -I$prefix/include "*) ;; *) echo "$package: no -I$prefix/include" >&2; exit 1 ;; esac
  case " $libs " in *" -L$prefix/"*) ;; *) echo "$package: no -L$prefix/..." >&2; exit 1 ;; esac
done

# The consumer links the last package, which requires the others.
package=${packages[-1]}
read -r -a flags <<<"$(pkg-config --cflags --libs "$package")"
libdir=$(pkg-config --variable=libdir "$package")
mkdir -p "$out"

# Recipe 1: no rpath, the library directory on LD_LIBRARY_PATH.
"$cxx" -std=c++20 "${defines[@]}" "$here/consumer.cpp" "${flags[@]}" -o "$out/consumer-plain"
LD_LIBRARY_PATH="$libdir" "$out/consumer-plain"

# Recipe 2: -Wl,-rpath from pkg-config's libdir, no environment needed.
"$cxx" -std=c++20 "${defines[@]}" "$here/consumer.cpp" "${flags[@]}" -Wl,-rpath,"$libdir" \
  -o "$out/consumer"
"$out/consumer"
