// One end of an attribute-log connection, and the in-memory pair that joins two of them.
//
// An endpoint has an output (its records are framed and queued there), an input ring that
// frames from the peer are delivered into, a demuxer, a nonce for its entity ids, its own
// root directory, an error log and, when a test asks for it, a log of the base transaction
// calls. Nothing runs by itself: deliver() moves frames, pump() dispatches them, runFlowOuts()
// runs the scheduled flow-outs, settle() repeats all three until nothing moves. A room limit
// or ring below one largest frame is refused, so an empty output always has room for the
// largest message.
//     Orv::NboAttrLog::Endpoint a, b;
//     Orv::NboAttrLog::connectPair(a, b);
//     a.mount(status);                        // b instantiates a mirror
//     Orv::NboAttrLog::settle(a, b);
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Orv/Dir.h"
#include "Orv/NboAttrLog.h"
#include "Orv/NboAttrLogFlow.h"
#include "Orv/StreamAdapter.h"

namespace Orv::NboAttrLog {

// The largest frame on the wire: the length prefix plus the maximum message size.
inline constexpr std::size_t kMaxFrameBytes = 4 + 32768;

struct EndpointOptions {
  // Unsent bytes at or above this make hasSufficientBuffer() false (writes still queue).
  // At least kMaxFrameBytes.
  std::size_t roomLimit = std::size_t{4} << 20;
  // The input ring's bytes; at least kMaxFrameBytes.
  std::size_t ringCapacity = std::size_t{1} << 16;
  // Flow-out steps (continueFlowOut answers) per walk.
  unsigned int flowOutBudget = UINT_MAX;
  // New adapters write in deferred mode (0x100000) instead of immediately.
  bool deferredMode = false;
  // New adapters owe their whole entity (start 0); off: nothing (start 0x7fffffff).
  bool initialSync = true;
  std::uint32_t initialSyncMode = 1;
  // Flags every new adapter on this endpoint gets besides its own, e.g. 0x8 (read-only proxy)
  // or 0x4 (read-only).
  std::uint32_t adapterFlags = 0;
  // Off: the peer may not write. The adapters of what this end publishes refuse the peer's
  // records and markers (0x8), and a mirror of the peer's entity sends no local change (0x4)
  // but records it in the error log. Both ends must turn it on for changes to flow both ways.
  // Read when an adapter is made or attached.
  bool peerWrites = false;
  std::size_t pieceSize = 4096;
  std::uint32_t maxTextSize = 1u << 20;
  // Entities a peer's orphan records may make on one connection; the record that would make
  // one more closes the connection.
  std::size_t maxOrphans = 1024;
  // Bytes one SocketLink::step() reads, and bytes of frames it dispatches (never below one
  // largest frame); the rest waits for the next step.
  std::size_t stepBudget = std::size_t{1} << 20;
  String8 peerName;
  // Hooks (empty: the runtime's defaults).
  std::function<bool(AttributeId, bool noRoom)> prepareImmediateTransmission;
  std::function<bool(AttributeId)> readOnlyRemoteOk;
  std::function<bool(bool)> convertedToWritable;
  // Observation point: called with the adapter and the attribute id whenever a library
  // reactor is reached, before it decides anything.
  std::function<void(StreamAdapter&, AttributeId)> reactorHook;
  // The runtime's own part of a scheduled flow-out step (the ids below an entity's own): the
  // id to resume at, 0 when it owes nothing (the default).
  std::function<AttributeId(StreamAdapter&, AttributeId start)> baseFlowOut;
  bool readOnlyErrorReturns = false;
  bool rethrowNotificationExceptions = false;
  // Fault injection: the next n adapters made on this endpoint raise
  // Orv::EntityIdUnavailableException; the next n child sets that ask childSetHook raise
  // Orv::NameInUseException. (The output's own hook is ConnectionOut::failNextHeadersIs.)
  unsigned int failNextAdapterCreations = 0;
  unsigned int nameInUseOnNextChildSets = 0;
  // The next n base transaction calls (after being logged) raise Orv::InternalException.
  unsigned int failNextTransactions = 0;
  // Observation point: keeps every base transaction call in transactionLog(). Off, the
  // endpoint keeps nothing per change.
  bool logTransactions = false;
};

// What carries an endpoint's frames besides the in-memory pair (a socket link). The endpoint
// tells it when it closes, so that the peer learns of it without waiting for traffic.
class Transport {
public:
  // `orderly`: close() asked for it, and what is queued should go out first (briefly).
  virtual void endpointClosing(bool orderly) noexcept = 0;
  // The endpoint is closed: the transport lets go of its connection.
  virtual void endpointClosed() noexcept = 0;

protected:
  ~Transport() = default;
};

class Endpoint {
public:
  struct Error {
    EntityId entityId;
    AttributeId attrId;
    std::string what;
  };
  struct TransactionCall {
    EntityId entityId;
    AttributeId attrId;
    std::uint32_t type;
    std::uint32_t u;
  };

