// ClientInstance: construction, bookkeeping access, event slots and the
// interest mask, the record families' host, tear-down helpers and the
// blocking waits.
//
// Sections:
//   Ticket
//   construction
//   access
//   events and interest mask
//   handler helpers
//   record host
//   tear-down
//   send results
//   blocking waits
#include "client/client_instance.h"

#include "client/client_internal.h"

#include <openssl/crypto.h>

#include <cstring>
#include <ctime>
#include <functional>

#include "net/message_types.h"
#include "net/random.h"
#include "net/record_tags.h"

// ---- Ticket -----------------------------------------------------------------

void Ticket::Assign(std::span<const uint8_t> data) {
  Clear();
  const size_t n = data.size() < bytes.size() ? data.size() : bytes.size();
  if (n > 0) std::memcpy(bytes.data(), data.data(), n);
  length = static_cast<int32_t>(n);
}

void Ticket::Clear() {
  OPENSSL_cleanse(bytes.data(), bytes.size());
  length = 0;
}

// ---- construction -----------------------------------------------------------

namespace {

std::function<int64_t()> socketClock() {
  return [] { return clientClock().NowSeconds(); };
}

}  // namespace

ClientInstance::ClientInstance()
    : universe(*this),
      world(*this),
      xfer(*this),
      voipcast(*this),
      m_scratch(new uint8_t[kScratchSize]()) {
  // The socket layer's own time stamps follow the same monotonic clock as
  // every deadline here.
  universe.SetClock(socketClock());
  world.SetClock(socketClock());
  xfer.SetClock(socketClock());
  voipcast.SetClock(socketClock());
  if (SocketOps* ops = client_internal::api().socketOps) {
    universe.SetSocketOps(ops);
    world.SetSocketOps(ops);
    xfer.SetSocketOps(ops);
    voipcast.SetSocketOps(ops);
  }
  if (ErrorSink* sink = client_internal::api().errorSink) {
    universe.SetErrorSink(sink);
    world.SetErrorSink(sink);
    xfer.SetErrorSink(sink);
    voipcast.SetErrorSink(sink);
  }

  const int64_t now = Now();
  for (ConnectionBook* book : {&universeBook, &worldBook, &xferBook, &voipcastBook}) {
    book->lastReceive = now;
    book->lastKeepAlive = now;
  }
  clientId = static_cast<int32_t>(Random::Next());
  clientNumber = client_internal::api().buildNumber;
  blockingConnect = true;
}

ClientInstance::~ClientInstance() {
  if (!destroyed) DisconnectAll();
  worldTicket.Clear();
  xferTicket.Clear();
  voipcastTicket.Clear();
  ClearScratch();
  // The key handles, connections (with their ciphers) and attribute values
  // go with the members, each wiping its own secrets.
}

// ---- access -----------------------------------------------------------------

ProtocolConnection* ClientInstance::Connection(ConnectionKind conn) {
  switch (conn) {
    case ConnectionKind::Universe:
      return &universe;
    case ConnectionKind::World:
      return &world;
    case ConnectionKind::Xfer:
      return &xfer;
    case ConnectionKind::Voipcast:
      return &voipcast;
    default:
      return nullptr;
  }
}

ConnectionBook* ClientInstance::Book(ConnectionKind conn) {
  switch (conn) {
    case ConnectionKind::Universe:
      return &universeBook;
    case ConnectionKind::World:
      return &worldBook;
    case ConnectionKind::Xfer:
      return &xferBook;
    case ConnectionKind::Voipcast:
      return &voipcastBook;
    default:
      return nullptr;
  }
}

void ClientInstance::ClearScratch() {
  OPENSSL_cleanse(m_scratch.get(), kScratchSize);
}

// ---- events and interest mask -----------------------------------------------

int32_t ClientInstance::InterestMaskOf(const std::array<QvEventHandler, QV_EVENT_COUNT>& events) {
  struct Bit {
    int32_t value;
    std::initializer_list<int> slots;
  };
  static const Bit kBits[] = {
      {0x1, {0, 1, 2, 6, 18, 19, 20, 38}},
      {0x2, {1}},
      {0x4, {20}},
      {0x8, {6}},
      {0x10, {7, 8}},
      {0x20, {18}},
      {0x40, {38}},
      {0x80, {19}},
      {0x100, {30}},
      {0x200, {39, 40, 41, 42, 43, 44, 46}},
      {0x400, {29}},
      {0x800, {32, 47, 48, 49, 50, 59}},
      {0x1000, {22}},
      {0x2000, {34, 36}},
      {0x4000, {52}},
  };
  int32_t mask = 0;
  for (const Bit& bit : kBits) {
    for (int slot : bit.slots) {
      if (events[slot] != nullptr) {
        mask |= bit.value;
        break;
      }
    }
  }
  return mask;
}

void ClientInstance::SetEvent(int slot, QvEventHandler handler) {
  if (slot < 0 || slot >= QV_EVENT_COUNT) return;
  events[slot] = handler;
  const int32_t mask = InterestMaskOf(events);
  if (mask == interestMask) return;
  interestMask = mask;
  if (world.inWorld() && world.state() == SockState::Connected) SendEventMask();
}

