#!/usr/bin/env bash
# The README's copy of the quickstart program is the file that is built: the code block that
# follows the line "<!-- examples/quickstart.cpp -->" in README.md must equal it.
#
#   tests/examples/readme-quickstart.sh README.md examples/quickstart.cpp
set -euo pipefail
readme=$1 program=$2
block=$(awk '
  /^<!-- examples\/quickstart.cpp -->$/ { marker = 1; next }
  marker && !inside && /^```cpp$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }
' "$readme")
if [ -z "$block" ]; then
  echo "no quickstart block after <!-- examples/quickstart.cpp --> in $readme" >&2
  exit 1
fi
diff -u "$program" <(printf '%s\n' "$block") || {
  echo "README.md's quickstart differs from $program (copy the file into the README)" >&2
  exit 1
}
echo "README quickstart matches $program"
