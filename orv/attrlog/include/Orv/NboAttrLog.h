// The attribute log's records and item coders: outputs that take framed records of typed
// items, inputs that read them back from a window bounded to one record. The byte coding is
// in docs/wire-format.md.
// The one thing to know: between a record's begin and end token an output hands out its
// payload buffer as bufferOut(), so the item operators write straight into a BufferOut without
// a virtual call; outside a record they reach the output's virtual writers, which raise on a
// connection. An input never leaves its window: a short or malformed item, a seek or a
// write-back outside the record raises Orv::RangeException and changes nothing.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/Ids.h"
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

namespace NboAttrLog {
class BufferOut;
class Demuxer;
class Endpoint;
} // namespace NboAttrLog

namespace Connection {

// The base of every output of a connection. Holds the fast-path payload buffer.
class Out : public PtrInterface {
public:
  // The tokens that open (1) and close (3) a record's payload.
  enum class TransactToken : std::uint8_t { begin = 1, end = 3 };

  Out(Out const&) = delete;
  Out& operator=(Out const&) = delete;

  // The buffer that items go to without a virtual call, or null (then the virtual writers
  // take them).
  [[nodiscard]] NboAttrLog::BufferOut* bufferOut() const noexcept { return bufferOut_; }
  // The longest text piece one record carries.
  [[nodiscard]] std::size_t pieceSize() const noexcept { return pieceSize_; }
  void pieceSizeIs(std::size_t n) noexcept { pieceSize_ = n ? n : 1; }
  // One piece of a long text: `length` bytes of `text` from `offset`.
  virtual void piece(String8 const& text, std::size_t offset, std::size_t length) = 0;

protected:
  Out() noexcept = default;
  void bufferOutIs(NboAttrLog::BufferOut* b) noexcept { bufferOut_ = b; }

private:
  NboAttrLog::BufferOut* bufferOut_ = nullptr;
  std::size_t pieceSize_ = 4096;
};

// The base of every input: a window over bytes, bounded to one record. The read position
// and the end position move inside it; nothing reads, skips, seeks or writes outside it.
class In : public PtrInterface {
public:
  // Views bytes that the caller keeps alive for the input's lifetime (read-only).
  explicit In(std::span<std::uint8_t const> bytes) noexcept { windowIs(bytes); }
  // Owns the bytes; they may be written back.
  explicit In(std::vector<std::uint8_t>&& owned) noexcept : owned_(std::move(owned)) {
    windowIs(owned_.data(), owned_.size());
  }
  In(In const&) = delete;
  In& operator=(In const&) = delete;

  // Skips the next n bytes and returns them as they stand.
  std::span<std::uint8_t const> nextBytes(std::size_t n) {
    need(n, "byte run");
    std::span<std::uint8_t const> run(cur_, n);
    cur_ += n;
    return run;
  }
  // The next n bytes without consuming them.
  [[nodiscard]] std::span<std::uint8_t const> peek(std::size_t n) const {
    need(n, "peek");
    return {cur_, n};
  }

  // Bytes between the read position and the end position.
  [[nodiscard]] std::size_t remaining() const noexcept {
    return static_cast<std::size_t>(end_ - cur_);
  }
  // The read position, from the window's start.
  [[nodiscard]] std::size_t offset() const noexcept {
    return static_cast<std::size_t>(cur_ - begin_);
  }
  [[nodiscard]] std::size_t readPosition() const noexcept { return offset(); }
  // Moves the read position, back or forth, up to the end position.
  void readPositionIs(std::size_t pos);
  // The end position, from the window's start: reads stop there.
  [[nodiscard]] std::size_t endPosition() const noexcept {
    return static_cast<std::size_t>(end_ - begin_);
  }
  // Moves the end position between the read position and the window's end.
  void endPositionIs(std::size_t pos);
  // The window's size: the whole record.
  [[nodiscard]] std::size_t size() const noexcept {
    return static_cast<std::size_t>(limit_ - begin_);
  }
  [[nodiscard]] bool atEnd() const noexcept { return cur_ == end_; }
  // The bytes not read yet, without consuming them: lets a decoder of several items check
  // the length once and read them in place, then move on with nextBytes().
  [[nodiscard]] std::span<std::uint8_t const> rest() const noexcept { return {cur_, remaining()}; }
  // Overwrites the 8 bytes just read with v, big-endian, inside the window.
  void lastU64Is(std::uint64_t v);

