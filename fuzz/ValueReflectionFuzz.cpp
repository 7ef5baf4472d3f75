// Fuzzes the reflection entry points of the value types that take outside text or operands:
// the descriptor's text hand-off (text left over included), the list constructor, and the
// wrapper's attributeId and attributeOp with arbitrary names, ids, codes, keys and operands.
// The first byte picks the type, the second the entry point; the rest supplies the input.
// Only Orv::Exception may escape. Besides, a refused call leaves the wrapped value and every
// element's count as they were, a built value passes its range check, and a text the
// descriptor takes prints back to a text that builds an equal value (bit for bit for a NaN).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "FuzzValues.h"
#include "Orv/Builtin.h"
#include "Orv/Exception.h"
#include "Orv/GenericIf.h"
#include "Orv/String8.h"

namespace {

// Reads the fuzzer's bytes front to back; past the end it gives zeros.
class Bytes {
public:
  Bytes(std::uint8_t const* p, std::size_t n) : p_(p), n_(n) {}
  std::uint8_t u8() { return i_ < n_ ? p_[i_++] : 0; }
  template <class T> T number() {
    T v{};
    for (std::size_t k = 0; k < sizeof(T); ++k)
      v = static_cast<T>((static_cast<std::uint64_t>(v) << 8) | u8());
    return v;
  }
  Orv::String8 text(std::size_t max) {
    std::size_t const n = std::min<std::size_t>(u8() % (max + 1), n_ - i_);
    Orv::String8 s(reinterpret_cast<char const*>(p_ + i_), n);
    i_ += n;
    return s;
  }
  Orv::String8 rest() {
    Orv::String8 s(reinterpret_cast<char const*>(p_ + i_), n_ - i_);
    i_ = n_;
    return s;
  }

private:
  std::uint8_t const* p_;
  std::size_t n_;
  std::size_t i_ = 0;
};

template <class T> Orv::Ptr<Orv::GenericIf> builtin(T const& v, bool isConst) {
  return Orv::Builtin<T>::_fwkType()->genericIf(static_cast<void const*>(&v), isConst);
}

// A generic value of some kind the bytes choose: null, a built-in, a VLAN id, a list, or a
// wrapper of some value type.
Orv::Ptr<Orv::GenericIf> element(Bytes& in, int depth = 0) {
  bool const isConst = (in.u8() & 1) != 0;
  switch (in.u8() % 10) {
  case 0:
    return nullptr;
  case 1:
    return builtin(in.number<unsigned char>(), isConst);
  case 2:
    return builtin(in.number<unsigned int>(), isConst);
  case 3:
    return builtin(in.number<unsigned long long>(), isConst);
  case 4:
    return builtin((in.u8() & 1) != 0, isConst);
  case 5:
    return builtin(in.text(8), isConst);
  case 6: {
    auto const id = static_cast<std::uint16_t>(in.number<std::uint16_t>() % 4095);
    Bridging::VlanIdOrNone const v(id);
    return Bridging::VlanIdOrNone::_fwkType()->genericIf(static_cast<void const*>(&v), isConst);
  }
  case 7: {
    Orv::GenericIf::List list;
    if (depth < 2)
      for (unsigned n = in.u8() % 4; n > 0; --n)
        list.enq(element(in, depth + 1));
    return Orv::GenericIf::List_::List_Is(list, isConst);
  }
  default: {
    Orv::Ptr<Orv::GenericIf> w;
    Fuzz::withValueType(in.u8() % Fuzz::kValueTypes, [&](auto type) {
      using V = typename decltype(type)::type;
      w = V::_fwkType()->genericIf(static_cast<void const*>(nullptr), isConst);
    });
    return w;
  }
  }
}

std::vector<std::uint32_t> countsOf(Orv::GenericIf::List const& list) {
  std::vector<std::uint32_t> counts;
  for (auto const& e : list)
    counts.push_back(e ? e->references() : 0);
  return counts;
}

template <class V> void textHandOff(Bytes& in) {
  Orv::String8 const text = in.rest();
  Orv::Ptr<Orv::GenericIf> w;
  try {
    w = V::_fwkType()->genericIf(text, false);
  } catch (Orv::Exception const&) {
    return;
  }
  V const value = dynamic_cast<typename V::GenericIf_ const&>(*w).val();
  Orv::Ptr<Orv::GenericIf> again = V::_fwkType()->genericIf(w->strRep(), true);
  if (!Fuzz::sameValue(dynamic_cast<typename V::GenericIf_ const&>(*again).val(), value))
    Fuzz::finding();
}

template <class V> void listConstructor(Bytes& in) {
  Orv::GenericIf::List list;
  for (unsigned n = in.u8() % 12; n > 0; --n)
    list.enq(element(in));
  auto const before = countsOf(list);
  bool const asList = (in.u8() % 8) != 0;
  Orv::Ptr<Orv::GenericIf const> args =
      asList ? Orv::Ptr<Orv::GenericIf const>(Orv::GenericIf::List_::List_Is(list))
             : Orv::Ptr<Orv::GenericIf const>(element(in));
  try {
    Orv::Ptr<Orv::GenericIf> w = V::GenericIf_::genericIfListConstructor(args);
    V const value = dynamic_cast<typename V::GenericIf_ const&>(*w).val();
    if (!list.empty())
      value.orvRangeCheck();
  } catch (Orv::Exception const&) {
  }
  args = nullptr;
  if (countsOf(list) != before)
    Fuzz::finding();
}

template <class V> void attributeIdOf(Bytes& in) {
  auto w = V::_fwkType()->genericIf(static_cast<void const*>(nullptr), (in.u8() & 1) != 0);
  Orv::AttributeId const id = w->attributeId(in.rest());
  if (id != Orv::GenericIf::kNoAttributeId &&
      (id < 2 || id >= 2 + static_cast<Orv::AttributeId>(
                               Hardware::VornL3Unicast::ValueCoding::kTable<V>.size)))
    Fuzz::finding();
}

template <class V> void attributeOpOf(Bytes& in) {
  bool const isConst = (in.u8() & 1) != 0;
  auto w = V::_fwkType()->genericIf(static_cast<void const*>(nullptr), isConst);
  auto const& wrapper = dynamic_cast<typename V::GenericIf_ const&>(*w);
  V const before = wrapper.val();
  Orv::GenericIf::AttributeOp op;
  // Mostly ids and codes near the ones in use, sometimes anything.
  std::uint8_t const how = in.u8();
  op.attr = (how & 1) ? in.number<std::int32_t>() : static_cast<Orv::AttributeId>(in.u8() % 24);
  std::int32_t const codes[] = {0, 1, 2, 3, 100, 128, 129};
  op.op = (how & 2) ? in.number<std::int32_t>() : codes[in.u8() % 7];
  Orv::Ptr<Orv::GenericIf> key = element(in);
  Orv::Ptr<Orv::GenericIf> operand = element(in);
  std::uint32_t const keyCount = key ? key->references() : 0;
  std::uint32_t const operandCount = operand ? operand->references() : 0;
  try {
    (void)w->attributeOp(op, key, operand);
  } catch (Orv::Exception const&) {
  }
  if (!Fuzz::sameValue(wrapper.val(), before) || (key && key->references() != keyCount) ||
      (operand && operand->references() != operandCount))
    Fuzz::finding();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < 2)
    return 0;
  Bytes in(data + 2, size - 2);
  Fuzz::withValueType(data[0] % Fuzz::kValueTypes, [&](auto type) {
    using V = typename decltype(type)::type;
    switch (data[1] % 4) {
    case 0:
      textHandOff<V>(in);
      break;
    case 1:
      listConstructor<V>(in);
      break;
    case 2:
      attributeIdOf<V>(in);
      break;
    default:
      attributeOpOf<V>(in);
      break;
    }
  });
  return 0;
}
