#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each one for the given time, starting from its seed corpus in
# fuzz/corpus/<target>/. Prints, per target, executions, coverage and crashes; exits non-zero
# when any target crashed. Crash inputs of the last run are kept in build-fuzz/crashes/<target>/.
#
#   bash scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/setup.sh --fuzz

build=${PALORA_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPALORA_BUILD_FUZZERS=ON -DPALORA_BUILD_TESTS=OFF -DPALORA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

failed=0
printf '%-18s %12s %8s %8s %8s\n' target executions cov features crashes > "$build/fuzz-summary.txt"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t" crashes="$build/crashes/$t" log="$build/fuzz-$t.log"
  rm -rf "$crashes" && mkdir -p "$corpus" "$crashes"
  echo "fuzz: $t for ${seconds}s"
  status=0
  dict=()
  case $t in rest_response | socketio_frames | url_form | user_defaults | sync_payload | media_upload) dict=(-dict=fuzz/json.dict) ;; esac
  # The seeds are read but not written to; what the run finds goes to the working corpus.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$crashes" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l || true)
  if [ "$status" -ne 0 ]; then
    failed=1
    [ "$found" -eq 0 ] && found=1
    echo "fuzz: $t stopped with status $status; see $log"
    grep -m1 -E 'ERROR: |runtime error|SUMMARY' "$log" || true
  fi
  printf '%-18s %12s %8s %8s %8s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found" >> "$build/fuzz-summary.txt"
done
cat "$build/fuzz-summary.txt"
exit $failed
