#!/usr/bin/env bash
# Builds the library and runs the whole test suite (unit and integration tests against the
# local service).
#
#   bash scripts/test.sh           AddressSanitizer and UndefinedBehaviorSanitizer, in build-test/
#   bash scripts/test.sh thread    ThreadSanitizer, in build-tsan/
#
# PALORA_TEST_BUILD_DIR chooses another build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=${1:-address}
case "$sanitize" in
  address) sanitize=ON default_build=build-test ;;
  thread) default_build=build-tsan ;;
  *) echo "usage: scripts/test.sh [address|thread]" >&2; exit 2 ;;
esac
bash scripts/setup.sh

build=${PALORA_TEST_BUILD_DIR:-$default_build}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# Any report fails the test that caused it, in a forked child too: the test programs exit with
# 86 after a sanitizer report (tests/support/TestMain.cpp), and a parent checks its children.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPALORA_SANITIZE=$sanitize -DPALORA_WERROR=$werror >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300
