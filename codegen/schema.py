"""Loads and validates the type schema, and derives everything that follows from its tables.

The schema lists, per type-definition file, the value types and entities in declaration
order. Nothing derivable is written there: ids, handler names, node classes, held-back
pairs, C++ spellings and counts all come from here, so a template only ever reads names and
tables off this model.
"""

from __future__ import annotations

import re
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

NAMESPACE = "Hardware::VornL3Unicast"
FILE_ORDER = ["Status", "AuditStatus", "VornL3CliConfig", "AclIntf"]
FIRST_ENTITY_ATTR_ID = 258
FIRST_FIELD_ID = 2


class SchemaError(Exception):
    """A schema mistake, reported with the schema file and line."""


# Declared types of value fields and singular attributes: C++ spelling, default expression,
# whether a value is passed by value, and the built-in descriptor the registry is given.
@dataclass(frozen=True)
class Primitive:
    cpp: str
    default: str
    by_value: bool
    builtin: str


PRIMITIVES = {
    "U8": Primitive("unsigned char", "0", True, "Orv::Builtin<unsigned char>"),
    "U32": Primitive("unsigned int", "0", True, "Orv::Builtin<unsigned int>"),
    "U64": Primitive("unsigned long long", "0", True, "Orv::Builtin<unsigned long long>"),
    "bool": Primitive("bool", "false", True, "Orv::Builtin<bool>"),
    "Orv::Seconds": Primitive("Orv::Seconds", "0.0", True, "Orv::Builtin<double>"),
    "Orv::String": Primitive("Orv::String8", "", False, "Orv::Builtin<Orv::String8>"),
    "Orv::Name": Primitive("Orv::Name", "", False, "Orv::Name"),
    "Bridging::VlanIdOrNone": Primitive("Bridging::VlanIdOrNone", "", True, "Bridging::VlanIdOrNone"),
    "Hardware::Vorn::FapId": Primitive("Hardware::Vorn::FapId", "", True, "Hardware::Vorn::FapId"),
    "Dravel::Fapmask": Primitive("Dravel::Fapmask", "", False, "Dravel::Fapmask"),
}

VALUE_FIELD_TYPES = {"U8", "U32", "U64", "bool", "Orv::Seconds", "Orv::String", "Bridging::VlanIdOrNone"}
# Value field types held as plain numbers or flags: such a field takes its default in the
# value's default constructor, not from a member initialiser (see Value.h.j2).
SCALAR_FIELD_TYPES = {"U8", "U32", "U64", "bool", "Orv::Seconds"}
# Declared type of a value field -> its tag in the value-coding field table.
CODING_TAGS = {"U8": "U8", "U32": "U32", "U64": "U64", "bool": "Bool", "Orv::Seconds": "Seconds",
               "Orv::String": "String", "Bridging::VlanIdOrNone": "VlanIdOrNone"}
SINGULAR_TYPES = {"U32", "U64", "bool", "Orv::Seconds", "Orv::String"}
COUNTER_TYPES = {"U32", "U64"}
KEY_TYPES = {"U32", "Hardware::Vorn::FapId", "Bridging::VlanIdOrNone", "Orv::String", "Orv::Name"}
ORDERED_KEY_TYPES = {"U32", "Hardware::Vorn::FapId"}
ATTR_KINDS = {"singular", "counter", "ordered", "hashed", "child", "childCollection", "ctorArg", "constant"}

# Initial value of a notifiee's held-back key, per key type.
PENDING_KEY_INIT = {
    "U32": "0",
    "Hardware::Vorn::FapId": "",  # the null FAP id is FapId's default
    "Bridging::VlanIdOrNone": "",
    "Orv::String": "Orv::String8::sharedEmpty()",
    "Orv::Name": "",
}

