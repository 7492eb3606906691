// The owner side of the four connections: what the instance does with a
// received message, a completed connect and a lost connection.
//
// Sections:
//   owner operations
//   Dispatch
//   losses           universe, world, transfer, voice-cast
#include <cstdio>

#include "client/client_instance.h"
#include "client/records_routes.h"
#include "net/handshake.h"
#include "net/message_types.h"

// ===== owner operations =====

void ClientInstance::OnUniverseMessage(ProtocolMessage& message) {
  Dispatch(message, kUniverse);
}
void ClientInstance::OnWorldMessage(ProtocolMessage& message) {
  Dispatch(message, kWorld);
}
void ClientInstance::OnXferMessage(ProtocolMessage& message) {
  Dispatch(message, kXfer);
}
void ClientInstance::OnVoipcastMessage(ProtocolMessage& message) {
  Dispatch(message, kVoipcast);
}

void ClientInstance::SendHello(ProtocolConnection& connection) {
  ProtocolMessage hello;
  hello.SetHeader(MSG_HELLO, 0, kClientProtocolVersion);
  connection.Send(hello);
}

void ClientInstance::OnUniverseConnected() {
  worldListIterator = 0;
  userListIterator = 0;
  SendHello(universe);
}

void ClientInstance::OnWorldConnected() {
  SendHello(world);
}
void ClientInstance::OnXferConnected() {
  SendHello(xfer);
}
void ClientInstance::OnVoipcastConnected() {
  SendHello(voipcast);
}

void ClientInstance::OnTrace(const char* text) {
  if (traceHook != nullptr) traceHook(text);
}

// ===== handshake follow-ups =====

bool ClientInstance::HandshakeOwnerAdapter::IsBeingDestroyed() const {
  return owner_.destroyed;
}

bool ClientInstance::HandshakeOwnerAdapter::IsUniverseSecured() const {
  return owner_.universe.isSecured();
}

void ClientInstance::HandshakeOwnerAdapter::OnUniverseSecured() {
  owner_.FireCallback(QV_CALLBACK_CREATE, 0);
}

void ClientInstance::HandshakeOwnerAdapter::SendWorldEnter() {
  owner_.SendWorldEnter();
}
void ClientInstance::HandshakeOwnerAdapter::SendXferLogin() {
  owner_.SendXferLogin();
}
void ClientInstance::HandshakeOwnerAdapter::SendVoipcastLogin() {
  owner_.SendVoipcastLogin();
}

// ===== Dispatch =====

void ClientInstance::Dispatch(const ProtocolMessage& message, int conn) {
  ConnectionBook* book = Book(conn);
  if (destroyed || book == nullptr) return;

  const int32_t type = message.Type();
  book->lastReceive = Now();
  ++book->received;
  if (type != MSG_KEEPALIVE) book->lastType = type;
  if (type == book->awaitedType) book->arrivedType = type;
  for (ReplyWait* wait = book->waits; wait != nullptr; wait = wait->outer) {
    if (wait->type == type) wait->arrived = true;
  }

  if (DispatchHandshake(message, conn)) return;
  if (type == MSG_KEEPALIVE) return;
  // Until both directions are keyed only the handshake may pass: anything
  // else could be injected by whoever sits on the path.
  if (!Connection(conn)->isSecured()) return;
  DispatchRoute(message, conn);
}

bool ClientInstance::DispatchHandshake(const ProtocolMessage& message, int conn) {
  const uint16_t type = message.Type();
  if (type == MSG_GATEWAY_CONNECT) {
    // Gateway mode is not built: its connected step would reset the ciphers
    // of a live connection on the word of the peer.
    return true;
  }
  if (type != MSG_PUBLIC_KEY && type != MSG_SESSION_KEY) return false;
  using HandshakeStep = Handshake::ConnectionHandler*;
  static constexpr HandshakeStep kPublicKey[] = {
      Handshake::OnPublicKeyUniverse, Handshake::OnPublicKeyWorld, Handshake::OnPublicKeyXfer,
      Handshake::OnPublicKeyVoipcast};
  static constexpr HandshakeStep kSessionKey[] = {
      Handshake::OnSessionKeyUniverse, Handshake::OnSessionKeyWorld, Handshake::OnSessionKeyXfer,
      Handshake::OnSessionKeyVoipcast};
  ConnectionBook& book = *Book(conn);
  const HandshakeStep step = (type == MSG_PUBLIC_KEY ? kPublicKey : kSessionKey)[conn - 1];
  step(handshakeOwner_, *Connection(conn), book.ownKey, book.peerKey, book.lastReason, message);
  return true;
}

