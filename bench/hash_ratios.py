#!/usr/bin/env python3
"""Ratios of zub_hash_bench: time per operation of each zub table over std::unordered_map's and absl's.

    taskset -c 3 build/bench/zub_hash_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
        --benchmark_format=json > hash.json
    bench/hash_ratios.py hash.json          # every operation and size
    bench/hash_ratios.py --rows hash.json   # the two summary rows: insert against absl, hits against std

Takes the median of repeated runs (or the single run); prints ns per operation and zub / std, zub / absl. The
summary rows give the range of the int and addr ratios: insertion of 10^4 to 10^6 keys against
absl::flat_hash_map (with the floor row: the fixed hash, probe order and growth alone), and lookups that hit in
10^3 to 10^6 keys against std::unordered_map.
"""
import json
import re
import sys

rows = "--rows" in sys.argv[1:]
runs = json.load(open([a for a in sys.argv[1:] if a != "--rows"][0]))["benchmarks"]
ns = {}
repeated = any(r.get("run_type") == "aggregate" for r in runs)
for r in runs:
    if repeated and r.get("aggregate_name") != "median":
        continue
    m = re.match(r"BM_(\w+)<(Zub|Std|Absl|Floor|PurgePlain)(Int|Addr)(, (true|false))?>/(\d+)",
                 r["run_name"] if repeated else r["name"])
    if not m:
        continue
    op = {"true": "LookupHit", "false": "LookupMiss"}.get(m.group(5), m.group(1))
    ns[(m.group(3), op, int(m.group(6)), m.group(2))] = 1e9 / r["items_per_second"]

if rows:
    def span(op, peer, sizes, who="Zub"):
        ratios = [ns[(kind, op, n, who)] / ns[(kind, op, n, peer)] for kind in ("Int", "Addr") for n in sizes
                  if (kind, op, n, who) in ns and (kind, op, n, peer) in ns]
        return f"{min(ratios):.2f}\u2013{max(ratios):.2f}" if ratios else "not measured"
    print(f"| hash tables | int / addr insert, 10^4 \u2026 10^6 keys | absl::flat_hash_map | "
          f"{span('Insert', 'Absl', (10000, 100000, 1000000))} | \u2264 1.2 |")
    print(f"| hash tables | its floor: fixed hash, probe order and growth, 10^4 \u2026 10^6 | absl::flat_hash_map | "
          f"{span('Insert', 'Absl', (10000, 100000, 1000000), 'Floor')} | (cap) |")
    print(f"| hash tables | int / addr hit lookups, 10^3 \u2026 10^6 | std::unordered_map | "
          f"{span('LookupHit', 'Std', (1000, 10000, 100000, 1000000))} | \u2264 1.0 |")
    sys.exit(0)

print(f"{'table':5} {'operation':11} {'keys':>8} {'zub ns':>8} {'std ns':>8} {'absl ns':>8} {'zub/std':>8} {'zub/absl':>8}")
for kind in ("Int", "Addr"):
    for op in ("Insert", "InsertSized", "LookupHit", "LookupMiss", "EraseAll"):
        for n in sorted({k[2] for k in ns}):
            z, s, a = (ns.get((kind, op, n, who)) for who in ("Zub", "Std", "Absl"))
            if None in (z, s, a):
                continue
            print(f"{kind:5} {op:11} {n:>8} {z:8.2f} {s:8.2f} {a:8.2f} {z / s:8.2f} {z / a:8.2f}")
            for who, labels in (("Floor", {"Insert": "Floor", "InsertSized": "SizedFloor"}),
                                ("PurgePlain", {"EraseAll": "PurgePlain"})):
                f = ns.get((kind, op, n, who))
                if f is not None:  # in place of zub: the fixed work alone, or the purge rule done plainly
                    print(f"{kind:5} {labels[op]:11} {n:>8} {f:8.2f} {s:8.2f} {a:8.2f} {f / s:8.2f} {f / a:8.2f}")
