// The attribute-log coding, text form, text parser and range check of value types, written
// once. Each value type only supplies its field table (name, declared type, member, range):
//     static constexpr auto orvCoding() noexcept {
//       namespace C = ::Hardware::VornL3Unicast::ValueCoding;
//       return C::table<LpmLevelBits>("LpmLevelBits", "'Hardware::VornL3Unicast::LpmLevelBits'",
//                                     C::TextForm::record, C::field<C::Declared::U8>(
//                                         "level0", &LpmLevelBits::level0, 0, 14), ...);
//     }
// The table is a constant, so every loop over it unrolls into straight-line code per type:
// the log coders allocate nothing, and with room in a buffer or bytes at hand they store or
// read all items after one bounds test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Bridging/VlanIdOrNone.h"
#include "Orv/Bytes.h"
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

template <class F> inline constexpr Declared kDeclared = std::remove_cvref_t<F>::declared;

// The bytes of a field's item that do not depend on its value: all of them for a number or a
// flag, the u32 length for a string.
template <Declared D>
inline constexpr std::size_t kItemBytes = D == Declared::U8 || D == Declared::Bool      ? 1
                                          : D == Declared::U32 || D == Declared::String ? 4
                                          : D == Declared::VlanIdOrNone                 ? 2
                                                                                        : 8;

// A value is coded in place (all its items stored or read with one bounds test) unless it has
// a VLAN id, which keeps the bridging library's own coder.
template <class V> [[nodiscard]] constexpr bool inPlace() noexcept {
  bool in = true;
  forEachField<V>(
      [&](auto const& f) { in = in && kDeclared<decltype(f)> != Declared::VlanIdOrNone; });
  return in;
}
template <class V> [[nodiscard]] constexpr bool fixedSize() noexcept {
  bool fixed = true;
  forEachField<V>(
      [&](auto const& f) { fixed = fixed && kDeclared<decltype(f)> != Declared::String; });
  return fixed;
}
template <class V> [[nodiscard]] constexpr std::size_t fixedBytes() noexcept {
  std::size_t n = 0;
  forEachField<V>([&](auto const& f) { n += kItemBytes<kDeclared<decltype(f)>>; });
  return n;
}

// Stores one item at p, coded as the BufferOut writer of its held type codes it, and returns
// the end of what it stored.
template <Declared D>
inline std::uint8_t* storeItem(std::uint8_t* p, typename Held<D>::type const& x) noexcept {
  if constexpr (D == Declared::U8) {
    *p = x;
    return p + 1;
  } else if constexpr (D == Declared::Bool) {
    *p = x ? 1 : 0;
    return p + 1;
  } else if constexpr (D == Declared::U32) {
    std::uint32_t const big = Orv::ByteOrder::big32(x);
    std::memcpy(p, &big, 4);
    return p + 4;
  } else if constexpr (D == Declared::U64 || D == Declared::Seconds) {
    // The bits are taken from memory as an integer: a double never passes a vector register.
    std::uint64_t bits;
    std::memcpy(&bits, &x, 8);
    bits = Orv::ByteOrder::big64(bits);
    std::memcpy(p, &bits, 8);
    return p + 8;
  } else {
    static_assert(D == Declared::String, "a VLAN id is never stored in place");
    std::size_t const n = x.size();
    std::uint32_t const big = Orv::ByteOrder::big32(static_cast<std::uint32_t>(n));
    std::memcpy(p, &big, 4);
    Orv::copyBytes(p + 4, x.c_str(), n);
    return p + 4 + n;
  }
}

// --- Runs of 8-byte items ---------------------------------------------------------------
// Consecutive U64 or Seconds fields are consecutive 8-byte items on the wire, and usually
// consecutive members of the value too (a type of counters or of time stamps is laid out
// that way). Such a run is swapped as one block (Orv::ByteOrder::copyBig64s), the same bytes
// the item coders would store or read one by one. Whether the members are adjacent is
// tested on the member offsets, which are constants: the test folds away, and a run whose
// members are not adjacent is coded item by item.

template <class V, std::size_t I>
using FieldAt = std::remove_cvref_t<decltype(std::get<I>(kTable<V>.fields))>;