  // The nonce is drawn at random, so two processes' ids never meet; a test may give its own.
  explicit Endpoint(EndpointOptions options = {});
  explicit Endpoint(std::uint32_t nonce, EndpointOptions options = {});
  Endpoint(Endpoint const&) = delete;
  Endpoint& operator=(Endpoint const&) = delete;
  ~Endpoint();

  [[nodiscard]] Ptr<ConnectionOut> const& out() const noexcept { return out_; }
  [[nodiscard]] Ptr<Out> output() const { return out_; }
  [[nodiscard]] Ptr<In> const& in() const noexcept { return in_; }
  [[nodiscard]] Ptr<Demuxer> const& demuxer() const noexcept { return demuxer_; }
  [[nodiscard]] Dir* root() const noexcept { return root_.ptr(); }
  [[nodiscard]] std::uint32_t nonce() const noexcept { return nonce_; }
  [[nodiscard]] EndpointOptions& options() noexcept { return options_; }
  [[nodiscard]] EndpointOptions const& options() const noexcept { return options_; }
  // Applies the options that live in the output and input (room, pieces, text cap, ring).
  // A room limit or ring below kMaxFrameBytes raises Orv::RangeException and changes nothing.
  void optionsIs(EndpointOptions const& options);

  // A fresh unified entity id: (nonce << 32) | (counter << 1) | 1.
  [[nodiscard]] EntityId nextEntityId() noexcept;

  // The most recent kErrorsKept errors, oldest first.
  [[nodiscard]] std::deque<Error> const& errors() const noexcept { return errors_; }
  // Every error recorded since the endpoint was made, kept or not.
  [[nodiscard]] std::uint64_t errorCount() const noexcept { return errorCount_; }
  void errorIs(EntityId const& id, AttributeId attr, std::exception_ptr e);
  void errorIs(EntityId const& id, AttributeId attr, std::string what);
  void errorsDelAll() noexcept { errors_.clear(); }
  static constexpr std::size_t kErrorsKept = 256;
  [[nodiscard]] std::vector<TransactionCall> const& transactionLog() const noexcept {
    return transactions_;
  }
  void transactionIs(TransactionCall const& call) {
    if (options_.logTransactions)
      transactions_.push_back(call);
  }

  // Called by a child set on this endpoint's applying path: raises when a test armed it.
  void childSetHook(Name const& child);

  // ---- input -------------------------------------------------------------------------------
  [[nodiscard]] std::size_t ringCapacity() const noexcept { return ring_.size(); }
  [[nodiscard]] std::size_t ringUsed() const noexcept { return used_; }
  [[nodiscard]] std::size_t ringSpace() const noexcept { return ring_.size() - used_; }
  // Appends bytes from the peer to the ring (at most ringSpace()).
  void receive(std::span<std::uint8_t const> bytes);
  // The free bytes of the ring that follow its used ones without a wrap (empty only when the
  // ring is full): a transport reads into them and then hands the count to received(), which
  // appends them as receive() would.
  [[nodiscard]] std::span<std::uint8_t> receiveWindow() noexcept;
  void received(std::size_t n) noexcept;
  // Dispatches the complete frames in the ring, in order, while their bytes add up to at most
  // `maxBytes`; returns how many. A framing error closes.
  std::size_t pump(std::size_t maxBytes = SIZE_MAX);
  // Whether the ring holds a complete frame (or a length the next pump refuses).
  [[nodiscard]] bool frameReady() const noexcept;

