#!/usr/bin/env bash
# Runs the quickstart program against the local service of the test run, as a user of its
# own application: it must log in, send, receive its message back and log out.
#
#   tests/examples/run-quickstart.sh STATE_FILE QUICKSTART_EXECUTABLE WORK_DIR
set -euo pipefail
state=$1 program=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
key="quickstart-$$-$RANDOM" secret="secret-$$-$RANDOM"
# Registers the application through the service's control interface (node: no curl needed).
node -e '
  const [state, key, secret] = process.argv.slice(1);
  const s = require(state);
  const body = JSON.stringify({ key, secret });
  const req = require("https").request(s.controlURL + "/apps", {
    method: "POST", ca: require("fs").readFileSync(s.caFile),
    headers: { "content-type": "application/json", "content-length": Buffer.byteLength(body) },
  }, (res) => { res.resume(); res.on("end", () => process.exit(res.statusCode === 200 ? 0 : 1)); });
  req.on("error", (e) => { console.error(e.message); process.exit(1); });
  req.end(body);
' "$state" "$key" "$secret"
output=$("$program" --service-state "$state" --app-key "$key" --app-secret "$secret" --data-dir "$work/data")
printf '%s\n' "$output"
grep -q '^sent message ' <<<"$output"
grep -q '^received: .*Hello from the quickstart' <<<"$output"
