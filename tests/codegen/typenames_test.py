"""The layout of the type-name section as the generator computes it."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(ROOT / "codegen"))

import schema  # noqa: E402
import typenames  # noqa: E402

FILES = [ROOT / "schema" / f"{name}.toml" for name in schema.FILE_ORDER]


class Layout(unittest.TestCase):
    def test_one_array_per_file_padded_except_the_last(self):
        arrays = typenames.layout(schema.load(FILES), schema.SchemaError)
        self.assertEqual(list(arrays), schema.FILE_ORDER)
        self.assertEqual([a.size for a in arrays.values()], [1376, 320, 128, 182])
        status = arrays["Status"].entries
        self.assertEqual(status[0].name, "Hardware::VornL3Unicast::RestartCompletionStatus")
        self.assertEqual(status[-1].name, "Hardware::VornL3Unicast::Request")
        # 31 characters and its NUL fill 32 bytes exactly.
        self.assertEqual(status[2].fill, 1)
        self.assertTrue(all(a.entries[-1].fill == 0 for a in arrays.values()))

    def test_a_name_that_changes_the_size_fails_the_generator(self):
        tmp = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, tmp)
        for f in FILES:
            shutil.copy(f, tmp / f.name)
        # "...::Status" fills its 32 bytes; one more character takes 64.
        p = tmp / "Status.toml"
        p.write_text(p.read_text().replace('name = "Status"', 'name = "StatusX"', 1))
        model = schema.load([tmp / f.name for f in FILES])
        with self.assertRaises(schema.SchemaError) as ctx:
            typenames.layout(model, schema.SchemaError)
        self.assertIn("2038 bytes, expected 2006", str(ctx.exception))


if __name__ == "__main__":
    unittest.main()
