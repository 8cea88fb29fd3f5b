#!/usr/bin/env bash
# The terminal chat client (examples/palora_chat) and a local service for it to talk to.
#
#   bash scripts/chat.sh service            starts the local service in the foreground until
#                                           Ctrl-C, and prints the lines to paste in two other
#                                           terminals
#   bash scripts/chat.sh [client options]   builds palora_chat (Release) and starts it
#   bash scripts/chat.sh --help             this text and the client's options
#
# The client reads the local service's state file and application by default, when neither
# URLs (--service-state, --base-url, PALORA_SERVICE_STATE, PALORA_BASE_URL) nor an application
# (--app-key, PALORA_APP_KEY) are given: with those it talks to any deployment, for example
#
#   PALORA_BASE_URL=https://api.example/api/ PALORA_CHAT_URL=https://chat.example \
#   PALORA_APP_KEY=... PALORA_APP_SECRET=... bash scripts/chat.sh --data-dir ~/.palora-chat/me
#
# Give each client its own --data-dir: the session (token, sync keys, cached dialogs) lives
# there and survives a restart of the client.
#
# PALORA_CHAT_DIR (default build-chat/) holds the client's build (build/), the service's state
# file, certificates and application (service/), and the data directories the printed lines
# name. The service's application is made afresh at every start: its key is palora-chat (or
# PALORA_APP_KEY), its secret random (or PALORA_APP_SECRET), kept in service/app.env (mode 0600)
# for the clients and removed when the service stops.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
chat_dir=${PALORA_CHAT_DIR:-$root/build-chat}
service_dir=$chat_dir/service
state=$service_dir/state.json
app_env=$service_dir/app.env

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
}

run_service() {
  mkdir -p "$service_dir"
  rm -rf "$service_dir/certs"
  bash devservice/make-certs.sh "$service_dir/certs"
  local key=${PALORA_APP_KEY:-palora-chat}
  local secret=${PALORA_APP_SECRET:-$(openssl rand -hex 24)}
  (umask 077 && printf 'PALORA_APP_KEY=%q\nPALORA_APP_SECRET=%q\n' "$key" "$secret" >"$app_env")
  trap 'bash devservice/stop.sh "$state" >/dev/null 2>&1 || true; rm -f "$app_env"; echo; echo "local service stopped"' EXIT
  trap 'exit 0' INT TERM
  DEVSERVICE_APP_KEY=$key DEVSERVICE_APP_SECRET=$secret bash devservice/start.sh --install "$state" "$service_dir/certs" >/dev/null
  local pid base
  pid=$(sed -n 's/^[[:space:]]*"pid":[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$state" | head -n 1)
  base=$(sed -n 's/^[[:space:]]*"baseURL":[[:space:]]*"\([^"]*\)".*/\1/p' "$state" | head -n 1)
  local shown=${chat_dir#"$root"/}
  cat <<TEXT
local service ready at $base, application $key
(state file $state, log $state.log)

In two other terminals, from $root:
  bash scripts/chat.sh --data-dir $shown/alice     then type: login alice Alice
  bash scripts/chat.sh --data-dir $shown/bob       then type: login bob Bob
then, for example, in alice's: create room bob, send hello; in bob's: open room, send hi.
help lists the commands. Ctrl-C here stops the service.
TEXT
  while kill -0 "$pid" 2>/dev/null; do sleep 1; done
  echo "the local service ended by itself; its log:" >&2
  tail -n 20 "$state.log" >&2 || true
  exit 1
}

has_option() {
  local name=$1
  shift
  local arg
  for arg in "$@"; do
    case "$arg" in "$name" | "$name"=*) return 0 ;; esac
  done
  return 1
}

run_client() {
  bash scripts/setup.sh
  local build=$chat_dir/build
  local log=$chat_dir/build.log
  mkdir -p "$chat_dir"
  echo "building palora_chat (Release) in ${build#"$root"/}" >&2
  # Two clients started at once share the build directory: one builds, the other waits.
  if command -v flock >/dev/null 2>&1; then
    exec 8>"$chat_dir/.build.lock"
    flock 8
  fi
  if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALORA_BUILD_TESTS=OFF &&
    cmake --build "$build" --target palora_chat -j "$(nproc)"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "chat.sh: the build of palora_chat failed (whole output in $log)" >&2
    exit 1
  fi
  exec 8>&-

  if ! has_option --service-state "$@" && ! has_option --base-url "$@" &&
    [ -z "${PALORA_SERVICE_STATE:-}" ] && [ -z "${PALORA_BASE_URL:-}" ]; then
    if [ ! -f "$state" ]; then
      echo "chat.sh: no service given and no local one running: start it with" >&2
      echo "  bash scripts/chat.sh service" >&2
      echo "or give one (bash scripts/chat.sh --help)" >&2
      exit 2
    fi
    export PALORA_SERVICE_STATE=$state
  fi
  if ! has_option --app-key "$@" && [ -z "${PALORA_APP_KEY:-}" ] && [ -f "$app_env" ]; then
    set -a
    # shellcheck disable=SC1090
    . "$app_env"
    set +a
  fi
  exec "$build/examples/palora_chat" "$@"
}

case "${1:-}" in
  service)
    shift
    [ $# -eq 0 ] || { echo "chat.sh: service takes no arguments" >&2; exit 2; }
    run_service
    ;;
  -h | --help)
    usage
    echo
    echo "Client options:"
    palora_chat_usage=$(sed -n '/^    return "  --service-state/,/;$/p' examples/support/ServiceSettings.cpp |
      sed -e 's/^[[:space:]]*\(return \)\{0,1\}"//' -e 's/\\n"[;]\{0,1\}$//')
    echo "$palora_chat_usage"
    echo "  --debug                the library's debug lines on standard error"
    ;;
  *)
    run_client "$@"
    ;;
esac
