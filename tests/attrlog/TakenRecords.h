// Records taken off an endpoint's output and split into header and payload, for tests that
// check what a writer sent without golden bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "AttrLogFixture.h"

namespace Testing {
// Apart from WriterSupport.h's Rec and takeRecords (another layout, another header flag): the
// inline namespace gives these names of their own at link time, so that a binary holding both
// headers' users takes each test's own reader.
inline namespace taken {

// One record taken off an output, its header and its payload bytes.
struct Rec {
  std::uint64_t eid = 0;
  std::int32_t attr = 0;
  bool variable = false;
  std::uint32_t size = 0;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> payload;

  // The payload of an announcement or a key: a string, then (maybe) an entity id.
  [[nodiscard]] std::string key() const {
    if (payload.size() < 4)
      return "?";
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n = (n << 8) | payload[static_cast<std::size_t>(i)];
    return std::string(payload.begin() + 4, payload.begin() + 4 + n);
  }
  [[nodiscard]] std::uint64_t childId() const {
    std::uint64_t v = 0;
    for (std::size_t i = payload.size() - 8; i < payload.size(); ++i)
      v = (v << 8) | payload[i];
    return v;
  }
};

inline std::uint64_t be(std::span<std::uint8_t const> b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Every record queued on the endpoint's output, oldest first; markers are skipped.
inline std::vector<Rec> takeRecords(Endpoint& ep) {
  std::vector<Rec> out;
  while (ep.out()->hasFrame()) {
    auto const f = ep.out()->frontFrame();
    if (f.size() >= 26 && f[4] == 1) {
      Rec r;
      r.eid = be(f, 5, 8);
      r.attr = static_cast<std::int32_t>(be(f, 13, 4));
      r.variable = f[17] != 0;
      r.size = static_cast<std::uint32_t>(be(f, 18, 4));
      r.code = static_cast<std::uint32_t>(be(f, 22, 4));
      r.payload.assign(f.begin() + 26, f.end());
      out.push_back(std::move(r));
    }
    ep.out()->popFrame();
  }
  return out;
}

} // namespace taken
} // namespace Testing
