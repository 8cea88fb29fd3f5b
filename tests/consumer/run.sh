#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds the consumer against it twice,
# through the CMake package (find_package) and through pkg-config, and runs both.
set -euo pipefail
# The fourth argument: the sanitizer flags the library was built with (empty for none).
build=$1 source=$2 work=$3 flags=${4:-}
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
echo "find_package: $("$work/build/consumer")"

# pkg-config: the file brings the include path, the library, its dependencies (static
# library: --static) and the flags the library was built with.
pc=$(find "$work/prefix" -name PaloraCore.pc)
[ -n "$pc" ] || { echo "PaloraCore.pc was not installed" >&2; exit 1; }
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
export PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
version=$(pkg-config --modversion PaloraCore)
# shellcheck disable=SC2046
"${compiler:-c++}" -std=c++20 "$source/main.cpp" -o "$work/consumer-pkg-config" \
  -DPALORA_PACKAGE_VERSION="\"$version\"" $(pkg-config --cflags PaloraCore) $(pkg-config --static --libs PaloraCore)
echo "pkg-config: $("$work/consumer-pkg-config")"
