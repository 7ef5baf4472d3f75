"""The attribute-log tables the generator derives, against the golden table of all 95 logged
attributes, and the one fact the schema must state (a long string)."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(ROOT / "codegen"))

import attrlog  # noqa: E402
import schema  # noqa: E402

FILES = [ROOT / "schema" / f"{name}.toml" for name in schema.FILE_ORDER]
GOLDEN = Path(__file__).with_name("attrlog_golden.txt")


class GoldenTable(unittest.TestCase):
    def test_every_logged_attribute_matches_the_golden_table(self):
        model = schema.load(FILES)
        attrlog.validate(model)
        want = [l for l in GOLDEN.read_text().splitlines() if l and not l.startswith("#")]
        got = attrlog.rows(model)
        self.assertEqual(len([r for r in got if " bit=" in r]), 95)
        for w, g in zip(want, got):
            self.assertEqual(g, w)
        self.assertEqual(len(got), len(want))

    def test_bits_and_words(self):
        model = schema.load(FILES)
        status = attrlog.entity_log(next(e for e in model.entities if e.qualified.endswith("::Status")
                                         and e.inner_namespace is None))
        by_id = {a.id: a for a in status.attrs}
        self.assertEqual((by_id[288].word, by_id[288].mask), (0, 1 << 31))
        self.assertEqual((by_id[289].word, by_id[289].mask), (1, 1))
        self.assertEqual(status.words, 2)
        cli = attrlog.entity_log(next(e for e in model.entities if e.name == "CliConfig"))
        self.assertEqual([(a.id, a.bit) for a in cli.attrs], [(259, 1), (260, 2), (261, 3)])


class LongString(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        for f in FILES:
            shutil.copy(f, self.dir / f.name)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_an_unmarked_or_misplaced_long_string_is_refused(self):
        cases = [
            ('type = "Orv::String", longString = true }', 'type = "Orv::String" }'),
            ('{ name = "bypassReporting", kind = "singular", type = "bool" }',
             '{ name = "bypassReporting", kind = "singular", type = "bool", longString = true }'),
        ]
        for old, new in cases:
            with self.subTest(new=new):
                p = self.dir / "AuditStatus.toml"
                shutil.copy(ROOT / "schema" / "AuditStatus.toml", p)
                text = p.read_text()
                self.assertIn(old, text)
                p.write_text(text.replace(old, new, 1))
                with self.assertRaises(schema.SchemaError) as ctx:
                    schema.load([self.dir / f.name for f in FILES])
                self.assertIn("longString", str(ctx.exception))
                self.assertIn(str(p), str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
