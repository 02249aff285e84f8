#!/usr/bin/env bash
# Regression check: builds the .vxl reader's fuzz target with clang into build-fuzz/ and runs it once over
# every file of fuzz/corpus/. Fails if any of them makes the reader crash or break one of its rules.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel >/dev/null
log="$build/run_corpus.log"
if ! "$build/vxl_read_fuzz" "$root"/fuzz/corpus/* >"$log" 2>&1; then
  cat "$log" >&2
  echo "fuzz corpus: an input breaks the reader (see above)" >&2
  exit 1
fi
echo "fuzz corpus: $(find "$root/fuzz/corpus" -type f | wc -l) inputs read, no finding"
