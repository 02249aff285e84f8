#!/usr/bin/env bash
# Times what a server operator runs, each several times, and prints the medians (wall time, with the processes'
# start) and the batch's peak resident memory from /usr/bin/time -v:
#   one map         zubmap -s SEED -o FILE, one map a run
#   batch           zubmap -s SEED -n COUNT -m -o DIR/zub_{seed}.vxl, and its time a map against one map's
#                   (the two are run in turn)
#   gallery         vxltool gallery over GALLERY maps of the batch, its time a map
#   diff            vxltool diff of two maps of the batch
# Usage: bench/server_times.sh [BUILD] [RUNS] [COUNT] [GALLERY]   (defaults: build 5 100 10)
# Pin it to a core for steadier figures: taskset -c 3 bench/server_times.sh
set -euo pipefail
build=${1:-build}
runs=${2:-5}
count=${3:-100}
gallery_maps=${4:-10}
zubmap="$build/app/zubmap"
vxltool="$build/app/vxltool/vxltool"
seed=1000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Runs the command once under /usr/bin/time -v; prints its wall time in seconds and leaves the report in time.txt.
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$out/time.txt" "$@" >/dev/null
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", (b - a) / 1e9}'
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
peak_mib() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$out/time.txt"; }

# One map and a batch in turn, so that a change in the machine's load meets both alike.
single_walls=()
batch_walls=()
for ((i = 0; i < runs; i++)); do
  single_walls+=("$(timed "$zubmap" -s "$seed" -o "$out/one.vxl")")
  single_peak=$(peak_mib)
  rm -rf "$out/maps" && mkdir "$out/maps"
  batch_walls+=("$(timed "$zubmap" -s "$seed" -n "$count" -m -o "$out/maps/zub_{seed}.vxl")")
  batch_peak=$(peak_mib)
done
single=$(printf '%s\n' "${single_walls[@]}" | median)
batch=$(printf '%s\n' "${batch_walls[@]}" | median)

maps=()
for ((k = 0; k < gallery_maps; k++)); do maps+=("$out/maps/zub_$((seed + k)).vxl"); done
gallery=$(for ((i = 0; i < runs; i++)); do timed "$vxltool" gallery "$out/gallery" "${maps[@]}"; done | median)

set +e  # diff exits with 1 for maps that differ
diff_time=$(for ((i = 0; i < runs; i++)); do timed "$vxltool" diff "${maps[0]}" "${maps[1]}"; done | median)
set -e

awk -v single="$single" -v single_peak="$single_peak" -v batch="$batch" -v batch_peak="$batch_peak" \
    -v count="$count" -v gallery="$gallery" -v gallery_maps="$gallery_maps" -v diff_time="$diff_time" 'BEGIN {
  printf "one map:             %.3f s, peak %s MiB\n", single, single_peak
  printf "batch of %d (-m):   %.2f s, %.3f s a map (%.2f x one map), peak %s MiB\n", count, batch, batch / count,
         batch / count / single, batch_peak
  printf "gallery of %d maps:  %.2f s, %.3f s a map\n", gallery_maps, gallery, gallery / gallery_maps
  printf "diff of two maps:    %.3f s\n", diff_time
}'
