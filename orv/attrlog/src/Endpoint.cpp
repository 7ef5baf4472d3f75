// Endpoints, the in-memory pair, the record pump and orphan instantiation.
//
// The pump hands each record to its handler as one contiguous window: a frame that straddles
// the ring's end is copied into the endpoint's scratch window first. Whatever the handler
// reads or raises, the frame is consumed whole afterwards.
#include "Orv/Endpoint.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sys/random.h>
#include <utility>

#include "Orv/Exception.h"
#include "Orv/OrvType.h"
#include "Orv/TextForm.h"

namespace Orv::NboAttrLog {

namespace {

// Drawn for each endpoint from the system, never from process state: a counter, or a generator
// seeded once, would give a forked child its parent's nonces.
std::uint32_t randomNonce() {
  // Zero is drawn again because the constructor turns a nonce of 0 into 1, which would give
  // endpoints that drew zero the same id range. A short or failed getrandom falls back to
  // random_device.
  std::uint32_t v = 0;
  while (v == 0)
    if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
      v = std::random_device{}();
  return v;
}

// Frame lengths count the kind byte and the body.
constexpr std::size_t kRecordBody = 8 + 4 + 1 + 4 + 4;
constexpr std::size_t kMarkerBody = 8 + 4 + 4 + 4;
// A marker body is 20 bytes, so the shortest frame length is 21. A record needs 22; a record frame
// of length 21 passes the pump's length check and is refused in dispatch.
constexpr std::size_t kMinFrameLength = 1 + kMarkerBody;
constexpr std::uint8_t kRecordKind = 1;
constexpr std::uint8_t kMarkerKind = 2;
// A record with this entity id and kOrphanAttr announces an entity instead of updating one;
// dispatchRecord tests for the pair before it looks up an adapter.
constexpr std::uint64_t kOrphanEntity = 1;
constexpr AttributeId kOrphanAttr = 136;
// A record from the peer is applied: no input is handed to the adapter.
Ptr<In> const kNoInput;

// Copies through memcpy because the fields of a frame lie at unaligned offsets; the bytes on the
// wire are big-endian.
std::uint32_t load32(std::uint8_t const* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return ByteOrder::big32(v);
}
std::uint64_t load64(std::uint8_t const* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return ByteOrder::big64(v);
}

// Null is answered first, since rethrowing a null exception_ptr is undefined.
std::string describe(std::exception_ptr const& e) {
  if (!e)
    return "no exception";
  try {
    std::rethrow_exception(e);
  } catch (std::exception const& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Expects the section mark of `s` next in an orphan record's payload.
void expectSection(In& in, Out::PayloadSection s) {
  // The mark is 0xf0 with the section number in the low bits, so section 4 is 0xf4. Reading it
  // moves the input on by one, hence the offset minus 1 in the message.
  std::uint8_t const mark = in.nextU8();
  if (mark != (0xf0u | static_cast<std::uint8_t>(s)))
    throwRangeException("orphan record: section " + std::to_string(unsigned(s)) +
                        " expected at offset " + std::to_string(in.offset() - 1));
}

} // namespace

Endpoint::Endpoint(EndpointOptions options) : Endpoint(randomNonce(), std::move(options)) {}

// A nonce of 0 becomes 1, so the upper half of an id drawn here is not zero. The options come last
// because optionsIs writes into the output and input made above.
Endpoint::Endpoint(std::uint32_t nonce, EndpointOptions options)
    : nonce_(nonce ? nonce : 1), out_(newObject<ConnectionOut>()),
      in_(newObject<In>(std::span<std::uint8_t const>())), demuxer_(newObject<Demuxer>(this)),
      root_(newObject<Dir>(Name(""))) {
  in_->demuxerIs(demuxer_.ptr());
  out_->inputIs(in_);
  out_->endpointIs(this);
  optionsIs(options);
}

// Closes first, while the transport and the peer can still be told. Adapters hold counted
// references to the output and the demuxer, which may therefore outlive the endpoint, so the raw
// pointers back to it are cleared at the end.
Endpoint::~Endpoint() {
  close();
  // The peer may have been paired with another endpoint since; only a pointer that still leads
  // here is cleared.
  if (peer_ && peer_->peer_ == this)
    peer_->peer_ = nullptr;
  root_->entriesDelAll();
  out_->endpointIs(nullptr);
  out_->inputIs(nullptr);
  in_->demuxerIs(nullptr);
  demuxer_->endpointIs(nullptr);
}

void Endpoint::optionsIs(EndpointOptions const& options) {
  // Below one largest frame an empty output or ring could never take the largest message,
  // and whatever waits for it would wait for ever.
  for (auto [name, value] :
       {std::pair{"roomLimit", options.roomLimit}, std::pair{"ringCapacity", options.ringCapacity}})
    if (value < kMaxFrameBytes)
      throwRangeException(std::string("endpoint option ") + name + " of " + std::to_string(value) +
                          " bytes is below one largest frame of " + std::to_string(kMaxFrameBytes) +
                          " bytes");
  // Stored only after both sizes have passed, so a refused call leaves the earlier options in
  // force.
  options_ = options;
  out_->roomLimitIs(options.roomLimit);
  out_->pieceSizeIs(options.pieceSize);
  out_->peerNameIs(options.peerName);
  in_->maxTextSizeIs(options.maxTextSize);
  // Bytes still in the ring pin its size: the new capacity then takes effect only at a later call
  // that finds the ring empty. A handler runs while its own frame still counts in used_, so the
  // ring is not replaced beneath that frame.
  if (used_ == 0) {
    ring_.assign(options.ringCapacity, 0);
    head_ = 0;
  }
}

// The id is the nonce in the upper 32 bits, a 31-bit counter below it and a low bit of 1. Nonce 5
// and counter 1 give 0x500000003. The counter wraps to 1, not 0, and ids repeat after 2^31 - 1
// draws. instantiateOrphan recognises this end's ids by the upper half.
EntityId Endpoint::nextEntityId() noexcept {
  counter_ = (counter_ + 1) & 0x7fffffffu;
  if (counter_ == 0)
    counter_ = 1;
  return EntityId((std::uint64_t{nonce_} << 32) | (std::uint64_t{counter_} << 1) | 1u);
}

void Endpoint::errorIs(EntityId const& id, AttributeId attr, std::exception_ptr e) {
  errorIs(id, attr, describe(e));
}

// Keeps the latest kErrorsKept errors and drops the oldest, while errorCount_ goes on counting the
// dropped ones too.
void Endpoint::errorIs(EntityId const& id, AttributeId attr, std::string what) {
  ++errorCount_;
  if (errors_.size() >= kErrorsKept)
    errors_.pop_front();
  errors_.push_back({id, attr, std::move(what)});
}

void Endpoint::childSetHook(Name const& child) {
  if (options_.nameInUseOnNextChildSets) {
    --options_.nameInUseOnNextChildSets;
    throw NameInUseException("name in use: " + peerText(child.view()) + " (test hook)");
  }
}

// ---- input ------------------------------------------------------------------------------------

void Endpoint::receive(std::span<std::uint8_t const> bytes) {
  // Bytes beyond the free space are cut off without notice, so a caller must compare with
  // ringSpace() first, as deliver does.
  std::size_t n = std::min(bytes.size(), ringSpace());
  std::size_t const cap = ring_.size();
  std::size_t at = (head_ + used_) % cap;
  // The copy splits at the ring's end: with capacity 10, head_ 7 and used_ 2, four bytes put one
  // at index 9 and three at index 0.
  std::size_t const first = std::min(n, cap - at);
  std::memcpy(ring_.data() + at, bytes.data(), first);
  std::memcpy(ring_.data(), bytes.data() + first, n - first);
  used_ += n;
}

std::span<std::uint8_t> Endpoint::receiveWindow() noexcept {
  if (used_ == 0)
    head_ = 0; // nothing to keep: the whole ring is one window
  std::size_t const cap = ring_.size();
  std::size_t const at = (head_ + used_) % cap;
  // Free space ends at head_ once the data has wrapped, otherwise at the ring's end. With capacity
  // 10, head_ 4 and used_ 3 the window is indexes 7 to 9, and indexes 0 to 3 come with a later
  // call. A full ring has at equal to head_ and yields an empty window.
  std::size_t const n = at < head_ || used_ == cap ? head_ - at : cap - at;
  return {ring_.data() + at, n};
}

// Commits bytes already written into receiveWindow()'s span; nothing is copied here.
void Endpoint::received(std::size_t n) noexcept { used_ += std::min(n, ringSpace()); }

// Needs at least 4 bytes in the ring. The length prefix itself may straddle the ring's end, and is
// then gathered byte by byte.
std::size_t Endpoint::frameLengthAtHead() const noexcept {
  std::size_t const cap = ring_.size();
  if (head_ + 4 <= cap)
    return load32(ring_.data() + head_);
  std::uint8_t prefix[4];
  for (std::size_t i = 0; i < 4; ++i)
    prefix[i] = ring_[(head_ + i) % cap];
  return load32(prefix);
}

bool Endpoint::frameReady() const noexcept {
  if (!up_ || used_ < 4)
    return false;
  std::size_t const length = frameLengthAtHead();
  // An impossible length counts as ready although its bytes may never arrive: the next pump has to
  // see it to close the endpoint.
  return length < kMinFrameLength || length > out_->maxMessageSize() || used_ >= 4 + length;
}

std::size_t Endpoint::pump(std::size_t maxBytes) {
  // A handler that pumps again gets 0: the frame being dispatched is still at the head and would
  // be dispatched twice.
  if (pumping_)
    return 0;
  pumping_ = true;
  struct Reset {
    bool& b;
    ~Reset() { b = false; }
  } reset{pumping_};
  std::size_t frames = 0;
  std::size_t const cap = ring_.size();
  while (up_ && used_ >= 4) {
    std::size_t const length = frameLengthAtHead();
    if (length < kMinFrameLength || length > out_->maxMessageSize()) {
      closeFor("frame of impossible length " + std::to_string(length));
      break;
    }
    std::size_t const total = 4 + length;
    // An incomplete frame, or one larger than what is left of the budget, stays whole in the ring
    // for a later call.
    if (used_ < total || total > maxBytes)
      break;
    maxBytes -= total;
    std::uint8_t* frame;
    if (head_ + total <= cap) {
      frame = ring_.data() + head_;
    } else {
      scratch_.resize(total);
      std::size_t const first = cap - head_;
      std::memcpy(scratch_.data(), ring_.data() + head_, first);
      std::memcpy(scratch_.data() + first, ring_.data(), total - first);
      frame = scratch_.data();
    }
    dispatchedBytes_ += total;
    dispatch(frame, total);
    // A handler that closed the endpoint has set used_ to 0, and subtracting total from it would
    // wrap around. The frame that closed it is not counted.
    if (!up_)
      break;
    // head_ < cap and total <= cap: one subtraction wraps it, without a division per frame.
    head_ += total;
    if (head_ >= cap)
      head_ -= cap;
    used_ -= total;
    ++frames;
  }
  return frames;
}

void Endpoint::dispatch(std::uint8_t* frame, std::size_t total) {
  std::uint8_t const kind = frame[4];
  // Leaves out the 4-byte length and the kind byte. A record may carry any payload, even none,
  // after its header; a marker must fit exactly.
  std::size_t const body = total - 5;
  if (kind == kRecordKind && body >= kRecordBody)
    dispatchRecord(frame + 5, body);
  else if (kind == kMarkerKind && body == kMarkerBody)
    dispatchMarker(frame + 5, body);
  else
    closeFor("malformed frame of kind " + std::to_string(unsigned{kind}) + " and " +
             std::to_string(body) + " body bytes");
}

void Endpoint::dispatchRecord(std::uint8_t* body, std::size_t length) {
  // The fields lie at offsets 0, 8, 12, 13 and 17. The byte at 12 holds two flags, bit 0 and bit
  // 1.
  header_ = MsgHeader{EntityId(load64(body)), static_cast<AttributeId>(load32(body + 8)),
                      (body[12] & 1u) != 0,   load32(body + 13),
                      load32(body + 17),      (body[12] & 2u) != 0};
  std::uint8_t* const payload = body + kRecordBody;
  // Cannot underflow, since dispatch passes on only bodies of at least kRecordBody. A body of 25
  // bytes leaves a payload of 4.
  auto const n = static_cast<unsigned int>(length - kRecordBody);
  ++dispatched_;
  Ptr<Demuxer> d = demuxer_;
  d->stateIs(Demuxer::dispatching);
  in_->windowIs(payload, n);
  try {
    if (!header_.valueIsVariable && n != header_.valueSize)
      throwRangeException("fixed record of attribute " + std::to_string(header_.attrId) +
                          " carries " + std::to_string(n) + " bytes, not " +
                          std::to_string(header_.valueSize));
    if (header_.entityId.value() == kOrphanEntity && header_.attrId == kOrphanAttr)
      instantiateOrphan(n);
    else if (Ptr<StreamAdapter> const sa{d->reactorRaw(header_.entityId)})
      sa->handleAttrDeserialization(header_.attrId, StreamAdapter::deserializationDefault, n,
                                    kNoInput);
    else
      ++unknown_;
  } catch (...) {
    // What a handler raises costs only this record: it is noted and the pump goes on with the next
    // frame.
    errorIs(header_.entityId, header_.attrId, std::current_exception());
  }
  // The window pointed into the ring or the scratch buffer, both of which later frames overwrite.
  in_->windowIs(std::span<std::uint8_t const>());
  // A handler may have closed the connection. Setting idle then would undo the closing state that
  // closeWith relies on to run once.
  if (d->state() < Demuxer::closing)
    d->stateIs(Demuxer::idle);
}

void Endpoint::dispatchMarker(std::uint8_t const* body, std::size_t) {
  EntityId const id(load64(body));
  auto const aid = static_cast<AttributeId>(load32(body + 8));
  std::uint32_t const type = load32(body + 12);
  std::uint32_t const u = load32(body + 16);
  ++dispatched_;
  Ptr<Demuxer> d = demuxer_;
  // The counted pointer keeps the adapter alive even if the handler drops its registration.
  Ptr<StreamAdapter> sa = d->reactor(id);
  if (!sa) {
    ++unknown_;
    return;
  }
  d->stateIs(Demuxer::dispatching);
  try {
    // A read-only proxy takes a peer's marker only as it would take a record.
    if ((sa->orv_bitSet() & StreamAdapter::kReadOnlyProxy) && !sa->readOnlyRemoteOk(aid) &&
        !sa->convertedToWritable(false)) {
      Entity* e = sa->orvEntity();
      throwInternalException(
          String8("write-update from readonly proxy: " + (e ? peerText(e->fullName().view()) : "") +
                  " peerName: " + peerText(out_->peerName().view())));
    }
    sa->handleAttrTransaction(aid, static_cast<StreamAdapter::AttrTransactionType>(type), u);
  } catch (...) {
    errorIs(id, aid, std::current_exception());
  }
  if (d->state() < Demuxer::closing)
    d->stateIs(Demuxer::idle);
}

// Reads type, name and id, finds or makes the entity under root_, then registers its adapter under
// the peer's id. A raise here loses this record only, while closeFor ends the connection; the
// latter is kept for id conflicts and for the cap.
void Endpoint::instantiateOrphan(std::uint32_t) {
  In& in = *in_;
  expectSection(in, Out::PayloadSection::type);
  String8 const typeName = in.nextString();
  expectSection(in, Out::PayloadSection::name);
  // Remembered because newEntity reads the name from the input itself.
  std::size_t const namePos = in.offset();
  Name const name(in.nextString());
  // The name section may carry a second text (a key); section 4 follows it.
  while (in.peek(1)[0] != 0xf4u)
    (void)in.nextString();
  expectSection(in, Out::PayloadSection::entityId);
  EntityId const id = in.nextEntityId();
  if (id.isReserved())
    throwRangeException("orphan record: entity id " + std::to_string(id.value()) + " is reserved");
  OrvType const* type = OrvType::typeNode(Name(typeName));
  if (!type)
    throwRangeException("orphan record of unknown type " + peerText(typeName.view()));
  Ptr<Entity> entity;
  if (Dir::Entry* entry = root_->entry(name))
    entity = entry->entity();
  // Every later record of the peer's entity would land on ours: the connection cannot go on.
  if ((id.value() >> 32) == nonce_) {
    closeFor("orphan record names entity id " + std::to_string(id.value()) +
             ", one of this end's own: both ends draw ids with nonce " + std::to_string(nonce_));
    return;
  }
  // Announcing the same entity again under the same id passes. An id held for another entity does
  // not, nor one held for an entity whose name is not found in root_.
  if (Ptr<StreamAdapter> const held = demuxer_->reactor(id);
      held && held->orvEntity() != entity.ptr()) {
    Entity const* const e = held->orvEntity();
    closeFor("orphan record names entity id " + std::to_string(id.value()) +
             ", which this end's adapter of " +
             (e ? peerText(e->fullName().view()) : std::string("nothing")) + " holds");
    return;
  }
  if (!entity) {
    // Only entities made here count, and the count does not go down; with a cap of 2, the third
    // new name closes the connection.
    if (orphanEntities_ >= options_.maxOrphans) {
      closeFor("orphan records past the cap of " + std::to_string(options_.maxOrphans) +
               " entities");
      return;
    }
    ++orphanEntities_;
    std::size_t const end = in.offset();
    in.readPositionIs(namePos);
    entity = type->newEntity(in_, 0, 0, nullptr);
    // Whatever newEntity consumed, reading resumes right behind the entity id.
    in.readPositionIs(end);
    if (!entity)
      throwInternalException(String8("type " + typeName.str() + " made no entity"));
    root_->entryIs(entity->name(), entity);
  }
  // Echo suppression is armed for a new adapter's start-up sweep, which its constructor ends.
  // An adapter already here (the peer announcing its entity again) runs no sweep, so the bit
  // would outlive this record and turn away every later one: it is cleared at once.
  bool const existed = entity->orvNboAttrLogSa(Ptr<Out const>(output().ptr())) != nullptr;
  Ptr<Entity::OrvNboAttrLogSa> sa =
      entity->orvNboAttrLogSaIs(StreamAdapter::kEchoSuppression, 0, output(), nullptr);
  if (!sa)
    throwInternalException(String8("type " + typeName.str() + " gives no stream adapter"));
  if (existed)
    sa->orv_bitSetIs(sa->orv_bitSet() & ~StreamAdapter::kEchoSuppression);
  // From here on dispatchRecord finds this adapter by the id the peer puts in its records.
  sa->doEntityIdIs(id, demuxer_, true);
  ++orphans_;
}

// ---- flow-outs --------------------------------------------------------------------------------

std::size_t Endpoint::runFlowOuts() {
  // Works on the list taken at the start; what is scheduled again during the loop waits for the
  // next call.
  Ptr<Demuxer> d = demuxer_;
  std::vector<Ptr<FlowOut>> due = d->takeScheduled();
  std::size_t ran = 0;
  for (Ptr<FlowOut> const& fo : due) {
    Ptr<StreamAdapter> sa = fo->streamAdapter();
    // The adapter may have gone, or its flow-out been replaced, since this one was scheduled.
    if (!sa || d->flowOut(sa.ptr()) != fo)
      continue;
    // Waiting for room: it stays queued, and is no movement until the output has more.
    if (std::size_t const awaited = fo->orvRoomAwaited();
        awaited != FlowOut::kNotWaiting && out_->freeSpace() <= awaited) {
      d->schedule(sa.ptr());
      continue;
    }
    fo->orvRoomAwaitedIs(FlowOut::kNotWaiting);
    std::uint64_t const queued = out_->framesQueued();
    AttributeId r = 0;
    sa->orvWalkStarted();
    std::uint32_t const was = sa->orv_bitSet();
    sa->orv_bitSetIs(was | StreamAdapter::kFlowOutRunning);
    try {
      r = sa->handleAttrFlowOut(fo->orvResume());
    } catch (...) {
      errorIs(sa->entityId(), fo->orvResume(), std::current_exception());
    }
    std::uint32_t const now = sa->orv_bitSet();
    // Puts back only the running bit and keeps other flags the walk changed.
    sa->orv_bitSetIs((now & ~StreamAdapter::kFlowOutRunning) |
                     (was & StreamAdapter::kFlowOutRunning));
    // The walk itself may have removed or replaced the flow-out, which must then not be scheduled
    // again.
    if (d->flowOut(sa.ptr()) != fo) {
      ++ran;
      continue;
    }
    // A result of 0 means the walk has nothing left to resume. After a raise r is also still 0, so
    // without dirty attributes the flow-out is removed.
    if (r == 0 && !fo->hasDirtyAttributes()) {
      d->flowOutDel(sa.ptr());
      ++ran;
      continue;
    }
    fo->orvResumeIs(r);
    d->schedule(sa.ptr());
    // A walk that wrote nothing while the output lacked room for the largest message waits
    // for room; any other walk moved something, or will on its next run.
    if (out_->framesQueued() == queued && out_->freeSpace() < out_->maxMessageSize())
      fo->orvRoomAwaitedIs(out_->freeSpace());
    else
      ++ran;
  }
  return ran;
}

Ptr<Entity::OrvNboAttrLogSa> Endpoint::mount(Ptr<Entity> const& entity) {
  if (!entity)
    throwInternalException("mount: no entity");
  // Asks for no flags, so the adapter does not mirror the peer, unlike the one instantiateOrphan
  // makes with kEchoSuppression.
  Ptr<Entity::OrvNboAttrLogSa> sa = entity->orvNboAttrLogSaIs(0, 0, output(), nullptr);
  if (!sa)
    throwInternalException(String8("mount: " + entity->name().str() + " gives no stream adapter"));
  sa->doSerializeOrphan();
  sa->orvInstantiateSerialize();
  return sa;
}

// ---- connection -------------------------------------------------------------------------------

void Endpoint::upIs(bool up) {
  up_ = up;
  out_->upIs(up);
  if (up)
    peerDown_ = false;
}

// Only marks the link down. The demuxer, the ring and the queue stay as they are, so a later
// close() still runs in full.
void Endpoint::peerDownIs() noexcept {
  peerDown_ = true;
  up_ = false;
  out_->upIs(false);
}

void Endpoint::close() { closeWith("closed", true); }

void Endpoint::closeFor(std::string reason) { closeWith(std::move(reason), false); }

void Endpoint::closeWith(std::string reason, bool orderly) {
  // Makes closing happen once; the first reason is the one kept.
  if (demuxer_->state() >= Demuxer::closing)
    return;
  if (transport_)
    transport_->endpointClosing(orderly && up_);
  closeReason_ = std::move(reason);
  up_ = false;
  out_->upIs(false);
  demuxer_->close();
  out_->clearQueue();
  head_ = used_ = 0;
  if (peer_)
    peer_->peerDownIs();
  if (transport_)
    transport_->endpointClosed();
}

// Names the entity and attribute before closing, because the adapter is found through the demuxer
// that closeFor closes.
void Endpoint::recordTooLarge(MsgHeader const& header, std::size_t payloadBytes,
                              unsigned int limit) {
  std::string what = "entity id " + std::to_string(header.entityId.value());
  std::string attr = std::to_string(header.attrId);
  if (header.entityId.value() == kOrphanEntity) {
    what = "the announcement of an entity";
  } else if (Ptr<StreamAdapter> sa = demuxer_->reactor(header.entityId)) {
    if (Entity* e = sa->orvEntity()) {
      what = "entity '" + peerText(e->fullName().view()) + "'";
      // A negative id is looked up by its absolute value: -140 is shown as the name of attribute
      // 140 followed by (-140).
      AttributeId const own = header.attrId < 0 ? -header.attrId : header.attrId;
      attr = e->attributeString(own).str() + " (" + std::to_string(header.attrId) + ")";
    }
  }
  std::string reason = "record of " + what + ", attribute " + attr + ": " +
                       std::to_string(payloadBytes) + " payload bytes, more than a frame of " +
                       std::to_string(limit) + " carries";
  errorIs(header.entityId, header.attrId, reason);
  closeFor(std::move(reason));
}

void connectPair(Endpoint& a, Endpoint& b) {
  // Both peers are known before either side goes up.
  a.peerIs(&b);
  b.peerIs(&a);
  a.upIs(true);
  b.upIs(true);
}

void connectPair(Endpoint& a, Endpoint& b, EndpointOptions const& options) {
  // Options come before the link goes up, so a refused size leaves the two unconnected.
  a.optionsIs(options);
  b.optionsIs(options);
  connectPair(a, b);
}

std::size_t deliver(Endpoint& from, Endpoint& to) {
  std::size_t moved = 0;
  ConnectionOut& out = *from.out();
  while (to.isUp() && out.hasFrame()) {
    std::span<std::uint8_t const> const f = out.frontFrame();
    // Only whole frames move; one that does not fit stays at the front of the queue until the
    // receiver has pumped.
    if (f.size() > to.ringSpace())
      break;
    to.receive(f);
    moved += f.size();
    // Popped only after the copy, since f points at the queued frame.
    out.popFrame();
  }
  return moved;
}

// Returns the number of rounds that moved something, so an idle pair gives 0. With maxRounds 3, a
// fourth moving round raises.
std::size_t settle(Endpoint& a, Endpoint& b, std::size_t maxRounds) {
  for (std::size_t rounds = 0;; ++rounds) {
    std::size_t moved = deliver(a, b) + deliver(b, a);
    moved += a.pump() + b.pump();
    moved += a.runFlowOuts() + b.runFlowOuts();
    if (moved == 0)
      return rounds;
    if (rounds >= maxRounds)
      throwInternalException(
          String8("settle: still moving after " + std::to_string(rounds) + " rounds"));
  }
}

} // namespace Orv::NboAttrLog