template <Declared D>
inline constexpr bool kWordItem = D == Declared::U64 || D == Declared::Seconds;

// The number of 8-byte fields that follow one another in the table from field I on.
template <class V, std::size_t I> constexpr std::size_t wordRun() noexcept {
  if constexpr (I >= kTable<V>.size)
    return 0;
  else if constexpr (!kWordItem<FieldAt<V, I>::declared>)
    return 0;
  else
    return 1 + wordRun<V, I + 1>();
}

template <class V, std::size_t I> [[nodiscard]] inline std::size_t offsetOf(V const& v) noexcept {
  return static_cast<std::size_t>(
      reinterpret_cast<unsigned char const*>(&(v.*std::get<I>(kTable<V>.fields).member)) -
      reinterpret_cast<unsigned char const*>(&v));
}

// Whether fields I to I + N - 1 are members 8 bytes apart, in table order.
template <class V, std::size_t I, std::size_t N>
[[nodiscard]] inline bool adjacentWords(V const& v) noexcept {
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    return ((offsetOf<V, I + K>(v) == offsetOf<V, I>(v) + 8 * K) && ...);
  }
  (std::make_index_sequence<N>{});
}

// Stores the items of fields I and on at p (room checked by the caller) and returns the end.
template <class V, std::size_t I = 0>
[[gnu::always_inline]] inline std::uint8_t* storeItems(std::uint8_t* p, V const& v) noexcept {
  if constexpr (I == kTable<V>.size) {
    return p;
  } else {
    constexpr std::size_t run = wordRun<V, I>();
    if constexpr (run >= 2) {
      if (adjacentWords<V, I, run>(v)) {
        Orv::ByteOrder::copyBig64s(
            p, reinterpret_cast<unsigned char const*>(&v) + offsetOf<V, I>(v), run);
        return storeItems<V, I + run>(p + 8 * run, v);
      }
    }
    auto const& f = std::get<I>(kTable<V>.fields);
    return storeItems<V, I + 1>(storeItem<kDeclared<decltype(f)>>(p, v.*f.member), v);
  }
}

// Writes every field with the runtime's coder of its held type (a VLAN id with the bridging
// library's), nothing else: no header, count, id or tag. Into a BufferOut with room for the
// whole value, the items are stored in place, byte for byte as the item writers store them;
// otherwise (another output, a buffer that must grow, a string too long for its length
// prefix) item by item, so growth and failures are exactly the item writers' own.
// The item-by-item path stays out of line, so the in-place path is small enough to inline
// wherever the type is known.
template <class V>
[[gnu::noinline]] Orv::Ptr<Orv::NboAttrLog::Out> const&
writeItems(Orv::Ptr<Orv::NboAttrLog::Out> const& out, V const& v) {
  forEachField<V>([&](auto const& f) { out << v.*f.member; });
  return out;
}

