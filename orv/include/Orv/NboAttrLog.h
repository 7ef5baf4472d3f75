// The attribute log's primitive item coders: outputs that take typed items, inputs that read
// them back from a bounded byte range. The byte coding is in docs/wire-format.md.
// The one thing to know: the operators write straight into a BufferOut without a virtual call;
// every other output (RecordingOut, record outputs) is reached through Out's virtual writers.
// An input never reads past its range: a short or malformed item raises Orv::RangeException
// and leaves the read position where it was.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/Types.h"

namespace Orv {

namespace ByteOrder {
// Network (big-endian) order to and from the host's order.
[[nodiscard]] constexpr std::uint16_t big16(std::uint16_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap16(v);
  else
    return v;
}
[[nodiscard]] constexpr std::uint32_t big32(std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap32(v);
  else
    return v;
}
[[nodiscard]] constexpr std::uint64_t big64(std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap64(v);
  else
    return v;
}
} // namespace ByteOrder

namespace ByteConnection {

// Reads big-endian items from a bounded byte range. It either views bytes that the caller
// keeps alive for the input's lifetime (a span, or a vector lvalue), or owns a vector moved
// into it.
class In : public PtrInterface {
public:
  explicit In(std::span<std::uint8_t const> bytes) noexcept
      : begin_(bytes.data()), cur_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  explicit In(std::vector<std::uint8_t>&& owned) noexcept
      : owned_(std::move(owned)), begin_(owned_.data()), cur_(begin_),
        end_(owned_.data() + owned_.size()) {}
  In(In const&) = delete;
  In& operator=(In const&) = delete;

  [[nodiscard]] std::uint8_t nextU8() {
    need(1, "u8");
    return *cur_++;
  }
  [[nodiscard]] std::uint16_t nextU16() { return ByteOrder::big16(take<std::uint16_t>("u16")); }
  [[nodiscard]] std::uint32_t nextU32() { return ByteOrder::big32(take<std::uint32_t>("u32")); }
  [[nodiscard]] std::uint64_t nextU64() { return ByteOrder::big64(take<std::uint64_t>("u64")); }
  // One byte, 0 or 1; any other byte is refused.
  [[nodiscard]] bool nextbool() {
    need(1, "bool");
    if (*cur_ > 1)
      throwBadBool();
    return *cur_++ != 0;
  }
  // A u32 length, then that many bytes. The length is checked against the bytes left before
  // anything is allocated, and a refused string consumes nothing.
  [[nodiscard]] String8 nextString() {
    need(4, "string length");
    std::uint32_t n;
    std::memcpy(&n, cur_, 4);
    n = ByteOrder::big32(n);
    if (n > remaining() - 4)
      throwStringTooLong(n);
    char const* chars = reinterpret_cast<char const*>(cur_ + 4);
    String8 s = n ? String8(chars, n) : String8();
    cur_ += 4 + std::size_t{n};
    return s;
  }
  // The next n bytes as they stand (for framing: a record payload, a nested range).
  [[nodiscard]] std::span<std::uint8_t const> nextBytes(std::size_t n) {
    need(n, "byte run");
    std::span<std::uint8_t const> run(cur_, n);
    cur_ += n;
    return run;
  }

  [[nodiscard]] std::size_t remaining() const noexcept {
    return static_cast<std::size_t>(end_ - cur_);
  }
  [[nodiscard]] std::size_t offset() const noexcept {
    return static_cast<std::size_t>(cur_ - begin_);
  }
  [[nodiscard]] std::size_t size() const noexcept {
    return static_cast<std::size_t>(end_ - begin_);
  }
  [[nodiscard]] bool atEnd() const noexcept { return cur_ == end_; }
  // The bytes not read yet, without consuming them: lets a decoder of several items check
  // the length once and read them in place, then move on with nextBytes().
  [[nodiscard]] std::span<std::uint8_t const> rest() const noexcept { return {cur_, remaining()}; }

protected:
  void need(std::size_t n, char const* item) const {
    if (remaining() < n)
      throwTruncated(item, n);
  }
  template <class U> [[nodiscard]] U take(char const* item) {
    need(sizeof(U), item);
    U v;
    std::memcpy(&v, cur_, sizeof(U));
    cur_ += sizeof(U);
    return v;
  }