void ClientInstance::SendEventMask() {
  ProtocolMessage message;
  message.SetHeader(MSG_EVENT_MASK, 0, kClientProtocolVersion);
  message.AddInt(TAG_INTEREST_MASK, interestMask);
  world.Send(message);
}

bool ClientInstance::HasEvent(int slot) const {
  return slot >= 0 && slot < QV_EVENT_COUNT && events[slot] != nullptr;
}

bool ClientInstance::HasCallback(int slot) const {
  return slot >= 0 && slot < QV_CALLBACK_COUNT && callbacks[slot] != nullptr;
}

void ClientInstance::FireEvent(int slot) {
  if (destroyed || !HasEvent(slot)) return;
  events[slot]();
}

void ClientInstance::FireCallback(int slot, int32_t reason) {
  if (destroyed || !HasCallback(slot)) return;
  callbacks[slot](reason);
}

// ---- handler helpers --------------------------------------------------------

int32_t ClientInstance::ReadFields(ConnectionKind conn, const ProtocolMessage& message,
                                   std::span<const records::FieldSpec> fields) {
  return records::ReadFields(m_recordHost, conn, message, fields);
}

void ClientInstance::SetDisconnectReason(int32_t reason) {
  attributes.SetInt(QV_DISCONNECT_REASON, reason);
}

void ClientInstance::SetXferDisconnectReason(int32_t reason) {
  attributes.SetInt(QV_XFER_DISCONNECT_REASON, reason);
}

// ---- record host ------------------------------------------------------------

AttributeTable& ClientInstance::RecordHostAdapter::Attributes() {
  return m_owner.attributes;
}

int32_t& ClientInstance::RecordHostAdapter::LastReason(ConnectionKind conn) {
  ConnectionBook* book = m_owner.Book(conn);
  // The families only name the four connections.
  return book != nullptr ? book->lastReason : m_owner.universeBook.lastReason;
}

bool ClientInstance::RecordHostAdapter::Destroyed() const {
  return m_owner.destroyed;
}
bool ClientInstance::RecordHostAdapter::HasEvent(int slot) const {
  return m_owner.HasEvent(slot);
}
void ClientInstance::RecordHostAdapter::CallEvent(int slot) {
  m_owner.FireEvent(slot);
}
bool ClientInstance::RecordHostAdapter::HasCallback(int slot) const {
  return m_owner.HasCallback(slot);
}
void ClientInstance::RecordHostAdapter::CallCallback(int slot, int32_t reason) {
  m_owner.FireCallback(slot, reason);
}
records::RecordState& ClientInstance::RecordHostAdapter::Records() {
  return m_owner.recordState;
}
int64_t ClientInstance::RecordHostAdapter::WallSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}
int64_t ClientInstance::RecordHostAdapter::SteadyMs() {
  return clientClock().NowMillis();
}
bool ClientInstance::RecordHostAdapter::PollWorldOnce() {
  return m_owner.world.Poll(ClientInstance::Now()) == 0;
}
size_t ClientInstance::RecordHostAdapter::WorldBufferedBytes() {
  return static_cast<size_t>(m_owner.world.recvBufLen());
}
int32_t ClientInstance::RecordHostAdapter::WorldLastMessageType() {
  return m_owner.worldBook.lastType;
}
void ClientInstance::RecordHostAdapter::SleepMs(int ms) {
  clientClock().SleepMillis(ms);
}
int32_t ClientInstance::RecordHostAdapter::OwnCitizen() {
  return m_owner.universe.loggedIn() ? m_owner.universe.loginState().citizenNumber : 0;
}
int32_t ClientInstance::RecordHostAdapter::OwnPrivilege() {
  return m_owner.universe.loggedIn() ? m_owner.universe.loginState().privilegeNumber : 0;
}
RightsLists& ClientInstance::RecordHostAdapter::Rights() {
  return m_owner.rights;
}
std::span<uint8_t> ClientInstance::RecordHostAdapter::CavScratch() {
  return m_owner.Scratch();
}

// ---- tear-down --------------------------------------------------------------

void ClientInstance::DisconnectAll() {
  universe.Disconnect();
  world.Disconnect();
  xfer.Disconnect();
  voipcast.Disconnect();
}

void ClientInstance::MarkDestroyed() {
  DisconnectAll();
  destroyed = true;
  ClearScratch();
}

void ClientInstance::ResetConnection(ServerConnection& connection, ConnectionBook& book) {
  connection.Disconnect();
  book.lastReason = 0;
  book.lastType = 0;
}

void ClientInstance::DropVoipcast() {
  ResetConnection(voipcast, voipcastBook);
  voipcastRetry = Now() + client_timing::kVoipcastRetry;
}

void ClientInstance::CreateTimeoutTearDown() {
  universe.Disconnect();
  createState = 0;
  world.Disconnect();
  DropVoipcast();
  ResetConnection(xfer, xferBook);
  attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 0);
  FireCallback(QV_CALLBACK_CREATE, QV_REASON_SERVER_UNAVAILABLE);
}

