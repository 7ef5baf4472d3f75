// The attribute log's records and the cold paths of its item coders: record framing on a
// connection output, the input window's seeks and write-back, the text pieces, buffer growth,
// the failure raisers of the inputs and the recording output's text.
//
// Every failure message names the item, the byte offset where it starts and what was left,
// so a bad peer record can be located from the message alone.
#include "Orv/NboAttrLog.h"

#include <string>
#include <utility>

#include "Orv/Endpoint.h"
#include "Orv/Exception.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/TextForm.h"

namespace Orv {

namespace Connection {

void In::throwTruncated(char const* item, std::size_t wanted) const {
  throwRangeException("attribute log truncated: " + std::string(item) + " at offset " +
                      std::to_string(offset()) + " needs " + std::to_string(wanted) + " bytes, " +
                      std::to_string(remaining()) + " left");
}

void In::readPositionIs(std::size_t pos) {
  // The bound is the current end position, which endPositionIs() may have narrowed, not the full
  // size. A position equal to the end is accepted and leaves nothing to read.
  if (pos > endPosition())
    throwRangeException("attribute log seek to offset " + std::to_string(pos) +
                        " outside the record's " + std::to_string(endPosition()) + " bytes");
  cur_ = begin_ + pos;
}

// The end may shrink to the read position or grow back up to size(), but never fall behind what
// has been read. With offset 12 and size 40, the values 12 to 40 pass; 11 and 41 throw.
void In::endPositionIs(std::size_t pos) {
  if (pos < offset() || pos > size())
    throwRangeException("attribute log end position " + std::to_string(pos) +
                        " outside the read position " + std::to_string(offset()) +
                        " and the record's " + std::to_string(size()) + " bytes");
  end_ = begin_ + pos;
}

// Overwrites the eight bytes just before the read position, in network order, without moving the
// position. After reading a u64 at offset 12 the offset is 20, so bytes 12 to 19 are replaced. An
// input without a writable view, or with fewer than eight bytes read, throws.
void In::lastU64Is(std::uint64_t v) {
  if (!writable_ || offset() < 8)
    throwRangeException("attribute log write-back of 8 bytes before offset " +
                        std::to_string(offset()) + " outside the record");
  std::uint64_t big = ByteOrder::big64(v);
  std::memcpy(writable_ + (offset() - 8), &big, 8);
}

} // namespace Connection

namespace ByteConnection {

void In::throwBadBool() const {
  throwRangeException("attribute log bool at offset " + std::to_string(offset()) + " is " +
                      std::to_string(unsigned{*cursor()}) + ", not 0 or 1");
}

// Raised while the position still stands on the length prefix, so its four bytes are taken off
// what is left. With 10 bytes remaining and a prefix of 9, the message reports that only 6 follow.
void In::throwStringTooLong(std::uint32_t length) const {
  throwRangeException("attribute log string at offset " + std::to_string(offset()) +
                      " has length " + std::to_string(length) + " but only " +
                      std::to_string(remaining() - 4) + " bytes follow");
}

} // namespace ByteConnection

namespace NboAttrLog {

void Out::throwNoRecords() {
  throw AttrLogRecordException("attribute log output without records: a plain buffer takes items "
                               "only");
}

void Out::nextHeaderIs(MsgHeader const&) { throwNoRecords(); }
void Out::token(TransactToken) { throwNoRecords(); }
void Out::marker(EntityId const&, AttributeId, std::uint32_t, std::uint32_t) { throwNoRecords(); }

void BufferOut::piece(String8 const& text, std::size_t offset, std::size_t length) {
  // Comparing length with the rest of the text avoids a sum that could wrap. For a text of 10
  // bytes, offset 4 with length 6 passes, while offset 5 with length 6 throws because only 5 are
  // left. The first test keeps the casts to u32 below from losing bits.
  if (text.size() > UINT32_MAX || offset > text.size() || length > text.size() - offset)
    throwRangeException("attribute log piece outside its text");
  // Total, offset and length make up the 12-byte head that the reading operator>> below peeks at,
  // so their order and widths must change on both sides together.
  appendU32(static_cast<std::uint32_t>(text.size()));
  appendU32(static_cast<std::uint32_t>(offset));
  appendU32(static_cast<std::uint32_t>(length));
  appendBytes(reinterpret_cast<std::uint8_t const*>(text.c_str()) + offset, length);
}

void BufferOut::reserve(std::size_t capacity) {
  if (capacity <= buf_.size())
    return;
  // The used count has to be taken before the resize, which may move the storage and leave cur_
  // pointing into the old block. Both pointers are then rebuilt from the new one.
  std::size_t used = size();
  buf_.resize(capacity);
  cur_ = buf_.data() + used;
  limit_ = buf_.data() + buf_.size();
}

void BufferOut::grow(std::size_t n) {
  // Doubling keeps appends amortised constant; the first growth skips the tiny sizes.
  std::size_t wanted = size() + n;
  // An append larger than the doubled size gets just what it needs: a full buffer of 64 asked for
  // 200 more wants 264, which beats 128.
  std::size_t next = buf_.size() < 64 ? 64 : buf_.size() * 2;
  reserve(next < wanted ? wanted : next);
}

// The caller must keep n within size(), since the subtraction is unsigned. The bytes that stay are
// moved to the front, so offsets held by the caller shrink by n; the capacity is unchanged.
void BufferOut::dropFront(std::size_t n) noexcept {
  std::size_t const rest = size() - n;
  if (rest)
    std::memmove(buf_.data(), buf_.data() + n, rest);
  cur_ = buf_.data() + rest;
}

std::vector<std::uint8_t> BufferOut::takeBytes() {
  // The vector's size is the buffer's capacity, so it is cut to the written bytes before it is
  // handed out.
  buf_.resize(size());
  cur_ = limit_ = nullptr;
  return std::exchange(buf_, {});
}

void BufferOut::throwStringTooLong(std::size_t length) {
  throwRangeException("attribute log string of " + std::to_string(length) +
                      " bytes exceeds the u32 length prefix");
}

std::string RecordingOut::text() const {
  std::string joined;
  for (std::string const& call : calls_) {
    if (!joined.empty())
      joined += ' ';
    joined += call;
  }
  return joined;
}

namespace {
std::string call(char const* item, String8 const& arg) {
  std::string line(item);
  line += '(';
  line += arg.view();
  line += ')';
  return line;
}
} // namespace

void RecordingOut::u8(std::uint8_t v) { calls_.push_back(call("u8", valueToStrep(v))); }
void RecordingOut::u16(std::uint16_t v) {
  calls_.push_back(call("u16", valueToStrep(static_cast<unsigned int>(v))));
}
void RecordingOut::u32(std::uint32_t v) { calls_.push_back(call("u32", valueToStrep(v))); }
void RecordingOut::u64(std::uint64_t v) {
  calls_.push_back(call("u64", valueToStrep(static_cast<unsigned long long>(v))));
}
void RecordingOut::boolean(bool v) { calls_.push_back(call("bool", valueToStrep(v))); }
void RecordingOut::seconds(Seconds v) { calls_.push_back(call("seconds", valueToStrep(v))); }
void RecordingOut::string(String8 const& v) { calls_.push_back(call("string", valueToStrep(v))); }
void RecordingOut::entityId(EntityId const& v) {
  calls_.push_back(call("entityId", valueToStrep(static_cast<unsigned long long>(v.value()))));
}
void RecordingOut::typeId(TypeId const& v) {
  calls_.push_back(call("typeId", valueToStrep(v.name())));
}
void RecordingOut::section(PayloadSection s) {
  calls_.push_back(call("section", valueToStrep(static_cast<unsigned int>(s))));
}
// Records the full text size, the offset and the bytes of the piece itself; the length shows only
// through those bytes.
void RecordingOut::piece(String8 const& text, std::size_t offset, std::size_t length) {
  std::string args = std::to_string(text.size()) + ", " + std::to_string(offset) + ", ";
  args += valueToStrep(String8(text.view().substr(offset, length))).view();
  calls_.push_back(call("piece", String8(args)));
}
void RecordingOut::nextHeaderIs(MsgHeader const& h) {
  std::string args = std::to_string(h.entityId.value()) + ", " + std::to_string(h.attrId) + ", " +
                     (h.valueIsVariable ? "true" : "false") + ", " + std::to_string(h.valueSize) +
                     ", " + std::to_string(h.recordCode) + ", " + (h.lastRecord ? "true" : "false");
  calls_.push_back(call("header", String8(args)));
}
// Begin and end are recorded as bare words. Other token values are kept with their number instead
// of being refused, as ConnectionOut would do.
void RecordingOut::token(TransactToken t) {
  calls_.emplace_back(t == TransactToken::begin ? "begin"
                      : t == TransactToken::end ? "end"
                                                : "token(" + std::to_string(unsigned(t)) + ")");
}

void RecordingOut::marker(EntityId const& entityId, AttributeId attrId, std::uint32_t type,
                          std::uint32_t u) {
  calls_.push_back(
      call("marker", String8(std::to_string(entityId.value()) + ", " + std::to_string(attrId) +
                             ", " + std::to_string(type) + ", " + std::to_string(u))));
}

// The queue holds unsent frames from head_ up to committed_, with the bytes of an open record
// behind them. frameBuf_ is scratch space in which marker() builds its body.
ConnectionOut::ConnectionOut()
    : Out(this), frameBuf_(newObject<BufferOut>(256)), queue_(newObject<BufferOut>(4096)) {}

ConnectionOut::~ConnectionOut() = default;

void ConnectionOut::discardOpen() noexcept {
  if (state_ != State::idle)
    ++discarded_;
  cutOpen();
}

// Does not return. The open record is discarded before the throw, so a caller that catches the
// exception can start again with a new header.
void ConnectionOut::refuse(std::string const& why) {
  discardOpen();
  throw AttrLogRecordException(why);
}

// A record runs from header to begin token to payload items to end token, and the next header is
// accepted only when the state is idle again. A header refused by the test counter leaves header_
// and the state as they were.
void ConnectionOut::nextHeaderIs(MsgHeader const& header) {
  if (state_ != State::idle)
    refuse("attribute log header for attribute " + std::to_string(header.attrId) +
           " while the record of attribute " + std::to_string(header_.attrId) + " is open");
  if (failNextHeaders_) {
    --failNextHeaders_;
    throw AttrLogRecordException("attribute log output refused the record (test hook)");
  }
  header_ = header;
  state_ = State::header;
}

// Room for the frame head is claimed before any payload, so that the items land right behind it.
void ConnectionOut::beginPayload() { headIs(queue_->claimGrowing(kFrameHead)); }

// Does the work of a header followed by a begin token in one call. Naming the class keeps the call
// from reaching an override.
void ConnectionOut::nextRecordIs(MsgHeader const& header) {
  ConnectionOut::nextHeaderIs(header);
  beginPayload();
}

void ConnectionOut::token(TransactToken t) {
  if (t == TransactToken::begin) {
    if (state_ != State::header)
      refuse("attribute log begin token without a header");
    beginPayload();
    return;
  }
  if (t != TransactToken::end)
    refuse("attribute log token " + std::to_string(unsigned(t)) + " is neither begin nor end");
  if (state_ != State::payload)
    refuse("attribute log end token without a begin token");
  std::size_t const n = openPayload();
  // A fixed-size record must hold exactly the size its header announced. A variable one may have
  // any length up to the frame limit checked next.
  if (!header_.valueIsVariable && n != header_.valueSize)
    refuse("attribute log fixed record of attribute " + std::to_string(header_.attrId) + " has " +
           std::to_string(n) + " payload bytes, not " + std::to_string(header_.valueSize));
  // The extra 1 is the kind byte, which the frame's length counts along with the record head and
  // payload. A record that exactly fills the maximum still passes.
  if (1 + kRecordHead + n > maxMessageSize()) {
    // On a connection the record is never dropped in silence: it fails the connection.
    if (endpoint_ && endpoint_->isUp()) {
      discardOpen();
      endpoint_->recordTooLarge(header_, n, maxMessageSize());
      return;
    }
    refuse("attribute log record of attribute " + std::to_string(header_.attrId) + " has " +
           std::to_string(n) + " payload bytes, more than a frame of " +
           std::to_string(maxMessageSize()) + " carries");
  }
  commitRecord(n);
}

void ConnectionOut::marker(EntityId const& entityId, AttributeId attrId, std::uint32_t type,
                           std::uint32_t u) {
  // frame() appends at the end of the queue and moves committed_ there, so a marker written inside
  // an open record would commit that record half finished.
  if (state_ != State::idle)
    refuse("attribute log transaction marker inside a record");
  BufferOut& f = *frameBuf_;
  f.clear();
  f.appendU64(entityId.value());
  f.appendU32(static_cast<std::uint32_t>(attrId));
  f.appendU32(type);
  f.appendU32(u);
  frame(2, f.bytes());
}

// A frame is a big-endian u32 length, a kind byte and the body. The length counts the kind byte
// but not itself: a marker body of 8 + 4 + 4 + 4 = 20 bytes gives length 21 and takes 25 bytes in
// the queue. The body must not lie in the queue, whose storage may move when room is claimed.
void ConnectionOut::frame(std::uint8_t kind, std::span<std::uint8_t const> body) {
  std::uint8_t* p = queue_->claimGrowing(5 + body.size());
  std::uint32_t len = ByteOrder::big32(static_cast<std::uint32_t>(1 + body.size()));
  std::memcpy(p, &len, 4);
  p[4] = kind;
  std::memcpy(p + 5, body.data(), body.size());
  committed_ = queue_->size();
  ++framesQueued_;
}

// Needs a whole frame at head_. After consumed() has taken part of a frame, the four bytes there
// are no longer a length, so taking whole frames must not be mixed with partial byte counts. The
// span stays valid only until the queue next changes.
std::span<std::uint8_t const> ConnectionOut::frontFrame() const noexcept {
  std::uint8_t const* at = queue_->bytes().data() + head_;
  std::uint32_t len;
  std::memcpy(&len, at, 4);
  return {at, 4 + std::size_t{ByteOrder::big32(len)}};
}

void ConnectionOut::popFrame() noexcept { consumed(frontFrame().size()); }

void ConnectionOut::compact() noexcept {
  // An open record moves along with the frames; its writer holds no pointer into the queue.
  queue_->dropFront(head_);
  committed_ -= head_;
  // Offsets into the queue shift with the bytes. With head_ 5000, committed_ 9000 and recordAt_
  // 9000, both of the latter become 4000; a recordAt_ that lies before the head is reset to 0.
  recordAt_ = recordAt_ >= head_ ? recordAt_ - head_ : 0;
  head_ = 0;
}

void ConnectionOut::consumed(std::size_t n) noexcept {
  head_ += n;
  // Moving bytes on every small write would be costly, so the queue is compacted only when all
  // frames are gone or when the sent part is over 4096 bytes and more than half. A head of 5000
  // compacts with 9000 committed but waits with 12000.
  if (head_ == committed_ || (head_ > 4096 && head_ * 2 > committed_))
    compact();
}

// Drops the finished frames only. An open record is kept and moves to the front of the queue.
void ConnectionOut::clearQueue() noexcept {
  head_ = committed_;
  compact();
}

} // namespace NboAttrLog

// Writes one piece per call, so a long text takes several calls. With a piece size of 40, a text
// of 100 bytes goes out as 40, 40 and 20. The position advances only after the write, so a write
// that throws leaves the same piece to be sent again.
Ptr<Connection::Out> const& operator<<(Ptr<Connection::Out> const& out, String8::Position& pos) {
  std::size_t n = pos.remaining();
  if (std::size_t const most = out->pieceSize(); n > most)
    n = most;
  if (NboAttrLog::BufferOut* b = out->bufferOut())
    b->piece(pos.text(), pos.index(), n);
  else
    out->piece(pos.text(), pos.index(), n);
  pos.advance(n);
  return out;
}

Ptr<Connection::In> const& operator>>(Ptr<Connection::In> const& in, String8::Iterator& text) {
  // The head is only peeked at until the checks have passed, so a refused piece consumes nothing
  // and leaves the text as it was.
  std::span<std::uint8_t const> const head = in->peek(12);
  auto word = [&](std::size_t i) {
    std::uint32_t v;
    std::memcpy(&v, head.data() + i, 4);
    return ByteOrder::big32(v);
  };
  std::uint32_t const total = word(0), offset = word(4), length = word(8);
  // This cap of 1048576 bytes holds for inputs that are not an attribute-log input; those bring
  // their own limit.
  std::uint32_t cap = 1u << 20;
  if (auto const* nbo = dynamic_cast<NboAttrLog::In const*>(in.ptr()))
    cap = nbo->maxTextSize();
  std::string why;
  if (total > cap)
    why = "total of " + std::to_string(total) + " bytes exceeds the cap of " + std::to_string(cap);
  else if (length > total || offset > total - length)
    why = "piece of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
          " outside its total of " + std::to_string(total);
  else if (offset != 0 &&
           (!text.isPartial() || text.total() != total || offset != text.received().size()))
    why = "piece at " + std::to_string(offset) + " does not continue the " +
          std::to_string(text.received().size()) + " bytes received";
  else if (length > in->remaining() - 12)
    why = "piece of " + std::to_string(length) + " bytes but only " +
          std::to_string(in->remaining() - 12) + " left in the record";
  if (!why.empty())
    throwRangeException("attribute log text " + why + " (offset " + std::to_string(in->offset()) +
                        ")");
  (void)in->nextBytes(12);
  std::span<std::uint8_t const> const bytes = in->nextBytes(length);
  // A piece at offset 0 starts the text afresh, even if an earlier one was left partial. An empty
  // text arrives as total, offset and length all 0: it passes the checks, starts the text and
  // appends nothing.
  if (offset == 0)
    text.startIs(total);
  text.append(reinterpret_cast<char const*>(bytes.data()), length);
  return in;
}

Ptr<NboAttrLog::Demuxer> demuxFor(Ptr<NboAttrLog::In const> const& in) {
  return in ? in->demuxer() : nullptr;
}

} // namespace Orv