# What the generator checks the whole schema against.
EXPECTED = {
    "types_per_file": {"Status": 22, "AuditStatus": 5, "VornL3CliConfig": 2, "AclIntf": 3},
    "values": 19,
    "entities": 13,
    "settable": 67,
    "counters": 10,
    "ordered": 10,
    "hashed": 13,
    "child": 2,
    "childCollection": 3,
    "handlers": 147,
    # The registration: every attribute definition, by defining call, and per file.
    "definitions": 237,
    "defNoninstantiatingAttr": 232,
    "attrIs": 5,
    "fields": 124,
    "ownEntityAttrs": 97,
    "definitions_per_file": {"Status": 190, "AuditStatus": 25, "VornL3CliConfig": 11, "AclIntf": 11},
    # The attribute handles filled at load, and the writer operations that read them.
    "handles": 95,
    "handles_per_file": {"Status": 68, "AuditStatus": 16, "VornL3CliConfig": 3, "AclIntf": 8},
    "handle_readers": 121,
}

# The namespaces every file's types are registered in, outermost first.
REGISTRY_NAMESPACES = ["Hardware", "VornL3Unicast"]
LOG_INTERFACE_ID = 154
KEY_ATTR_ID = 0
# Schema attribute kind -> registration kind of its definition.
REGISTRATION_KINDS = {"singular": "settable", "counter": "settable", "ordered": "collection",
                      "hashed": "collection", "child": "child", "childCollection": "childCollection",
                      "ctorArg": "field", "constant": "constant"}
INSTANTIATING_KINDS = {"child", "childCollection"}


def cap(name: str) -> str:
    return name[:1].upper() + name[1:]


class _Named:
    """Names of a type declared in the library namespace or in one nested below it."""

    name: str
    namespace: str

    @property
    def qualified(self) -> str:
        return f"{self.namespace}::{self.name}"

    @property
    def cpp_name(self) -> str:
        """The name as written inside the library namespace (AclRoute::X for nested ones)."""
        return self.qualified[len(NAMESPACE) + 2 :]

    @property
    def inner_namespace(self) -> str | None:
        rest = self.namespace[len(NAMESPACE) :]
        return rest[2:] if rest else None


def descriptor_of(type_name: str, values: dict) -> str:
    """The accessor (without ::_fwkType) of the descriptor a type name stands for."""
    if type_name in values:
        return values[type_name].cpp_name
    return PRIMITIVES[type_name].builtin


@dataclass(frozen=True)
class Definition:
    """One attribute definition the registration makes: kind of registration, id, and the
    accessors of the descriptors it passes."""

    name: str
    kind: str
    id: int
    type: str
    key_type: str | None = None
    key_name: str | None = None
    key_arg_type: str | None = None


@dataclass
class Field:
    name: str
    type: str
    id: int
    default: object = None
    range: tuple[int, int] | None = None

    @property
    def cpp(self) -> str:
        return PRIMITIVES[self.type].cpp

    @property
    def coding_tag(self) -> str:
        """The declared-type tag of the value-coding field table (ValueCoding::Declared)."""
        return CODING_TAGS[self.type]

    @property
    def scalar(self) -> bool:
        return self.type in SCALAR_FIELD_TYPES

    @property
    def default_expr(self) -> str:
        if self.default is not None:
            return str(self.default).lower() if isinstance(self.default, bool) else str(self.default)
        return PRIMITIVES[self.type].default


@dataclass
class ValueType(_Named):
    name: str
    file: str
    namespace: str
    fields: list[Field]
    pass_by_value: bool = False
    text_form: str = "record"
    own_copy_constructor: bool = False
    value_attr: str | None = None
    kind: str = "value"

    @property
    def table_name(self) -> str:
        return self.cpp_name.replace("::", "")

    @property
    def ctor_arg_pairs(self) -> list[tuple[str, str]]:
        return [(f.name, f.type) for f in self.fields]

    @property
    def definitions(self) -> list[Definition]:
        return [Definition(f.name, "field", f.id, descriptor_of(f.type, {})) for f in self.fields]

    @property
    def param(self) -> str:
        return self.cpp_name if self.pass_by_value else f"{self.cpp_name} const&"

    @property
    def last_field_id(self) -> int:
        return self.fields[-1].id

    @property
    def has_range(self) -> bool:
        return any(f.range for f in self.fields)


