#!/usr/bin/env bash
# The library against what a C++ user would otherwise pick, in one run: each benchmark pinned to one core, its
# cases interleaved at random over REPS repetitions, and zub's median over the peer's median printed per case.
# Usage: bench/library_ratios.sh [BUILD_DIR] [CORE] [REPS]   (defaults: build, the last processor, 7)
# Needs a Release build with the benchmarks and their peers (tools/install_packages.sh test), and python3.
set -euo pipefail
build=${1:-build}
core=${2:-$(($(nproc) - 1))}
reps=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # run NAME BENCHMARK FILTER: the benchmark's JSON in $out/NAME.json, or a message when it was not built
  local name=$1 binary=$build/bench/$2 filter=$3
  if [ ! -x "$binary" ]; then
    echo "($2 not built: its peer library is missing; tools/install_packages.sh test installs it)" >&2
    return 1
  fi
  taskset -c "$core" "$binary" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_format=json >"$out/$name.json" 2>/dev/null
}

echo "core $core, $reps repetitions each, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== page allocator vs mimalloc, pointer sets vs absl::flat_hash_set"
if run pages zub_pages_bench_mimalloc 'OneObjectThrash<.*>/(16|256)$|SmallChurn' &&
   run pset zub_regex_bench 'SetProbe'; then
  python3 "$here/pages_ratios.py" "$out/pages.json" "$out/pset.json"
fi
echo
echo "== hash tables vs std::unordered_map and absl::flat_hash_map"
if run hash zub_hash_bench 'Insert|Lookup|EraseAll'; then python3 "$here/hash_ratios.py" "$out/hash.json"; fi
echo
echo "== compressor and checksums vs zlib"
if run compress zub_compress_bench 'BM_(Compress|Decompress)/codec:[01]/|BM_(Compress|Decompress)Floor|Crc32|Adler32'; then
  python3 "$here/compress_ratios.py" "$out/compress.json"
fi
echo
echo "== wildcards vs fnmatch"
if run match zub_match_bench 'star_vxl|map_qq|txt_or_md'; then
  python3 - "$out/match.json" <<'EOF'
import json, statistics, sys
times = {}
for r in json.load(open(sys.argv[1]))["benchmarks"]:
    if r.get("run_type", "iteration") == "iteration":
        times.setdefault(r.get("run_name", r["name"]), []).append(r["real_time"])
median = {name: statistics.median(t) for name, t in times.items()}
for name in sorted(median):
    if name.startswith("BM_ZubNames/"):
        case = name[len("BM_ZubNames/"):]
        peer = median.get("BM_FnmatchNames/" + case)
        if peer:
            print(f"wildcard {case:24} zub {median[name]:9.1f} ns  fnmatch {peer:9.1f} ns  zub/fnmatch {median[name] / peer:5.2f}")
EOF
fi
