#!/usr/bin/env bash
# The local service starts from a read-only copy of its folder made outside the tree, and
# writes nothing into it.
#
#   tests/examples/devservice-copy.sh DEVSERVICE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
chmod -R u+w "$work" 2>/dev/null || true
rm -rf "$work" && mkdir -p "$work"
cp -r "$source_dir" "$work/copy"
rm -f "$work/copy"/*.log
chmod -R a-w "$work/copy"
trap 'bash "$work/copy/stop.sh" "$work/run/state.json" >/dev/null 2>&1 || true; chmod -R u+w "$work"' EXIT
(cd / && find "$work/copy" -newer "$work/copy/package.json" -print | sort) >"$work/before.txt"
(cd / && bash "$work/copy/start.sh" "$work/run/state.json" "$work/run/certs")
node -e 'const s = require(process.argv[1]); if (!s.baseURL || !s.chatURL) process.exit(1);' "$work/run/state.json"
bash "$work/copy/stop.sh" "$work/run/state.json"
(cd / && find "$work/copy" -newer "$work/copy/package.json" -print | sort) >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt"
echo "devservice copy: started and stopped from $work/copy, nothing written into it"
