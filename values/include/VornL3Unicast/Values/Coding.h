// The attribute-log coding, text form, text parser and range check of value types, written
// once. Each value type only supplies its field table (name, declared type, member, range):
//     static constexpr auto orvCoding() noexcept {
//       namespace C = ::Hardware::VornL3Unicast::ValueCoding;
//       return C::table<LpmLevelBits>("LpmLevelBits", "'Hardware::VornL3Unicast::LpmLevelBits'",
//                                     C::TextForm::record, C::field<C::Declared::U8>(
//                                         "level0", &LpmLevelBits::level0, 0, 14), ...);
//     }
// The table is a constant, so every loop over it unrolls into straight-line code per type:
// the log coders allocate nothing and call the runtime's item coders directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "Bridging/VlanIdOrNone.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"
#include "Orv/String8.h"
#include "Orv/TextForm.h"
#include "Orv/Types.h"

namespace Hardware::VornL3Unicast::ValueCoding {

// The declared type of a field: it picks the field's log coder, printer and reader.
enum class Declared : unsigned char { U8, U32, U64, Bool, Seconds, String, VlanIdOrNone };

template <Declared D> struct Held;
template <> struct Held<Declared::U8> { using type = unsigned char; };
template <> struct Held<Declared::U32> { using type = unsigned int; };
template <> struct Held<Declared::U64> { using type = unsigned long long; };
template <> struct Held<Declared::Bool> { using type = bool; };
template <> struct Held<Declared::Seconds> { using type = Orv::Seconds; };
template <> struct Held<Declared::String> { using type = Orv::String8; };
template <> struct Held<Declared::VlanIdOrNone> { using type = Bridging::VlanIdOrNone; };

// "record": Value('<qualified name>', ** {'<field>': <text>, ...}). "bare": the text of the one
// field and nothing else.
enum class TextForm : unsigned char { record, bare };

// One field: name, member, and the unsigned range it must lie in, if it has one.
template <class V, Declared D> struct Field {
  using Value = V;
  using Type = typename Held<D>::type;
  static constexpr Declared declared = D;
  std::string_view name;
  Type V::*member;
  bool ranged = false;
  unsigned long long min = 0;
  unsigned long long max = 0;
};

// The member's type must be the one its declared type is held as, or this does not compile.
template <Declared D, class V>
constexpr Field<V, D> field(std::string_view name, typename Held<D>::type V::*member) {
  return {name, member};
}
template <Declared D, class V>
constexpr Field<V, D> field(std::string_view name, typename Held<D>::type V::*member,
                            unsigned long long min, unsigned long long max) {
  static_assert(std::is_integral_v<typename Held<D>::type>, "only integers have ranges");
  return {name, member, true, min, max};
}

// A value type's unqualified name (the one its failures carry), its qualified name in single
// quotes (as its text form writes it), its text form and its fields in declaration order.
template <class V, class... Fs> struct Table {
  std::string_view name;
  std::string_view quotedName;
  TextForm form;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

template <class V, class... Fs>
constexpr Table<V, Fs...> table(std::string_view name, std::string_view quotedName, TextForm form,
                                Fs... fs) {
  static_assert(sizeof...(Fs) > 0, "a value type has fields");
  static_assert((std::is_same_v<typename Fs::Value, V> && ...), "fields of another type");
  return {name, quotedName, form, {fs...}};
}

template <class V> inline constexpr auto kTable = V::orvCoding();

// Calls f(field) for every field of V in declaration order.
template <class V, class F> constexpr void forEachField(F&& f) {
  std::apply([&](auto const&... fs) { (f(fs), ...); }, kTable<V>.fields);
}

// Cold paths, out of line.
[[noreturn]] void throwVlanTooLarge();
[[noreturn]] void throwPrematureEnd(std::string_view typeName);
[[noreturn]] void throwNoSuchAttribute(std::string_view typeName, Orv::String8 const& name);
[[noreturn]] void throwOutOfRange(std::string_view typeName, std::string_view fieldName,
                                  unsigned long long min, unsigned long long max);
std::ostream& writeText(std::ostream& os, Orv::String8 const& text);

// --- Attribute-log coding ------------------------------------------------------------------

// Writes every field with the runtime's coder of its held type (a VLAN id with the bridging
// library's), nothing else: no header, count, id or tag.
template <class V>
inline Orv::Ptr<Orv::NboAttrLog::Out> const& write(Orv::Ptr<Orv::NboAttrLog::Out> const& out,
                                                   V const& v) {
  forEachField<V>([&](auto const& f) { out << v.*f.member; });
  return out;
}

template <Declared D>
[[nodiscard]] inline typename Held<D>::type readItem(Orv::NboAttrLog::In& in) {
  if constexpr (D == Declared::U8)
    return in.nextU8();
  else if constexpr (D == Declared::U32)
    return in.nextU32();
  else if constexpr (D == Declared::U64)
    return in.nextU64();
  else if constexpr (D == Declared::Bool)
    return in.nextbool();
  else if constexpr (D == Declared::Seconds)
    return in.nextSeconds();
  else if constexpr (D == Declared::String)
    return in.nextString();
  else {
    std::uint16_t const id = in.nextU16();
    if (id > Bridging::VlanIdOrNone::max)
      throwVlanTooLarge();
    return Bridging::VlanIdOrNone(id);
  }
}

// Reads every field in declaration order. Integers and flags are stored as decoded: no range
// rule of the value type is applied here. A short or malformed input raises from the reader.
template <class V> inline void read(V& v, Orv::NboAttrLog::In& in) {
  forEachField<V>([&](auto const& f) {
    v.*f.member = readItem<std::remove_cvref_t<decltype(f)>::declared>(in);
  });
}

// --- Range check ---------------------------------------------------------------------------

// Raises "V::field < min or > max not allowed" for the first field out of its range.
template <class V> inline void checkRanges(V const& v) {
  forEachField<V>([&](auto const& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    if constexpr (std::is_integral_v<T>) {
      auto const x = static_cast<unsigned long long>(v.*f.member);
      if (f.ranged && ((f.min > 0 && x < f.min) || x > f.max))
        throwOutOfRange(kTable<V>.name, f.name, f.min, f.max);
    }
  });
}

// --- Text form -----------------------------------------------------------------------------

template <class T> inline void appendText(std::string& out, T const& x) {
  if constexpr (std::is_same_v<T, Orv::String8>)
    Orv::appendQuoted(out, x.view());
  else if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
    out += Bridging::valueToStrep(x).view();
  else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>)
    out += Orv::valueToStrep(x).view();
  else // every integer prints through the 64-bit printer, a byte as its number
    out += Orv::valueToStrep(static_cast<unsigned long long>(x)).view();
}

template <class V> [[nodiscard]] Orv::String8 toStrep(V const& v) {
  constexpr auto const& t = kTable<V>;
  std::string out;
  if constexpr (t.form == TextForm::bare) {
    static_assert(t.size == 1, "a bare text form has one field");
    appendText(out, v.*std::get<0>(t.fields).member);
    return Orv::String8(out);
  } else {
    out.reserve(t.quotedName.size() + 24 * t.size);
    out += "Value(";
    out += t.quotedName;
    out += ", ** {";
    bool first = true;
    forEachField<V>([&](auto const& f) {
      out += first ? "'" : ", '";
      first = false;
      out += f.name;
      out += "': ";
      appendText(out, v.*f.member);
    });
    out += "})";
    return Orv::String8(out);
  }
}

// --- Text parser ---------------------------------------------------------------------------

// Reads one field's value; any RangeException of a reader is raised again naming the field.
template <class T>
[[nodiscard]] T readText(Orv::TextIterator& it, Orv::TextIterator const& end,
                         std::string_view name) {
  try {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Orv::String8>)
      return Orv::sequenceToValue<T>(it, end);
    else if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
      return Bridging::VlanIdOrNone(it, end);
    else
      return Orv::deserializeAttr<T>(it, end, name);
  } catch (Orv::RangeException const& e) {
    Orv::rethrowFromDeserializeAttr(e, name);
  }
}