bool ClientInstance::DispatchRoute(const ProtocolMessage& message, int conn) {
  const uint16_t type = message.Type();
  for (const InstanceRoute& route : InstanceRoutes(conn)) {
    if (route.type != type) continue;
    if (route.handler == nullptr) return false;
    (this->*route.handler)(message);
    return true;
  }
  if (conn == kWorld && type == MSG_CELL_END) {
    FireEvent(QV_EVENT_CELL_END);
    return true;
  }
  return records::DispatchRecord(recordHost_, static_cast<records::Conn>(conn), message);
}

// ===== losses =====

namespace {

bool IsFinalRefusal(int32_t reason) {
  return reason == QV_SERVER_REASON_466 || reason == QV_SERVER_REASON_467 ||
         reason == QV_SERVER_REASON_26;
}

}  // namespace

void ClientInstance::OnUniverseDisconnected() {
  universe.Disconnect();
  worldListIterator = 0;
  userListIterator = 0;
  ClearScratch();

  int32_t& reason = universeBook.lastReason;
  const bool final = IsFinalRefusal(reason);
  if (final) {
    SetDisconnectReason(reason);
  } else {
    reason = QV_REASON_CONNECTION_LOST;
    SetDisconnectReason(QV_REASON_CONNECTION_LOST);
    if (!destroyed) recoveryDeadline = Now() + client_timing::kUniverseRetry;
  }

  // The dependent connections go with the universe. Their own losses must
  // not move the recovery the universe loss decided on, nor replace a final
  // reason with "connection lost".
  const bool outerInLoss = inUniverseLoss_;
  const bool outerFinal = universeLossFinal_;
  inUniverseLoss_ = true;
  universeLossFinal_ = final;
  OnVoipcastDisconnected();
  OnXferDisconnected();
  OnWorldDisconnected();
  inUniverseLoss_ = outerInLoss;
  universeLossFinal_ = outerFinal;

  FireEvent(QV_EVENT_UNIVERSE_DISCONNECT);
}

void ClientInstance::OnWorldDisconnected() {
  world.Disconnect();

  int32_t& reason = worldBook.lastReason;
  if (!(reason == QV_REASON_NOT_CONNECTED || reason == QV_REASON_CONNECTION_LOST ||
        IsFinalRefusal(reason))) {
    reason = 0;
  }
  if (universe.loggedIn() && universeBook.lastReason != QV_REASON_CONNECTION_LOST) {
    recoveryDeadline = 0;
  }

  // Inside a universe loss the universe has already decided what is shown
  // and when recovery runs: a final refusal must not turn into "connection
  // lost, recovering", nor its 9 s reconnect into 10 s.
  const bool shows = !(inUniverseLoss_ && universeLossFinal_);
  const bool schedules = !inUniverseLoss_;
  if (reason != 0) {
    if (shows) SetDisconnectReason(reason);
    if (reason == QV_REASON_CONNECTION_LOST && schedules) {
      recoveryDeadline = Now() + client_timing::kWorldRetry;
    }
  } else if (destroyed) {
    if (shows) SetDisconnectReason(0);
  } else {
    if (shows) SetDisconnectReason(QV_REASON_CONNECTION_LOST);
    reason = QV_REASON_CONNECTION_LOST;
    if (schedules) recoveryDeadline = Now() + client_timing::kWorldRetry;
  }

  FireEvent(QV_EVENT_WORLD_DISCONNECT);
  SendXferWorld("");
  DropVoipcast();
}

void ClientInstance::OnXferDisconnected() {
  xfer.Disconnect();

  int32_t& reason = xferBook.lastReason;
  if (reason == QV_REASON_NOT_CONNECTED || reason == QV_REASON_CONNECTION_LOST ||
      IsFinalRefusal(reason)) {
    SetXferDisconnectReason(reason);
  } else if (destroyed) {
    reason = 0;
    SetXferDisconnectReason(0);
  } else {
    reason = QV_REASON_CONNECTION_LOST;
    SetXferDisconnectReason(QV_REASON_CONNECTION_LOST);
  }
  attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 0);
  FireEvent(QV_EVENT_XFER_DISCONNECT);
}

void ClientInstance::OnVoipcastDisconnected() {
  voipcast.Disconnect();

  const int32_t reason = voipcastBook.lastReason;
  if (destroyed || reason == QV_SERVER_REASON_20 || IsFinalRefusal(reason)) {
    voipcastRetry = client_timing::kNever;
  } else {
    voipcastBook.lastReason = QV_REASON_CONNECTION_LOST;
    voipcastRetry = Now() + client_timing::kVoipcastRetry;
  }
}
