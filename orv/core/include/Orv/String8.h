// Counted, immutable 8-bit texts: Orv::String8 and Orv::Name.
//
// A string is a counted pointer to one shared text block; copies share the block and add a
// reference. A null block means the empty text, so a default string costs nothing and
// compares, orders and hashes like "". Name is a String8 that names entities and keys;
// converting between the two shares the text.
#pragma once

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "Orv/Bytes.h"
#include "Orv/Ptr.h"

namespace Orv {

class OrvType;

template <class C> class StringN {
public:
  // The shared text block: a counted header followed by the characters and a NUL.
  class Data final : public PtrInterface {
  public:
    static Data* make(char const* s, std::size_t n);
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] char const* chars() const noexcept {
      return reinterpret_cast<char const*>(this + 1);
    }
    [[nodiscard]] std::string_view view() const noexcept { return {chars(), size_}; }
    bool operator==(Data const& o) const noexcept { return view() == o.view(); }
    bool operator<(Data const& o) const noexcept { return view() < o.view(); }

    // Drops a count as PtrInterface::referencesDec does, and frees the block in line when it
    // was the last one. A block runs no code when it goes (it is final and its destructor
    // does nothing), so nothing can take a count during its teardown: the out-of-line zero
    // path with its "being destroyed" guard and virtual delete has nothing to guard here.
    // Ptr<Data const> finds these before the base's; a holder through a base pointer still
    // takes the general path, with the same result.
    void referencesDec() const noexcept { referencesDec(enableThreadSafePointers); }
    void referencesDec(bool atomic) const noexcept {
      if (referencesDecWasLast(atomic))
        delete this; // NOLINT(cppcoreguidelines-owning-memory): the last count frees the block
    }

  private:
    explicit Data(std::size_t n) noexcept : size_(n) {}
    std::size_t size_;
  };

  // A read position in a text: the text plus an index; the readers never pass the end.
  class IteratorConst {
  public:
    IteratorConst() noexcept = default;
    IteratorConst(char const* base, std::size_t index) noexcept : base_(base), index_(index) {}
    char operator*() const noexcept { return base_[index_]; }
    IteratorConst& operator++() noexcept {
      ++index_;
      return *this;
    }
    IteratorConst& operator+=(std::size_t n) noexcept {
      index_ += n;
      return *this;
    }
    [[nodiscard]] std::size_t index() const noexcept { return index_; }
    [[nodiscard]] char const* ptr() const noexcept { return base_ + index_; }
    bool operator==(IteratorConst const& o) const noexcept { return index_ == o.index_; }
    bool operator!=(IteratorConst const& o) const noexcept { return index_ != o.index_; }
    bool operator<(IteratorConst const& o) const noexcept { return index_ < o.index_; }

  private:
    char const* base_ = "";
    std::size_t index_ = 0;
  };

  // A counted position in a text: holds the text, so it stays valid while the owner changes
  // it. The long-string writer keeps one between pieces.
  class Position;
  // A text received in pieces: the bytes so far and how many are still missing.
  class Iterator;

  StringN() noexcept = default;
  explicit StringN(Iterator const& it);
  StringN(char const* s) : StringN(std::string_view(s)) {} // NOLINT(google-explicit-constructor)
  StringN(char const* s, std::size_t n) : StringN(std::string_view(s, n)) {}
  StringN(std::string_view s) // NOLINT(google-explicit-constructor)
      : data_(s.empty() ? nullptr : Data::make(s.data(), s.size()), adoptRef) {}
  StringN(std::string const& s) : StringN(std::string_view(s)) {} // NOLINT
  explicit StringN(Ptr<Data const> d) noexcept : data_(std::move(d)) {}

  // The runtime's one shared empty text (a real block, unlike the null default).
  static StringN const& sharedEmpty();