  // ---- flow-outs ---------------------------------------------------------------------------
  // Runs each scheduled flow-out once; returns how many ran. One that wrote nothing for want
  // of room is not counted, and is passed over until the output has more room.
  std::size_t runFlowOuts();
  // Attaches the entity's adapter on this endpoint's output and announces it to the peer.
  Ptr<Entity::OrvNboAttrLogSa> mount(Ptr<Entity> const& entity);

  // ---- connection --------------------------------------------------------------------------
  [[nodiscard]] bool isUp() const noexcept { return up_; }
  [[nodiscard]] bool peerDown() const noexcept { return peerDown_; }
  // Closes this end: flow-ins, adapters and flow-outs leave the demuxer; the peer sees the
  // connection down. A transport first sends what is queued, for a short bounded time.
  void close();
  void peerIs(Endpoint* peer) noexcept { peer_ = peer; }
  [[nodiscard]] Endpoint* peer() const noexcept { return peer_; }
  void transportIs(Transport* t) noexcept { transport_ = t; }
  [[nodiscard]] Transport* transport() const noexcept { return transport_; }
  void upIs(bool up);
  void peerDownIs() noexcept;
  // Closes this end for `reason` (kept as closeReason()).
  void closeFor(std::string reason);
  // A record the output cannot carry fails the connection: the reason, naming the entity and
  // the attribute, goes to the error log and closes this end.
  void recordTooLarge(MsgHeader const& header, std::size_t payloadBytes, unsigned int limit);

  // ---- counters ----------------------------------------------------------------------------
  [[nodiscard]] std::uint64_t framesDispatched() const noexcept { return dispatched_; }
  // The bytes of the frames dispatched, length prefixes included.
  [[nodiscard]] std::uint64_t bytesDispatched() const noexcept { return dispatchedBytes_; }
  [[nodiscard]] std::uint64_t unknownEntityFrames() const noexcept { return unknown_; }
  [[nodiscard]] std::uint64_t orphansInstantiated() const noexcept { return orphans_; }
  [[nodiscard]] std::string const& closeReason() const noexcept { return closeReason_; }
  // The header of the record being dispatched.
  [[nodiscard]] MsgHeader const& currentHeader() const noexcept { return header_; }

private:
  void dispatch(std::uint8_t* frame, std::size_t length);
  void dispatchRecord(std::uint8_t* body, std::size_t length);
  void dispatchMarker(std::uint8_t const* body, std::size_t length);
  void instantiateOrphan(std::uint32_t n);
  void closeWith(std::string reason, bool orderly);
  [[nodiscard]] std::size_t frameLengthAtHead() const noexcept;

  EndpointOptions options_;
  std::uint32_t nonce_;
  std::uint32_t counter_ = 0;
  Ptr<ConnectionOut> out_;
  Ptr<In> in_;
  Ptr<Demuxer> demuxer_;
  Ptr<Dir> root_;
  std::vector<std::uint8_t> ring_;
  std::size_t head_ = 0;
  std::size_t used_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::deque<Error> errors_;
  std::uint64_t errorCount_ = 0;
  std::vector<TransactionCall> transactions_;
  Endpoint* peer_ = nullptr;
  Transport* transport_ = nullptr;
  bool up_ = false;
  bool peerDown_ = false;
  bool pumping_ = false;
  std::uint64_t dispatched_ = 0;
  std::uint64_t unknown_ = 0;
  std::uint64_t orphans_ = 0;
  std::size_t orphanEntities_ = 0;
  std::uint64_t dispatchedBytes_ = 0;
  std::string closeReason_;
  MsgHeader header_;
};

// Joins two endpoints as peers; with options, gives both the same options first.
void connectPair(Endpoint& a, Endpoint& b);
void connectPair(Endpoint& a, Endpoint& b, EndpointOptions const& options);
// Moves whole frames from a's output into b's ring as space allows; returns the bytes moved.
std::size_t deliver(Endpoint& from, Endpoint& to);
// Delivery, pumping and flow-outs both ways until nothing moves. A flow-out that wrote nothing
// for want of room is no movement: it runs again once its output has more room. More than
// `maxRounds` rounds raise Orv::InternalException (a livelock). Returns the rounds taken.
std::size_t settle(Endpoint& a, Endpoint& b, std::size_t maxRounds = 10000);

} // namespace Orv::NboAttrLog