  // Cold paths, out of line so the readers stay small.
  [[noreturn]] void throwTruncated(char const* item, std::size_t wanted) const;
  [[noreturn]] void throwBadBool() const;
  [[noreturn]] void throwStringTooLong(std::uint32_t length) const;

private:
  std::vector<std::uint8_t> owned_;
  std::uint8_t const* begin_;
  std::uint8_t const* cur_;
  std::uint8_t const* end_;
};

} // namespace ByteConnection

namespace NboAttrLog {

class BufferOut;

// Receives the typed items of the attribute log. New item kinds (record headers, tokens,
// entity ids) are added as further virtual writers here, coded in BufferOut and logged in
// RecordingOut.
class Out : public PtrInterface {
public:
  Out(Out const&) = delete;
  Out& operator=(Out const&) = delete;

  virtual void u8(std::uint8_t v) = 0;
  virtual void u16(std::uint16_t v) = 0;
  virtual void u32(std::uint32_t v) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void boolean(bool v) = 0;
  virtual void seconds(Seconds v) = 0;
  virtual void string(String8 const& v) = 0;

  // This output as a BufferOut, or null: lets the operators skip the virtual call.
  [[nodiscard]] BufferOut* bufferOut() const noexcept { return bufferOut_; }

protected:
  Out() noexcept = default;

private:
  friend class BufferOut;
  BufferOut* bufferOut_ = nullptr;
};

// Appends the big-endian coding of every item to a byte buffer that it owns.
class BufferOut final : public Out {
public:
  BufferOut() noexcept { bufferOut_ = this; }
  explicit BufferOut(std::size_t capacity) : BufferOut() { reserve(capacity); }

  // The bytes written so far (valid until the next write or clear).
  [[nodiscard]] std::span<std::uint8_t const> bytes() const noexcept {
    return {buf_.data(), size()};
  }
  [[nodiscard]] std::size_t size() const noexcept {
    return static_cast<std::size_t>(cur_ - buf_.data());
  }
  // Forgets the bytes but keeps the storage, so a reused buffer allocates nothing.
  void clear() noexcept { cur_ = buf_.data(); }
  void reserve(std::size_t capacity);
  // Hands the bytes over as a vector of exactly their size and leaves the buffer empty.
  [[nodiscard]] std::vector<std::uint8_t> takeBytes();

  // The bytes that can be written before the buffer has to grow.
  [[nodiscard]] std::size_t spare() const noexcept {
    return static_cast<std::size_t>(limit_ - cur_);
  }
  // Claims the next n bytes, n at most spare(), for the caller to fill in full, and returns
  // where they start: several items are then stored with one bounds test.
  [[nodiscard]] std::uint8_t* claim(std::size_t n) noexcept {
    std::uint8_t* p = cur_;
    cur_ += n;
    return p;
  }

  void appendU8(std::uint8_t v) { *room(1) = v; }
  void appendU16(std::uint16_t v) { put(ByteOrder::big16(v)); }
  void appendU32(std::uint32_t v) { put(ByteOrder::big32(v)); }
  void appendU64(std::uint64_t v) { put(ByteOrder::big64(v)); }
  void appendBool(bool v) { *room(1) = v ? 1 : 0; }
  void appendSeconds(Seconds v) { appendU64(std::bit_cast<std::uint64_t>(v)); }
  void appendString(String8 const& v) {
    std::size_t n = v.size();
    if (n > UINT32_MAX)
      throwStringTooLong(n);
    std::uint8_t* p = room(4 + n);
    std::uint32_t len = ByteOrder::big32(static_cast<std::uint32_t>(n));
    std::memcpy(p, &len, 4);
    if (n)
      std::memcpy(p + 4, v.c_str(), n);
  }

