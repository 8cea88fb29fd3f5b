#!/usr/bin/env bash
# The benchmark command lives in scripts/bench.sh; this name is kept for habit.
exec bash "$(dirname "$0")/../scripts/bench.sh" "$@"
