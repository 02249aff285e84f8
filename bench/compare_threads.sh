#!/usr/bin/env bash
# Times zubmap -j 1, 2, 4 and 8 against the first complete version of the pipeline (commit 89a9401, built with
# -O2; single-threaded), in one interleaved run: each round runs the baseline, then zubmap with each thread count,
# so that a drift in the machine's speed touches them all. zubmap -j N is pinned with taskset to the first N of
# the chosen cores, the baseline to the first one. Prints, per thread count, the median wall time, the median of
# the pairwise ratios zubmap / baseline (same round) and the peak resident memory (from /usr/bin/time -v), and the
# load average the runs were made under. Wall times include starting the process.
# Usage: bench/compare_threads.sh [ZUBMAP] [RUNS] [SEED] [CORES]; CORES is a comma list of at least 8 cores,
# by default the 8 that were idlest over the two seconds before the runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zubmap=${1:-$root/build/app/zubmap}
runs=${2:-21}
seed=${3:-1}
cores=${4:-}
counts=(1 2 4 8)
source "$root/bench/baseline_build.sh"

# The idlest cores, from two samples of /proc/stat two seconds apart.
idlest_cores() {
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 2
  after=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$before") <(echo "$after") | awk '{
    n = NF / 2; total = 0
    for (i = 2; i <= n; i++) total += $(n + i) - $i
    idle = ($(n + 5) + $(n + 6)) - ($5 + $6)
    print substr($1, 4), (total > 0 ? idle / total : 0)
  }' | sort -k2 -g -r | head -8 | awk '{print $1}' | paste -sd, -
}
[ -n "$cores" ] || cores=$(idlest_cores)
IFS=, read -r -a core_list <<<"$cores"
[ ${#core_list[@]} -ge 8 ] || { echo "compare_threads: need 8 cores, got '$cores'" >&2; exit 2; }
first_cores() { local IFS=,; echo "${core_list[*]:0:$1}"; }

# One run: prints "wall_seconds peak_kib".
run() {
  local cpus=$1 out=$2 start end
  shift 2
  start=$(date +%s%N)
  taskset -c "$cpus" /usr/bin/time -v -o "$work/time.txt" "$@" -s "$seed" -o "$work/$out.vxl" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" -F': ' '/Maximum resident set size/ {printf "%.4f %d\n", (b - a) / 1e9, $2}' \
    "$work/time.txt"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run "$(first_cores 1)" b "$baseline" >/dev/null  # warm-up runs, not counted
for n in "${counts[@]}"; do run "$(first_cores "$n")" "a$n" "$zubmap" -j "$n" >/dev/null; done
: >"$work/rounds"
for ((i = 0; i < runs; i++)); do
  read -r wall_b peak_b < <(run "$(first_cores 1)" b "$baseline")
  line="$wall_b $peak_b"
  for n in "${counts[@]}"; do
    read -r wall_a peak_a < <(run "$(first_cores "$n")" "a$n" "$zubmap" -j "$n")
    line="$line $wall_a $peak_a"
  done
  echo "$line" >>"$work/rounds"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
for n in "${counts[@]}"; do
  cmp -s "$work/a$n.vxl" "$work/b.vxl" || { echo "compare_threads: the map of -j $n differs" >&2; exit 1; }
done

echo "cores $cores; load average before $load_before, after $load_after; $runs rounds, seed $seed"
printf '%-12s %10s %10s %10s\n' "" "median s" "ratio" "peak MiB"
printf '%-12s %10s %10s %10.1f\n' baseline "$(awk '{print $1}' "$work/rounds" | median)" 1 \
  "$(awk '$2 > m {m = $2} END {print m / 1024}' "$work/rounds")"
column=3
for n in "${counts[@]}"; do
  printf '%-12s %10s %10s %10.1f\n' "zubmap -j $n" "$(awk -v c=$column '{print $c}' "$work/rounds" | median)" \
    "$(awk -v c=$column '{printf "%.3f\n", $c / $1}' "$work/rounds" | median)" \
    "$(awk -v c=$((column + 1)) '$c > m {m = $c} END {print m / 1024}' "$work/rounds")"
  column=$((column + 2))
done
echo "(ratio: median of the pairwise ratios to the baseline run of the same round; the maps are identical)"
