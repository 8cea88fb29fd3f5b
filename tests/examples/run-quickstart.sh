#!/usr/bin/env bash
# Runs the quickstart program against the local service of the test run, as a user of its
# own application: it must log in, send, receive its message back and log out.
#
#   tests/examples/run-quickstart.sh STATE_FILE QUICKSTART_EXECUTABLE WORK_DIR
set -euo pipefail
state=$1 program=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
control=$(node -p "require('$state').controlURL")
ca=$(node -p "require('$state').caFile")
key="quickstart-$$-$RANDOM" secret="secret-$$-$RANDOM"
curl -sS --fail --cacert "$ca" -H 'Content-Type: application/json' \
  -d "{\"key\": \"$key\", \"secret\": \"$secret\"}" "$control/apps" >/dev/null
output=$("$program" --service-state "$state" --app-key "$key" --app-secret "$secret" --data-dir "$work/data")
printf '%s\n' "$output"
grep -q '^sent message ' <<<"$output"
grep -q '^received: .*Hello from the quickstart' <<<"$output"