  // The runtime points the input at the next record. A writable window allows write-back.
  void windowIs(std::uint8_t* bytes, std::size_t n) noexcept {
    begin_ = cur_ = bytes;
    end_ = limit_ = bytes + n;
    writable_ = bytes;
  }
  void windowIs(std::span<std::uint8_t const> bytes) noexcept {
    begin_ = cur_ = bytes.data();
    end_ = limit_ = bytes.data() + bytes.size();
    writable_ = nullptr;
  }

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
  [[nodiscard]] std::uint8_t const* cursor() const noexcept { return cur_; }
  void advance(std::size_t n) noexcept { cur_ += n; }

  // Cold paths, out of line so the readers stay small.
  [[noreturn]] void throwTruncated(char const* item, std::size_t wanted) const;

private:
  std::vector<std::uint8_t> owned_;
  std::uint8_t const* begin_ = nullptr;
  std::uint8_t const* cur_ = nullptr;
  std::uint8_t const* end_ = nullptr;
  std::uint8_t const* limit_ = nullptr;
  std::uint8_t* writable_ = nullptr; // the window's start when it may be written
};

} // namespace Connection

namespace ByteConnection {

class Out : public Connection::Out {
protected:
  Out() noexcept = default;
};

// Reads big-endian items inside the window.
class In : public Connection::In {
public:
  using Connection::In::In;

  [[nodiscard]] std::uint8_t nextU8() { return take<std::uint8_t>("u8"); }
  [[nodiscard]] std::uint16_t nextU16() { return ByteOrder::big16(take<std::uint16_t>("u16")); }
  [[nodiscard]] std::uint32_t nextU32() { return ByteOrder::big32(take<std::uint32_t>("u32")); }
  [[nodiscard]] std::uint64_t nextU64() { return ByteOrder::big64(take<std::uint64_t>("u64")); }
  // A signed 32-bit number, two's complement.
  [[nodiscard]] std::int32_t nextint() {
    return static_cast<std::int32_t>(ByteOrder::big32(take<std::uint32_t>("i32")));
  }
  [[nodiscard]] EntityId nextEntityId() {
    return EntityId(ByteOrder::big64(take<std::uint64_t>("entity id")));
  }
  // One byte, 0 or 1; any other byte is refused.
  [[nodiscard]] bool nextbool() {
    need(1, "bool");
    if (*cursor() > 1)
      throwBadBool();
    advance(1);
    return cursor()[-1] != 0;
  }
  // A u32 length, then that many bytes. The length is checked against the bytes left before
  // anything is allocated, and a refused string consumes nothing.
  [[nodiscard]] String8 nextString() {
    need(4, "string length");
    std::uint32_t n;
    std::memcpy(&n, cursor(), 4);
    n = ByteOrder::big32(n);
    if (n > remaining() - 4)
      throwStringTooLong(n);
    char const* chars = reinterpret_cast<char const*>(cursor() + 4);
    String8 s = n ? String8(chars, n) : String8();
    advance(4 + std::size_t{n});
    return s;
  }

protected:
  [[noreturn]] void throwBadBool() const;
  [[noreturn]] void throwStringTooLong(std::uint32_t length) const;
};

} // namespace ByteConnection

namespace NboAttrLog {

class BufferOut;
class ConnectionOut;

// Reads the attribute log's items: the byte-connection items plus doubles. The input of a
// connection knows its demuxer and the cap on a text received in pieces.
class In : public ByteConnection::In {
public:
  using ByteConnection::In::In;

