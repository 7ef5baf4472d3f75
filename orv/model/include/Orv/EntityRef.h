// The text form of a reference to an entity, and the typed parsers built on it.
//
// A reference is `None` (no entity) or a single-quoted path of entry names from the process's
// root directory, separated by '/': 'status' is the root's entry "status", 'audit/run1' the
// entry "run1" of the directory entered as "audit". Quotes and escapes are those of a string
// in the value text form. The exact grammar is in docs/text-form.md.
//     auto it = text.begin();
//     Orv::Ptr<Orv::PtrInterface> e = Orv::sequenceToValueOfPtr(it, text.end(), nullptr);
#pragma once

#include <typeinfo>

#include "Orv/Entity.h"
#include "Orv/Ptr.h"
#include "Orv/String8.h"
#include "Orv/TextForm.h"

namespace Orv {

// Reads one reference from `it`, never past `end`, with the white space around it, and
// returns the entity it names, counted, or null for None. `context` is not used: every path
// starts at the root directory. Malformed text and a path that names no entity raise
// RangeException naming the column, with `it` unchanged; on success `it` stands after what
// was read.
[[nodiscard]] Ptr<PtrInterface> sequenceToValueOfPtr(TextIterator& it, TextIterator const& end,
                                                     Entity* context);

// Raises RangeException: the entity read before `it` is not of the class `target` names.
[[noreturn]] void cannotConvert(TextIterator const& it, TextIterator const& end,
                                std::type_info const& target);

// The typed parser of a whole text, for T a counted pointer to an entity class. The library
// that defines the class gives each instantiation; `tag` only selects it.
template <class T> [[nodiscard]] T strepToValue(String8 const& text, T* tag);

} // namespace Orv
