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

// A name already taken where a new entity or child wants it.
class NameInUseException : public Exception {
public:
  using Exception::Exception;
};

// No entity id can be given: reserved, or held by another entity on the same connection.
class EntityIdUnavailableException : public Exception {
public:
  using Exception::Exception;
};

// A record written out of order or with the wrong payload size. The record being written is
// discarded; the output takes the next record.
class AttrLogRecordException : public Exception {
public:
  using Exception::Exception;
};

// A write on an attribute that the adapter may not send. Keeps the attribute's name.
class ReadOnlyException : public Exception {
public:
  ReadOnlyException(std::string message, std::string attribute)
      : Exception(std::move(message)), attribute_(std::move(attribute)) {}
  [[nodiscard]] std::string const& attribute() const noexcept { return attribute_; }

private:
  std::string attribute_;
};

template <class C> class StringN;
using String8 = StringN<unsigned char>;

[[noreturn]] void throwRangeException(std::string_view message);
[[noreturn]] void throwInternalException(char const* message);
[[noreturn]] void throwInternalException(String8 const& message);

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