  // The IEEE 754 bits in a big-endian u64; every bit pattern (NaN payloads included) is kept.
  [[nodiscard]] Seconds nextSeconds() { return std::bit_cast<Seconds>(nextU64()); }

  // The demuxer of this input; its endpoint owns both and clears the link when it goes.
  [[nodiscard]] Demuxer* demuxer() const noexcept { return demuxer_; }
  void demuxerIs(Demuxer* d) noexcept { demuxer_ = d; }
  // The input flag: set while the connection is up.
  [[nodiscard]] bool inputFlag() const noexcept { return up_; }
  void inputFlagIs(bool up) noexcept { up_ = up; }
  // The longest text that pieces may add up to.
  [[nodiscard]] std::uint32_t maxTextSize() const noexcept { return maxTextSize_; }
  void maxTextSizeIs(std::uint32_t n) noexcept { maxTextSize_ = n; }

private:
  Demuxer* demuxer_ = nullptr;
  bool up_ = false;
  std::uint32_t maxTextSize_ = 1u << 20;
};

// The header of one attribute record, in the order the writer fills it.
struct MsgHeader {
  EntityId entityId;
  AttributeId attrId = 0;
  bool valueIsVariable = false;
  std::uint32_t valueSize = 0;
  std::uint32_t recordCode = 0;
  bool lastRecord = false;
};

// Receives the records of the attribute log and their typed items. Each item kind is a
// virtual writer here, coded in BufferOut and logged in RecordingOut; a connection output
// frames records and refuses items outside them.
class Out : public ByteConnection::Out {
public:
  using TransactToken = Connection::Out::TransactToken;
  // The parts of an orphan record's payload: type, name, entity id.
  enum class PayloadSection : std::uint8_t { type = 1, name = 3, entityId = 4 };

  virtual void u8(std::uint8_t v) = 0;
  virtual void u16(std::uint16_t v) = 0;
  virtual void u32(std::uint32_t v) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void boolean(bool v) = 0;
  virtual void seconds(Seconds v) = 0;
  virtual void string(String8 const& v) = 0;
  virtual void entityId(EntityId const& v) = 0;
  virtual void typeId(TypeId const& v) = 0;
  virtual void section(PayloadSection s) = 0;

  // Opens a record. An output without records refuses it (Orv::AttrLogRecordException).
  virtual void nextHeaderIs(MsgHeader const& header);
  // Token 1 opens the payload of the open record, token 3 closes and queues the record.
  virtual void token(TransactToken t);
  // A header and the begin token in one call.
  virtual void nextRecordIs(MsgHeader const& header) {
    nextHeaderIs(header);
    token(TransactToken::begin);
  }
  // Starts a section of an orphan record's payload.
  void currentPayloadSectionIs(PayloadSection s);
  // A transaction marker of `entityId`'s collection `attrId` (0 begin, 1 abort, 2 end).
  virtual void marker(EntityId const& entityId, AttributeId attrId, std::uint32_t type,
                      std::uint32_t u);

