#!/usr/bin/env bash
# Times zubmap side by side with the first complete version of the pipeline (commit 89a9401: every stage
# written straight from its rules, before any of the speed work), both built with -O2. The two run in turn,
# A B A B ..., so that a drift in the machine's speed touches both; it prints each one's median wall time and
# peak resident memory (from /usr/bin/time -v) and the median of the pairwise ratios A / B. Wall times include
# starting the process. Usage: bench/compare_baseline.sh [ZUBMAP] [RUNS] [SEED]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zubmap=${1:-$root/build/app/zubmap}
runs=${2:-21}
seed=${3:-1}
source "$root/bench/baseline_build.sh"

# One run: prints "wall_seconds peak_kib".
run() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$1" -s "$seed" -o "$work/$2.vxl" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" -F': ' '/Maximum resident set size/ {printf "%.4f %d\n", (b - a) / 1e9, $2}' \
    "$work/time.txt"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

run "$zubmap" a >/dev/null  # a warm-up run of each, not counted
run "$baseline" b >/dev/null
: >"$work/pairs"
for ((i = 0; i < runs; i++)); do
  read -r wall_a peak_a < <(run "$zubmap" a)
  read -r wall_b peak_b < <(run "$baseline" b)
  echo "$wall_a $peak_a $wall_b $peak_b" >>"$work/pairs"
done
cmp -s "$work/a.vxl" "$work/b.vxl" || { echo "compare_baseline: the two maps differ" >&2; exit 1; }

printf '%-10s %12s %12s\n' "" "median s" "peak MiB"
printf '%-10s %12s %12.1f\n' zubmap "$(awk '{print $1}' "$work/pairs" | median)" \
  "$(awk '$2 > m {m = $2} END {print m / 1024}' "$work/pairs")"
printf '%-10s %12s %12.1f\n' baseline "$(awk '{print $3}' "$work/pairs" | median)" \
  "$(awk '$4 > m {m = $4} END {print m / 1024}' "$work/pairs")"
printf '%-10s %12s   (median of %d pairwise ratios; the maps are identical)\n' ratio \
  "$(awk '{printf "%.3f\n", $1 / $3}' "$work/pairs" | median)" "$runs"
