// ClientInstance: one client of the servers, owner of its four connections.
//
// Sections:
//   process-wide state    qv_instances, qv_current_instance, ApiCallScope
//   ConnectionBook        the owner's bookkeeping of one connection
//   ClientInstance        state, owner operations, dispatch, requests, losses
//   handlers              how a message handler is written
//
// Connections are named by their ConnectionKind (net/connection_kind.h).
// Every member runs on the thread that holds qv_api_mutex:
// inside qv_poll, inside a blocking request, or in application code that
// took the lock itself. Nothing here has a lock of its own.
//
// Lifetime: qv_instance_destroy only marks an instance (destroyed); it is
// deleted by a later qv_poll, qv_instance_create or qv_shutdown, and never
// while any library call is still on the stack (ApiCallScope). A handler may
// therefore destroy its own instance, or shut the library down, and still
// finish its remaining steps on valid memory.
//
// ---- How a handler is written -----------------------------------------------
//
// Every handler reads its message by one rule:
//   - a value is the first record with the wanted tag AND wire type; a record
//     with the tag but another wire type counts as missing;
//   - ints (WIRE_INT, or WIRE_BYTE read as one byte) are always written: a
//     missing record gives 0; an int attribute takes the value, a bool one 0
//     or 1, other types stay;
//   - strings (WIRE_STRING) are cut to 767 characters (3002 for long texts)
//     and stored with AttributeTable::SetString; missing gives "";
//   - tag 121 (WIRE_INT, 0 when missing) is the reason; it is stored as the
//     last reason of the connection the message came on;
//   - last, unless the instance is destroyed, fire the event (no argument)
//     or the callback (with the reason) when the slot holds a handler.
// A handler that does only this is a row of a field table (RecordRoute in
// client/records_routes.h: its fields, its slot and what happens to the
// stored reason around the callback), named after the handler:
//
//   {ConnectionKind::Universe, MSG_CONTACT_ADD, "HandleContactAddResult",
//    records::kReasonOnly, CallbackSlot(QV_CALLBACK_CONTACT_ADD, ReasonMode::Kept),
//    false, nullptr},
//
// A handler that does more is a member `void HandleX(const ProtocolMessage&)`
// (the message is borrowed), routed with one line in
// client/dispatch_routes.cpp, and reads its plain parts with ReadFields.
// A handler never reports a failure and never answers the server unless its
// own description says so. After every FireEvent/FireCallback it re-reads
// `destroyed` before acting on the instance again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/attribute_table.h"
#include "client/clock.h"
#include "client/qv_api.h"
#include "client/record_reader.h"
#include "net/connection_owner.h"
#include "net/handshake.h"
#include "net/key_exchange.h"
#include "net/net_address.h"
#include "net/protocol_message.h"
#include "net/range_list.h"
#include "net/socket_ops.h"
#include "net/universe_connection.h"
#include "net/voipcast_connection.h"
#include "net/world_connection.h"
#include "net/xfer_connection.h"

class ClientInstance;

// ---- process-wide state -----------------------------------------------------
// All guarded by qv_api_mutex.

// Every live instance and every destroyed one not yet freed, in creation order.
extern std::vector<ClientInstance*> qv_instances;
// The instance every m_qv* call acts on; null for none.
extern ClientInstance* qv_current_instance;
extern bool qv_initialized;
// Copied into every new instance; written by qv_event_set / qv_callback_set.
extern QvEventHandler qv_default_events[QV_EVENT_COUNT];
extern QvCallbackHandler qv_default_callbacks[QV_CALLBACK_COUNT];

// Start of the library (qv_init) on the client clock, in milliseconds.
int64_t qvStartTimeMs();
// Milliseconds since qv_init on the client clock (monotonic). Needs no lock.
int64_t sessionNowMs();

// Replaces the host-name lookup of instance creation (tests); null restores
// the system resolver.
void setClientHostLookup(NetAddress::HostLookup lookup);
// The system calls the connections of instances created from now on use
// (tests); null restores the system's. The object must outlive them.
void setClientSocketOps(SocketOps* ops);

// The library's error sink: where a refused setting is named (the
// key-wrapping key) and where the connections of instances created from
// now on write their diagnostics. Null restores standard error; the object
// must outlive those instances.
void setClientErrorSink(ErrorSink* sink);
ErrorSink& clientErrorSink();

