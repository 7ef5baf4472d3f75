// Frames built byte by byte, as a hostile or broken peer sends them: the header says whatever
// the test wants, whatever the payload holds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace Testing {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v >> 32));
  put32(b, static_cast<std::uint32_t>(v));
}
inline void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void putText(Bytes& b, std::string_view s) {
  put32(b, static_cast<std::uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// A record frame: its header claims `size` (fixed unless `variable`), whatever the payload is.
inline Bytes record(std::uint64_t eid, std::int32_t aid, Bytes const& payload,
                    bool variable = false, std::uint32_t size = UINT32_MAX) {
  Bytes f;
  put32(f, static_cast<std::uint32_t>(1 + 21 + payload.size()));
  f.push_back(1);
  put64(f, eid);
  put32(f, static_cast<std::uint32_t>(aid));
  f.push_back(variable ? 1 : 0);
  put32(f, size == UINT32_MAX ? static_cast<std::uint32_t>(payload.size()) : size);
  put32(f, 0);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}
inline Bytes marker(std::uint64_t eid, std::int32_t aid, std::uint32_t type) {
  Bytes f;
  put32(f, 1 + 20);
  f.push_back(2);
  put64(f, eid);
  put32(f, static_cast<std::uint32_t>(aid));
  put32(f, type);
  put32(f, 0);
  return f;
}
inline Bytes u32s(std::initializer_list<std::uint32_t> vs) {
  Bytes b;
  for (std::uint32_t v : vs)
    put32(b, v);
  return b;
}
// The orphan record announcing an entity of `type` named `name` under the sender's id `eid`.
inline Bytes orphan(std::string_view type, std::string_view name, std::uint64_t eid) {
  Bytes p;
  p.push_back(0xf1);
  putText(p, type);
  p.push_back(0xf3);
  putText(p, name);
  p.push_back(0xf4);
  put64(p, eid);
  return record(1, 136, p, true, 0);
}

} // namespace Testing
