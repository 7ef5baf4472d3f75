// Writes the seed corpus of the attribute-log fuzz target into <dir>/attrlog and its
// dictionary into <dir>/attrlog.dict.
// Peer-byte seeds: the frames of the wire format's golden table; for each of the 13 entity
// types the records its real writers send for every kind of change, addressed to the target's
// writable mirror, again to its read-only one, and again in envelopes, and the peer's sync
// modes; each root type's orphan record with its first records. Replication seeds: step
// sequences that change every type, its collections and children, send long texts in pieces,
// remount, reconnect, cut the writer off and corrupt a byte.
// The dictionary: the qualified type names (bare and as the stream's text), the record headers
// of the orphan record and of every mirror, the section marks, and every attribute id and the
// runtime's own, positive and negative.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "EntityTrees.h"
#include "orv/AttrLogSupport.h"

namespace {

namespace NAL = Orv::NboAttrLog;
using Bytes = std::vector<std::uint8_t>;
using Fuzzing::kEntityTypes;

Bytes drain(NAL::Endpoint& e) {
  std::span<std::uint8_t const> u = e.out()->unsent();
  Bytes b(u.begin(), u.end());
  e.out()->clearQueue();
  return b;
}

Bytes be(std::uint64_t v, int bytes) {
  Bytes b;
  for (int i = bytes - 1; i >= 0; --i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

void put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    b[at + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
std::uint64_t get64(Bytes const& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = v << 8 | b[at + i];
  return v;
}

// The same frames with every entity id `from` made `to`.
Bytes readdressed(Bytes b, std::uint64_t from, std::uint64_t to) {
  for (std::size_t at = 0; at + 13 <= b.size();) {
    std::size_t const length = std::size_t{b[at]} << 24 | std::size_t{b[at + 1]} << 16 |
                               std::size_t{b[at + 2]} << 8 | b[at + 3];
    if (get64(b, at + 5) == from)
      put64(b, at + 5, to);
    at += 4 + length;
  }
  return b;
}

// The records among `frames` wrapped in envelopes (attribute 144): the record offset 12, no
// entity-id offset, a value that is no child id, the record's own id, a u32 the reader drops
// after a positive id, then the record's payload.
Bytes enveloped(Bytes const& frames) {
  Bytes out;
  for (std::size_t at = 0; at + 26 <= frames.size();) {
    std::size_t const length = std::size_t{frames[at]} << 24 | std::size_t{frames[at + 1]} << 16 |
                               std::size_t{frames[at + 2]} << 8 | frames[at + 3];
    Bytes f(frames.begin() + static_cast<std::ptrdiff_t>(at),
            frames.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
    if (f[4] != 1)
      continue;
    auto const id = static_cast<std::int32_t>(f[13] << 24 | f[14] << 16 | f[15] << 8 | f[16]);
    Bytes prefix{0, 12, 0, 0, 0, 0, 0, 7};
    Bytes const own = be(static_cast<std::uint32_t>(id), 4);
    prefix.insert(prefix.end(), own.begin(), own.end());
    if (id > 0)
      prefix.insert(prefix.end(), {0, 0, 0xde, 0xad});
    f.insert(f.begin() + 26, prefix.begin(), prefix.end());
    Bytes const envelope = be(static_cast<std::uint32_t>(id < 0 ? -144 : 144), 4);
    std::copy(envelope.begin(), envelope.end(), f.begin() + 13);
    f[17] |= 1; // variable: the payload grew
    Bytes const newLength = be(f.size() - 4, 4);
    std::copy(newLength.begin(), newLength.end(), f.begin());
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The golden table's frames, to the fuzz target's recording adapters.
void goldenFrames(std::vector<Bytes>& seeds) {
  NAL::Endpoint e;
  Orv::Ptr<NAL::Out> out = e.output();
  using Token = NAL::Out::TransactToken;
  Testing::writeU32(out, Orv::EntityId(3), 263, 5);
  seeds.push_back(drain(e));
  out->nextHeaderIs({Orv::EntityId(3), 288, false, 5, 0, false});
  out << Token::begin << 7u << true << Token::end;
  seeds.push_back(drain(e));
  out->nextHeaderIs({Orv::EntityId(5), -288, false, 4, 0, false});
  out << Token::begin << 7u << Token::end;
  seeds.push_back(drain(e));
  e.out()->marker(Orv::EntityId(3), 288, 0, 0);
  e.out()->marker(Orv::EntityId(5), 288, 2, 0);
  seeds.push_back(drain(e));
  Testing::writeOrphan(out, Orv::String8("Testing::AttrLogEntity"), Orv::String8("m"),
                       Orv::EntityId(0x77));
  Testing::writeU32(out, Orv::EntityId(0x77), 263, 1);
  seeds.push_back(drain(e));
  out->pieceSizeIs(3);
  Orv::String8::Position pos{Orv::String8("abcdefgh")};
  while (!pos.atEnd()) {
    out->nextHeaderIs({Orv::EntityId(3), 259, true, 0, 0, false});
    out << Token::begin;
    Orv::Ptr<Orv::Connection::Out> cout = out;
    cout << pos;
    out << Token::end;
  }
  seeds.push_back(drain(e));
}

// Every kind of change on the entities of a source whose adapters use the mirrors' ids, as the
// frames each type's writers send; children made first so their changes follow.
void typeFrames(std::vector<Bytes>& seeds) {
  NAL::Endpoint src, peer;
  NAL::EndpointOptions o;
  o.initialSync = false;
  o.pieceSize = 512;
  NAL::connectPair(src, peer, o);
  Fuzzing::Mirrors const m(src);
  (void)drain(src);
  for (std::size_t t = 0; t < kEntityTypes; ++t) {
    Orv::Entity& e = *m.entities[t];
    Bytes frames;
    auto const take = [&] {
      Bytes const b = drain(src);
      frames.insert(frames.end(), b.begin(), b.end());
    };
    for (unsigned op : {5u, 13u, 21u})
      for (unsigned k : {1u, 2u, 3u, 6u, 9u})
        Fuzzing::change(t, e, static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(k));
    take();
    for (auto const& [child, type] : Fuzzing::treeEntities(&e, t))
      for (unsigned op = 0; op < 64; ++op)
        if (op % 8 != 4 && op % 8 != 6)
          Fuzzing::change(type, *child, static_cast<std::uint8_t>(op),
                          static_cast<std::uint8_t>(op * 3));
    take();
    for (unsigned op : {3u, 6u, 4u, 12u, 7u})
      Fuzzing::change(t, e, static_cast<std::uint8_t>(op), 1);
    take();
    seeds.push_back(frames);
    seeds.push_back(readdressed(frames, Fuzzing::mirrorId(t, false), Fuzzing::mirrorId(t, true)));
    seeds.push_back(enveloped(frames));
    // The peer's sync mode, each of the three.
    for (std::uint32_t mode : {0u, 1u, 2u}) {
      src.out()->nextHeaderIs(
          {Orv::EntityId(Fuzzing::mirrorId(t, false)), 135, false, 4, 0, false});
      src.out() << NAL::Out::TransactToken::begin << mode << NAL::Out::TransactToken::end;
    }
    seeds.push_back(drain(src));
    // The markers a collection's resync brackets its entries with.
    for (std::uint32_t type : {0u, 2u, 1u})
      src.out()->marker(Orv::EntityId(Fuzzing::mirrorId(t, false)), 256 + type, type, 0);
    seeds.push_back(drain(src));
  }
}

// Each root type mounted on a fresh endpoint: its orphan record and its first records.
void orphanFrames(std::vector<Bytes>& seeds) {
  for (std::size_t t : Fuzzing::kRootTypes)
    Fuzzing::withEntityType(t, [&]<class X>(std::type_identity<X>) {
      NAL::Endpoint src;
      Orv::Ptr<X> const e = Testing::EntityInfo<X>::make(Fuzzing::rootName(t));
      for (unsigned op = 0; op < 16; ++op)
        Fuzzing::change(t, *e, static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(op + 1));
      (void)src.mount(e);
      (void)src.runFlowOuts();
      seeds.push_back(drain(src));
    });
}

// Step sequences of the replication run (see AttrLogFuzz.cpp for what each byte picks).
void replicationRuns(std::vector<Bytes>& seeds) {
  std::size_t const roots = std::size(Fuzzing::kRootTypes);
  auto const send = [](Bytes& s) { s.insert(s.end(), {5, 255, 1, 8, 0, 0, 7, 0, 0}); };
  // The step that changes the e-th entity of all the trees, with key k.
  auto const change = [](Bytes& s, unsigned e, unsigned k, unsigned op) {
    s.insert(s.end(), {static_cast<std::uint8_t>((e / 5) << 4 | e % 5),
                       static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(op)});
  };
  // Each root type alone (with the one that shares its bit), its entities changed in turn, then
  // a table filled past its doubling and entries deleted from it.
  for (std::size_t r = 0; r < roots; ++r) {
    Bytes s{static_cast<std::uint8_t>(2u << (r % 7))};
    unsigned const root = r < 7 ? 0 : 1;
    for (unsigned op = 0; op < 48; ++op) {
      change(s, root + 2 * ((op / 6) % 4), op * 3 + 1, op * 5 + 5);
      if (op % 6 == 5)
        send(s);
    }
    change(s, root, 0, 2 | 8 * (r & 1));
    change(s, root, 23, 2);
    send(s);
    change(s, root, 3, 3);
    change(s, root, 30, 3 | 8 * (r & 1));
    seeds.push_back(s);
  }
  // A child replaced while its collection's resync is cut short by little room: the mirror's
  // adapter moves to the new child's id, and the transaction begun under the old one must go.
  seeds.push_back({0x26, 0x01, 0x10, 0x25, 0x01, 0x49, 0x7d, 0x49, 0x7d, 0x01, 0x20,
                   0x00, 0x01, 0x03, 0x8c, 0x81, 0x07, 0x03, 0x03, 0x01, 0x00, 0x1e,
                   0x69, 0x6c, 0xff, 0x07, 0x82, 0xe1, 0xd2, 0x10, 0x25});
  // Long texts in small pieces, changed while they are sent, under little room.
  seeds.push_back({0, 10, 3, 0, 9, 1, 0, 0, 4,  5, 5, 10, 0, 6, 20, 0, 0,  4, 6, 6, 30,  0,
                   2, 4,  5, 5, 7, 0, 0, 6, 40, 0, 9, 4,  0, 7, 0,  0, 13, 0, 0, 5, 255, 8});
  // Remounts, a reconnect keeping the mirrors, a cut-off writer, a corrupted byte, deferred mode.
  Bytes s{0};
  s.insert(s.end(), {0, 2, 5, 1,  5, 13, 11, 1,  0, 0, 0, 2, 5,  20, 0, 12, 2, 0,   6, 3, 0, 13, 0,
                     0, 0, 5, 45, 6, 50, 0,  14, 2, 0, 0, 2, 13, 15, 3, 10, 5, 200, 1, 8, 0, 0});
  seeds.push_back(s);
}

std::string escaped(Bytes const& b) {
  std::string s = "\"";
  for (std::uint8_t c : b) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  return s + "\"";
}

void writeDictionary(std::filesystem::path const& file) {
  std::vector<Bytes> words;
  auto const cat = [](Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::set<std::int64_t> attrIds;
  for (std::size_t t = 0; t < kEntityTypes; ++t)
    Fuzzing::withEntityType(t, [&]<class X>(std::type_identity<X>) {
      std::string const name = X::_fwkType()->qualifiedName().str();
      Bytes const text(name.begin(), name.end());
      words.push_back(text);
      words.push_back(cat(be(text.size(), 4), text));
      for (bool readOnly : {false, true})
        for (std::uint8_t kind : {1, 2})
          words.push_back(cat({kind}, be(Fuzzing::mirrorId(t, readOnly), 8)));
      for (auto const& a : Testing::EntityInfo<X>::genericAttrs())
        attrIds.insert(a.id);
    });
  // The runtime's own records: sync mode, orphan, envelope, long text.
  attrIds.insert({135, 136, 144, 259});
  for (std::int64_t id : attrIds) {
    words.push_back(be(static_cast<std::uint32_t>(id), 4));
    words.push_back(be(static_cast<std::uint32_t>(-id), 4));
  }
  words.push_back(cat({1}, cat(be(1, 8), be(136, 4))));
  for (std::uint8_t mark : {0xf1, 0xf3, 0xf4})
    words.push_back({mark});
  std::ofstream f(file);
  for (Bytes const& w : words)
    f << escaped(w) << "\n";
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  std::filesystem::path const dir = std::filesystem::path(argv[1]) / "attrlog";
  std::filesystem::create_directories(dir);
  std::vector<Bytes> peer;
  goldenFrames(peer);
  typeFrames(peer);
  orphanFrames(peer);
  Bytes all;
  for (Bytes const& s : peer)
    if (all.size() + s.size() < 2000)
      all.insert(all.end(), s.begin(), s.end());
  peer.push_back(all);
  std::vector<Bytes> seeds;
  // Peer bytes go straight into the ring, through the socket, and through it with the writer
  // closing afterwards, each cut its own way.
  for (std::size_t i = 0; i < peer.size(); ++i) {
    std::uint8_t const modes[] = {1, 3, 7};
    Bytes s{modes[i % 3], static_cast<std::uint8_t>(i * 7)};
    s.insert(s.end(), peer[i].begin(), peer[i].end());
    seeds.push_back(s);
  }
  replicationRuns(seeds);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream f(dir / ("seed-" + std::to_string(i)), std::ios::binary);
    f.write(reinterpret_cast<char const*>(seeds[i].data()),
            static_cast<std::streamsize>(seeds[i].size()));
  }
  writeDictionary(std::filesystem::path(argv[1]) / "attrlog.dict");
  return 0;
}
