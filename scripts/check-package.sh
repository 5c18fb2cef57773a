#!/usr/bin/env bash
# Checks a built Debian package: lintian finds no error (its warnings are printed); apt
# can satisfy its dependencies from the configured Debian archive; installed into a scratch
# root with dpkg it passes the same checks as an installed build tree
# (tests/install/check_installed.sh, the window included when DISPLAY is set); and purging
# it leaves nothing behind. The machine's own system is never changed.
#
#   scripts/check-package.sh PACKAGE.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

echo "== lintian"
status=0
lintian --fail-on error --display-level ">=warning" "$deb" >"$root.lintian" 2>&1 || status=$?
# Root is how CI runs; lintian only advises against it.
grep -v "running with root privileges is not recommended" "$root.lintian" || echo "no errors, no warnings"
rm -f "$root.lintian"
[ "$status" -eq 0 ] || { echo "lintian reports errors" >&2; exit 1; }

echo "== dependencies from the archive, on a system with nothing installed"
mkdir -p "$root/apt"
touch "$root/apt/status"
apt-get install --simulate --no-install-recommends -o Dir::State::status="$root/apt/status" \
  "$deb" >"$root/apt/log" 2>&1 || { cat "$root/apt/log" >&2; exit 1; }
echo "$(grep -c '^Inst ' "$root/apt/log") packages would be installed, korvi included"
rm -rf "$root/apt"

echo "== installed into a scratch root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates"
touch "$admin/status" "$admin/available"
dpkg_scratch() { dpkg --instdir="$root" --admindir="$admin" --force-not-root --force-depends "$@"; }
# Its dependencies are the machine's own libraries, outside the scratch root.
dpkg_scratch --install "$deb" >"$root.log" 2>&1 || { cat "$root.log" >&2; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
"$top/tests/install/check_installed.sh" "$root" /usr

echo "== purged"
dpkg_scratch --purge korvi >/dev/null 2>&1
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o \( -type f -o -type l \) -print)
if [ -n "$left" ]; then
  echo "left behind after purge:" >&2
  echo "$left" >&2
  exit 1
fi
echo "nothing left behind"
