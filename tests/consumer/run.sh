#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds and runs the consumer against it.
set -euo pipefail
# The fourth argument: the sanitizer flags the library was built with (empty for none).
build=$1 source=$2 work=$3 flags=${4:-}
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
