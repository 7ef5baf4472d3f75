"""Pairs each Ours_<name> benchmark with its baselines and prints their ratios.

Baselines: Base_, BaseAbsl_ (the flat hash map), BaseMemcpy_, BaseProto_ (protobuf),
BaseToChars_ (number printing with std::to_chars) and BaseSwap_ (the bytes copied as swapped
8-byte words, the floor of a big-endian coder) <name>.

Each JSON file is one process of the suite, run with several repetitions interleaved at random
(--benchmark_enable_random_interleaving), so in one file repetition r of a benchmark and
repetition r of its baseline ran in the same process, on the same heap, neither of them always
first. A pair's ratio is taken there, one per (process, repetition); the table reports the
median of those ratios and their spread (the middle half of them, from the lower to the upper
quartile, so that one repetition preempted by another program does not set it), and beside
them the ratio of the two minimum times taken separately over everything (the least disturbed
run of each side).
"""

import json
import statistics
import sys

PREFIXES = (("Base_", ""), ("BaseAbsl_", " vs flat_hash_map"), ("BaseMemcpy_", " vs memcpy"),
            ("BaseProto_", " vs protobuf"), ("BaseToChars_", " vs to_chars"),
            ("BaseSwap_", " vs swapped copy"))
SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def fmt(ns: float) -> str:
    for unit, div in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= div * 10:
            return f"{ns / div:.1f} {unit}"
    return f"{ns:.2f} ns" if ns < 10 else f"{ns:.1f} ns"


def load(paths: list) -> dict:
    """name -> {(process, repetition): CPU time in ns}, in registration order."""
    samples = {}
    rank = {}
    for process, path in enumerate(paths):
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
        for r in runs:
            if r.get("run_type") == "aggregate" or r.get("error_occurred"):
                continue
            name = r.get("run_name", r["name"])
            slot = (process, r.get("repetition_index", 0))
            # A benchmark timed by hand (two processes) is read by its wall time.
            t = r["real_time"] if name.endswith("/manual_time") else r["cpu_time"]
            samples.setdefault(name, {})[slot] = t * SCALE[r["time_unit"]]
            # Registration order, whatever order an interleaved run used.
            rank[name] = (r.get("family_index", 0), r.get("per_family_instance_index", 0))
    return {n: samples[n] for n in sorted(samples, key=lambda n: rank[n])}


def rows(samples: dict) -> list:
    out = []
    for name, ours in samples.items():
        if not name.startswith("Ours_"):
            continue
        rest = name[len("Ours_"):]
        for prefix, label in PREFIXES:
            base = samples.get(prefix + rest)
            if not base:
                continue
            ratios = sorted(ours[s] / base[s] for s in ours.keys() & base.keys() if base[s] > 0)
            if not ratios:
                continue
            lo, hi = min(ours.values()), min(base.values())
            q1, _, q3 = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
            out.append((rest + label, lo, hi, statistics.median(ratios), q1, q3, lo / hi,
                        len(ratios)))
    return out


def main(paths: list) -> None:
    table = rows(load(paths))
    width = max([len(r[0]) for r in table] + [9])
    print(f"{'benchmark':<{width}}  {'ours':>10}  {'baseline':>10}  {'ratio':>6}"
          f"  {'spread':>11}  {'min/min':>7}  {'n':>3}")
    for name, ours, base, median, lo, hi, minmin, n in table:
        print(f"{name:<{width}}  {fmt(ours):>10}  {fmt(base):>10}  {median:>6.2f}"
              f"  {lo:>5.2f}-{hi:<5.2f}  {minmin:>7.2f}  {n:>3}")


if __name__ == "__main__":
    main(sys.argv[1:])
