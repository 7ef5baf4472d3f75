// Runs a sequence of operations on one collection (see CollectionDriver.h) against a
// std::map model and checks after each: the contents, the map's invariants, the change
// counter, the notices heard by a well-behaved weak observer (reactor 0, linked first),
// what deletes return, and that children leaving the collection are detached.
//
// Each operation is three bytes: what to do, a key or a slot, a value or a detail. Other
// reactors (1..3) are added, attached, registered, detached, made weak or counted, marked
// for deletion, dropped and told to misbehave during their notices by the same bytes. When one of
// them lets go of the entity, the check becomes: every weak reactor has lost its notifier. The
// ordered collection is checked for exact iteration order; a hashed one for reaching only present
// keys (its order is the hash's). Either way an iterator visits a key at most once, and one that
// walks from the beginning to the end visits every key present all the while. The keys (40) are
// more than a hashed table's first 16 buckets, so tables double under live iterators.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/CollectionDriver.h"

namespace Testing {

class OperationSequence {
public:
  static constexpr unsigned kKeys = 40;
  static constexpr int kReactors = 4;

  explicit OperationSequence(CollectionDriver& d) : d_(d) { start(); }

  // Runs one operation; returns what broke, or an empty text.
  [[nodiscard]] std::string step(std::uint8_t op, std::uint8_t a, std::uint8_t b) {
    unsigned const k = a % kKeys;
    int const slot = a % CollectionDriver::kIterators;
    expected_.clear();
    std::string broke;
    switch (op % 10) {
    case 0:
      set(k, b);
      break;
    case 1:
      broke = expectDeleted(k, d_.del(k), "delete by key");
      break;
    case 2:
      create(k, b);
      break;
    case 3:
      delAll();
      break;
    case 4:
      d_.iteratorBegin(slot);
      walkFrom(slot, true);
      broke = landed(slot, model_.empty() ? std::nullopt : std::optional(model_.begin()->first),
                     model_.empty());
      break;
    case 5: {
      d_.iteratorAt(slot, k);
      walkFrom(slot, false);
      auto lb = model_.lower_bound(k);
      std::optional<unsigned> want;
      if (lb != model_.end() && (lb->first == k || d_.ordered()))
        want = lb->first;
      broke = landed(slot, want, lb != model_.end() && lb->first == k);
      break;
    }
    case 6:
      broke = advance(slot);
      break;
    case 7:
      broke = delAt(slot);
      break;
    case 8:
      reactorOp(1 + a % (kReactors - 1), b);
      break;
    default:
      return d_.endEntity().empty() ? (start(), std::string()) : "weak reactor kept its notifier";
    }
    if (!broke.empty())
      return broke;
    if (!d_.alive()) {
      // A reactor let go of the entity during a notice: nothing more to compare.
      std::string const end = d_.endEntity();
      start();
      return end;
    }
    return check();
  }

private:
  struct Entry {
    std::uintptr_t value;
    std::uint64_t epoch; // a new entry at the key gets a new epoch
  };
  struct Slot {
    std::optional<unsigned> key;
    std::uint64_t epoch = 0;
    // The keys this iterator visited since it was positioned, and, when it started at the
    // beginning, the keys present then and not deleted or replaced since.
    std::set<unsigned> visited;
    std::optional<std::set<unsigned>> throughout;
  };

  void start() {
    model_.clear();
    slots_ = {};
    d_.addReactor(0, true);
    d_.attach(0);
    count_ = d_.changeCount();
    heard_ = 0;
  }

  std::uintptr_t childAt(unsigned k) { return d_.get(k); }

  void set(unsigned k, unsigned v) {
    auto it = model_.find(k);
    d_.set(k, v);
    if (d_.children()) {
      ++count_;
      if (it == model_.end() && d_.alive()) {
        model_[k] = {childAt(k), ++epoch_};
        expected_.push_back(k);
      }
      return;
    }
    std::uintptr_t const s = d_.stored(v);
    if (it != model_.end()) {
      if (it->second.value == s)
        return;
      it->second.value = s;
    } else {
      model_[k] = {s, ++epoch_};
    }
    ++count_;
    expected_.push_back(k);
  }

  void create(unsigned k, unsigned v) {
    gone(k);
    d_.create(k, v);
    model_[k] = {d_.children() ? childAt(k) : d_.stored(v), ++epoch_};
  }

  std::string expectDeleted(unsigned k, std::uintptr_t got, char const* what) {
    auto it = model_.find(k);
    if (it == model_.end())
      return got == 0 ? "" : std::string(what) + " of an absent key returned a value";
    if (got != it->second.value)
      return std::string(what) + " returned the wrong value";
    model_.erase(it);
    gone(k);
    ++count_;
    expected_.push_back(k);
    return "";
  }

  void delAll() {
    for (auto const& [k, e] : model_)
      expected_.push_back(k);
    count_ += static_cast<std::uint32_t>(model_.size());
    for (auto const& [k, e] : model_)
      gone(k);
    model_.clear();
    d_.delAll();
    if (!d_.ordered())
      unordered_ = true;
  }

