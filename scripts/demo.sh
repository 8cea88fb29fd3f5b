#!/usr/bin/env bash
# Builds and runs the example program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${PALORA_DEMO_BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target palora_info
exec "$build/examples/palora_info" "$@"
