#!/usr/bin/env bash
# Builds the .vxl reader's fuzz target with clang into build-fuzz/ and fuzzes it for SECONDS (default 60).
# New inputs are kept in build-fuzz/corpus/, findings in build-fuzz/; fuzz/corpus/ is only read.
# FUZZ_JOBS=N runs N fuzzing processes side by side (libFuzzer's -fork).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel >/dev/null
mkdir -p "$build/corpus"
fork=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then fork=(-fork="$FUZZ_JOBS" -ignore_crashes=0); fi
"$build/vxl_read_fuzz" "${fork[@]}" -max_total_time="$seconds" -max_len=32768 -dict="$root/fuzz/vxl.dict" \
  -artifact_prefix="$build/" -print_final_stats=1 "$build/corpus" "$root/fuzz/corpus"