@dataclass
class Attr:
    name: str
    kind: str
    type: str
    id: int
    owner: "Entity"
    key: str | None = None
    child_key: str | None = None
    initial: object = None
    value: object = None
    value_type: ValueType | None = None
    child_type: "Entity | None" = None
    long_string: bool = False

    @property
    def cap(self) -> str:
        return cap(self.name)

    @property
    def is_collection(self) -> bool:
        return self.kind in ("ordered", "hashed", "childCollection")

    @property
    def has_handlers(self) -> bool:
        return self.kind not in ("constant", "ctorArg")

    @property
    def has_storage(self) -> bool:
        return self.kind != "constant"

    @property
    def is_settable(self) -> bool:
        return self.kind in ("singular", "counter")

    @property
    def cpp(self) -> str:
        """The C++ type of the stored value (singular) or of an entry's value (collection)."""
        if self.kind in ("child", "childCollection"):
            return self.child_type.cpp_name
        if self.value_type:
            return self.value_type.cpp_name
        return PRIMITIVES[self.type].cpp

    @property
    def param(self) -> str:
        if self.value_type:
            return self.value_type.param
        p = PRIMITIVES[self.type]
        return p.cpp if p.by_value else f"{p.cpp} const&"

    @property
    def setter_param(self) -> str:
        """How a setter takes its value: scalars by value, wide ones and records by reference."""
        if self.value_type:
            return self.value_type.param
        return {"U32": "unsigned int", "bool": "bool", "U64": "unsigned long long const&",
                "Orv::Seconds": "Orv::Seconds const&", "Orv::String": "Orv::String8"}[self.type]

    @property
    def getter_ret(self) -> str:
        if self.value_type:
            return self.value_type.cpp_name if self.value_type.pass_by_value else f"{self.value_type.cpp_name} const&"
        return "Orv::String8 const&" if self.type == "Orv::String" else PRIMITIVES[self.type].cpp

    @property
    def inc_param(self) -> str:
        return "unsigned int" if self.type == "U32" else "unsigned long long const&"

    @property
    def sample_expr(self) -> str:
        """A value unequal to the initial one, for table-driven tests."""
        if self.value_type:
            v = self.value_type
            last = v.fields[-1]
            sample = {"U8": "1", "U32": "1", "U64": "1", "bool": "true", "Orv::Seconds": "1.5",
                      "Orv::String": 'Orv::String8("x")', "Bridging::VlanIdOrNone": "Bridging::VlanIdOrNone(1)"}
            return f"[] {{ {v.qualified} s; s.{last.name} = {sample[last.type]}; return s; }}()"
        if self.type == "bool":
            return "false" if self.initial is True else "true"
        return {"U32": "7u", "U64": "7ull", "Orv::Seconds": "1.5", "Orv::String": 'Orv::String8("x")',
                "Dravel::Fapmask": "Dravel::Fapmask({1, 2})"}[self.type]

    @property
    def key_sample(self) -> str:
        """A collection key made from the unsigned `i`, for table-driven tests."""
        return {"U32": "i", "Hardware::Vorn::FapId": "Hardware::Vorn::FapId(i)",
                "Bridging::VlanIdOrNone": "Bridging::VlanIdOrNone(static_cast<std::uint16_t>(i))",
                "Orv::String": "Orv::String8(std::to_string(i))",
                "Orv::Name": "Orv::Name(std::to_string(i))"}[self.key]

    @property
    def member(self) -> str:
        return f"{self.name}_"

    @property
    def initial_expr(self) -> str:
        if self.initial is not None:
            return str(self.initial).lower() if isinstance(self.initial, bool) else str(self.initial)
        if self.value_type:
            return ""
        return PRIMITIVES[self.type].default

    @property
    def key_cpp(self) -> str:
        return PRIMITIVES[self.key].cpp

    @property
    def key_param(self) -> str:
        p = PRIMITIVES[self.key]
        return p.cpp if p.by_value else f"{p.cpp} const&"

    @property
    def pending_key_init(self) -> str:
        return PENDING_KEY_INIT[self.key]

    @property
    def node_class(self) -> str:
        return f"Orv{self.cap}"

    @property
    def node_cpp(self) -> str:
        """The class of an entry: the nested node class, or the child type itself."""
        if self.kind == "childCollection":
            return self.child_type.cpp_name
        return f"{self.owner.name}::{self.node_class}"

    @property
    def map_type(self) -> str:
        """The container of a collection: a tree map for ordered ones, else a hash map."""
        container = "Orv::RbTreeMap" if self.kind == "ordered" else "Orv::HashMap"
        return f"{container}<{self.node_cpp}, {self.key_cpp}, {self.cpp}>"

    @property
    def value_param(self) -> str:
        """How a collection's set and create take an entry's value."""
        return "unsigned int" if self.kind == "ordered" else self.param

    @property
    def child_new_args(self) -> str:
        """The child constructor's arguments in a child collection's create, from `key`:
        the key is the child's name, or a constructor argument with the name made equal."""
        others = [x.name for x in self.child_type.ctor_args if x.name != self.child_key]
        if others:
            raise SchemaError(f"{self.owner.name}.{self.name}: the create operation cannot fill "
                              f"{self.child_type.name}'s constructor arguments {others}")
        return "key" if self.child_key == "name" else "Orv::Name(key), key"

    @property
    def definition(self) -> Definition:
        kind = REGISTRATION_KINDS[self.kind]
        if self.kind in INSTANTIATING_KINDS:
            t = self.child_type.cpp_name
        elif self.value_type:
            t = self.value_type.cpp_name
        else:
            t = PRIMITIVES[self.type].builtin
        if self.kind == "childCollection":
            return Definition(self.name, kind, self.id, t, PRIMITIVES[self.key].builtin,
                              self.child_key, self.key)
        key = PRIMITIVES[self.key].builtin if kind == "collection" else None
        return Definition(self.name, kind, self.id, t, key)

    @property
    def is_logged(self) -> bool:
        """Whether the attribute-log writer sends it, and so has a handle looked up at load."""
        return self.kind not in ("ctorArg", "constant")

    @property
    def reader(self) -> str:
        """Which writer operation reads the attribute's handle: the singular handler, both
        serializers of a collection or child collection, or the string serializer."""
        if self.is_collection:
            return "collection"
        if self.kind == "singular" and self.type == "Orv::String":
            return "string"
        return "singular"

    @property
    def handlers(self) -> list[tuple[str, str]]:
        """(name, parameter type or '') of each handler, in slot order."""
        if not self.has_handlers:
            return []
        if self.is_collection:
            return [(f"on{self.cap}", self.key_cpp), (f"on{self.cap}orvImmediate", ""), (f"on{self.cap}", "")]
        return [(f"on{self.cap}", "")]


