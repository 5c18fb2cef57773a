#!/usr/bin/env bash
# Builds everything and runs every test: unit and integration tests and the end-to-end
# tests of the real window, with the services they need started here and stopped after.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
exec "$top/scripts/with-test-services.sh" \
  ctest --test-dir "$top/build" --output-on-failure --timeout 600 -j"$(nproc)"
