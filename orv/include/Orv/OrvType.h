// The runtime's type descriptor: the base of every generated `_Type`.
//
// A descriptor lives for the whole process (built once, on first use, and never freed), so
// code passes it around as a plain pointer.
#pragma once

#include "Orv/Ptr.h"
#include "Orv/String8.h"

namespace Orv {

class OrvType : public PtrInterface {
public:
  explicit OrvType(String8 shortName) : shortName_(std::move(shortName)) {}
  OrvType(OrvType const&) = delete;
  OrvType& operator=(OrvType const&) = delete;
  ~OrvType() override = default;

  [[nodiscard]] String8 const& shortName() const noexcept { return shortName_; }
  [[nodiscard]] String8 const& qualifiedName() const noexcept {
    return qualifiedName_.empty() ? shortName_ : qualifiedName_;
  }
  void qualifiedNameIs(String8 name) { qualifiedName_ = std::move(name); }

private:
  String8 shortName_;
  String8 qualifiedName_;
};

} // namespace Orv
