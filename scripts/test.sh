#!/usr/bin/env bash
# Builds the library and runs the whole test suite (unit and integration tests against the
# local service, under AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${PALORA_TEST_BUILD_DIR:-build-test}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPALORA_SANITIZE=ON -DPALORA_WERROR=$werror >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300
