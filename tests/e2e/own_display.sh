#!/usr/bin/env bash
# Runs one end-to-end test file on a display of its own. Windows of tests running side by
# side on one display share its pointer and its keyboard focus: a window that opened or was
# clicked elsewhere took the hover, or the focus (and with it the selection of a text field),
# from the window under test. The server never resets: by default it resets whenever its
# last client leaves, and a program connecting during that reset (a test starting its next
# window) is refused. Without DISPLAY the command runs as it is and its tests skip.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then exec "$@"; fi

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
if ! read -r -t 20 -u "$displayfd" display_number; then
  echo "own_display.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display_number"
"$@"
