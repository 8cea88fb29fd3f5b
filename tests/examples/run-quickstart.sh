#!/usr/bin/env bash
# Runs the quickstart program against the local service of the test run, as a user of its
# own application: alice sends, bob receives, whether or not the service hands senders their
# own messages back.
#
#   tests/examples/run-quickstart.sh STATE_FILE QUICKSTART_EXECUTABLE WORK_DIR on|off
set -euo pipefail
state=$1 program=$2 work=$3 echo=$4
rm -rf "$work" && mkdir -p "$work"
key="quickstart-$$-$RANDOM" secret="secret-$$-$RANDOM"
# Registers the application and sets its echo through the service's control interface, and
# prints the settings the quickstart reads (node: no curl needed).
settings=$(node -e '
  const [state, key, secret, echo] = process.argv.slice(1);
  const s = require(state);
  const ca = require("fs").readFileSync(s.caFile);
  const post = (path, body) => new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const req = require("https").request(s.controlURL + path, {
      method: "POST", ca,
      headers: { "content-type": "application/json", "content-length": Buffer.byteLength(text) },
    }, (res) => { res.resume(); res.on("end", () => (res.statusCode === 200 ? resolve() : reject(new Error(path)))); });
    req.on("error", reject);
    req.end(text);
  });
  (async () => {
    await post("/apps", { key, secret });
    await post("/chat/settings", { app: key, echo: echo === "on" });
    for (const [name, value] of [["PALORA_BASE_URL", s.baseURL], ["PALORA_CHAT_URL", s.chatURL], ["PALORA_CA_FILE", s.caFile]])
      console.log(`${name}=${value}`);
  })().catch((e) => { console.error(e.message); process.exit(1); });
' "$state" "$key" "$secret" "$echo")
output=$(env $settings PALORA_APP_KEY="$key" PALORA_APP_SECRET="$secret" PALORA_DATA_DIR="$work/data" "$program")
printf '%s\n' "$output"
grep -q '^alice sent message ' <<<"$output"
grep -q '^bob received: .*Hello from the quickstart' <<<"$output"
