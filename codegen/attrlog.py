"""Derives the attribute-log tables of every entity from the schema.

Per entity: which attributes the log carries, the flow-out's bit of each (dirty for one
value, synced for a collection), the record headers each writes (fixed with its size, or
variable; the deletion record; the child-instantiation code), how keys and values are coded,
the dirty maps, the start-up sweep, and the orphan record's type name and extra key. The
templates of attrlog/ read only these tables; the behaviour is in attrlog/*/include.
"""

from __future__ import annotations

from dataclasses import dataclass
from schema import Attr, Entity, PRIMITIVES, Schema, SchemaError

# Logged attributes the schema must yield in all.
EXPECTED_LOGGED = 95
CHILD_INSTANTIATION_CODE = 151
SINGULAR_KINDS = ("singular", "counter", "child")
COLLECTION_KINDS = ("ordered", "hashed", "childCollection")
# Items of fixed width, by declared type: their size in a fixed record.
FIXED_SIZES = {"bool": 1, "U32": 4, "U64": 8}
KEY_CODERS = {"U32": "u32", "Hardware::Vorn::FapId": "fapId", "Bridging::VlanIdOrNone": "vlan",
              "Orv::String": "string", "Orv::Name": "name"}
VALUE_CODERS = {"bool": "bool", "U32": "u32", "U64": "u64", "Orv::Seconds": "double",
                "Dravel::Fapmask": "fapmask"}


@dataclass(frozen=True)
class Header:
    """The header constants of one record kind: valueIsVariable, valueSize, recordCode."""

    variable: bool
    size: int = 0
    code: int = 0

    @property
    def text(self) -> str:
        t = "V" if self.variable else f"F{self.size}"
        return t + (f"/{self.code}" if self.code else "")

    @property
    def cpp(self) -> str:
        return (f"::Hardware::VornL3Unicast::AttrLog::RecordKind{{{'true' if self.variable else 'false'}, "
                f"{self.size}u, {self.code}u}}")