  void u8(std::uint8_t v) override { appendU8(v); }
  void u16(std::uint16_t v) override { appendU16(v); }
  void u32(std::uint32_t v) override { appendU32(v); }
  void u64(std::uint64_t v) override { appendU64(v); }
  void boolean(bool v) override { appendBool(v); }
  void seconds(Seconds v) override { appendSeconds(v); }
  void string(String8 const& v) override { appendString(v); }

private:
  // Reserves n bytes at the end and returns where they start. The storage is kept at its
  // full size and only the write cursor moves, so a write is a bounds test and a store.
  [[nodiscard]] std::uint8_t* room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - cur_) < n)
      grow(n);
    std::uint8_t* p = cur_;
    cur_ += n;
    return p;
  }
  template <class U> void put(U big) { std::memcpy(room(sizeof(U)), &big, sizeof(U)); }
  void grow(std::size_t n);
  [[noreturn]] static void throwStringTooLong(std::size_t length);

  std::vector<std::uint8_t> buf_;
  std::uint8_t* cur_ = nullptr;   // the end of the bytes written, inside buf_
  std::uint8_t* limit_ = nullptr; // the end of buf_
};

// Logs every typed item as a line of text, "u32(7)", "string('ab')", for tests. Numbers,
// doubles and strings are printed in the runtime's text form.
class RecordingOut final : public Out {
public:
  RecordingOut() noexcept = default;

  [[nodiscard]] std::vector<std::string> const& calls() const noexcept { return calls_; }
  // The calls joined with single blanks.
  [[nodiscard]] std::string text() const;
  void clear() noexcept { calls_.clear(); }

  void u8(std::uint8_t v) override;
  void u16(std::uint16_t v) override;
  void u32(std::uint32_t v) override;
  void u64(std::uint64_t v) override;
  void boolean(bool v) override;
  void seconds(Seconds v) override;
  void string(String8 const& v) override;

private:
  std::vector<std::string> calls_;
};

// Reads the attribute log's items: the byte-connection items plus doubles.
class In : public ByteConnection::In {
public:
  using ByteConnection::In::In;

  // The IEEE 754 bits in a big-endian u64; every bit pattern (NaN payloads included) is kept.
  [[nodiscard]] Seconds nextSeconds() { return std::bit_cast<Seconds>(nextU64()); }
};

// The item writers. Each writes to the output `out` designates and returns `out`, so writes
// chain. A BufferOut is written directly; any other output through its virtual writer.
// Hold the output as a Ptr<Out>: a Ptr<BufferOut> converts through a temporary on every call.
//     Orv::Ptr<Orv::NboAttrLog::BufferOut> buf = Orv::newObject<Orv::NboAttrLog::BufferOut>();
//     Orv::Ptr<Orv::NboAttrLog::Out> out = buf;
//     out << 7u << true << Orv::String8("ab");
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned char v) {
  if (BufferOut* b = out->bufferOut())
    b->appendU8(v);
  else
    out->u8(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned short v) {
  if (BufferOut* b = out->bufferOut())
    b->appendU16(v);
  else
    out->u16(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned int v) {
  if (BufferOut* b = out->bufferOut())
    b->appendU32(v);
  else
    out->u32(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned long long const& v) {
  if (BufferOut* b = out->bufferOut())
    b->appendU64(v);
  else
    out->u64(v);
  return out;
}
// std::uint64_t is unsigned long on LP64 hosts; it writes as the u64 above.
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, unsigned long const& v) {
  static_assert(sizeof(unsigned long) == 8 || sizeof(unsigned long) == 4);
  if constexpr (sizeof(unsigned long) == 8)
    return out << static_cast<unsigned long long>(v);
  else
    return out << static_cast<unsigned int>(v);
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, bool v) {
  if (BufferOut* b = out->bufferOut())
    b->appendBool(v);
  else
    out->boolean(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, double const& v) {
  if (BufferOut* b = out->bufferOut())
    b->appendSeconds(v);
  else
    out->seconds(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, String8 v) {
  if (BufferOut* b = out->bufferOut())
    b->appendString(v);
  else
    out->string(v);
  return out;
}
// A string literal would otherwise convert to bool and write one byte.
Ptr<Out> const& operator<<(Ptr<Out> const& out, char const* v) = delete;

} // namespace NboAttrLog
} // namespace Orv