@dataclass
class Entity(_Named):
    name: str
    file: str
    namespace: str
    role: str
    attrs: list[Attr] = field(default_factory=list)
    held_in_collection_by: Attr | None = None
    kind: str = "entity"

    @property
    def last_attr_id(self) -> int:
        return self.attrs[-1].id

    @property
    def ctor_args(self) -> list[Attr]:
        return [a for a in self.attrs if a.kind == "ctorArg"]

    @property
    def has_chain_link(self) -> bool:
        return self.held_in_collection_by is not None

    @property
    def collections(self) -> list[Attr]:
        return [a for a in self.attrs if a.is_collection]

    @property
    def handlers(self) -> list[tuple[str, str, Attr]]:
        return [(n, p, a) for a in self.attrs for (n, p) in a.handlers]

    @property
    def table_name(self) -> str:
        return self.cpp_name.replace("::", "")

    @property
    def value_attr(self) -> None:
        return None

    @property
    def ctor_arg_pairs(self) -> list[tuple[str, str]]:
        return [("name", "Orv::Name")] + [(a.name, a.type) for a in self.ctor_args]

    @property
    def definitions(self) -> list[Definition]:
        """The log-interface pseudo-attribute, the own attributes, and the key pseudo-attribute
        of a type held in a child collection (its value type is that collection's key type)."""
        defs = [Definition("orvHasAttrLogInterface", "logInterface", LOG_INTERFACE_ID,
                           descriptor_of("bool", {}))]
        for a in self.attrs:
            defs.append(a.definition)
        if self.held_in_collection_by is not None:
            defs.append(Definition("fwkKey", "key", KEY_ATTR_ID,
                                   descriptor_of(self.held_in_collection_by.key, {})))
        return defs

    @property
    def handles(self) -> list[Attr]:
        """The logged attributes, in the order their handles are looked up (id order)."""
        return [a for a in self.attrs if a.is_logged]

    @property
    def factory(self) -> str | None:
        return None if self.role != "root" else self.name[:1].lower() + self.name[1:] + "Factory"

    @property
    def has_instantiating(self) -> bool:
        return any(a.kind in ("child", "childCollection") for a in self.attrs)

    @property
    def hash_key(self) -> tuple[str, str] | None:
        """(return type, expression) of the key a collection-held child is found by."""
        a = self.held_in_collection_by
        if a is None:
            return None
        if a.child_key == "name":
            # The stored name, reached without a virtual call.
            return ("Orv::Name const&", "orvNameRef()")
        arg = next(x for x in self.ctor_args if x.name == a.child_key)
        return ("Orv::String8 const&", arg.member)