@dataclass(frozen=True, eq=False)
class LogAttr:
    attr: Attr
    bit: int

    # ---- names ---------------------------------------------------------------------------
    @property
    def id(self) -> int:
        return self.attr.id

    @property
    def name(self) -> str:
        return self.attr.name

    @property
    def cap(self) -> str:
        return self.attr.cap

    @property
    def kind(self) -> str:
        return self.attr.kind

    @property
    def is_collection(self) -> bool:
        return self.kind in COLLECTION_KINDS

    @property
    def reactor(self) -> str:
        return f"on{self.cap}"

    @property
    def reactor_param(self) -> str:
        """The key by value for a collection's reactor, nothing for a singular one."""
        return PRIMITIVES[self.attr.key].cpp if self.is_collection else ""

    @property
    def counted_key(self) -> bool:
        """String and name keys are handed on as counted copies."""
        return self.is_collection and self.attr.key in ("Orv::String", "Orv::Name")

    @property
    def dirty_setter(self) -> str:
        return f"orv{self.cap}HasSyncedIs" if self.is_collection else f"orvIs{self.cap}DirtyIs"

    @property
    def node_class(self) -> str:
        return f"OrvOrvIs{self.cap}Dirty"

    # ---- the flow-out's bit ----------------------------------------------------------------
    @property
    def bit_kind(self) -> str:
        return "synced" if self.is_collection else "dirty"

    @property
    def word(self) -> int:
        return self.bit // 32

    @property
    def mask(self) -> int:
        return 1 << (self.bit % 32)

    # ---- records ---------------------------------------------------------------------------
    @property
    def entry(self) -> Header:
        """The record that carries the attribute's state (for a collection, one entry)."""
        a = self.attr
        if a.kind in ("child", "childCollection"):
            return Header(True, 0, CHILD_INSTANTIATION_CODE)
        if a.kind in ("ordered", "hashed"):
            # Only u32 -> bool entries are fixed; u32 -> u32 ones are variable by design.
            if a.key == "U32" and a.type == "bool":
                return Header(False, 5)
            return Header(True)
        if a.value_type is None and a.type in FIXED_SIZES:
            return Header(False, FIXED_SIZES[a.type])
        return Header(True)

    @property
    def deletion(self) -> Header | None:
        a = self.attr
        if a.kind == "child":
            return Header(False, 0)
        if a.kind == "childCollection":
            return Header(True)
        if a.kind in ("ordered", "hashed"):
            return Header(False, 4) if not self.entry.variable else Header(True)
        return None

    @property
    def key_coder(self) -> str | None:
        if not self.is_collection:
            return None
        # Name keys travel as strings.
        return "string" if self.kind == "childCollection" else KEY_CODERS[self.attr.key]

    @property
    def value_coder(self) -> str:
        a = self.attr
        if a.kind in ("child", "childCollection"):
            return "child"
        if a.long_string:
            return "pieces"
        if a.value_type is not None:
            return f"value:{a.value_type.cpp_name}"
        return VALUE_CODERS[a.type]

    @property
    def absent(self) -> str | None:
        """What a collection reads for an absent key (and the deletion stands for)."""
        a = self.attr
        if a.kind == "childCollection":
            return "null"
        if a.kind not in ("ordered", "hashed"):
            return None
        if a.value_type is not None:
            return f"{a.value_type.cpp_name}()"
        return {"bool": "false", "U32": "0", "Dravel::Fapmask": "Dravel::Fapmask()"}[a.type]

    @property
    def map_kind(self) -> str | None:
        if not self.is_collection:
            return None
        return "ordered" if self.kind == "ordered" else "hashed"

    @property
    def key_cpp(self) -> str:
        return PRIMITIVES[self.attr.key].cpp

    @property
    def dirty_map(self) -> str:
        container = "Orv::RbTreeMap" if self.map_kind == "ordered" else "Orv::HashMap"
        return f"{container}<{self.node_class}, {self.key_cpp}, bool>"

    @property
    def swept(self) -> bool:
        return self.is_collection or self.kind == "child"

    @property
    def envelope(self) -> bool:
        """Child records may come wrapped in an envelope that also carries the child's id."""
        return self.kind in ("child", "childCollection")

    # ---- the writers ---------------------------------------------------------------------
    @property
    def writer(self) -> str | None:
        """Which generic writer sends the attribute: 'singular' (one value, read through its
        getter), 'entry' (one key of a value collection), 'child' (a singular child),
        'childEntry' (one key of a child collection), or None (the long string, whose reactor is
        a stub still)."""
        a = self.attr
        if a.kind in ("singular", "counter") and not a.long_string:
            return "singular"
        if a.kind in ("ordered", "hashed"):
            return "entry"
        if a.kind == "child":
            return "child"
        if a.kind == "childCollection":
            return "childEntry"
        if self.attr.long_string:
            return "longString"
        return None

    @property
    def serialize_sing(self) -> str:
        return f"orvHandle{self.cap}SerializeSing"

    @property
    def entry_value_param(self) -> str:
        """How the single-entry writer takes the value: a FAP mask by reference, others by value."""
        a = self.attr
        return f"{a.cpp} const&" if a.type == "Dravel::Fapmask" and a.value_type is None else a.cpp

    @property
    def map_accessor(self) -> str:
        """The entity's uncounted accessor of the collection's own map."""
        return f"orv{self.cap}Map"

    @property
    def read_kind(self) -> str:
        """How the reader takes the attribute's records: singular, pieces (a long string read
        in pieces), entry (with its deletion), child or childCollection."""
        if self.kind in ("child", "childCollection"):
            return self.kind
        if self.kind in ("ordered", "hashed"):
            return "entry"
        return "pieces" if self.attr.long_string else "singular"

    @property
    def announced_key(self) -> str:
        """The child's getter whose text names the child in its instantiation record."""
        return "name" if self.kind == "child" else self.attr.child_key

    @property
    def row(self) -> str:
        e = self.attr.owner
        cols = [e.cpp_name, str(self.id), self.name, f"bit={self.bit}", self.bit_kind,
                f"rec={self.entry.text}", f"del={self.deletion.text if self.deletion else '-'}",
                f"key={self.key_coder or '-'}", f"val={self.value_coder}",
                f"absent={self.absent or '-'}", f"map={self.map_kind or '-'}",
                f"sweep={'y' if self.swept else 'n'}", f"env={'y' if self.envelope else 'n'}",
                f"on={self.reactor}({self.reactor_param})"]
        return " ".join(cols)