template <class V>
[[gnu::always_inline]] inline Orv::Ptr<Orv::NboAttrLog::Out> const&
write(Orv::Ptr<Orv::NboAttrLog::Out> const& out, V const& v) {
  if constexpr (inPlace<V>()) {
    if (Orv::NboAttrLog::BufferOut* const b = out->bufferOut()) {
      std::size_t n = fixedBytes<V>();
      bool fits = true;
      if constexpr (!fixedSize<V>()) {
        forEachField<V>([&](auto const& f) {
          if constexpr (kDeclared<decltype(f)> == Declared::String) {
            std::size_t const len = (v.*f.member).size();
            fits = fits && len <= UINT32_MAX;
            n += len;
          }
        });
      }
      if (fits && n <= b->spare()) {
        (void)storeItems(b->claim(n), v);
        return out;
      }
    }
  }
  return writeItems(out, v);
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

// Reads the items of fields I and on from p, with the readers' own checks, moving p past
// them. Returns false when a reader would refuse an item; the fields read before it then hold
// what the item-by-item reading stores in them too. For a type without texts the caller has
// checked that all its bytes are there; past a text the bytes left are known only as it goes.
template <class V, std::size_t I = 0>
[[gnu::always_inline]] [[nodiscard]] inline bool readItemsFrom(V& v, std::uint8_t const*& p,
                                                               std::uint8_t const* end) {
  if constexpr (I == kTable<V>.size) {
    return true;
  } else {
    constexpr std::size_t run = wordRun<V, I>();
    if constexpr (run >= 2) {
      if (adjacentWords<V, I, run>(v)) {
        if constexpr (!fixedSize<V>()) {
          if (static_cast<std::size_t>(end - p) < 8 * run)
            return false;
        }
        Orv::ByteOrder::copyBig64s(reinterpret_cast<unsigned char*>(&v) + offsetOf<V, I>(v), p,
                                   run);
        p += 8 * run;
        return readItemsFrom<V, I + run>(v, p, end);
      }
    }
    auto const& f = std::get<I>(kTable<V>.fields);
    constexpr Declared D = kDeclared<decltype(f)>;
    if constexpr (!fixedSize<V>()) {
      if (static_cast<std::size_t>(end - p) < kItemBytes<D>)
        return false;
    }
    if constexpr (D == Declared::U8) {
      v.*f.member = *p++;
    } else if constexpr (D == Declared::Bool) {
      if (*p > 1)
        return false;
      v.*f.member = *p++ != 0;
    } else if constexpr (D == Declared::U32) {
      std::uint32_t x;
      std::memcpy(&x, p, 4);
      v.*f.member = Orv::ByteOrder::big32(x);
      p += 4;
    } else if constexpr (D == Declared::U64 || D == Declared::Seconds) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      x = Orv::ByteOrder::big64(x);
      std::memcpy(&(v.*f.member), &x, 8);
      p += 8;
    } else {
      static_assert(D == Declared::String, "a VLAN id is never read in place");
      std::uint32_t n;
      std::memcpy(&n, p, 4);
      n = Orv::ByteOrder::big32(n);
      if (n > static_cast<std::size_t>(end - p) - 4)
        return false;
      v.*f.member = n ? Orv::String8(reinterpret_cast<char const*>(p + 4), n) : Orv::String8();
      p += 4 + std::size_t{n};
    }
    return readItemsFrom<V, I + 1>(v, p, end);
  }
}

// Reads every field in place from the unread bytes and moves `in` past them. Returns false,
// having moved nothing, when a reader would refuse an item.
template <class V> [[nodiscard]] inline bool readInPlace(V& v, Orv::NboAttrLog::In& in) {
  std::span<std::uint8_t const> const rest = in.rest();
  if (rest.size() < fixedBytes<V>())
    return false;
  std::uint8_t const* p = rest.data();
  if (!readItemsFrom(v, p, p + rest.size()))
    return false;
  (void)in.nextBytes(static_cast<std::size_t>(p - rest.data()));
  return true;
}

// Reads every field in declaration order. Integers and flags are stored as decoded: no range
// rule of the value type is applied here. A short or malformed input raises from the reader,
// item by item, so the failure and the read position it leaves are the item reader's.
// The item-by-item path, out of line like writeItems.
template <class V> [[gnu::noinline]] void readItems(V& v, Orv::NboAttrLog::In& in) {
  forEachField<V>([&](auto const& f) { v.*f.member = readItem<kDeclared<decltype(f)>>(in); });
}