// Marks a library call on the stack. Instances are deleted only when no
// scope but the one deleting is open; the ones qv_shutdown drops meanwhile
// are kept until the outermost scope closes. Take it right after
// qv_api_mutex, and in any application code that polls a connection of an
// instance itself while holding the lock.
class ApiCallScope {
 public:
  ApiCallScope();
  ~ApiCallScope();
  ApiCallScope(const ApiCallScope&) = delete;
  ApiCallScope& operator=(const ApiCallScope&) = delete;
  // True when the caller's scope is the only one open.
  static bool Outermost();
};

// Timing of the poll loop and the waits (seconds unless stated).
namespace client_timing {
inline constexpr int64_t kCreateTimeout = 12;
inline constexpr int64_t kSilenceLimit = 91;
inline constexpr int64_t kKeepAliveInterval = 45;
inline constexpr int64_t kUniverseRetry = 9;
inline constexpr int64_t kWorldRetry = 10;
inline constexpr int64_t kReentryRetryLost = 5;
inline constexpr int64_t kReentryRetryDown = 3;
inline constexpr int64_t kVoipcastRetry = 10;
inline constexpr int32_t kWaitStepMs = 3;
// 3334 steps of 3 ms: about 10 s.
inline constexpr int32_t kReplyWaitSteps = 3334;
inline constexpr int32_t kConnectWaitMs = 10000;
inline constexpr int32_t kReentryWaitMs = 2000;
// Voice-cast retry time that is never reached.
inline constexpr int64_t kNever = INT64_MAX;
}  // namespace client_timing

// The reason a request reports for a send: 0 when it went (or was queued),
// 439 when the connection is down or broke under the send, 415 for a
// message that does not fit, 463 when the send cipher failed. The one place
// where a send's result becomes a reason.
int32_t ReasonOfSend(SendResult result);

// The protocol version the client speaks on every connection.
inline constexpr uint16_t kClientProtocolVersion = 5;
inline constexpr int32_t kClientBuildNumber = 1992;

// ---- ConnectionBook ---------------------------------------------------------

// One blocking wait in progress on a connection. Waits nest (a handler run
// by one wait may start another); each frame records its own arrival, so an
// inner wait neither steals nor hides the outer one's reply.
struct ReplyWait {
  int32_t type = 0;
  bool arrived = false;
  ReplyWait* outer = nullptr;
};

struct ConnectionBook {
  int32_t lastType = 0;     // keep-alives are not recorded
  int32_t awaitedType = 0;  // set by a blocking wait
  int32_t arrivedType = 0;  // set by the dispatcher when the awaited type comes in
  int32_t lastReason = 0;
  int64_t lastReceive = 0;  // client clock seconds
  int64_t lastKeepAlive = 0;
  uint32_t received = 0;  // messages dispatched, keep-alives included
  KeyExchange ownKey;
  KeyExchange peerKey;
  ReplyWait* waits = nullptr;  // innermost wait first
};

// A grant ticket: at most 255 bytes.
struct Ticket {
  static constexpr int32_t kSize = 255;
  std::array<uint8_t, kSize> bytes{};
  int32_t length = 0;
  // Copies at most 255 bytes.
  void Assign(std::span<const uint8_t> data);
  // Wipes the bytes.
  void Clear();
};

// ---- ClientInstance ---------------------------------------------------------

// A reply awaited on one connection from the moment this is made until it
// goes out of scope: the dispatcher marks it when a message of its type
// arrives, whatever wait or step runs at the time. A request that waits for
// one reply and then another arms the second before waiting for the first,
// so a second reply that comes in the same read is not missed.
class ArmedReply {
 public:
  ArmedReply(ClientInstance& instance, ConnectionKind conn, int32_t type);
  ~ArmedReply();
  ArmedReply(const ArmedReply&) = delete;
  ArmedReply& operator=(const ArmedReply&) = delete;

  bool arrived() const { return m_frame.arrived; }
  ConnectionKind connection() const { return m_conn; }
  int32_t type() const { return m_frame.type; }
  // Polls the connection in 3 ms steps until the reply arrived: 0 (at once
  // when it already has), 402 when a poll fails or maxSteps steps pass.
  int32_t Wait(int32_t maxSteps = client_timing::kReplyWaitSteps);

