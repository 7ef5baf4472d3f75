"""Pairs each Ours_<name> benchmark with Base_, BaseAbsl_, BaseMemcpy_ and BaseProto_<name>.

Each JSON file is one run of the suite. A benchmark's time is its minimum CPU time over all
repetitions of all runs (on a shared machine, with each process's heap laid out anew, the
least disturbed run is the closest to the code's own cost); the ratio of medians shows noise.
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


def load(paths: list) -> dict:
    runs = [r for path in paths for r in json.load(open(path))["benchmarks"]]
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


def main(paths: list) -> None:
    samples = load(paths)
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
    main(sys.argv[1:])