@dataclass
class SchemaFile:
    name: str
    path: Path
    types: list

    @property
    def values(self) -> list[ValueType]:
        return [t for t in self.types if t.kind == "value"]

    @property
    def entities(self) -> list[Entity]:
        return [t for t in self.types if t.kind == "entity"]

    @property
    def includes(self) -> list[str]:
        """Headers of the sibling and container types this file's entities use."""
        found = set()
        headers = {"Hardware::Vorn::FapId": "Hardware/Vorn/FapId.h", "Dravel::Fapmask": "Dravel/Fapmask.h",
                   "Bridging::VlanIdOrNone": "Bridging/VlanIdOrNone.h"}
        for e in self.entities:
            for a in e.attrs:
                for t in (a.key, a.type):
                    if t in headers:
                        found.add(headers[t])
                if a.kind == "ordered":
                    found.add("Orv/RbTreeMap.h")
                elif a.kind in ("hashed", "childCollection"):
                    found.add("Orv/HashMap.h")
        return sorted(found)

    @property
    def registration_function(self) -> str:
        return f"orvInit{self.name}"

    @property
    def namespaces(self) -> list[str]:
        inner = []
        for t in self.types:
            if t.inner_namespace and t.inner_namespace not in inner:
                inner.append(t.inner_namespace)
        return REGISTRY_NAMESPACES + inner

    @property
    def fetch_order(self) -> list:
        """The file's types in ascending byte order of their names."""
        return sorted(self.types, key=lambda t: t.cpp_name.encode())

    @property
    def definitions(self) -> list[Definition]:
        return [d for t in self.types for d in t.definitions]

    @property
    def handles(self) -> list[Attr]:
        return [a for e in self.entities for a in e.handles]

    @property
    def has_inner_namespace_types(self) -> bool:
        return any(t.inner_namespace for t in self.types)


