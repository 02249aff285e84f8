#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and fuzzes one of them for SECONDS (default 60):
#   fuzz/run_fuzz.sh [TARGET] [SECONDS]      TARGET is a name from fuzz/corpus/ (default vxl_read)
# New inputs are kept in build-fuzz/corpus/TARGET/, findings in build-fuzz/TARGET-crash-*; fuzz/corpus/ is only
# read. FUZZ_JOBS=N runs N fuzzing processes side by side (libFuzzer's -fork). A file fuzz/TARGET.options may hold
# extra libFuzzer flags (one line, such as -max_len=4096), and fuzz/TARGET.dict is passed as the dictionary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
target="vxl_read"
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[0-9]+$ ]]; then target="$1"; shift; fi
seconds="${1:-60}"

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${target}_fuzz" >/dev/null
mkdir -p "$build/corpus/$target" "$root/fuzz/corpus/$target"
flags=()
if [ -f "$root/fuzz/$target.options" ]; then read -r -a flags <"$root/fuzz/$target.options"; fi
if [ -f "$root/fuzz/$target.dict" ]; then flags+=(-dict="$root/fuzz/$target.dict"); fi
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then flags+=(-fork="$FUZZ_JOBS" -ignore_crashes=0); fi
"$build/${target}_fuzz" "${flags[@]}" -max_total_time="$seconds" -artifact_prefix="$build/$target-" \
  -print_final_stats=1 "$build/corpus/$target" "$root/fuzz/corpus/$target"
