"""Pairs each Ours_<name> benchmark with its Base_<name> baseline and prints a table."""

import json
import sys


def main(path: str) -> None:
    runs = json.load(open(path))["benchmarks"]
    times = {}
    for r in runs:
        if r.get("run_type") == "aggregate":
            continue
        times[r["name"]] = (r["cpu_time"], r["time_unit"])
    rows = []
    for name, (ours, unit) in times.items():
        if not name.startswith("Ours_"):
            continue
        rest = name[len("Ours_"):]
        for prefix in ("Base_", "BaseAbsl_", "BaseProto_", "BaseMemcpy_"):
            base = times.get(prefix + rest)
            if base:
                rows.append((rest + ("" if prefix == "Base_" else f" vs {prefix[4:-1].lower()}"),
                             ours, base[0], unit))
    width = max(len(r[0]) for r in rows) if rows else 10
    print(f"{'benchmark':<{width}}  {'ours':>12}  {'baseline':>12}  {'ratio':>6}")
    for name, ours, base, unit in rows:
        print(f"{name:<{width}}  {ours:>10.1f}{unit:>2}  {base:>10.1f}{unit:>2}  {ours / base:>6.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