@dataclass
class Schema:
    files: list[SchemaFile]

    @property
    def values(self) -> list[ValueType]:
        return [v for f in self.files for v in f.values]

    @property
    def entities(self) -> list[Entity]:
        return [e for f in self.files for e in f.entities]


class _Locator:
    """Finds the schema line that mentions a name, so errors point at the right place."""

    def __init__(self, path: Path, text: str):
        self.path = path
        self.lines = text.splitlines()

    def line_of(self, *names: str) -> int:
        for name in names:
            pat = re.compile(r'\bname\s*=\s*"' + re.escape(name) + '"')
            for i, line in enumerate(self.lines, 1):
                if pat.search(line):
                    return i
        return 1

    def fail(self, message: str, *names: str) -> SchemaError:
        return SchemaError(f"{self.path}:{self.line_of(*names)}: {message}")


def _require(loc: _Locator, table: dict, key: str, where: str, name: str):
    if key not in table:
        raise loc.fail(f"{where}: missing '{key}'", name)
    return table[key]


def _load_file(path: Path) -> tuple[SchemaFile, _Locator, dict]:
    text = path.read_text()
    loc = _Locator(path, text)
    try:
        raw = tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        raise SchemaError(f"{path}: {e}") from None
    name = raw.get("file")
    if name != path.stem:
        raise loc.fail(f"file = {name!r} does not match the file name {path.stem!r}")
    types = raw.get("types")
    if not isinstance(types, list) or not types:
        raise loc.fail("no [[types]] listed")
    return SchemaFile(name, path, []), loc, raw


def load(paths: list[Path]) -> Schema:
    files = []
    value_by_name: dict[str, ValueType] = {}
    entity_by_name: dict[tuple[str, str], Entity] = {}
    pending = []
    for path in paths:
        sf, loc, raw = _load_file(path)
        seen = set()
        for t in raw["types"]:
            tname = _require(loc, t, "name", "type", "")
            kind = _require(loc, t, "kind", f"type {tname}", tname)
            ns = NAMESPACE + ("::" + t["namespace"] if "namespace" in t else "")
            if (ns, tname) in seen:
                raise loc.fail(f"type {tname} is defined twice", tname)
            seen.add((ns, tname))
            if kind == "value":
                fields = []
                for i, f in enumerate(_require(loc, t, "fields", f"value type {tname}", tname)):
                    fname = _require(loc, f, "name", f"value type {tname}", tname)
                    ftype = _require(loc, f, "type", f"field {tname}.{fname}", fname)
                    if ftype not in VALUE_FIELD_TYPES:
                        raise loc.fail(f"field {tname}.{fname}: unknown type {ftype!r}", fname, tname)
                    if any(x.name == fname for x in fields):
                        raise loc.fail(f"field {tname}.{fname} is declared twice", fname, tname)
                    rng = tuple(f["range"]) if "range" in f else None
                    if rng is not None and (len(rng) != 2 or rng[0] > rng[1]):
                        raise loc.fail(f"field {tname}.{fname}: range must be [min, max]", fname)
                    _check_written_id(loc, f, FIRST_FIELD_ID + i, f"field {tname}.{fname}", fname)
                    fields.append(Field(fname, ftype, FIRST_FIELD_ID + i, f.get("default"), rng))
                if not fields:
                    raise loc.fail(f"value type {tname} has no fields", tname)
                v = ValueType(tname, sf.name, ns, fields, t.get("passByValue", False),
                              t.get("textForm", "record"), t.get("ownCopyConstructor", False),
                              t.get("valueAttr"))
                if v.value_attr is not None and all(x.name != v.value_attr for x in fields):
                    raise loc.fail(f"value type {tname}: valueAttr {v.value_attr!r} is not a field", tname)
                if v.text_form not in ("record", "bare") or (v.text_form == "bare" and len(fields) != 1):
                    raise loc.fail(f"value type {tname}: textForm must be 'record', or 'bare' with one field", tname)
                value_by_name[tname] = v
                value_by_name[v.cpp_name] = v
                sf.types.append(v)
            elif kind == "entity":
                role = _require(loc, t, "role", f"entity {tname}", tname)
                if role not in ("root", "child"):
                    raise loc.fail(f"entity {tname}: role must be root or child", tname)
                e = Entity(tname, sf.name, ns, role)
                for i, a in enumerate(_require(loc, t, "attributes", f"entity {tname}", tname)):
                    aname = _require(loc, a, "name", f"entity {tname}", tname)
                    akind = _require(loc, a, "kind", f"attribute {tname}.{aname}", aname)
                    atype = _require(loc, a, "type", f"attribute {tname}.{aname}", aname)
                    if akind not in ATTR_KINDS:
                        raise loc.fail(f"attribute {tname}.{aname}: unknown kind {akind!r}", aname, tname)
                    if any(x.name == aname for x in e.attrs):
                        raise loc.fail(f"attribute {tname}.{aname} is declared twice", aname, tname)
                    _check_written_id(loc, a, FIRST_ENTITY_ATTR_ID + i, f"attribute {tname}.{aname}", aname)
                    attr = Attr(aname, akind, atype, FIRST_ENTITY_ATTR_ID + i, e, a.get("key"),
                                a.get("childKey"), a.get("initial"), a.get("value"),
                                long_string=a.get("longString", False))
                    e.attrs.append(attr)
                    pending.append((loc, attr))
                if not e.attrs:
                    raise loc.fail(f"entity {tname} has no attributes", tname)
                entity_by_name[(ns, tname)] = e
                sf.types.append(e)
            else:
                raise loc.fail(f"type {tname}: kind must be value or entity", tname)
        files.append(sf)

    for loc, a in pending:
        _resolve(loc, a, value_by_name, entity_by_name)
    schema = Schema(files)
    _check_totals(schema, files)
    _check_registration(schema)
    return schema