// Parses the text form into `v`, which holds the default value: fields in any order, any
// subset, the last mention of a field winning. Reads nothing at or past `end`. The ranges are
// checked only once the whole text has been read.
template <class V> void parse(V& v, Orv::TextIterator& it, Orv::TextIterator const& end) {
  constexpr auto const& t = kTable<V>;
  if constexpr (t.form == TextForm::bare) {
    auto const& f = std::get<0>(t.fields);
    v.*f.member = readText<typename std::remove_cvref_t<decltype(f)>::Type>(it, end, f.name);
  } else {
    Orv::needString(it, end, " Value");
    Orv::needString(it, end, " (");
    Orv::skipSpace(it, end);
    Orv::needString(it, end, t.quotedName);
    Orv::needString(it, end, " ,");
    Orv::needString(it, end, " **");
    Orv::needString(it, end, " {");
    for (bool any = false;; any = true) {
      Orv::skipSpace(it, end);
      if (it == end)
        throwPrematureEnd(t.name);
      if (*it == '}')
        break;
      if (any)
        Orv::needString(it, end, ", ");
      Orv::String8 const name = Orv::sequenceToValue<Orv::String8>(it, end);
      Orv::needString(it, end, " : ");
      bool found = false;
      forEachField<V>([&](auto const& f) {
        if (!found && name.view() == f.name) {
          found = true;
          v.*f.member = readText<typename std::remove_cvref_t<decltype(f)>::Type>(it, end, f.name);
        }
      });
      if (!found)
        throwNoSuchAttribute(t.name, name);
    }
    Orv::needString(it, end, "} ");
    Orv::needString(it, end, ") ");
    checkRanges(v);
  }
}

} // namespace Hardware::VornL3Unicast::ValueCoding