  // A new walk for the iterator in `slot`.
  void walkFrom(int slot, bool beginning) {
    Slot& s = slots_[slot];
    s.visited.clear();
    s.throughout.reset();
    if (beginning) {
      s.throughout.emplace();
      for (auto const& [k, e] : model_)
        s.throughout->insert(k);
    }
  }

  // Key k left the collection (or its entry was replaced): no walk owes it any more.
  void gone(unsigned k) {
    for (Slot& s : slots_)
      if (s.throughout)
        s.throughout->erase(k);
  }

  // The iterator in `slot` was just positioned: at `want` in a tree; in a hash map at `want`
  // when `exact`, else at some present key or at the end. A key it visited before is a fault;
  // so is the end reached before a walk from the beginning visited every key it owes.
  std::string landed(int slot, std::optional<unsigned> want, bool exact = true) {
    std::optional<unsigned> const got = d_.iteratorKey(slot);
    if (d_.ordered() || exact) {
      if (got != want)
        return "iterator positioned at the wrong key";
    } else if (got && !model_.contains(*got)) {
      return "iterator positioned at an absent key";
    }
    Slot& s = slots_[slot];
    s.key = got;
    s.epoch = got ? model_.at(*got).epoch : 0;
    if (got && !s.visited.insert(*got).second)
      return "iterator visited key " + std::to_string(*got) + " twice";
    if (!got && s.throughout)
      for (unsigned k : *s.throughout)
        if (!s.visited.contains(k))
          return "iterator reached the end without visiting key " + std::to_string(k);
    return "";
  }

  std::string advance(int slot) {
    if (!d_.iteratorSet(slot))
      return "";
    Slot const before = slots_[slot];
    d_.advance(slot);
    std::optional<unsigned> want;
    if (before.key) {
      auto next = model_.upper_bound(*before.key);
      if (next != model_.end())
        want = next->first;
    }
    return landed(slot, want, d_.ordered() || !before.key);
  }

  std::string delAt(int slot) {
    if (!d_.iteratorSet(slot))
      return "";
    Slot const s = slots_[slot];
    bool const live = s.key && model_.contains(*s.key) && model_.at(*s.key).epoch == s.epoch;
    std::uintptr_t const got = d_.delAt(slot);
    if (!live)
      return got == 0 ? "" : "delete at a stale iterator returned a value";
    return expectDeleted(*s.key, got, "delete at an iterator");
  }

  void reactorOp(int i, std::uint8_t b) {
    auto* n = d_.notifiee(i);
    switch (b % 8) {
    case 0:
      d_.addReactor(i, (b & 8) != 0);
      d_.attach(i);
      return;
    case 1:
      if (auto* c = d_.core(i))
        c->misbehaviour = static_cast<Misbehaviour>((b >> 3) % kMisbehaviours);
      return;
    case 2:
      if (n)
        n->isRegisteredNotifieeIs(!n->isRegisteredNotifiee());
      return;
    case 3:
      if (n)
        n->notifierIs(nullptr);
      return;
    case 4:
      d_.attach(i);
      return;
    case 5:
      if (n)
        n->isWeakReferenceIs(!n->isWeakReference());
      return;
    case 6:
      d_.addReactor(i, true); // the old one goes
      return;
    default:
      if (!n)
        return;
      if (b & 8) // marked for deletion (a zombie) or not: it must leave its list all the same
        n->orvMarkedForDeletionIs(!n->orvMarkedForDeletion());
      else
        (void)n->name();
      return;
    }
  }

  std::string check() {
    if (!d_.check())
      return "the map's invariants broke";
    if (!d_.detachedRight())
      return "a child left its collection still pointing at its parent";
    if (d_.changeCount() != count_)
      return "the change counter moved " + std::to_string(d_.changeCount()) + " for " +
             std::to_string(count_);
    CollectionDriver::Contents const c = d_.contents();
    if (c.size() != model_.size())
      return "the collection holds " + std::to_string(c.size()) + " entries, the model " +
             std::to_string(model_.size());
    for (auto const& [k, e] : model_) {
      auto it = c.find(k);
      if (it == c.end() || it->second != e.value)
        return "key " + std::to_string(k) + " differs from the model";
    }
    std::vector<unsigned> const& heard = d_.core(0)->heard;
    std::vector<unsigned> got(heard.begin() + static_cast<std::ptrdiff_t>(heard_), heard.end());
    heard_ = heard.size();
    if (unordered_) {
      std::sort(got.begin(), got.end());
      std::sort(expected_.begin(), expected_.end());
      unordered_ = false;
    }
    if (got != expected_)
      return "the notices differ from the changes";
    return "";
  }

  CollectionDriver& d_;
  std::map<unsigned, Entry> model_;
  std::array<Slot, CollectionDriver::kIterators> slots_{};
  std::vector<unsigned> expected_;
  std::uint64_t epoch_ = 0;
  std::uint32_t count_ = 0;
  std::size_t heard_ = 0;
  bool unordered_ = false;
};

} // namespace Testing
