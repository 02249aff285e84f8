#!/usr/bin/env python3
"""Ratios of the page allocator over mimalloc and of the pointer sets over absl::flat_hash_set.

    taskset -c 3 build/bench/zub_pages_bench_mimalloc --benchmark_filter='OneObjectThrash|SmallChurn' \
        --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true --benchmark_format=json > pages.json
    taskset -c 3 build/bench/zub_regex_bench --benchmark_filter='SetProbe' \
        --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true --benchmark_format=json > pset.json
    bench/pages_ratios.py pages.json pset.json

Each file may hold either run. Prints the median time of each case and zub's median over the peer's median.
"""
import json
import re
import statistics
import sys

# (row label, our benchmark, the peer's, pattern of the argument part): the peer differs only in its name.
PAIRS = [
    ("pages one object", "BM_OneObjectThrash<Pages>", "BM_OneObjectThrash<Malloc>"),
    ("pages churn", "BM_SmallChurn<Pages>", "BM_SmallChurn<Malloc>"),
    ("pages churn floor", "BM_SmallChurn<Floor>", "BM_SmallChurn<Malloc>"),  # the same choices, nothing else
    ("pages churn stacks", "BM_SmallChurn<Stacks>", "BM_SmallChurn<Malloc>"),  # the loop, a pop and a push
    ("pointer set probe", "BM_SetProbe_PointerSet", "BM_SetProbe_AbslFlatSet"),
    ("pset hash floor", "BM_SetProbe_HashFloor", "BM_SetProbe_AbslFlatSet"),  # the fixed hash and one slot read
    ("pset walk floor", "BM_SetProbe_WalkFloor", "BM_SetProbe_AbslFlatSet"),  # the fixed walk over the slots alone
]


def times(paths):
    """Median real time per benchmark name (with its arguments), over every repetition in the files."""
    runs = {}
    for path in paths:
        for r in json.load(open(path))["benchmarks"]:
            if r.get("run_type", "iteration") != "iteration":
                continue
            runs.setdefault(r["run_name"], []).append(r["real_time"])
    return {name: statistics.median(t) for name, t in runs.items()}


def main():
    median = times(sys.argv[1:])
    print(f"{'row':18} {'case':12} {'zub ns':>9} {'peer ns':>9} {'ratio':>6}")
    for label, ours, peer in PAIRS:
        cases = sorted((name[len(ours):] for name in median if name.startswith(ours + "/")),
                       key=lambda a: [int(x) for x in re.findall(r"\d+", a)])
        for args in cases:
            z, p = median.get(ours + args), median.get(peer + args)
            if p is None:
                continue
            print(f"{label:18} {args.lstrip('/'):12} {z:9.2f} {p:9.2f} {z / p:6.2f}")


if __name__ == "__main__":
    main()
