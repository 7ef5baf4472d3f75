"""Lays out the library's type-name section, `.orv.type`.

The section lists the qualified names of all types: the files in load order, and within a
file its types last declared first. Every name starts on a 32-byte boundary and ends with a
NUL; zeros fill up to the next boundary, except after the very last name, where the section
ends. Each file contributes one array, so the section's order is the link order of the files
and not the order in which a compiler happens to emit objects of one translation unit.
"""

from __future__ import annotations

from dataclasses import dataclass

ALIGN = 32
# The size the section's layout fixes for the 32 names; a schema change that alters it fails.
SECTION_SIZE = 2006


@dataclass(frozen=True)
class Entry:
    name: str
    fill: int  # NULs written after the name, its own terminator included; 0 for an array's last


@dataclass(frozen=True)
class FileArray:
    size: int
    entries: list[Entry]


def _round_up(n: int) -> int:
    return (n + ALIGN - 1) // ALIGN * ALIGN


def layout(schema, error) -> dict[str, FileArray]:
    """The array of each file, by file name. `error` builds the exception for a wrong total."""
    arrays = {}
    offset = 0
    for i, sf in enumerate(schema.files):
        names = [t.qualified for t in reversed(sf.types)]
        entries = [Entry(n, _round_up(len(n) + 1) - len(n)) for n in names[:-1]]
        # The array's last name is written without fill: zero-initialisation supplies its NUL
        # and, except in the last file, the zeros up to the next boundary.
        entries.append(Entry(names[-1], 0))
        used = sum(len(e.name) + e.fill for e in entries[:-1]) + len(names[-1]) + 1
        last_file = i == len(schema.files) - 1
        size = used if last_file else _round_up(used)
        arrays[sf.name] = FileArray(size, entries)
        offset += size
    if offset != SECTION_SIZE:
        raise error(f"the type-name section would be {offset} bytes, expected {SECTION_SIZE}")
    return arrays