 private:
  ClientInstance& m_instance;
  const ConnectionKind m_conn;
  ReplyWait m_frame;
};

class ClientInstance : public ConnectionOwner {
 public:
  using Handler = void (ClientInstance::*)(const ProtocolMessage& message);
  static constexpr size_t kScratchSize = records::kCavScratchSize;  // 65539
  static constexpr size_t kMaxWorldName = 767;

  // Builds a fresh instance: every value 0 except the last receive and last
  // keep-alive times (now), a random client id, the client build number and
  // the blocking-connect flag. Event slots are filled by the caller.
  ClientInstance();
  // Disconnects (unless already destroyed), wipes keys and tickets.
  ~ClientInstance() override;
  ClientInstance(const ClientInstance&) = delete;
  ClientInstance& operator=(const ClientInstance&) = delete;

  // ---- state ----------------------------------------------------------------
  AttributeTable attributes;
  // Client clock seconds stamped at the start of each poll pass.
  int64_t pollTime = 0;

  UniverseConnection universe;
  ConnectionBook universeBook;
  Ticket worldTicket;
  Ticket xferTicket;
  Ticket voipcastTicket;
  uint32_t universeAddress = 0;  // network order, kept for reconnection
  uint16_t universePort = 0;

  WorldConnection world;
  ConnectionBook worldBook;
  std::string worldName;  // at most 767 characters; compared without case
  bool enterGlobal = false;
  bool entering = false;
  bool stateSent = false;
  int64_t chatFloodStart = 0;  // sessionNowMs
  uint16_t chatFloodLines = 0;

  XferConnection xfer;
  ConnectionBook xferBook;

  VoipcastConnection voipcast;
  ConnectionBook voipcastBook;
  // When a new voice-cast grant may be asked for; kNever for never.
  int64_t voipcastRetry = 0;
  uint32_t voipcastAddress = 0;  // network order; 0 and port 0: no server
  uint16_t voipcastPort = 0;

  int32_t clientId = 0;
  bool blockingConnect = true;
  int32_t worldListIterator = 0;
  int32_t userListIterator = 0;
  int32_t clientNumber = 0;
  bool destroyed = false;

  RightsLists rights;

  int32_t interestMask = 0;
  std::array<QvEventHandler, QV_EVENT_COUNT> events{};
  std::array<QvCallbackHandler, QV_CALLBACK_COUNT> callbacks{};
  // Receives the connections' trace texts; nothing sets it by default.
  void (*traceHook)(const char* text) = nullptr;

  // 2 while a universe connect is in place (it stays 2 after success); 0
  // after a failed connect or a create time-out.
  int32_t createState = 0;
  // Client clock seconds of the next recovery step; 0 for none.
  int64_t recoveryDeadline = 0;

  records::RecordState recordState;

  // ---- access by connection kind --------------------------------------------
  ProtocolConnection* Connection(ConnectionKind conn);
  ConnectionBook* Book(ConnectionKind conn);
  std::span<uint8_t> Scratch() { return {m_scratch.get(), kScratchSize}; }
  void ClearScratch();
  // Client clock seconds.
  static int64_t Now() { return clientClock().NowSeconds(); }

  // ---- events, callbacks, interest mask -------------------------------------
  // Stores the handler (slots above 67 ignored), recomputes the interest mask
  // and sends it to the world server when it changed while in a world.
  void SetEvent(int slot, QvEventHandler handler);
  static int32_t InterestMaskOf(const std::array<QvEventHandler, QV_EVENT_COUNT>& events);
  // Unless destroyed, calls the slot's handler when set.
  void FireEvent(int slot);
  void FireCallback(int slot, int32_t reason);
  bool HasEvent(int slot) const;
  bool HasCallback(int slot) const;

  // ---- handler helpers ------------------------------------------------------
  // Reads rows by the common rule; reason rows go to conn's last reason.
  int32_t ReadFields(ConnectionKind conn, const ProtocolMessage& message,
                     std::span<const records::FieldSpec> fields);
  records::RecordHost& RecordHost() { return m_recordHost; }
  // QV_DISCONNECT_REASON / QV_XFER_DISCONNECT_REASON: the value, or 1 for a
  // non-zero value on a bool attribute.
  void SetDisconnectReason(int32_t reason);
  void SetXferDisconnectReason(int32_t reason);

