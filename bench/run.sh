#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs them against a local service of
# their own. Arguments go to the benchmark program (e.g. --benchmark_filter=Upload).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PALORA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALORA_BUILD_TESTS=OFF -DPALORA_BUILD_EXAMPLES=OFF \
  -DPALORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target palora_benchmarks
state="$PWD/$build/devservice/state.json"
bash devservice/start.sh "$state" "$PWD/$build/devservice/certs"
trap 'bash devservice/stop.sh "$state"' EXIT
PALORA_DEVSERVICE_STATE="$state" "$build/bench/palora_benchmarks" "$@"