template <class V> inline void read(V& v, Orv::NboAttrLog::In& in) {
  if constexpr (inPlace<V>()) {
    if (readInPlace(v, in))
      return;
  }
  readItems(v, in);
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

// Collects a text form in a buffer on the stack, moving to the heap only for a long text, so
// printing a value makes one allocation: its String8.
class TextBuilder {
public:
  TextBuilder() noexcept = default;
  TextBuilder(TextBuilder const&) = delete;
  TextBuilder& operator=(TextBuilder const&) = delete;

  void add(std::string_view s) {
    if (s.empty())
      return; // an empty text's view may have no address at all
    if (!spilled_ && s.size() <= sizeof stack_ - size_) {
      std::memcpy(stack_ + size_, s.data(), s.size());
      size_ += s.size();
      return;
    }
    heap().append(s);
  }
  // The quoted, escaped form of the runtime's string printer.
  void addQuoted(std::string_view s) {
    if (!Orv::needsEscapes(s)) {
      add("'");
      add(s);
      add("'");
    } else {
      Orv::appendQuoted(heap(), s);
    }
  }
  template <class N> void addNumber(N x) {
    char buf[Orv::kNumberTextMax];
    add(std::string_view(buf, static_cast<std::size_t>(Orv::printText(buf, x) - buf)));
  }
  [[nodiscard]] Orv::String8 text() const {
    return spilled_ ? Orv::String8(heap_) : Orv::String8(std::string_view(stack_, size_));
  }

private:
  std::string& heap() {
    if (!spilled_) {
      heap_.reserve(2 * sizeof stack_);
      heap_.assign(stack_, size_);
      spilled_ = true;
    }
    return heap_;
  }

  char stack_[1024];
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string heap_;
};

// A field's text: each held type's own printer, written straight into the builder.
template <class T> inline void appendText(TextBuilder& out, T const& x) {
  if constexpr (std::is_same_v<T, Orv::String8>)
    out.addQuoted(x.view());
  else if constexpr (std::is_same_v<T, Bridging::VlanIdOrNone>)
    out.add(Bridging::valueToStrep(x).view());
  else if constexpr (std::is_same_v<T, bool>)
    out.add(x ? "True" : "False");
  else if constexpr (std::is_same_v<T, double>)
    out.addNumber(x);
  else // every integer prints through the 64-bit printer, a byte as its number
    out.addNumber(static_cast<unsigned long long>(x));
}

template <class V> [[nodiscard]] Orv::String8 toStrep(V const& v) {
  constexpr auto const& t = kTable<V>;
  TextBuilder out;
  if constexpr (t.form == TextForm::bare) {
    static_assert(t.size == 1, "a bare text form has one field");
    appendText(out, v.*std::get<0>(t.fields).member);
  } else {
    out.add("Value(");
    out.add(t.quotedName);
    out.add(", ** {");
    bool first = true;
    forEachField<V>([&](auto const& f) {
      out.add(first ? "'" : ", '");
      first = false;
      out.add(f.name);
      out.add("': ");
      appendText(out, v.*f.member);
    });
    out.add("})");
  }
  return out.text();
}

// --- Text parser ---------------------------------------------------------------------------

// The field names in declaration order.
template <class V>
inline constexpr auto kFieldNames = [] {
  std::array<std::string_view, kTable<V>.size> names{};
  std::size_t i = 0;
  forEachField<V>([&](auto const& f) { names[i++] = f.name; });
  return names;
}();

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
template <class V> void parseFields(V& v, Orv::TextIterator& it, Orv::TextIterator const& end) {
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
    std::size_t expected = 0;
    for (bool any = false;; any = true) {
      Orv::skipSpace(it, end);
      if (it == end)
        throwPrematureEnd(t.name);
      if (*it == '}')
        break;
      if (any)
        Orv::needString(it, end, ", ");
      // A plain name is compared where it stands; one with escapes is unescaped first.
      std::string_view name;
      Orv::String8 unescaped;
      if (!Orv::plainQuoted(it, end, &name)) {
        unescaped = Orv::sequenceToValue<Orv::String8>(it, end);
        name = unescaped.view();
      }
      Orv::needString(it, end, " : ");
      // Names are unique, so the search may start anywhere: at the field after the last one
      // read, which is where a printed text has it.
      std::size_t index = t.size;
      for (std::size_t tries = 0; tries < t.size; ++tries) {
        std::size_t const i = (expected + tries) % t.size;
        if (kFieldNames<V>[i] == name) {
          index = i;
          break;
        }
      }
      if (index == t.size)
        throwNoSuchAttribute(t.name, Orv::String8(name));
      std::size_t i = 0;
      forEachField<V>([&](auto const& f) {
        if (i++ == index)
          v.*f.member = readText<typename std::remove_cvref_t<decltype(f)>::Type>(it, end, f.name);
      });
      expected = index + 1;
    }
    Orv::needString(it, end, "} ");
    Orv::needString(it, end, ") ");
    checkRanges(v);
  }
}

// parseFields on a copy of the position, which moves only on success: a refused text leaves
// `it` where it was, as every primitive reader does.
template <class V> void parse(V& v, Orv::TextIterator& it, Orv::TextIterator const& end) {
  Orv::TextIterator p = it;
  parseFields(v, p, end);
  it = p;
}

} // namespace Hardware::VornL3Unicast::ValueCoding
