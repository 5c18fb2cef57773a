#!/usr/bin/env bash
# Builds the extract endpoint's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a short while, starting from the corpus in
# tests/fuzz/corpus. New inputs it finds go to build-fuzz/corpus, not into the repository;
# a crash leaves its input in build-fuzz/ and makes the script fail.
#   scripts/fuzz-extract.sh [seconds]     (default 60)
# Not part of CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out="$top/build-fuzz"
mkdir -p "$out/corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top" \
  "$top/tests/fuzz/extract_fuzz.cc" \
  "$top/platform/extract_http.cc" "$top/platform/extract_payload.cc" "$top/platform/extract_token.cc" \
  "$top/base/random.cc" "$top/base/app_info.cc" "$top/base/unique_fd.cc" \
  $(pkg-config --cflags --libs libsodium) \
  -o "$out/extract_fuzz"

cd "$out"
./extract_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus "$top/tests/fuzz/corpus"
