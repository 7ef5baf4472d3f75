// The runtime's exception family and the raisers that throw it.
//
// Every failure the library reports is an Orv::Exception (a std::exception). Raisers keep
// their arguments in the exception object, so callers can tell the failing name or code
// apart without parsing the message text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace Orv {

class Exception : public std::exception {
public:
  using Id = std::int32_t;

  explicit Exception(std::string message, Id id = 0) : message_(std::move(message)), id_(id) {}
  [[nodiscard]] char const* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] std::string const& message() const noexcept { return message_; }
  [[nodiscard]] Id id() const noexcept { return id_; }

private:
  std::string message_;
  Id id_;
};

// Range and parse failures of values and texts.
class RangeException : public Exception {
public:
  using Exception::Exception;
};

// A failure inside the runtime that the caller cannot mend (broken invariants of a peer
// stream, an adapter already active, ...).
class InternalException : public Exception {
public:
  using Exception::Exception;
};

[[noreturn]] void throwRangeException(std::string_view message);

// An exception scope around each reactor call. Opening or closing it raises nothing; it
// marks the region in which a reactor's exception is expected and caught.
class Expect {
public:
  explicit Expect(Exception::Id id) noexcept : id_(id) {}
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;
  ~Expect() = default;
  [[nodiscard]] Exception::Id id() const noexcept { return id_; }

private:
  Exception::Id id_;
};

} // namespace Orv