  // Whether the connection has room for more records now (writes beyond it still queue).
  [[nodiscard]] virtual bool hasSufficientBuffer() const { return true; }
  // The input of the same connection, or null.
  [[nodiscard]] virtual Ptr<In> reverseLog() const { return nullptr; }
  // The input this output holds, and its input flag (set: the connection is up).
  [[nodiscard]] virtual Ptr<In> input() const { return nullptr; }
  [[nodiscard]] virtual bool inputFlag() const { return false; }
  [[nodiscard]] virtual String8 peerName() const { return String8(); }
  [[nodiscard]] virtual unsigned int maxMessageSize() const { return 32768; }
  // What the writer of a text in pieces measures: whether the output buffers records, and
  // the bytes it takes before it is full (0 while it does not buffer).
  [[nodiscard]] virtual bool bufferFlag() const { return true; }
  [[nodiscard]] virtual std::size_t freeSpace() const { return SIZE_MAX; }
  // The endpoint this output belongs to, or null (buffers, recordings).
  [[nodiscard]] virtual Endpoint* endpoint() const noexcept { return nullptr; }
  // This output as a connection's output, or null: the writers frame records on it without a
  // virtual call.
  [[nodiscard]] ConnectionOut* connection() const noexcept { return connection_; }

protected:
  Out() noexcept = default;
  explicit Out(ConnectionOut* self) noexcept : connection_(self) {}
  [[noreturn]] static void throwNoRecords();

private:
  ConnectionOut* connection_ = nullptr;
};

// Appends the big-endian coding of every item to a byte buffer that it owns.
class BufferOut final : public Out {
public:
  BufferOut() noexcept { bufferOutIs(this); }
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
  // The same, growing the buffer first when fewer than n bytes are spare.
  [[nodiscard]] std::uint8_t* claimGrowing(std::size_t n) { return room(n); }
  // The bytes written so far, writable in place.
  [[nodiscard]] std::uint8_t* data() noexcept { return buf_.data(); }
  // Forgets every byte from offset n on (n at most size()), keeping the storage.
  void truncate(std::size_t n) noexcept { cur_ = buf_.data() + n; }
  // Drops the first n bytes (n at most size()), moving the rest to the start.
  void dropFront(std::size_t n) noexcept;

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
  void entityId(EntityId const& v) override { appendU64(v.value()); }
  void typeId(TypeId const& v) override { appendString(v.name()); }
  void section(PayloadSection s) override { appendSection(s); }
  void piece(String8 const& text, std::size_t offset, std::size_t length) override;

  void appendSection(PayloadSection s) { appendU8(0xf0u | static_cast<std::uint8_t>(s)); }
  // Bytes written by the caller after claim-free appends, for the framing of records.
  void appendBytes(std::uint8_t const* p, std::size_t n) {
    if (n)
      std::memcpy(room(n), p, n);
  }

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

// Logs every record call and typed item as a line of text, "header(3, 263, false, 4, 0,
// false)", "begin", "u32(7)", "string('ab')", "end", for tests. Numbers,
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
  void entityId(EntityId const& v) override;
  void typeId(TypeId const& v) override;
  void section(PayloadSection s) override;
  void piece(String8 const& text, std::size_t offset, std::size_t length) override;
  void nextHeaderIs(MsgHeader const& header) override;
  void token(TransactToken t) override;
  void marker(EntityId const& entityId, AttributeId attrId, std::uint32_t type,
              std::uint32_t u) override;

private:
  std::vector<std::string> calls_;
};

// The output of one end of a connection: frames each record (header, begin, payload items,
// end) and queues it whole. A record that breaks the frame rules raises
// Orv::AttrLogRecordException, is discarded and counted, and the next record starts afresh.
// The transport drains the queued frames; the unsent bytes count against the room limit.
class ConnectionOut final : public Out {
  // The fixed part of a record's body after the kind byte: entity id, attribute id, flags,
  // value size, record code.
  static constexpr std::size_t kRecordHead = 8 + 4 + 1 + 4 + 4;
  // The whole frame head: the length, the kind and the fixed part (kRecordHead).
  static constexpr std::size_t kFrameHead = 5 + kRecordHead;

public:
  ConnectionOut();
  ~ConnectionOut() override;

