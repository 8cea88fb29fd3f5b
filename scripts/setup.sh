#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, when it is missing. Quick when
# everything is there. Run as root on a fresh Debian machine (apt-get), or with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config openssl
          libcurl4-openssl-dev libboost-dev nlohmann-json3-dev libturbojpeg0-dev
          libsqlite3-dev libssl-dev libgtest-dev libbenchmark-dev clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The local service's dependencies, pinned by its lock file.
stamp=devservice/node_modules/.palora-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s devservice/package-lock.json "$stamp"; then
  echo "setup: npm ci in devservice/"
  (cd devservice && npm ci --no-audit --no-fund --loglevel=error)
  cp devservice/package-lock.json "$stamp"
fi