// ---- send results -----------------------------------------------------------

int32_t ReasonOfSend(SendResult result) {
  switch (result) {
    case SendResult::Sent:
      return QV_REASON_SUCCESS;
    case SendResult::TooLarge:
      return QV_REASON_SERIALIZE_FAILED;
    case SendResult::CipherFailed:
      return QV_REASON_ENCRYPTION_FAILED;
    case SendResult::NotConnected:
    case SendResult::SocketError:
      break;
  }
  return QV_REASON_NOT_CONNECTED;
}

// ---- blocking waits ---------------------------------------------------------

ArmedReply::ArmedReply(ClientInstance& instance, ConnectionKind conn, int32_t type)
    : m_instance(instance), m_conn(conn) {
  m_frame.type = type;
  ConnectionBook* book = instance.Book(conn);
  if (book == nullptr) return;
  m_frame.outer = book->waits;
  book->waits = &m_frame;
}

ArmedReply::~ArmedReply() {
  ConnectionBook* book = m_instance.Book(m_conn);
  if (book == nullptr) return;
  // Unlinked wherever it stands: replies are armed and waited for in
  // scopes, but a frame must never outlive its place in the list.
  for (ReplyWait** link = &book->waits; *link != nullptr; link = &(*link)->outer) {
    if (*link == &m_frame) {
      *link = m_frame.outer;
      return;
    }
  }
}

int32_t ArmedReply::Wait(int32_t maxSteps) {
  ProtocolConnection* connection = m_instance.Connection(m_conn);
  ConnectionBook* book = m_instance.Book(m_conn);
  if (connection == nullptr || book == nullptr) return QV_REASON_WAIT_FAILED;
  const int32_t type = m_frame.type;
  const int32_t outerAwaited = book->awaitedType;

  int32_t result = QV_REASON_WAIT_FAILED;
  for (int32_t step = 0; step <= maxSteps; ++step) {
    const int32_t arrived = book->arrivedType;
    book->awaitedType = type;
    book->arrivedType = 0;
    if (arrived == type || m_frame.arrived) {
      result = 0;
      break;
    }
    if (step == maxSteps) break;
    if (connection->Poll(ClientInstance::Now()) != 0) break;
    if (book->arrivedType == type || m_frame.arrived) {
      book->arrivedType = 0;
      result = 0;
      break;
    }
    clientClock().SleepMillis(client_timing::kWaitStepMs);
  }
  book->awaitedType = outerAwaited;
  return result;
}

int32_t ClientInstance::AwaitReply(ConnectionKind conn, int32_t type, int32_t maxSteps) {
  ArmedReply reply(*this, conn, type);
  return AwaitReply(reply, maxSteps);
}

int32_t ClientInstance::AwaitReply(ArmedReply& reply, int32_t maxSteps) {
  ProtocolConnection* connection = Connection(reply.connection());
  ConnectionBook* book = Book(reply.connection());
  if (connection == nullptr || book == nullptr) return QV_REASON_NOT_CONNECTED;
  if (destroyed) return QV_REASON_NO_INSTANCE;
  if (connection->state() != SockState::Connected) {
    book->lastReason = QV_REASON_NOT_CONNECTED;
    return QV_REASON_NOT_CONNECTED;
  }
  book->lastReason = 0;
  return reply.Wait(maxSteps);
}

int32_t ClientInstance::WaitFor(ConnectionKind conn, int32_t type, int32_t maxSteps) {
  ArmedReply reply(*this, conn, type);
  return reply.Wait(maxSteps);
}

int32_t ClientInstance::AwaitConnection(ConnectionKind conn, int32_t limitMs,
                                        std::optional<ConnectionKind> feeder) {
  ProtocolConnection* connection = Connection(conn);
  ConnectionBook* book = Book(conn);
  if (connection == nullptr || book == nullptr) return QV_REASON_WAIT_FAILED;
  ProtocolConnection* feed = feeder ? Connection(*feeder) : nullptr;
  const int64_t start = clientClock().NowMillis();
  const uint32_t receivedBefore = book->received;
  for (;;) {
    if (feed != nullptr) {
      // The reply that opens conn arrives here; a failed feeder is left to
      // the pass's own liveness checks.
      feed->Poll(Now());
      if (destroyed) return QV_REASON_WAIT_FAILED;
    }
    // Until the feeder's reply starts it, conn has nothing to poll.
    const bool opened = connection->state() != SockState::Idle;
    if ((feed == nullptr || opened) && connection->Poll(Now()) != 0) {
      // A refused or unreachable server ends the wait at once, with what
      // it is: no server to talk to.
      return connection->connectFailed() ? QV_REASON_SERVER_UNAVAILABLE : QV_REASON_WAIT_FAILED;
    }
    if (connection->state() == SockState::Connected) return 0;
    if (book->received != receivedBefore) return 0;
    if (clientClock().NowMillis() - start >= limitMs) return QV_REASON_WAIT_FAILED;
    clientClock().SleepMillis(client_timing::kWaitStepMs);
  }
}
