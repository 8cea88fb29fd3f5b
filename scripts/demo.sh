#!/usr/bin/env bash
# The two-user demo: installs what is missing, builds the demo in Release, starts the local
# service on free loopback ports with a fresh CA, runs users A and B through the library and
# stops the service again, whatever happens. Exits with the demo's status: 0 only when every
# step was observed.
#
#   bash scripts/demo.sh [--short] [--keep-data] [service options]
#   bash scripts/demo.sh --help
#
# With --base-url/--chat-url (or PALORA_BASE_URL/PALORA_CHAT_URL, or --service-state) the demo
# runs against that service instead and no local service is started; give the application with
# --app-key/--app-secret (or PALORA_APP_KEY/PALORA_APP_SECRET).
set -euo pipefail
cd "$(dirname "$0")/.."

for arg in "$@"; do
  if [ "$arg" = "--help" ] || [ "$arg" = "-h" ]; then
    cat <<'USAGE'
usage: bash scripts/demo.sh [--short] [--keep-data] [service options]

Builds the demo (Release, in build-demo/ or $PALORA_DEMO_BUILD_DIR), starts the local service
with a fresh CA on free loopback ports, runs two users (A and B, a process each) through the
library and prints one line per step; the service is stopped at the end. Exit status 0 only
when every step was observed.

To chat by hand instead, start the local service in one terminal and the interactive client
(examples/palora_chat) in two others:
  bash scripts/chat.sh service                        (prints what to paste in the others)
  bash scripts/chat.sh --data-dir build-chat/alice    (--help lists its commands)
  bash scripts/chat.sh --data-dir build-chat/bob

Another service: pass --base-url and --chat-url (or set PALORA_BASE_URL, PALORA_CHAT_URL) with
--app-key and --app-secret; no local service is started then, and steps that need the local
control interface say they were skipped.

USAGE
    build=${PALORA_DEMO_BUILD_DIR:-build-demo}
    [ -x "$build/examples/palora_demo" ] && exec "$build/examples/palora_demo" --help
    echo "Options of the demo program (build it with a first run to see them there):"
    echo "  --short  --keep-data  --base-url  --chat-url  --log-url  --media-url  --ca-file"
    echo "  --app-key  --app-secret  --data-dir  --control-url  --service-state"
    exit 0
  fi
done

# Another service is given: nothing local is started.
elsewhere=0
if [ -n "${PALORA_BASE_URL:-}" ] || [ -n "${PALORA_SERVICE_STATE:-}" ]; then elsewhere=1; fi
for arg in "$@"; do
  case "$arg" in
    --base-url|--base-url=*|--service-state|--service-state=*) elsewhere=1 ;;
  esac
done

bash scripts/setup.sh
build=${PALORA_DEMO_BUILD_DIR:-build-demo}
echo "demo: building in $build (Release)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALORA_BUILD_TESTS=OFF >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target palora_demo >"$build/demo-build.log" 2>&1; then
  tail -n 40 "$build/demo-build.log" >&2
  echo "demo: the build failed (whole log in $build/demo-build.log)" >&2
  exit 1
fi
demo="$build/examples/palora_demo"

if [ "$elsewhere" = 1 ]; then
  exec "$demo" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/palora-demo-service.XXXXXX")
state="$work/state.json"
stop_service() {
  if [ -e "$state" ]; then
    bash devservice/stop.sh "$state" >/dev/null 2>&1 && echo "demo: the local service stopped" \
      || echo "demo: the local service could not be stopped (state file $state)" >&2
  fi
  rm -rf "$work"
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bash devservice/make-certs.sh "$work/certs"
# A fresh application for this run, registered when the service starts; the secret travels in
# the environment, never on a command line.
export PALORA_APP_KEY="demo-app-$(openssl rand -hex 4)"
export PALORA_APP_SECRET="$(openssl rand -hex 32)"
DEVSERVICE_APP_KEY=$PALORA_APP_KEY DEVSERVICE_APP_SECRET=$PALORA_APP_SECRET \
  bash devservice/start.sh "$state" "$work/certs" | sed 's/^/demo: /'
echo "demo: local service at $(sed -n 's/^[[:space:]]*"baseURL":[[:space:]]*"\([^"]*\)".*/\1/p' "$state")"

status=0
"$demo" --service-state "$state" "$@" || status=$?
exit "$status"
