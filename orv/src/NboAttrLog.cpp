// The cold paths of the attribute log's item coders: buffer growth, the failure raisers of the
// inputs and the recording output's text.
//
// Every failure message names the item, the byte offset where it starts and what was left,
// so a bad peer record can be located from the message alone.
#include "Orv/NboAttrLog.h"

#include <string>
#include <utility>

#include "Orv/Exception.h"
#include "Orv/TextForm.h"

namespace Orv {

namespace ByteConnection {

void In::throwTruncated(char const* item, std::size_t wanted) const {
  throwRangeException("attribute log truncated: " + std::string(item) + " at offset " +
                      std::to_string(offset()) + " needs " + std::to_string(wanted) + " bytes, " +
                      std::to_string(remaining()) + " left");
}

void In::throwBadBool() const {
  throwRangeException("attribute log bool at offset " + std::to_string(offset()) + " is " +
                      std::to_string(unsigned{*cur_}) + ", not 0 or 1");
}

void In::throwStringTooLong(std::uint32_t length) const {
  throwRangeException("attribute log string at offset " + std::to_string(offset()) +
                      " has length " + std::to_string(length) + " but only " +
                      std::to_string(remaining() - 4) + " bytes follow");
}

} // namespace ByteConnection

namespace NboAttrLog {

void BufferOut::reserve(std::size_t capacity) {
  if (capacity <= buf_.size())
    return;
  std::size_t used = size();
  buf_.resize(capacity);
  cur_ = buf_.data() + used;
  limit_ = buf_.data() + buf_.size();
}

void BufferOut::grow(std::size_t n) {
  // Doubling keeps appends amortised constant; the first growth skips the tiny sizes.
  std::size_t wanted = size() + n;
  std::size_t next = buf_.size() < 64 ? 64 : buf_.size() * 2;
  reserve(next < wanted ? wanted : next);
}

std::vector<std::uint8_t> BufferOut::takeBytes() {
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

} // namespace NboAttrLog
} // namespace Orv
