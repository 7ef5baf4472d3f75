// The hand-offs each kind of descriptor overrides, over all 32 descriptors: a hand-off the
// kind overrides reaches the library's code, every other one the runtime's default (which
// raises naming the type). The child attribute-log hand-off is not part of this table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Orv/Exception.h"
#include "Orv/GenericIf.h"
#include "Orv/NboAttrLog.h"
#include "Orv/OrvType.h"
#include "support/AllEntities.h"
#include "support/AllValues.h"

namespace {

namespace vu = Hardware::VornL3Unicast;

// Builds one row per descriptor, tries six hand-offs on each, and compares the outcome with a
// hand-written table of overrides. The rows pair a descriptor with its kind, and the kind alone
// decides what is expected. Each attempt is judged by how it fails, not by what it returns, so
// minimal arguments are enough: a null address, an empty list, the text None.
enum class Kind { Value, Root, Child };
// The order is shared: these values index both handOffNames and the calls array in the test, and
// HandOffs, being last, is their count of six.
enum HandOff { ByName, FromStream, Address, List, Text, Object, HandOffs };
char const* const handOffNames[] = {"newEntity(name)", "newEntity(stream)", "genericIf(address)",
                                    "genericIf(list)", "genericIf(text)",   "genericIf_"};

// What each kind overrides, in the order of HandOff.
bool overrides(Kind k, HandOff h) {
  switch (k) {
  case Kind::Value:
    return h == Address || h == List || h == Text;
  case Kind::Root:
    return h == ByName || h == FromStream || h == List || h == Text || h == Object;
  case Kind::Child:
    return h == FromStream || h == Text || h == Object;
  }
  return false;
}

struct Row {
  Orv::OrvType const* type;
  Kind kind;
};

// A function object rather than a function, so that it can be handed to WithAllValues as a
// template; the pack expands to one row per value type.
template <class... T> struct ValueRows {
  std::vector<Row> operator()() const { return {Row{T::_fwkType(), Kind::Value}...}; }
};

std::vector<Row> allRows() {
  std::vector<Row> rows = Testing::WithAllValues<ValueRows>{}();
  for (Orv::OrvType const* t :
       {vu::Request::_fwkType(), vu::Status::_fwkType(), vu::AradVxlanRoutingStatus::_fwkType(),
        vu::RestartCompletionStatus::_fwkType(), vu::AuditRequest::_fwkType(),
        vu::AuditStatus::_fwkType(), vu::CliConfig::_fwkType(), vu::AclRoute::Config::_fwkType(),
        vu::AclRoute::Status::_fwkType()})
    rows.push_back({t, Kind::Root});
  for (Orv::OrvType const* t : {vu::LemRouteStats::_fwkType(), vu::TableFapAuditInfo::_fwkType(),
                                vu::TableAuditInfo::_fwkType(), vu::ShadowAuditInfo::_fwkType()})
    rows.push_back({t, Kind::Child});
  return rows;
}

std::vector<std::uint8_t> twoNames() {
  // Kept under its own type as well as through out, because takeBytes is called on the buffer
  // after the names are written.
  Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
  Orv::Ptr<Orv::NboAttrLog::Out> out = buf;
  out << Orv::String8("m") << Orv::String8("f");
  return buf->takeBytes();
}

// Whether the call raised the runtime's default refusal of this type.
bool reachesDefault(Orv::OrvType const* t, std::function<void()> const& call) {
  std::string const q(t->qualifiedName().view());
  try {
    call();
  } catch (Orv::GenericIf::TypeException const& e) {
    return e.name() == q;
  } catch (Orv::InternalException const& e) {
    // A prefix test: rfind from position 0 can match only at the start of the message, so the
    // type's name elsewhere in it does not count.
    return std::string(e.what()).rfind(q + ":", 0) == 0;
  } catch (...) {
  }
  // Reached when the call returned normally or raised something unrelated; both count as having
  // got past the default.
  return false;
}

TEST(OverrideMatrix, EachKindReachesTheLibraryExactlyWhereItOverrides) {
  std::vector<Row> const rows = allRows();
  // 19 value rows, 9 roots and 4 children; a type dropped from a list would otherwise go untested
  // unnoticed.
  ASSERT_EQ(rows.size(), 32u);
  std::vector<std::uint8_t> const bytes = twoNames();
  Orv::Ptr<Orv::GenericIf> const list = Orv::GenericIf::List_::List_Is(Orv::GenericIf::List{});
  for (Row const& r : rows) {
    Orv::OrvType const* t = r.type;
    // Entries must follow HandOff's order. The cast on the null address selects the
    // untyped-pointer overload.
    std::function<void()> const calls[HandOffs] = {
        [&] { (void)t->newEntity(Orv::Name("m"), nullptr); },
        [&] {
          // A new reader for each call, so every descriptor reads the shared bytes from the start.
          auto in = Orv::newObject<Orv::NboAttrLog::In>(std::span<std::uint8_t const>(bytes));
          (void)t->newEntity(in, 0, 2, nullptr);
        },
        [&] { (void)t->genericIf(static_cast<void const*>(nullptr), false); },
        [&] { (void)t->genericIf(list.ptr(), false); },
        [&] { (void)t->genericIf(Orv::String8("None"), false); },
        [&] { (void)t->genericIf_(nullptr, false); },
    };
    // For a Child, ByName is not overridden, so reachesDefault must be true; for FromStream it
    // must be false.
    for (int h = 0; h < HandOffs; ++h)
      EXPECT_EQ(reachesDefault(t, calls[h]), !overrides(r.kind, static_cast<HandOff>(h)))
          << t->qualifiedName().str() << " " << handOffNames[h];
  }
}

} // namespace
