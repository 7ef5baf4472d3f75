#!/usr/bin/env python3
"""Checks the type-name section `.orv.type` of a linked library with readelf and objcopy.

Usage:
  type_section_check.py --lib <library.so>
      checks a library as the build linked it;
  type_section_check.py --clang-lld <dir with the generated *TypeNames.cpp> [--objects "a.o;b.o"]
      compiles the four generated type-name sources with clang++ and links them with lld, in
      the files' load order, beside some ordinary data and zeroed data, and checks the result;
      with --objects, also relinks the library's own objects with lld and checks that.
      Exits with 77 (skipped) when clang++ or ld.lld is missing.

The expected names are copied here by hand rather than taken from the schema, so that a
generator fault cannot hide behind its own output.
"""

from __future__ import annotations

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED = 77
FILE_ORDER = ["Status", "AuditStatus", "VornL3CliConfig", "AclIntf"]

NS = "Hardware::VornL3Unicast::"
EXPECTED_NAMES = [NS + n for n in [
    "RestartCompletionStatus", "AradVxlanRoutingStatus", "Status", "RestartHelperStats",
    "CmdRingStats", "TimingMarkers", "Host6RouteDetailStats", "Host6RouteStats",
    "FecCountStats", "InternalState", "LemRouteStats", "LemCmdsStats", "FecQuarantineStats",
    "FecStats", "PetraFecStats", "LpmDetailStats", "LpmStats", "JLpmDetailStats", "JLpmStats",
    "SchanStats", "RouteStats", "Request",
    "AuditStatus", "ShadowAuditInfo", "TableAuditInfo", "TableFapAuditInfo", "AuditRequest",
    "CliConfig", "LpmLevelBits",
    "AclRoute::Status", "AclRoute::Config", "AclRoute::Ipv4EgressAclLabel",
]]
# Offsets of the entries, as the layout fixes them.
EXPECTED_OFFSETS = [0, 64, 128] + [160 + 64 * i for i in range(29)]
SIZE = 2006


class CheckFailed(Exception):
    pass


def expect(cond: bool, what: str) -> None:
    if not cond:
        raise CheckFailed(what)


def run(*cmd: str) -> str:
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


SECTION_ROW = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)"
                         r"\s+([0-9a-f]+)\s+(\S*?)\s+(\d+)\s+(\d+)\s+(\d+)\s*$")
SEGMENT_ROW = re.compile(r"^\s*(\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)"
                         r"\s+0x([0-9a-f]+)\s+([RWE ]+?)\s+0x[0-9a-f]+\s*$")


def readelf_rows(option: str, lib: Path, row: re.Pattern) -> list[re.Match]:
    return [m for line in run("readelf", option, str(lib)).splitlines() if (m := row.match(line))]


def sections(lib: Path) -> list[dict]:
    """The section table: index, name, type, address, size, flags and alignment."""
    return [{"index": int(m[1]), "name": m[2], "type": m[3], "addr": int(m[4], 16),
             "size": int(m[6], 16), "flags": m[8], "align": int(m[11])}
            for m in readelf_rows("-SW", lib, SECTION_ROW)]


def segments(lib: Path) -> list[dict]:
    """The program headers: type, address, size in memory and flags."""
    return [{"type": m[1], "vaddr": int(m[3], 16), "memsz": int(m[6], 16),
             "flags": m[7].replace(" ", "")} for m in readelf_rows("-lW", lib, SEGMENT_ROW)]


def step_names(data: bytes) -> list[tuple[int, str]]:
    """Reads the section by its rule: a name up to its NUL, then on at the next multiple of 32."""
    found = []
    at = 0
    while at < len(data):
        end = data.index(b"\0", at)
        found.append((at, data[at:end].decode("ascii")))
        at = (end + 1 + 31) // 32 * 32
    return found


