// The type registry against hash maps: an attribute found by name in Status's type attribute
// (a hit on its last own attribute, and a miss), a descriptor found by qualified name, and the
// descriptor accessor against a load of a plain static pointer.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Orv/OrvAttr.h"
#include "Orv/OrvType.h"
#include "VornL3Unicast/Status.h"

namespace vu = Hardware::VornL3Unicast;

namespace {

// The name is read on the first call and kept in a static, so the returned reference stays valid
// for views taken from it. back() requires at least one own attribute.
Orv::Name const& lastOwnName() {
  static Orv::Name const name = vu::Status::_fwkType()->attributeQ().back()->name();
  return name;
}
// Must not match any attribute of Status, or the Arg(0) rows would measure a hit.
Orv::Name const kMissing{Orv::String8("noSuchAttribute")};

std::unordered_map<std::string_view, Orv::OrvAttr const*> const& attrMap() {
  static auto const* map = [] {
    // Never deleted, so the map outlives every benchmark. Its keys are views and its values raw
    // pointers, so both rely on the descriptor keeping its attributes.
    auto* m = new std::unordered_map<std::string_view, Orv::OrvAttr const*>;
    for (auto const& a : vu::Status::_fwkType()->attributeQ())
      (*m)[a->orvNameRef().view()] = a.ptr();
    return m;
  }();
  return *map;
}

void Ours_AttrByName(benchmark::State& state) {
  Orv::OrvTypeAttr const& attrs = vu::Status::_fwkType()->type_Attr();
  Orv::Name const& name = state.range(0) ? lastOwnName() : kMissing;
  for (auto _ : state) {
    // The result is held in a Ptr, so making and dropping it is timed too; the map baseline yields
    // a raw pointer.
    Orv::Ptr<Orv::OrvAttr const> a = attrs.attr(name);
    benchmark::DoNotOptimize(a.ptr());
  }
}
BENCHMARK(Ours_AttrByName)->Arg(1)->Arg(0);

void Base_AttrByName(benchmark::State& state) {
  auto const& map = attrMap();
  // Both branches are lvalues of the same type, so no temporary Name is created and the view stays
  // valid.
  std::string_view const name = (state.range(0) ? lastOwnName() : kMissing).view();
  for (auto _ : state) {
    auto it = map.find(name);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
  }
}
BENCHMARK(Base_AttrByName)->Arg(1)->Arg(0);

// 32 named descriptors, as after load.
std::vector<Orv::Name> const& typeNames() {
  static std::vector<Orv::Name> const names = [] {
    std::vector<Orv::Name> out;
    for (int i = 0; i < 32; ++i) {
      Orv::Name n(Orv::String8("Bench::VornL3Unicast::Type" + std::to_string(i)));
      // release() gives up the Ptr's hold, so the registered descriptor is not dropped with the
      // temporary. The static initialiser registers each name only once, whichever benchmark runs
      // first.
      Orv::OrvType::typeNodeIs(
          Orv::newObject<Orv::OrvType>(Orv::String8("Type" + std::to_string(i))).release(), n);
      out.push_back(n);
    }
    return out;
  }();
  return names;
}

void Ours_TypeByName(benchmark::State& state) {
  Orv::Name const name = typeNames()[31];
  for (auto _ : state)
    benchmark::DoNotOptimize(Orv::OrvType::typeNode(name));
}
BENCHMARK(Ours_TypeByName);

void Base_TypeByName(benchmark::State& state) {
  // The views point into the static vector, which is complete before the first one is taken.
  std::unordered_map<std::string_view, Orv::OrvType const*> map;
  for (Orv::Name const& n : typeNames())
    map[n.view()] = Orv::OrvType::typeNode(n);
  std::string_view const name = typeNames()[31].view();
  for (auto _ : state) {
    auto it = map.find(name);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
  }
}
BENCHMARK(Base_TypeByName);

void Ours_Accessor(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(vu::Status::_fwkType());
}
BENCHMARK(Ours_Accessor);

// The pointer itself is volatile, not what it points to, so every iteration must really load it.
Orv::OrvType const* volatile plainPointer = nullptr;

void Base_Accessor(benchmark::State& state) {
  plainPointer = vu::Status::_fwkType();
  for (auto _ : state) {
    Orv::OrvType const* p = plainPointer;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(Base_Accessor);

} // namespace
