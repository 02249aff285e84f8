#!/usr/bin/env bash
# Regression check: builds every fuzz target with clang into build-fuzz/ and runs each once over every file of
# its corpus, fuzz/corpus/TARGET/. Fails if any input makes a target crash or break one of its rules.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null
failed=0
for dir in "$root"/fuzz/corpus/*/; do
  target="$(basename "$dir")"
  log="$build/run_corpus_$target.log"
  if [ ! -x "$build/${target}_fuzz" ]; then
    echo "fuzz corpus: no target ${target}_fuzz for fuzz/corpus/$target" >&2
    failed=1
  elif ! "$build/${target}_fuzz" "$dir"* >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz corpus: an input breaks $target (see above)" >&2
    failed=1
  else
    echo "fuzz corpus $target: $(find "$dir" -type f | wc -l) inputs read, no finding"
  fi
done
exit "$failed"
