#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/, with warnings as errors.
#   scripts/build.sh            everything: the program, its tests and benchmarks
#   scripts/build.sh TARGET...  only those targets and what they need
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_WERROR=ON >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$top/build" -j"$(nproc)" "${targets[@]}"
