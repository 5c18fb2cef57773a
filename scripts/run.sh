#!/usr/bin/env bash
# Builds Korvi and starts it. Arguments are passed to the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
exec "$top/build/bin/korvi" "$@"
