// Writes the seed corpora of the value fuzz targets from round trips of real values: for
// every type, its default, a value at the limits of every width and one with small distinct
// fields, each as its text form and as its log bytes, behind the byte that picks the type.
// Usage: vorn_fuzz_seeds <dir>; it fills <dir>/value_text and <dir>/value_log.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzValues.h"
#include "Orv/NboAttrLog.h"

namespace {

void writeSeed(std::filesystem::path const& dir, std::string const& name, std::uint8_t type,
               char const* bytes, std::size_t size) {
  std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
  file.put(static_cast<char>(type));
  file.write(bytes, static_cast<std::streamsize>(size));
  if (!file)
    throw std::runtime_error("cannot write " + (dir / name).string());
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  std::filesystem::path const root(argv[1]);
  std::filesystem::path const text = root / "value_text";
  std::filesystem::path const log = root / "value_log";
  std::filesystem::create_directories(text);
  std::filesystem::create_directories(log);
  for (std::size_t index = 0; index < Fuzz::kValueTypes; ++index) {
    Fuzz::withValueType(index, [&](auto type) {
      using V = typename decltype(type)::type;
      std::string const stem = Testing::ValueInfo<V>::name;
      std::vector<std::pair<std::string, V>> const samples = {
          {"default", V()},
          {"limits", Testing::limitValue<V>()},
          {"distinct", Testing::distinctValue<V>()}};
      auto const tag = static_cast<std::uint8_t>(index);
      for (auto const& [kind, value] : samples) {
        Orv::String8 const form = valueToStrep(value);
        writeSeed(text, stem + "-" + kind, tag, form.c_str(), form.size());
        auto buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
        Orv::Ptr<Orv::NboAttrLog::Out> const out = buf;
        out << value;
        auto const bytes = buf->bytes();
        writeSeed(log, stem + "-" + kind, tag, reinterpret_cast<char const*>(bytes.data()),
                  bytes.size());
      }
    });
  }
  return 0;
}