  [[nodiscard]] std::size_t size() const noexcept { return data_ ? data_->size() : 0; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] char const* c_str() const noexcept { return data_ ? data_->chars() : ""; }
  [[nodiscard]] std::string_view view() const noexcept {
    return data_ ? data_->view() : std::string_view();
  }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] Ptr<Data const> const& data() const noexcept { return data_; }
  [[nodiscard]] bool isNull() const noexcept { return !data_; }
  char operator[](std::size_t i) const noexcept { return c_str()[i]; }

  [[nodiscard]] IteratorConst begin() const noexcept { return {c_str(), 0}; }
  [[nodiscard]] IteratorConst end() const noexcept { return {c_str(), size()}; }

  // FNV-1a over the content: equal texts hash equal, and null hashes like "".
  [[nodiscard]] std::uint32_t hash() const noexcept {
    std::uint32_t h = 2166136261u;
    for (char c : view())
      h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
  }

  StringN& operator+=(std::string_view s) {
    if (!s.empty()) {
      std::string joined(view());
      joined.append(s);
      *this = StringN(std::string_view(joined));
    }
    return *this;
  }
  StringN& operator+=(char const* s) { return *this += std::string_view(s); }
  StringN& operator+=(StringN const& s) { return *this += s.view(); }

  friend bool operator==(StringN const& a, StringN const& b) noexcept {
    return a.data_ == b.data_ || a.view() == b.view();
  }
  friend bool operator<(StringN const& a, StringN const& b) noexcept { return a.view() < b.view(); }
  friend bool operator==(StringN const& a, char const* b) noexcept { return a.view() == b; }

  static OrvType const* _fwkType();

private:
  Ptr<Data const> data_;
};

template <class C> typename StringN<C>::Data* StringN<C>::Data::make(char const* s, std::size_t n) {
  void* mem = VFPtrInterface::operator new(sizeof(Data) + n + 1);
  auto* d = ::new (mem) Data(n);
  auto* out = reinterpret_cast<char*>(d + 1);
  copyBytes(out, s, n);
  out[n] = '\0';
  return d;
}

template <class C> StringN<C> const& StringN<C>::sharedEmpty() {
  static StringN const empty{Ptr<Data const>(Data::make("", 0), adoptRef)};
  return empty;
}

template <class C> class StringN<C>::Position {
public:
  Position() noexcept = default;
  explicit Position(StringN text, std::size_t index = 0) noexcept
      : text_(std::move(text)), index_(index > text_.size() ? text_.size() : index) {}
  [[nodiscard]] StringN const& text() const noexcept { return text_; }
  [[nodiscard]] std::size_t index() const noexcept { return index_; }
  [[nodiscard]] std::size_t remaining() const noexcept { return text_.size() - index_; }
  [[nodiscard]] bool atEnd() const noexcept { return index_ == text_.size(); }
  // Moves on by n bytes, never past the end.
  void advance(std::size_t n) noexcept { index_ += n < remaining() ? n : remaining(); }

private:
  StringN text_;
  std::size_t index_ = 0;
};

template <class C> class StringN<C>::Iterator {
public:
  Iterator() = default;
  [[nodiscard]] std::string_view received() const noexcept { return text_; }
  // The bytes still missing; 0 once the whole text has arrived (or before the first piece).
  [[nodiscard]] std::uint32_t missing() const noexcept { return missing_; }
  [[nodiscard]] std::uint32_t total() const noexcept { return total_; }
  [[nodiscard]] bool started() const noexcept { return started_; }
  [[nodiscard]] bool isComplete() const noexcept { return started_ && missing_ == 0; }
  // Holds a partial text: a piece arrived and more are owed.
  [[nodiscard]] bool isPartial() const noexcept { return started_ && missing_ != 0; }
  void clear() noexcept {
    text_.clear();
    total_ = missing_ = 0;
    started_ = false;
  }
  // Starts a text of `total` bytes (the first piece) or appends the next piece.
  void startIs(std::uint32_t total) {
    clear();
    text_.reserve(total);
    total_ = missing_ = total;
    started_ = true;
  }
  void append(char const* bytes, std::uint32_t n) {
    text_.append(bytes, n);
    missing_ -= n;
  }

private:
  std::string text_;
  std::uint32_t total_ = 0;
  std::uint32_t missing_ = 0;
  bool started_ = false;
};

template <class C>
StringN<C>::StringN(Iterator const& it) : StringN(std::string_view(it.received())) {}

using String8 = StringN<unsigned char>;

// The name of an entity or a name key. Shares its text with the String8 it comes from.
class Name : public String8 {
public:
  using String8::String8;
  Name() noexcept = default;
  explicit Name(String8 const& s) noexcept : String8(s) {}
  static OrvType const* _fwkType();
};

std::ostream& operator<<(std::ostream& os, String8 const& s);

} // namespace Orv