def check(lib: Path) -> None:
    secs = sections(lib)
    by_name = {s["name"]: s for s in secs}
    expect(".orv.type" in by_name, "no .orv.type section")
    sec = by_name[".orv.type"]
    expect(sec["type"] == "PROGBITS", f"type {sec['type']}, not PROGBITS")
    expect(sec["flags"] == "WA", f"flags {sec['flags']!r}, not 'WA'")
    expect(sec["align"] == 32, f"alignment {sec['align']}, not 32")
    expect(sec["size"] == SIZE, f"size {sec['size']}, not {SIZE}")
    for other in (".data", ".bss"):
        expect(other in by_name, f"no {other} section to compare positions with")
    data, bss = by_name[".data"], by_name[".bss"]
    expect(data["index"] < sec["index"] < bss["index"] and data["addr"] < sec["addr"] < bss["addr"],
           f".orv.type is not between .data and .bss: {[s['name'] for s in secs]}")

    lo, hi = sec["addr"], sec["addr"] + sec["size"]
    segs = segments(lib)
    for relro in (s for s in segs if s["type"] == "GNU_RELRO"):
        expect(hi <= relro["vaddr"] or lo >= relro["vaddr"] + relro["memsz"],
               "the section overlaps GNU_RELRO")
    expect(any(s["type"] == "LOAD" and s["flags"] == "RW" and s["vaddr"] <= lo
               and hi <= s["vaddr"] + s["memsz"] for s in segs),
           "the section is not inside a writable LOAD segment")

    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "section.bin"
        run("objcopy", "-O", "binary", "--only-section=.orv.type", str(lib), str(out))
        raw = out.read_bytes()
    expect(len(raw) == SIZE, f"objcopy gave {len(raw)} bytes")

    status = NS + "Status"
    expect(raw[128:128 + len(status) + 1] == status.encode() + b"\0", "Status is not at 128")
    expect(raw[160:161] == b"H", "no entry starts at 160, right after Status")
    request = NS + "Request"
    expect(raw[1312:1344] == request.encode() and raw[1344:1376] == bytes(32),
           "Request's NUL is not at 1344 with zeros up to 1376")
    label = NS + "AclRoute::Ipv4EgressAclLabel"
    expect(raw[-1] == 0 and raw[-1 - len(label):-1] == label.encode(),
           "the section does not end with the NUL of the last name")

    found = step_names(raw)
    expect([n for _, n in found] == EXPECTED_NAMES,
           f"the stepping rule finds {[n for _, n in found]}")
    expect([o for o, _ in found] == EXPECTED_OFFSETS, f"entries at {[o for o, _ in found]}")
    # Everything that is not a name or its NUL is fill, and fill is zero.
    covered = bytearray(SIZE)
    for off, n in found:
        covered[off:off + len(n)] = n.encode()
    expect(bytes(covered) == raw, "the fill between entries is not all zeros")


def clang_lld_builds(gen_src: Path, objects: list[str], tmp: Path) -> list[tuple[str, Path]] | None:
    """The libraries clang++ and lld make: the generated type-name sources compiled and linked
    by them, and, when given, the build's own objects of the library relinked by lld."""
    clang, lld = shutil.which("clang++"), shutil.which("ld.lld")
    if not clang or not lld:
        print(f"SKIPPED: the clang + lld check needs clang++ and ld.lld "
              f"(found clang++={clang}, ld.lld={lld})")
        return None
    # Ordinary data and zeroed data, so .data and .bss exist on both sides of the section.
    extra = tmp / "Data.cpp"
    extra.write_text("int vornCheckData = 7;\nint vornCheckBss[64];\n")
    sources = [str(gen_src / f"{f}TypeNames.cpp") for f in FILE_ORDER] + [str(extra)]
    names = tmp / "libTypeNames.so"
    run(clang, "-std=c++20", "-O2", "-fPIC", "-shared", "-fuse-ld=lld", "-Wall", "-Wextra",
        "-Wpedantic", "-Werror", "-o", str(names), *sources)
    built = [("clang++ with lld, the type-name sources", names)]
    if objects:
        relinked = tmp / "libRelinked.so"
        run(clang, "-shared", "-fuse-ld=lld", "-o", str(relinked), *objects)
        built.append(("lld, the library's objects in build order", relinked))
    return built


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--lib", type=Path)
    group.add_argument("--clang-lld", type=Path, metavar="GEN_SRC_DIR")
    ap.add_argument("--objects", default="", help="with --clang-lld: the library's objects, ';'-separated")
    args = ap.parse_args()
    try:
        if args.lib:
            check(args.lib)
            print(f"{args.lib}: .orv.type is as laid out")
            return 0
        with tempfile.TemporaryDirectory() as tmp:
            objects = [o for o in args.objects.split(";") if o]
            built = clang_lld_builds(args.clang_lld, objects, Path(tmp))
            if built is None:
                return SKIPPED
            for label, lib in built:
                try:
                    check(lib)
                except CheckFailed as e:
                    raise CheckFailed(f"{label}: {e}") from None
                print(f"{label}: .orv.type is as laid out")
            return 0
    except CheckFailed as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
