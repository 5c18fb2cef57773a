#!/usr/bin/env bash
# Builds what the window needs (no tests, no benchmarks) and starts Korvi. Arguments are
# passed to the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" korvi
exec "$top/build/bin/korvi" "$@"