  void nextHeaderIs(MsgHeader const& header) override;
  void token(TransactToken t) override;
  void nextRecordIs(MsgHeader const& header) override;
  // nextRecordIs and the end token as the writers call them: the usual record inline, any
  // other (a record still open, a refusal, a record too large) through the calls above.
  [[gnu::always_inline]] void recordBegins(MsgHeader const& header) {
    if (state_ != State::idle || failNextHeaders_ || queue_->spare() < kFrameHead) [[unlikely]] {
      nextRecordIs(header);
      return;
    }
    header_ = header;
    headIs(queue_->claim(kFrameHead));
  }
  [[gnu::always_inline]] void recordEnds() {
    if (state_ == State::payload) [[likely]] {
      if (std::size_t const n = openPayload(); payloadFits(n)) [[likely]] {
        commitRecord(n);
        return;
      }
    }
    // The endpoint may close the connection on a record too large.
    Ptr<ConnectionOut> const hold(this);
    token(TransactToken::end);
  }
  // Framed at once; refused inside a record.
  void marker(EntityId const& entityId, AttributeId attrId, std::uint32_t type,
              std::uint32_t u) override;

  void u8(std::uint8_t v) override { payload("u8").appendU8(v); }
  void u16(std::uint16_t v) override { payload("u16").appendU16(v); }
  void u32(std::uint32_t v) override { payload("u32").appendU32(v); }
  void u64(std::uint64_t v) override { payload("u64").appendU64(v); }
  void boolean(bool v) override { payload("bool").appendBool(v); }
  void seconds(Seconds v) override { payload("seconds").appendSeconds(v); }
  void string(String8 const& v) override { payload("string").appendString(v); }
  void entityId(EntityId const& v) override { payload("entity id").appendU64(v.value()); }
  void typeId(TypeId const& v) override { payload("type id").appendString(v.name()); }
  void section(PayloadSection s) override { payload("payload section").appendSection(s); }
  void piece(String8 const& text, std::size_t offset, std::size_t length) override {
    payload("piece").piece(text, offset, length);
  }

  [[nodiscard]] bool hasSufficientBuffer() const override { return unsentBytes() < roomLimit_; }
  [[nodiscard]] unsigned int maxMessageSize() const override { return maxMessageSize_; }
  [[nodiscard]] bool bufferFlag() const override { return bufferFlag_; }
  // The room limit less the unsent bytes; 0 while the buffer flag is clear.
  [[nodiscard]] std::size_t freeSpace() const override {
    return bufferFlag_ && unsentBytes() < roomLimit_ ? roomLimit_ - unsentBytes() : 0;
  }
  [[nodiscard]] Ptr<In> reverseLog() const override { return hideReverseLog_ ? nullptr : input_; }
  [[nodiscard]] Ptr<In> input() const override { return input_; }
  [[nodiscard]] bool inputFlag() const override { return input_ && input_->inputFlag(); }
  [[nodiscard]] String8 peerName() const override { return peerName_; }
  [[nodiscard]] Endpoint* endpoint() const noexcept override { return endpoint_; }

  // The queued frames, oldest first, each with its length prefix.
  [[nodiscard]] bool hasFrame() const noexcept { return head_ < committed_; }
  [[nodiscard]] std::span<std::uint8_t const> frontFrame() const noexcept;
  void popFrame() noexcept;
  [[nodiscard]] std::span<std::uint8_t const> unsent() const noexcept {
    return {queue_->bytes().data() + head_, committed_ - head_};
  }
  // Marks n bytes of the queue as written (a stream transport writes frames in parts).
  void consumed(std::size_t n) noexcept;
  [[nodiscard]] std::size_t unsentBytes() const noexcept { return committed_ - head_; }
  void clearQueue() noexcept;

  [[nodiscard]] std::size_t roomLimit() const noexcept { return roomLimit_; }
  void roomLimitIs(std::size_t n) noexcept { roomLimit_ = n; }
  void inputIs(Ptr<In> in) noexcept { input_ = std::move(in); }
  void upIs(bool up) noexcept {
    if (input_)
      input_->inputFlagIs(up);
  }
  void peerNameIs(String8 name) noexcept { peerName_ = std::move(name); }
  void endpointIs(Endpoint* e) noexcept { endpoint_ = e; }
  void hideReverseLogIs(bool b) noexcept { hideReverseLog_ = b; }
  // Test hooks: the largest message the output claims to take, and its buffer flag.
  void maxMessageSizeIs(unsigned int n) noexcept { maxMessageSize_ = n; }
  void bufferFlagIs(bool b) noexcept { bufferFlag_ = b; }
  // Test hook: the next n headers raise Orv::AttrLogRecordException.
  void failNextHeadersIs(unsigned int n) noexcept { failNextHeaders_ = n; }

