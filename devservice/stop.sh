#!/usr/bin/env bash
# Stops the devservice described by STATE_FILE and waits for it to exit.
#
#   devservice/stop.sh STATE_FILE
#
# Exits 0 when the service is stopped (or was not running), non-zero when it
# could not be stopped.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 STATE_FILE" >&2
  exit 2
fi
state=$1

if [ ! -e "$state" ]; then
  echo "devservice: not running (no state file $state)"
  exit 0
fi

pid=$(sed -n 's/^[[:space:]]*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$state" | head -n 1)
if [ -z "$pid" ]; then
  echo "devservice: stop failed: no pid in $state" >&2
  exit 1
fi

# Only signal the process if it is really a devservice (the pid may have been reused).
is_ours() {
  [ -r "/proc/$pid/cmdline" ] || return 0
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "server.js"
}

# A process that exited but was not reaped yet (a zombie) counts as stopped.
alive() {
  kill -0 "$pid" 2>/dev/null || return 1
  [ -r "/proc/$pid/stat" ] || return 0
  local st
  st=$(sed 's/^.*) \([A-Za-z]\).*/\1/' "/proc/$pid/stat" 2>/dev/null) || return 1
  [ "$st" != Z ] && [ "$st" != X ]
}

if ! alive || ! is_ours; then
  rm -f "$state"
  echo "devservice: not running (stale state file $state removed)"
  exit 0
fi

kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 1 100); do
  alive || { rm -f "$state"; echo "devservice: stopped (pid $pid)"; exit 0; }
  sleep 0.1
done

kill -KILL "$pid" 2>/dev/null || true
for _ in $(seq 1 20); do
  alive || { rm -f "$state"; echo "devservice: killed (pid $pid) after it ignored SIGTERM"; exit 0; }
  sleep 0.1
done
echo "devservice: stop failed: pid $pid is still running" >&2
exit 1