  // ---- ConnectionOwner ------------------------------------------------------
  void OnUniverseMessage(ProtocolMessage& message) override;
  void OnUniverseConnected() override;
  void OnUniverseDisconnected() override;
  void OnWorldMessage(ProtocolMessage& message) override;
  void OnWorldConnected() override;
  void OnWorldDisconnected() override;
  void OnXferMessage(ProtocolMessage& message) override;
  void OnXferConnected() override;
  void OnXferDisconnected() override;
  void OnVoipcastMessage(ProtocolMessage& message) override;
  void OnVoipcastConnected() override;
  void OnVoipcastDisconnected() override;
  void OnTrace(const char* text) override;

  // Routes a received message (borrowed) of connection conn to its handler.
  void Dispatch(const ProtocolMessage& message, ConnectionKind conn);
  // The last step of Dispatch alone, without its bookkeeping and cipher
  // checks: the member route of the type on conn, else its row of the
  // field tables; false when conn has neither. Tests drive the routes
  // through it.
  bool DispatchRoute(const ProtocolMessage& message, ConnectionKind conn);
  // What the instance records and does after a handshake message on conn:
  // a failure is the connection's reason 463; a secured universe fires
  // callback 0, a secured world sends MSG_ENTER, a secured transfer or
  // voice-cast connection its login (each of the last three only once the
  // universe is secured, and then with reason 0).
  void OnHandshakeResult(ConnectionKind conn, HandshakeResult result);

  // ---- teardown helpers -----------------------------------------------------
  // The four Disconnect operations; the owner is not told.
  void DisconnectAll();
  // qv_instance_destroy's marking: connections down, destroyed, scratch cleared.
  void MarkDestroyed();
  // The connection down without telling the owner, its last reason and
  // message type forgotten; its session flag goes down with it.
  static void ResetConnection(ServerConnection& connection, ConnectionBook& book);
  // Voice-cast reset as above, with the retry time now + 10 s.
  void DropVoipcast();
  // The create time-out: every connection down, callback 0 with 404.
  void CreateTimeoutTearDown();

  // ---- blocking waits -------------------------------------------------------
  // Waits for a message of type on conn: 0 when it arrived, 445 for a
  // destroyed instance, 439 when the connection is not connected (stored as
  // its reason), 402 when a poll fails or 3334 steps of 3 ms pass. Clears
  // the connection's last reason first. Restores the awaited type of any
  // wait it is nested in.
  int32_t AwaitReply(ConnectionKind conn, int32_t type,
                     int32_t maxSteps = client_timing::kReplyWaitSteps);
  // The same for a reply armed earlier (at once when it already arrived).
  int32_t AwaitReply(ArmedReply& reply, int32_t maxSteps = client_timing::kReplyWaitSteps);
  // The wait loop alone, without the instance and connection checks:
  // 0 on arrival, 402 on a failed poll or after maxSteps steps.
  int32_t WaitFor(ConnectionKind conn, int32_t type,
                  int32_t maxSteps = client_timing::kReplyWaitSteps);
  // Polls conn in 3 ms steps until it is connected or any message came in:
  // 0; 404 when the connect itself failed (refused, unreachable), which
  // ends the wait at once; 402 after limitMs or another failed poll. With a
  // feeder, that connection is polled first in every step: the re-entry
  // wait needs the universe's lookup reply, which is what opens the world
  // connection in callback form.
  int32_t AwaitConnection(ConnectionKind conn, int32_t limitMs,
                          std::optional<ConnectionKind> feeder = std::nullopt);

  // ---- poll pass (client/poll.cpp) ------------------------------------------
  // Steps 4 to 9 of a pass over this instance.
  void Serve();

  // ---- requests of the universe, world, transfer and voice-cast families ----
  int32_t ConnectUniverse(uint32_t ipv4, uint16_t port);
  // The same, waiting for the TCP connect and the key exchange only when
  // wait is set (ConnectUniverse waits when callback 0 is empty).
  int32_t ConnectUniverse(uint32_t ipv4, uint16_t port, bool wait);
  int32_t Login();
  int32_t Enter(const char* name, bool global);
  int32_t Leave(bool keepWorld);
  int32_t WaitWorldReply(int32_t type);
  void SendWorldEnter();
  int32_t SendState();
  void SendXferWorld(const char* name);
  void SendXferLogin();
  void SendVoipcastLogin();
  int32_t RequestTelegramJournal(int32_t first, int32_t last);

