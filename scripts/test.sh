#!/usr/bin/env bash
# Builds everything and runs every test: the Debian package built and checked (lintian,
# dependencies, a scratch-root install and purge), then the unit and integration tests and
# the end-to-end tests of the real window, with the services they need started here and
# stopped after.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh"
deb=$("$top/scripts/package.sh")
"$top/scripts/with-test-services.sh" env KORVI_CLOSE_WINDOW="$top/build/tests/e2e/close_window" \
  "$top/scripts/check-package.sh" "$deb"
exec "$top/scripts/with-test-services.sh" \
  ctest --test-dir "$top/build" --output-on-failure --timeout 600 -j"$(nproc)"
