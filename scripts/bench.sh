#!/usr/bin/env bash
# The benchmark command: builds in Release (build-bench/), starts the peers on loopback (the
# local service; nginx serving fixed answers over the same TLS, installed from Debian's packages
# when missing), runs every benchmark as the library against its raw baseline in alternating
# rounds, prints the table and writes it as JSON under build-bench/.
#
#   bash scripts/bench.sh [--rounds N] [--only P1a] [--short]
#
# Environment: PALORA_BENCH_BUILD_DIR (default build-bench), PALORA_BENCH_NO_NGINX=1 (request
# benchmarks against the local service instead), PALORA_BENCH_WRAPPER (a command put before the
# benchmark program, e.g. "perf record -g -o build-bench/perf.data").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${PALORA_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPALORA_BUILD_TESTS=OFF -DPALORA_BUILD_EXAMPLES=OFF \
  -DPALORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target palora_bench

state="$root/$build/devservice/state.json"
certs="$root/$build/devservice/certs"
nginx_dir="$root/$build/nginx"
cleanup() {
  if [ -s "$nginx_dir/nginx.pid" ]; then kill "$(cat "$nginx_dir/nginx.pid")" 2>/dev/null || true; fi
  bash devservice/stop.sh "$state" >/dev/null || true
}
trap cleanup EXIT
bash devservice/start.sh --install "$state" "$certs"
# Node's client is the socket benchmark's baseline (a development dependency of the service).
if [ ! -d devservice/node_modules/socket.io-client ]; then (cd devservice && npm ci --no-audit --no-fund --loglevel=error); fi

fixed=()
if [ "${PALORA_BENCH_NO_NGINX:-0}" != 1 ]; then
  if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
    echo "bench: installing nginx-light from Debian's packages" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light >/dev/null
  fi
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$nginx_dir"
  # One worker (the client needs the other core); no request limit per connection, so that no
  # GOAWAY cuts a run; the answer is a small JSON object like the service's.
  cat >"$nginx_dir/nginx.conf" <<CONF
worker_processes 1;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  http2_max_concurrent_streams 256;
  client_body_temp_path $nginx_dir/body;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    location = /api/v3/bench { default_type application/json; return 200 '{"id":"bench-a","user_name":"User bench-a"}'; }
    location = /nginx_status { stub_status; }
  }
}
CONF
  "$nginx_bin" -e "$nginx_dir/error.log" -c "$nginx_dir/nginx.conf"
  fixed=(--fixed-server "https://127.0.0.1:$port/api/" --fixed-status "https://127.0.0.1:$port/nginx_status")
fi

json="$root/$build/bench-$(date -u +%Y%m%dT%H%M%SZ).json"
status=0
PALORA_DEVSERVICE_STATE="$state" ${PALORA_BENCH_WRAPPER:-} "$build/bench/palora_bench" "${fixed[@]}" --json "$json" "$@" || status=$?
cp "$json" "$root/$build/bench-latest.json" 2>/dev/null || true
exit $status
