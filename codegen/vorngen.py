#!/usr/bin/env python3
"""Generates the C++ of every type from the schema.

Usage: vorngen.py --root <source dir> --out <dir> [--clang-format <exe>] schema/*.toml

For each type-definition file it renders the public header and one source per facet
(values, entities, registration). Templates live beside the generic code of their
subsystem; see OUTPUTS. Generated files carry a do-not-edit banner naming their template.
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import attrlog  # noqa: E402
import schema as schema_mod  # noqa: E402
import typenames  # noqa: E402

try:
    import jinja2
except ImportError:  # pragma: no cover - scripts/test installs it
    sys.exit("vorngen: Jinja2 is required (Debian package python3-jinja2)")

# (template, output path pattern); {file} is the type-definition file's name.
OUTPUTS = [
    ("include/TypeFile.h.j2", "include/VornL3Unicast/{file}.h"),
    ("values/Values.cpp.j2", "src/{file}Values.cpp"),
    ("entities/Entities.cpp.j2", "src/{file}Entities.cpp"),
    ("registration/Registration.cpp.j2", "src/{file}Registration.cpp"),
    ("registration/TypeNames.cpp.j2", "src/{file}TypeNames.cpp"),
    ("registration/Creation.cpp.j2", "src/{file}Creation.cpp"),
    ("attrlog/reader/AttrLog.cpp.j2", "src/{file}AttrLog.cpp"),
    ("reflection/Reflection.h.j2", "include/VornL3Unicast/{file}Reflection.h"),
    ("reflection/Reflection.cpp.j2", "src/{file}Reflection.cpp"),
    ("tests/support/Recorders.h.j2", "testing/VornL3Unicast/Testing/{file}Recorders.h"),
    ("tests/support/Registry.h.j2", "testing/VornL3Unicast/Testing/{file}Registry.h"),
]


def outputs_for(files: list[str]) -> list[str]:
    return [pattern.format(file=f) for f in files for _, pattern in OUTPUTS]


def make_env(root: Path) -> jinja2.Environment:
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(str(root)),
        undefined=jinja2.StrictUndefined,
        trim_blocks=True,
        lstrip_blocks=True,
        keep_trailing_newline=True,
    )
    env.filters["cap"] = schema_mod.cap
    env.filters["log"] = attrlog.entity_log
    env.globals["NAMESPACE"] = schema_mod.NAMESPACE
    return env


def render(root: Path, out: Path, paths: list[Path], clang_format: str | None) -> list[Path]:
    model = schema_mod.load(paths)
    attrlog.validate(model)
    env = make_env(root)
    env.globals["type_names"] = typenames.layout(model, schema_mod.SchemaError)
    written = []
    for sf in model.files:
        for template, pattern in OUTPUTS:
            text = env.get_template(template).render(file=sf, schema=model, template=template)
            banner = f"// Generated from {template} and schema/{sf.name}.toml. Do not edit.\n"
            target = out / pattern.format(file=sf.name)
            target.parent.mkdir(parents=True, exist_ok=True)
            if clang_format:
                text = subprocess.run([clang_format, f"--style=file:{root / '.clang-format'}",
                                       f"--assume-filename={target.name}"], input=banner + text,
                                      capture_output=True, text=True, check=True).stdout
            else:
                text = banner + text
            # Leave unchanged files alone so dependents are not rebuilt.
            if not target.exists() or target.read_text() != text:
                target.write_text(text)
            written.append(target)
    return written


def main(argv: list[str]) -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", type=Path, required=True)
    ap.add_argument("--out", type=Path, required=True)
    ap.add_argument("--clang-format")
    ap.add_argument("schema", nargs="+", type=Path)
    args = ap.parse_args(argv)
    clang_format = args.clang_format or None
    if clang_format and not shutil.which(clang_format):
        clang_format = None
    try:
        render(args.root, args.out, args.schema, clang_format)
    except schema_mod.SchemaError as e:
        print(f"vorngen: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
