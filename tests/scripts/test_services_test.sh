#!/usr/bin/env bash
# scripts/with-test-services.sh keeps the run out of the user's own files: with HOME and
# the XDG directories pointing at a scratch home, a secret stored inside the run lands in
# the run's own keyring, nothing is written under the home, and the run's directories are
# gone afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

inside=$(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR \
  -u GNOME_KEYRING_CONTROL HOME="$home" "$top/scripts/with-test-services.sh" bash -c '
    printf s3cret | secret-tool store --label=probe service korvi-probe username probe
    [ "$(secret-tool lookup service korvi-probe username probe)" = s3cret ] || exit 3
    ls "$XDG_DATA_HOME/keyrings" >/dev/null || exit 4
    echo "$XDG_DATA_HOME $XDG_CONFIG_HOME $XDG_CACHE_HOME $XDG_RUNTIME_DIR"
  ') || fail "the run failed (status $?)"

for dir in $inside; do
  case "$dir" in
    "$home"*) fail "$dir is inside the home" ;;
  esac
  [ ! -e "$dir" ] || fail "$dir was left behind"
done
[ -z "$(find "$home" -mindepth 1 -print -quit)" ] || fail "the home was written: $(find "$home" -mindepth 1)"
echo "PASS"
