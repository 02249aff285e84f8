#!/usr/bin/env python3
"""Ratios of zub_compress_bench: time of zub's compressor, decompressor and checksums over zlib's.

    taskset -c 3 build/bench/zub_compress_bench \\
        --benchmark_filter='BM_(Compress|Decompress)/codec:[01]/|BM_(Compress|Decompress)Floor|Crc32|Adler32' \\
        --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \\
        --benchmark_format=json > compress.json
    bench/compress_ratios.py compress.json

Takes the median of repeated runs (or the single run); compression is compared with zlib level 1, decompression
with zlib's inflate of its level-1 stream, CRC-32 and Adler-32 with zlib's over 1 MiB. The compression floor
(BM_CompressFloor: the match search's fixed work at the positions it visits; ...Branches: with a branch on each
candidate test, as the search has; ...Choice: with the tests and the choice of the best made without a branch) is
set against zlib level 1; the
decompression floor rows (a copy of the random output alone, and with its Adler-32) over inflate's time on the
same input.
"""
import json
import re
import sys

INPUTS = ["map", "zipf", "log", "source", "random", "runs"]

runs = json.load(open(sys.argv[1]))["benchmarks"]
repeated = any(r.get("run_type") == "aggregate" for r in runs)
ms = {}
for r in runs:
    if repeated and r.get("aggregate_name") != "median":
        continue
    name = r["run_name"] if repeated else r["name"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[r.get("time_unit", "ns")]
    m = re.match(r"BM_(Compress|Decompress)/codec:(\d)/input:(\d)$", name)
    if m:
        ms[(m.group(1), int(m.group(2)), INPUTS[int(m.group(3))])] = r["real_time"] * scale
        continue
    m = re.match(r"BM_CompressFloor(\w*)/input:(\d)$", name)
    if m:
        ms[("CompressFloor", m.group(1), INPUTS[int(m.group(2))])] = r["real_time"] * scale
        continue
    m = re.match(r"BM_(DecompressFloor\w*)/input:(\d)(/piece:(\d+))?$", name)
    if m:
        ms[("Floor", m.group(1) + ("" if m.group(4) is None else "/" + m.group(4)), INPUTS[int(m.group(2))])] = \
            r["real_time"] * scale
        continue
    m = re.match(r"BM_(Crc32|Adler32)_(zub|zlib)$", name)
    if m:
        ms[(m.group(1), m.group(2))] = r["real_time"] * scale

print(f"{'operation':12} {'input':8} {'zub ms':>9} {'zlib ms':>9} {'zub/zlib':>9}")
for op in ("Compress", "Decompress"):
    for name in INPUTS:
        z, peer = ms.get((op, 0, name)), ms.get((op, 1, name))
        if z is not None and peer is not None:
            print(f"{op.lower():12} {name:8} {z:9.3f} {peer:9.3f} {z / peer:9.2f}")
    if op == "Compress":
        for variant, label in (("", "floor"), ("Branches", "floor+tests"), ("Choice", "floor+choice")):
            for name in INPUTS:
                z, peer = ms.get(("CompressFloor", variant, name)), ms.get(("Compress", 1, name))
                if z is not None and peer is not None:
                    print(f"{label:12} {name:8} {z:9.3f} {peer:9.3f} {z / peer:9.2f}")
for op in ("Crc32", "Adler32"):
    z, peer = ms.get((op, "zub")), ms.get((op, "zlib"))
    if z is not None and peer is not None:
        print(f"{op.lower():12} {'1 MiB':8} {z:9.4f} {peer:9.4f} {z / peer:9.2f}")
for (kind, row, name), t in sorted((k, v) for k, v in ms.items() if k[0] == "Floor"):
    peer = ms.get(("Decompress", 1, name))
    if peer is not None:
        print(f"{row:28} {name:8} {t:9.3f} {peer:9.3f} {t / peer:9.2f}")
