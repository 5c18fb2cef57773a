#!/usr/bin/env bash
# Builds the Debian package korvi_VERSION_ARCH.deb in build-package/ (or $KORVI_PACKAGE_DIR)
# the way Debian builds its own: the distribution's hardening flags, no tests, no
# benchmarks, installed under /usr. Prints the package's path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${KORVI_PACKAGE_DIR:-$top/build-package}
"$top/scripts/install-deps.sh" >&2

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads no CPPFLAGS (_FORTIFY_SOURCE is there).
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORVI_BUILD_TESTS=OFF -DKORVI_BUILD_BENCHMARKS=OFF >&2
cmake --build "$out" -j"$(nproc)" >&2
rm -f "$out"/korvi_*.deb
(cd "$out" && cpack -G DEB >&2)
ls "$out"/korvi_*.deb
