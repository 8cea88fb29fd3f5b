#!/usr/bin/env bash
# Starts the devservice in the background and waits until it is ready.
#
#   devservice/start.sh [--install] STATE_FILE CERT_DIR
#
# Output of the service goes to STATE_FILE.log. A previous instance using the
# same state file is stopped first. Exits 0 once STATE_FILE exists and the
# service said it is ready. It works from wherever the folder is copied and
# writes only to STATE_FILE's and CERT_DIR's folders; with --install (or
# DEVSERVICE_INSTALL=1) it first installs the node modules (npm ci) into the
# folder when they are missing, which is the only write into it.
set -euo pipefail

install=${DEVSERVICE_INSTALL:-0}
if [ "${1:-}" = "--install" ]; then
  install=1
  shift
fi
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: $0 [--install] STATE_FILE CERT_DIR" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$(dirname "$1")" "$2"
state=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
certs=$(cd "$2" && pwd)
log="$state.log"
node_bin=${NODE:-node}
timeout_s=${DEVSERVICE_START_TIMEOUT:-20}

fail() {
  echo "devservice: start failed: $*" >&2
  if [ -s "$log" ]; then
    echo "---- last lines of $log ----" >&2
    tail -n 30 "$log" >&2
  fi
  exit 1
}

command -v "$node_bin" >/dev/null 2>&1 || fail "node not found (set NODE=/path/to/node)"

modules_missing() {
  [ ! -d "$here/node_modules/socket.io" ] || [ ! -d "$here/node_modules/jsonwebtoken" ] || [ ! -d "$here/node_modules/qs" ]
}
if modules_missing && [ "$install" != 1 ]; then
  fail "the node modules are missing in $here: run 'npm ci' there, or start with --install"
fi
if modules_missing; then
  (
    if command -v flock >/dev/null 2>&1; then
      exec 8>"$here/.npm-ci.lock"
      flock 8
    fi
    if modules_missing; then
      cd "$here" && npm ci --no-audit --no-fund --loglevel=error >"$state.npm.log" 2>&1
    fi
  ) || { log="$state.npm.log"; fail "npm ci in $here failed"; }
fi

if [ -e "$state" ]; then
  bash "$here/stop.sh" "$state" >/dev/null 2>&1 || true
  rm -f "$state"
fi

: >"$log"
# From the state file's folder: nothing the service writes lands in the source tree.
(cd "$(dirname "$state")" && exec nohup "$node_bin" "$here/server.js" --state-file "$state" --cert-dir "$certs" >"$log" 2>&1 </dev/null) &
pid=$!

deadline=$((SECONDS + timeout_s))
while :; do
  if [ -s "$state" ] && grep -q "^devservice ready " "$log" 2>/dev/null; then
    # The settings a program of the library reads, as shell assignments: PALORA_BASE_URL ...
    "$node_bin" -e '
      const s = require(process.argv[1]);
      for (const [name, value] of [["PALORA_BASE_URL", s.baseURL], ["PALORA_CHAT_URL", s.chatURL],
                                   ["PALORA_CA_FILE", s.caFile], ["PALORA_LOG_URL", s.logURL],
                                   ["PALORA_MEDIA_URL", s.mediaURL]])
        console.log(`${name}=${value}`);
    ' "$state" >"${state%.json}.env"
    echo "devservice started: pid $pid, state file $state, settings in ${state%.json}.env"
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" 2>/dev/null && rc=0 || rc=$?
    fail "the service exited (status $rc) before it was ready"
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    kill "$pid" 2>/dev/null || true
    fail "not ready within ${timeout_s}s"
  fi
  sleep 0.1
done