  // ---- handlers: universe login and records ---------------------------------
  void HandleUniverseAttributes(const ProtocolMessage& message);
  void HandleCitizenResult(const ProtocolMessage& message);
  void HandleLoginReply(const ProtocolMessage& message);
  void HandleCitizenRights(const ProtocolMessage& message);
  // ---- handlers: world entry and state --------------------------------------
  void HandleWorldLookupReply(const ProtocolMessage& message);
  void HandleWorldAttributes(const ProtocolMessage& message);
  void HandleWorldCapabilities(const ProtocolMessage& message);
  void HandleEnterReply(const ProtocolMessage& message);
  void HandleWorldDisconnect(const ProtocolMessage& message);
  // ---- handlers: transfer, voice-cast, channel data -------------------------
  void HandleXferGrant(const ProtocolMessage& message);
  void HandleVoipcastGrant(const ProtocolMessage& message);
  void HandleXferLoginReply(const ProtocolMessage& message);
  void HandleXferWorldReply(const ProtocolMessage& message);
  void HandleVoipcastLoginReply(const ProtocolMessage& message);
  void HandleWorldVoipData(const ProtocolMessage& message);
  void HandleVoipcastVoipData(const ProtocolMessage& message);
  // ---- handlers: telegrams, contacts, chat, lists ---------------------------
  void HandleUniverseChat(const ProtocolMessage& message);
  void HandleWorldChat(const ProtocolMessage& message);
  void HandleTelegram(const ProtocolMessage& message);
  void HandleTelegramNotify(const ProtocolMessage& message);
  void HandleTelegramJournalRange(const ProtocolMessage& message);
  void HandleUserListResult(const ProtocolMessage& message);
  void HandleWorldListResult(const ProtocolMessage& message);

 private:
  // The record families' view of this instance.
  class RecordHostAdapter : public records::RecordHost {
   public:
    explicit RecordHostAdapter(ClientInstance& owner) : m_owner(owner) {}
    AttributeTable& Attributes() override;
    int32_t& LastReason(ConnectionKind conn) override;
    bool Destroyed() const override;
    bool HasEvent(int slot) const override;
    void CallEvent(int slot) override;
    bool HasCallback(int slot) const override;
    void CallCallback(int slot, int32_t reason) override;
    records::RecordState& Records() override;
    int64_t WallSeconds() override;
    int64_t SteadyMs() override;
    bool PollWorldOnce() override;
    size_t WorldBufferedBytes() override;
    int32_t WorldLastMessageType() override;
    void SleepMs(int ms) override;
    int32_t OwnCitizen() override;
    int32_t OwnPrivilege() override;
    RightsLists& Rights() override;
    std::span<uint8_t> CavScratch() override;

   private:
    ClientInstance& m_owner;
  };

  // The handshake messages; true when the message was one.
  bool DispatchHandshake(const ProtocolMessage& message, ConnectionKind conn);
  // The connected step shared by the four owner operations: the greeting.
  void OnConnected(ConnectionKind conn);
  // Liveness of step 7; true when a connection was dropped.
  bool CheckLiveness();
  void SendKeepAlive(ProtocolConnection& connection, ConnectionBook& book);
  // Recovery of step 8; false to end the pass for this instance.
  bool Recover();
  // The login of a recovery whose reconnect has been secured.
  void RecoveryLogin();
  void RequestVoipcastGrant();
  void SendEventMask();

  std::unique_ptr<uint8_t[]> m_scratch;
  RecordHostAdapter m_recordHost{*this};
  // Set while a universe loss with a final reason tears the other
  // connections down, so they neither schedule recovery nor replace the
  // reason shown for the loss.
  bool m_universeLossFinal = false;
  bool m_inUniverseLoss = false;
  // A recovery reconnect in blocking form is under way: its login follows
  // once the connection is secured, on a later pass, so the connect never
  // holds qv_poll.
  bool m_recoveryLoginPending = false;
};

// Route tables (client/dispatch_routes.cpp): type to member handler, per
// connection. A null handler marks a route whose handler is not built yet;
// such messages are dropped like unknown ones.
struct InstanceRoute {
  uint16_t type;
  ClientInstance::Handler handler;
};
std::span<const InstanceRoute> InstanceRoutes(ConnectionKind conn);
