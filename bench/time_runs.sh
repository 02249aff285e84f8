#!/usr/bin/env bash
# Times whole runs of zubmap: for each seed, several runs; prints the median wall time and the peak resident
# memory (from /usr/bin/time -v); the wall time includes starting the process. Usage: bench/time_runs.sh [ZUBMAP] [RUNS] [SEED...]
set -euo pipefail
zubmap=${1:-build/app/zubmap}
runs=${2:-7}
shift $(( $# > 2 ? 2 : $# ))
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 12345 -7 777 31337)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-10s %12s %12s\n' seed "median s" "peak MiB"
all=()
for seed in "${seeds[@]}"; do
  walls=()
  peak=0
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    /usr/bin/time -v -o "$out/time.txt" "$zubmap" -s "$seed" -o "$out/map.vxl" >/dev/null
    end=$(date +%s%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}')
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt")
    walls+=("$wall")
    all+=("$wall")
    (( rss > peak )) && peak=$rss
  done
  median=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  printf '%-10s %12s %12s\n' "$seed" "$median" "$(awk -v k="$peak" 'BEGIN {printf "%.1f", k / 1024}')"
done
printf '%-10s %12s\n' all "$(printf '%s\n' "${all[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')"
