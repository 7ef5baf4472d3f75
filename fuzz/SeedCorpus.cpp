// Writes the seed corpora of the fuzz targets. For the value targets, round trips of real
// values: for every type, its default, a value at the limits of every width and one with
// small distinct fields, each as its text form and as its log bytes, behind the byte that
// picks the type (the reflection target gets the texts for its text hand-off). For the
// operation-sequence target, per collection: a walk with deletes at live and stale
// iterators, a delete-all during which a reactor drops the entity, and a weak reactor out of
// the list when the entity dies, and a walk under which a hashed table doubles twice.
// It also writes the dictionary of the text targets: the tokens of the text form and the
// type and field names, taken from the value types themselves so it never goes stale.
// Usage: vorn_fuzz_seeds <dir>; it fills <dir>/value_text, value_log, value_reflection and
// operations, and writes <dir>/values.dict.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzValues.h"
#include "Orv/NboAttrLog.h"

namespace {

void writeSeed(std::filesystem::path const& dir, std::string const& name, std::string const& head,
               char const* bytes, std::size_t size) {
  std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
  file.write(head.data(), static_cast<std::streamsize>(head.size()));
  file.write(bytes, static_cast<std::streamsize>(size));
  if (!file)
    throw std::runtime_error("cannot write " + (dir / name).string());
}

// Operation triples (what, key or slot, value or detail), as OperationSequence reads them.
using Ops = std::vector<std::uint8_t>;
Ops const kStaleWalk{0, 1, 3, 0,  2, 5, 0, 3, 7, 0, 4, 9, 0, 5, 11, 5, 3, 0, 1, 3, 0, 7, 3,
                     0, 0, 3, 13, 7, 3, 0, 6, 3, 0, 4, 0, 0, 6, 0,  0, 7, 0, 0, 3, 0, 0};
Ops const kDropInDeleteAll{0, 1, 3, 0, 2, 5, 0, 3, 7, 8, 0, 8, 8, 0, 41, 3, 0, 0, 0, 1, 1};
Ops const kWeakOutOfList{8, 0, 8, 8, 0, 2, 0, 1, 1, 9, 0, 0, 0, 2, 1};
// Sixteen keys, a walk begun and three steps in, 24 keys more (a hashed table doubles twice
// under the iterator), then the walk to its end.
Ops const kWalkAcrossDoublings = [] {
  Ops ops;
  for (std::uint8_t k = 0; k < 16; ++k)
    ops.insert(ops.end(), {0, k, 1});
  ops.insert(ops.end(), {4, 0, 0, 6, 0, 0, 6, 0, 0, 6, 0, 0});
  for (std::uint8_t k = 16; k < 40; ++k)
    ops.insert(ops.end(), {0, k, 1});
  for (int i = 0; i < 41; ++i)
    ops.insert(ops.end(), {6, 0, 0});
  return ops;
}();

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  std::filesystem::path const root(argv[1]);
  std::filesystem::path const text = root / "value_text";
  std::filesystem::path const log = root / "value_log";
  std::filesystem::path const reflection = root / "value_reflection";
  std::filesystem::path const operations = root / "operations";
  for (auto const& dir : {text, log, reflection, operations})
    std::filesystem::create_directories(dir);
  for (char which = 0; which < 4; ++which) {
    std::string const stem = "collection" + std::to_string(int{which});
    for (auto const& [name, ops] : {std::pair{"-stale-walk", &kStaleWalk},
                                    std::pair{"-drop-in-delete-all", &kDropInDeleteAll},
                                    std::pair{"-weak-out-of-list", &kWeakOutOfList},
                                    std::pair{"-walk-across-doublings", &kWalkAcrossDoublings}})
      writeSeed(operations, stem + name, std::string(1, which),
                reinterpret_cast<char const*>(ops->data()), ops->size());
  }
  std::ofstream dict(root / "values.dict", std::ios::trunc);
  std::vector<std::string> words{"Value(", "** {", "})",  "': ",  ", '", "True", "False",
                                 "nan",    "-nan", "inf", "-inf", "\\x", "\\'"};
  for (std::size_t index = 0; index < Fuzz::kValueTypes; ++index) {
    Fuzz::withValueType(index, [&](auto type) {
      using V = typename decltype(type)::type;
      namespace C = Hardware::VornL3Unicast::ValueCoding;
      words.emplace_back(C::kTable<V>.quotedName);
      for (std::string_view field : C::kFieldNames<V>)
        words.push_back("'" + std::string(field) + "'");
    });
  }
  for (std::string const& w : words) {
    dict << '"';
    for (char c : w)
      dict << (c == '\\' || c == '"' ? "\\" : "") << c;
    dict << "\"\n";
  }
  if (!dict)
    throw std::runtime_error("cannot write the dictionary");
  for (std::size_t index = 0; index < Fuzz::kValueTypes; ++index) {
    Fuzz::withValueType(index, [&](auto type) {
      using V = typename decltype(type)::type;
      std::string const stem = Testing::ValueInfo<V>::name;
      std::vector<std::pair<std::string, V>> const samples = {
          {"default", V()},
          {"limits", Testing::limitValue<V>()},
          {"distinct", Testing::distinctValue<V>()}};
      std::string const tag(1, static_cast<char>(index));
      for (auto const& [kind, value] : samples) {
        Orv::String8 const form = valueToStrep(value);
        writeSeed(text, stem + "-" + kind, tag, form.c_str(), form.size());
        writeSeed(reflection, stem + "-" + kind, tag + '\0', form.c_str(), form.size());
        auto buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
        Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
        out << value;
        auto const bytes = buf->bytes();
        writeSeed(log, stem + "-" + kind, tag, reinterpret_cast<char const*>(bytes.data()),
                  bytes.size());
      }
      // A NaN, which is never == itself, where the limits hold an infinity.
      std::string nan = valueToStrep(Testing::limitValue<V>()).str();
      if (std::size_t const at = nan.find(": inf"); at != std::string::npos) {
        nan.replace(at + 2, 3, "nan");
        writeSeed(text, stem + "-nan", tag, nan.data(), nan.size());
        writeSeed(reflection, stem + "-nan", tag + '\0', nan.data(), nan.size());
      }
    });
  }
  return 0;
}
