#!/usr/bin/env bash
# Runs a command with the services the tests need: a virtual display (Xvfb) and a private
# session bus holding an unlocked gnome-keyring. Everything started here ends with it.
# Tests that need a missing service remove it from their own environment.
#
# Nothing of the user's own session is used: the run gets directories of its own for data
# (where gnome-keyring keeps its keyrings: with the default it would open, or create with
# the test password, the user's login keyring in ~/.local/share/keyrings), configuration,
# cache and runtime files (where a running keyring daemon is found), removed at the end.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/korvi-test-services.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$run_dir"
}
trap cleanup EXIT

mkdir -m 700 "$run_dir/data" "$run_dir/config" "$run_dir/cache" "$run_dir/runtime"
export XDG_DATA_HOME="$run_dir/data" XDG_CONFIG_HOME="$run_dir/config"
export XDG_CACHE_HOME="$run_dir/cache" XDG_RUNTIME_DIR="$run_dir/runtime"
unset GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS

# Pick a free display number; Xvfb writes the one it took to the file descriptor we give.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$displayfd" display_number
export DISPLAY=":$display_number"

# dbus-run-session ends the bus (and the keyring daemon on it) when the command ends.
dbus-run-session -- bash -c '
  eval "$(printf korvi-test | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL
  "$@"
' korvi-test-services "$@"