def _check_written_id(loc, table: dict, derived: int, where: str, name: str):
    """Ids follow from the order; one written down as an anchor must agree with it."""
    if "id" in table and table["id"] != derived:
        raise loc.fail(f"{where}: id {table['id']} does not follow the declaration order "
                       f"(an id gap or a reordering): the next id is {derived}", name)


def _file_line(path: Path) -> int:
    for i, line in enumerate(path.read_text().splitlines(), 1):
        if re.match(r"\s*file\s*=", line):
            return i
    return 1


def _check_registration(schema: Schema):
    """The totals of the definitions the registration makes, per file and in all."""
    defs = []
    for f in schema.files:
        mine = f.definitions
        want = EXPECTED["definitions_per_file"][f.name]
        if len(mine) != want:
            raise SchemaError(f"{f.path}:{_file_line(f.path)}: {len(mine)} attribute definitions "
                              f"registered, the file defines {want}")
        defs += mine
    last = schema.files[-1].path
    where = f"{last}:{_file_line(last)}"
    instantiating = sum(d.kind in INSTANTIATING_KINDS for d in defs)
    counts = {
        "definitions": len(defs),
        "defNoninstantiatingAttr": len(defs) - instantiating,
        "attrIs": instantiating,
        "fields": sum(len(v.fields) for v in schema.values),
        "ownEntityAttrs": sum(len(e.attrs) for e in schema.entities),
    }
    handles = [a for f in schema.files for a in f.handles]
    counts["handles"] = len(handles)
    counts["handle_readers"] = sum(2 if a.reader == "collection" else 1 for a in handles)
    for key, got in counts.items():
        if got != EXPECTED[key]:
            raise SchemaError(f"{where}: {got} {key} in the schema, expected {EXPECTED[key]}")
    for f in schema.files:
        want = EXPECTED["handles_per_file"][f.name]
        if len(f.handles) != want:
            raise SchemaError(f"{f.path}:{_file_line(f.path)}: {len(f.handles)} logged attributes "
                              f"get a handle, the file has {want}")