  [[nodiscard]] std::uint64_t discardedRecords() const noexcept { return discarded_; }
  [[nodiscard]] std::uint64_t framesQueued() const noexcept { return framesQueued_; }
  [[nodiscard]] bool recordOpen() const noexcept { return state_ != State::idle; }

  // ---- direct records -----------------------------------------------------------------------
  // A walk over many records of one header frames each one here, without the virtual record
  // calls: the frame head is prepared once (DirectHead), then each record is opened, its items
  // written through bufferOut(), and closed. Both answer false wherever the ordinary calls
  // would do more than queue the record (a record already open, a header the test hook
  // refuses, a payload off its header's size or over the frame limit); the output is then as
  // it was before the open, and the caller writes that record the ordinary way.
  class DirectHead {
  public:
    explicit DirectHead(MsgHeader const& header) noexcept : header_(header) {
      std::memset(bytes_, 0, 4); // the frame length, stored at the close
      writeHead(bytes_, header);
    }

  private:
    friend class ConnectionOut;
    MsgHeader header_;
    std::uint8_t bytes_[kFrameHead];
  };
  [[gnu::always_inline]] [[nodiscard]] bool directRecordIs(DirectHead const& head) {
    if (state_ != State::idle || failNextHeaders_ || !directRecords_)
      return false;
    header_ = head.header_;
    std::memcpy(queue_->claimGrowing(sizeof head.bytes_), head.bytes_, sizeof head.bytes_);
    opened();
    return true;
  }
  [[gnu::always_inline]] [[nodiscard]] bool directRecordEnd() noexcept {
    if (std::size_t const n = openPayload(); payloadFits(n)) [[likely]] {
      commitRecord(n);
      return true;
    }
    cutOpen();
    return false;
  }
  // Test hook: off, directRecordIs refuses every record, so walks take the ordinary calls.
  void directRecordsIs(bool on) noexcept { directRecords_ = on; }
  [[nodiscard]] bool directRecords() const noexcept { return directRecords_; }

private:
  enum class State : std::uint8_t { idle, header, payload };
  // Writes the frame head of the record `h` describes at `at`, all but the length in its first
  // four bytes, which waits for the payload's size.
  [[gnu::always_inline]] static void writeHead(std::uint8_t* at, MsgHeader const& h) noexcept {
    std::uint8_t* p = at + 4;
    *p++ = 1;
    std::uint64_t const id = ByteOrder::big64(h.entityId.value());
    std::memcpy(p, &id, 8);
    p += 8;
    std::uint32_t const aid = ByteOrder::big32(static_cast<std::uint32_t>(h.attrId));
    std::memcpy(p, &aid, 4);
    p += 4;
    *p++ = static_cast<std::uint8_t>((h.valueIsVariable ? 1u : 0u) | (h.lastRecord ? 2u : 0u));
    std::uint32_t const tail[2] = {ByteOrder::big32(h.valueSize), ByteOrder::big32(h.recordCode)};
    std::memcpy(p, tail, 8);
  }
  // Fills in the frame head of the record header_ describes, claimed at `at` (the queue's
  // end), and opens its payload; the items follow.
  [[gnu::always_inline]] void headIs(std::uint8_t* at) noexcept {
    writeHead(at, header_);
    opened();
  }
  // The record whose head was just claimed at the queue's end takes the items that follow.
  [[gnu::always_inline]] void opened() noexcept {
    recordAt_ = committed_;
    state_ = State::payload;
    bufferOutIs(queue_.ptr());
  }
  // The payload bytes written into the open record so far.
  [[nodiscard]] std::size_t openPayload() const noexcept {
    return queue_->size() - recordAt_ - kFrameHead;
  }
  // A payload of n bytes fits its header's size and a frame.
  [[nodiscard]] bool payloadFits(std::size_t n) const noexcept {
    return (header_.valueIsVariable || n == header_.valueSize) &&
           1 + kRecordHead + n <= maxMessageSize_;
  }
  // Cuts the open record off the queue, uncounted.
  void cutOpen() noexcept {
    state_ = State::idle;
    bufferOutIs(nullptr);
    queue_->truncate(committed_);
  }
  // Queues the open record: its length goes in front of the head, n payload bytes follow.
  void commitRecord(std::size_t n) noexcept {
    bufferOutIs(nullptr);
    state_ = State::idle;
    std::uint32_t const len = ByteOrder::big32(static_cast<std::uint32_t>(1 + kRecordHead + n));
    std::memcpy(queue_->data() + recordAt_, &len, 4);
    committed_ = recordAt_ + kFrameHead + n;
    ++framesQueued_;
  }
  BufferOut& payload(char const* item) {
    if (state_ != State::payload)
      refuse(std::string("attribute log ") + item + " outside a record's payload");
    return *queue_;
  }
  [[noreturn]] void refuse(std::string const& why);
  void beginPayload();
  void discardOpen() noexcept;
  void frame(std::uint8_t kind, std::span<std::uint8_t const> body);
  // Moves the bytes from `head_` on to the start of the queue.
  void compact() noexcept;