@dataclass(frozen=True, eq=False)
class EntityLog:
    entity: Entity
    attrs: tuple[LogAttr, ...]

    @property
    def words(self) -> int:
        return (self.attrs[-1].bit + 32) // 32

    @property
    def collections(self) -> list[LogAttr]:
        return [a for a in self.attrs if a.is_collection]

    @property
    def singulars(self) -> list[LogAttr]:
        return [a for a in self.attrs if not a.is_collection]

    @property
    def singular_writes(self) -> list[LogAttr]:
        """The rows of the member table of the generic singular writer, in id order."""
        return [a for a in self.attrs if a.writer == "singular"]

    @property
    def entry_writes(self) -> list[LogAttr]:
        return [a for a in self.attrs if a.writer == "entry"]

    @property
    def sweep_ids(self) -> list[int]:
        return [a.id for a in self.attrs if a.swept]

    @property
    def envelope_ids(self) -> list[int]:
        """The child ids an envelope of this entity may carry, then their deletions."""
        ids = [a.id for a in self.attrs if a.envelope]
        return ids + [-i for i in ids]

    @property
    def children(self) -> list[LogAttr]:
        return [a for a in self.attrs if a.kind == "child"]

    @property
    def child_adapters(self) -> list[LogAttr]:
        """The instantiating attributes: their children get adapters of their own."""
        return [a for a in self.attrs if a.kind in ("child", "childCollection")]

    @property
    def type_name(self) -> str:
        return self.entity.qualified

    @property
    def orphan_extra(self) -> Attr | None:
        """A key that the parent names the child by, other than its name, rides along."""
        held = self.entity.held_in_collection_by
        if held is None or held.child_key == "name":
            return None
        return next(a for a in self.entity.attrs if a.name == held.child_key)

    @property
    def row(self) -> str:
        extra = self.orphan_extra.name if self.orphan_extra else "-"
        sweep = ",".join(map(str, self.sweep_ids)) or "-"
        return (f"{self.entity.cpp_name} words={self.words} orphan=\"{self.type_name}\" "
                f"extra={extra} sweep={sweep}")


def is_logged(a: Attr) -> bool:
    return a.kind not in ("constant", "ctorArg")


_logs: dict[int, EntityLog] = {}


def entity_log(e: Entity) -> EntityLog:
    x = _logs.get(id(e))
    if x is None or x.entity is not e:
        logged = [a for a in e.attrs if is_logged(a)]
        # Bit 0 is never used: the n-th logged attribute owns bit n.
        x = _logs[id(e)] = EntityLog(e, tuple(LogAttr(a, i + 1) for i, a in enumerate(logged)))
    return x


def validate(schema: Schema) -> None:
    logs = [entity_log(e) for e in schema.entities]
    total = sum(len(x.attrs) for x in logs)
    if total != EXPECTED_LOGGED:
        raise SchemaError(f"{schema.files[0].path.parent}: {total} logged attributes, "
                          f"expected {EXPECTED_LOGGED}")
    for x in logs:
        if not x.attrs:
            raise SchemaError(f"{x.entity.name}: an entity with no logged attribute")


def rows(schema: Schema) -> list[str]:
    out = []
    for e in schema.entities:
        x = entity_log(e)
        out.append(x.row)
        out.extend(a.row for a in x.attrs)
    return out
