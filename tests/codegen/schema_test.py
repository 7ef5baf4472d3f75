"""The generator's schema checks: a broken schema fails with its file and line."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(ROOT / "codegen"))

import schema  # noqa: E402

FILES = [ROOT / "schema" / f"{name}.toml" for name in schema.FILE_ORDER]


class RealSchema(unittest.TestCase):
    def test_derives_ids_and_names(self):
        model = schema.load(FILES)
        status = next(e for e in model.entities if e.name == "Status" and e.inner_namespace is None)
        by_id = {a.id: a for a in status.attrs}
        self.assertEqual(by_id[263].name, "numVrfs")
        self.assertEqual(by_id[283].node_class, "OrvInUseArpEntries")
        self.assertEqual(by_id[308].name, "lemV4RouteStats")
        self.assertEqual(status.last_attr_id, 318)
        lpm = next(v for v in model.values if v.name == "LpmLevelBits")
        self.assertEqual([f.id for f in lpm.fields], [2, 3, 4, 5, 6, 7])
        fap = next(e for e in model.entities if e.name == "TableFapAuditInfo")
        self.assertTrue(fap.has_chain_link)
        self.assertEqual([a.name for a in fap.ctor_args], ["fapName"])


class Registration(unittest.TestCase):
    def test_derives_the_definitions_and_fetch_order(self):
        model = schema.load(FILES)
        acl = model.files[3]
        self.assertEqual(acl.namespaces, ["Hardware", "VornL3Unicast", "AclRoute"])
        self.assertEqual([t.cpp_name for t in acl.fetch_order],
                         ["AclRoute::Config", "AclRoute::Ipv4EgressAclLabel", "AclRoute::Status"])
        fap = next(e for e in model.entities if e.name == "TableFapAuditInfo")
        defs = fap.definitions
        self.assertEqual((defs[0].name, defs[0].kind, defs[0].id), ("orvHasAttrLogInterface", "logInterface", 154))
        self.assertEqual((defs[1].name, defs[1].kind, defs[1].id), ("fapName", "field", 258))
        self.assertEqual((defs[-1].name, defs[-1].kind, defs[-1].id, defs[-1].type),
                         ("fwkKey", "key", 0, "Orv::Builtin<Orv::String8>"))
        self.assertEqual(fap.ctor_arg_pairs, [("name", "Orv::Name"), ("fapName", "Orv::String")])
        table = next(e for e in model.entities if e.name == "TableAuditInfo")
        per_fap = table.definitions[1]
        self.assertEqual((per_fap.kind, per_fap.key_type, per_fap.key_name, per_fap.key_arg_type),
                         ("childCollection", "Orv::Builtin<Orv::String8>", "fapName", "Orv::String"))
        label = next(v for v in model.values if v.name == "Ipv4EgressAclLabel")
        self.assertEqual(label.value_attr, "value")
        self.assertEqual([v.name for v in model.values if v.value_attr], ["Ipv4EgressAclLabel"])
        tm = next(v for v in model.values if v.name == "TimingMarkers")
        self.assertEqual({t for _, t in tm.ctor_arg_pairs}, {"Orv::Seconds"})
        self.assertEqual({d.type for d in tm.definitions}, {"Orv::Builtin<double>"})
        self.assertEqual(sum(len(f.definitions) for f in model.files), 237)


class BrokenSchema(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        for f in FILES:
            shutil.copy(f, self.dir / f.name)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def paths(self):
        return [self.dir / f.name for f in FILES]

    def edit(self, name, old, new):
        p = self.dir / f"{name}.toml"
        text = p.read_text()
        self.assertIn(old, text)
        p.write_text(text.replace(old, new, 1))
        return p

    def expect_failure(self, path, *words):
        with self.assertRaises(schema.SchemaError) as ctx:
            schema.load(self.paths())
        message = str(ctx.exception)
        self.assertIn(str(path), message)
        for w in words:
            self.assertIn(w, message)
        return message

    def test_cases(self):
        cases = [
            ("Status", '{ name = "numVrfs", kind = "singular", type = "U32" }',
             '{ name = "numVrfs", kind = "singular", type = "U31" }', ["numVrfs", "U31"]),
            ("Status", '{ name = "numVrfs", kind = "singular", type = "U32" }',
             '{ name = "numVrfs", kind = "singlar", type = "U32" }', ["unknown kind"]),
            ("AuditStatus", 'type = "ShadowAuditInfo", childKey = "name"',
             'type = "ShadowInfo", childKey = "name"', ["unknown child type"]),
            ("AclIntf", '{ name = "egressRaclSharingConfigured", kind = "singular", type = "bool" },\n]',
             '{ name = "egressRaclSharingConfigured", kind = "singular", type = "bool" },\n'
             '  { name = "egressRaclSharingConfigured", kind = "singular", type = "bool" },\n]',
             ["declared twice"]),
            ("VornL3CliConfig", '{ name = "level0", type = "U8", range = [0, 14] }',
             '{ name = "level0", type = "U8", range = [14, 0] }', ["range"]),
            # A written id that leaves a gap.
            ("Status", '{ name = "numVrfs", kind = "singular", type = "U32" }',
             '{ name = "numVrfs", kind = "singular", type = "U32", id = 264 }', ["numVrfs", "264", "263"]),
            ("Status", '{ name = "adjs", type = "U64" }', '{ name = "adjs", type = "U64", id = 4 }',
             ["adjs", "id 4"]),
            # A value attribute that names no field.
            ("AclIntf", 'valueAttr = "value"', 'valueAttr = "label"', ["valueAttr", "label"]),
            # A lost field changes the file's total of registered definitions.
            ("Status", '  { name = "adjs", type = "U64" },\n', "", ["189 attribute definitions", "190"]),
        ]
        for name, old, new, words in cases:
            with self.subTest(name=name, new=new):
                self.tearDown()
                self.setUp()
                path = self.edit(name, old, new)
                message = self.expect_failure(path, *words)
                line = int(message.split(":")[1])
                self.assertGreater(line, 1, message)

    def test_totals_are_checked(self):
        path = self.edit("Status", '  { name = "ecmpPreferLocal", kind = "singular", type = "bool" },\n', "")
        self.expect_failure(path.parent, "settable")

    def test_generator_exits_with_the_message(self):
        path = self.edit("Status", 'type = "RouteStats" }', 'type = "NoSuchStats" }')
        out = Path(tempfile.mkdtemp())
        try:
            run = subprocess.run([sys.executable, str(ROOT / "codegen" / "vorngen.py"), "--root", str(ROOT),
                                  "--out", str(out)] + [str(p) for p in self.paths()],
                                 capture_output=True, text=True)
        finally:
            shutil.rmtree(out)
        self.assertEqual(run.returncode, 1)
        self.assertIn(str(path), run.stderr)
        self.assertIn("NoSuchStats", run.stderr)


if __name__ == "__main__":
    unittest.main()
