#!/usr/bin/env bash
# Builds the fuzz targets as libFuzzer programs, with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/, and runs each for a while from its seed corpus
# (tests/fuzz/corpus/NAME). New inputs go to build-fuzz/corpus/NAME, not into the
# repository; a finding leaves its input in build-fuzz/ and makes the script fail. The
# seed corpora are replayed in every ordinary test run (fuzz_corpus_* in CTest); this
# script is run by hand.
#   scripts/fuzz.sh [SECONDS [TARGET...]]     (default 60 seconds; targets: extract,
#                                              session_file, html; default all)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=(extract session_file html); fi
out="$top/build-fuzz"

# clang 14 cannot compile coroutines with UBSan's function check; every other check is on.
sanitizers="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
  -DCMAKE_C_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build "$out" -j8 --target "${targets[@]/%/_fuzz}"

export LSAN_OPTIONS="suppressions=$top/scripts/lsan-suppressions.txt"
status=0
for target in "${targets[@]}"; do
  # Markup and JSON nesting cost more than linear time in places; inputs stay small.
  case "$target" in
    html) max_len=16384 ;;
    *) max_len=65536 ;;
  esac
  mkdir -p "$out/corpus/$target"
  echo "== $target: $seconds s"
  (cd "$out" && "./tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "corpus/$target" "$top/tests/fuzz/corpus/$target") || status=1
done
exit $status
