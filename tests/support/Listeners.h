// Weak recorders on many entities sharing one log, each entity heard once, all detached when
// the set goes.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "Orv/Notifiee.h"
#include "Orv/Ptr.h"
#include "support/Attach.h"
#include "support/Recorder.h"

namespace Testing {

class Listeners {
public:
  Listeners() = default;
  Listeners(Listeners const&) = delete;
  Listeners& operator=(Listeners const&) = delete;
  ~Listeners() {
    for (auto& d : detach_)
      d();
  }

  // Attaches a recorder of X to `e` unless it has one from this set already; `recorderArgs`
  // follow the shared log in the recorder's constructor (a path tag, say). Asked of the
  // recorders, not of addresses: a recorder whose entity has gone names none, and a new entity
  // may sit where a gone one was.
  template <class X, class... A> void listen(Orv::Ptr<X> const& e, A const&... recorderArgs) {
    if (!e || std::any_of(recorders_.begin(), recorders_.end(),
                          [&](auto const& r) { return r->orvNotifierRaw() == e.ptr(); }))
      return;
    auto rec = Orv::newObject<typename EntityInfo<X>::Recorder>(log_, recorderArgs...);
    attach(*rec, e, true);
    recorders_.emplace_back(rec.ptr());
    detach_.push_back([rec] {
      rec->isRegisteredNotifieeIs(false);
      rec->notifierIs(nullptr);
    });
  }

  // What was heard since the last call.
  Log take() {
    Log l = *log_;
    log_->clear();
    return l;
  }

private:
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::vector<Orv::Ptr<Orv::PtrInterface::NotifieeConst const>> recorders_;
  std::vector<std::function<void()>> detach_;
};

} // namespace Testing