  State state_ = State::idle;
  MsgHeader header_;
  Ptr<BufferOut> frameBuf_;
  // The queued frames, then the open record: its frame head is claimed at the begin token,
  // its payload items are written after it in place, and the end token fills the head in.
  Ptr<BufferOut> queue_;
  std::size_t head_ = 0;      // the first unsent byte
  std::size_t committed_ = 0; // the end of the finished frames
  std::size_t recordAt_ = 0;  // where the open record's frame starts
  std::size_t roomLimit_ = SIZE_MAX;
  Ptr<In> input_;
  bool hideReverseLog_ = false;
  String8 peerName_;
  Endpoint* endpoint_ = nullptr;
  unsigned int failNextHeaders_ = 0;
  unsigned int maxMessageSize_ = 32768;
  bool bufferFlag_ = true;
  bool directRecords_ = true;
  std::uint64_t discarded_ = 0;
  std::uint64_t framesQueued_ = 0;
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
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, EntityId const& v) {
  if (BufferOut* b = out->bufferOut())
    b->appendU64(v.value());
  else
    out->entityId(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, TypeId v) {
  if (BufferOut* b = out->bufferOut())
    b->appendString(v.name());
  else
    out->typeId(v);
  return out;
}
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, Out::TransactToken t) {
  out->token(t);
  return out;
}
inline void Out::currentPayloadSectionIs(PayloadSection s) {
  if (BufferOut* b = bufferOut())
    b->appendSection(s);
  else
    section(s);
}
// A string literal would otherwise convert to bool and write one byte.
Ptr<Out> const& operator<<(Ptr<Out> const& out, char const* v) = delete;

} // namespace NboAttrLog

// Writes one piece of the text at `pos` (at most the output's piece size) and moves `pos` past
// it. The coding: u32 total, u32 offset, u32 length, the bytes.
Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::Position& pos);
// Reads one piece into `text`, bounded by the input's end position. The first piece (offset
// 0) starts a new text; any other must continue the text so far with the same total; the
// total is capped by the input's maxTextSize(). A refused piece consumes nothing and leaves
// `text` as it was.
Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, String8::Iterator& text);

// The demuxer of a connection input, or null.
[[nodiscard]] Ptr<NboAttrLog::Demuxer> demuxFor(Ptr<NboAttrLog::In const> const& in);

} // namespace Orv
