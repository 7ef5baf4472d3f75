"""Pairs each Ours_<name> benchmark with its baselines and prints one table.

Baselines are Base_<name>, BaseAbsl_<name>, BaseProto_<name> and BaseMemcpy_<name>. With
repetitions, each benchmark's time is the minimum CPU time over its repetitions: on a shared
machine the least disturbed run is the closest to the code's own cost. The median is shown
too, in the same unit, so a noisy pair can be told apart.
"""

import json
import statistics
import sys

PREFIXES = (("Base_", ""), ("BaseAbsl_", " vs flat_hash_map"), ("BaseMemcpy_", " vs memcpy"),
            ("BaseProto_", " vs protobuf"))
SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def fmt(ns: float) -> str:
    for unit, div in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= div * 10:
            return f"{ns / div:.1f} {unit}"
    return f"{ns:.2f} ns" if ns < 10 else f"{ns:.1f} ns"


def load(path: str) -> dict:
    runs = json.load(open(path))["benchmarks"]
    samples = {}
    rank = {}
    for r in runs:
        if r.get("run_type") == "aggregate" or r.get("error_occurred"):
            continue
        name = r.get("run_name", r["name"])
        samples.setdefault(name, []).append(r["cpu_time"] * SCALE[r["time_unit"]])
        # Registration order, whatever order an interleaved run used.
        rank[name] = (r.get("family_index", 0), r.get("per_family_instance_index", 0))
    return {n: samples[n] for n in sorted(samples, key=lambda n: rank[n])}


def main(path: str) -> None:
    samples = load(path)
    rows = []
    for name, ours in samples.items():
        if not name.startswith("Ours_"):
            continue
        rest = name[len("Ours_"):]
        for prefix, label in PREFIXES:
            base = samples.get(prefix + rest)
            if base:
                rows.append((rest + label, min(ours), min(base), statistics.median(ours),
                             statistics.median(base)))
    width = max([len(r[0]) for r in rows] + [9])
    print(f"{'benchmark':<{width}}  {'ours':>10}  {'baseline':>10}  {'ratio':>6}"
          f"  {'median ratio':>12}")
    for name, ours, base, ours_med, base_med in rows:
        print(f"{name:<{width}}  {fmt(ours):>10}  {fmt(base):>10}  {ours / base:>6.2f}"
              f"  {ours_med / base_med:>12.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
