#!/usr/bin/env bash
# Installs every system package the build, the program and the tests need (Debian 12),
# then the page's npm packages from the lock file. Safe to run again: packages already
# present and an up-to-date node_modules are left alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libpcre2-dev libgumbo-dev
  nlohmann-json3-dev libcli11-dev libcurl4-openssl-dev libboost1.81-dev libboost-url1.81-dev
  libsecret-1-dev libsodium-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  webkit2gtk-driver xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools minisign sqlite3
  openssl libssl-dev
  fonts-inter ca-certificates nodejs
  librsvg2-bin
  lintian desktop-file-utils appstream bash-completion man-db file chromium firefox-esr
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ships with the nodesource build of nodejs; Debian's own nodejs needs the npm package.
if ! command -v npm >/dev/null 2>&1; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get install -y -q --no-install-recommends npm
fi

if [ -f "$top/package-lock.json" ]; then
  stamp="$top/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$top/package-lock.json"; then
    (cd "$top" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$top/package-lock.json" "$stamp"
  fi
fi