def _resolve(loc, a: Attr, values, entities):
    where = f"attribute {a.owner.name}.{a.name}"
    if a.kind in ("child", "childCollection"):
        child = entities.get((a.owner.namespace, a.type))
        if child is None:
            raise loc.fail(f"{where}: unknown child type {a.type!r}", a.name)
        if child.role != "child":
            raise loc.fail(f"{where}: {a.type} is not a child entity", a.name)
        a.child_type = child
        if a.kind == "childCollection":
            if a.key not in ("Orv::String", "Orv::Name"):
                raise loc.fail(f"{where}: a child collection is keyed by Orv::String or Orv::Name", a.name)
            names = {"name"} | {x.name for x in child.ctor_args}
            if a.child_key not in names:
                raise loc.fail(f"{where}: childKey must be 'name' or a constructor argument of {a.type}", a.name)
            if child.held_in_collection_by is not None:
                raise loc.fail(f"{where}: {a.type} is already held by another collection", a.name)
            child.held_in_collection_by = a
        return
    if a.type in values:
        a.value_type = values[a.type]
    elif a.type not in PRIMITIVES:
        raise loc.fail(f"{where}: unknown type {a.type!r}", a.name)
    if a.kind in ("ordered", "hashed"):
        if a.key not in KEY_TYPES:
            raise loc.fail(f"{where}: unknown key type {a.key!r}", a.name)
        if a.kind == "ordered" and a.key not in ORDERED_KEY_TYPES:
            raise loc.fail(f"{where}: an ordered collection is keyed by U32 or FapId", a.name)
    elif a.key is not None:
        raise loc.fail(f"{where}: only collections have a key", a.name)
    if a.kind == "counter" and a.type not in COUNTER_TYPES:
        raise loc.fail(f"{where}: a counter is U32 or U64", a.name)
    if a.kind == "singular" and a.value_type is None and a.type not in SINGULAR_TYPES:
        raise loc.fail(f"{where}: unsupported singular type {a.type!r}", a.name)
    if a.kind == "constant" and a.value is None:
        raise loc.fail(f"{where}: a constant needs a value", a.name)
    # The attribute log sends a string attribute only in pieces, so it must say so.
    is_string = a.kind == "singular" and a.type == "Orv::String"
    if a.long_string != is_string:
        raise loc.fail(f"{where}: longString = true marks exactly the singular Orv::String "
                       "attributes (the log sends them in pieces)", a.name)


def _check_totals(schema: Schema, files: list[SchemaFile]):
    names = [f.name for f in files]
    if names != FILE_ORDER:
        raise SchemaError(f"{files[0].path.parent}: files must be loaded in the order {FILE_ORDER}, got {names}")
    for f in files:
        want = EXPECTED["types_per_file"][f.name]
        if len(f.types) != want:
            raise SchemaError(f"{f.path}:1: {len(f.types)} types declared, the file defines {want}")
    attrs = [a for e in schema.entities for a in e.attrs]
    counts = {
        "values": len(schema.values),
        "entities": len(schema.entities),
        "settable": sum(a.is_settable for a in attrs),
        "counters": sum(a.kind == "counter" for a in attrs),
        "ordered": sum(a.kind == "ordered" for a in attrs),
        "hashed": sum(a.kind == "hashed" for a in attrs),
        "child": sum(a.kind == "child" for a in attrs),
        "childCollection": sum(a.kind == "childCollection" for a in attrs),
        "handlers": sum(len(e.handlers) for e in schema.entities),
    }
    handles = [a for f in schema.files for a in f.handles]
    counts["handles"] = len(handles)
    counts["handle_readers"] = sum(2 if a.reader == "collection" else 1 for a in handles)
    for key, got in counts.items():
        if got != EXPECTED[key]:
            raise SchemaError(f"{files[0].path.parent}: {got} {key} in the schema, expected {EXPECTED[key]}")
