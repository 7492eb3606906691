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

// ---- owner operations -------------------------------------------------------

void ClientInstance::OnUniverseMessage(ProtocolMessage& message) {
  Dispatch(message, ConnectionKind::Universe);
}
void ClientInstance::OnWorldMessage(ProtocolMessage& message) {
  Dispatch(message, ConnectionKind::World);
}
void ClientInstance::OnXferMessage(ProtocolMessage& message) {
  Dispatch(message, ConnectionKind::Xfer);
}
void ClientInstance::OnVoipcastMessage(ProtocolMessage& message) {
  Dispatch(message, ConnectionKind::Voipcast);
}

void ClientInstance::OnConnected(ConnectionKind conn) {
  ProtocolMessage hello;
  hello.SetHeader(MSG_HELLO, 0, kClientProtocolVersion);
  Connection(conn)->Send(hello);
}

void ClientInstance::OnUniverseConnected() {
  worldListIterator = 0;
  userListIterator = 0;
  OnConnected(ConnectionKind::Universe);
}
void ClientInstance::OnWorldConnected() {
  OnConnected(ConnectionKind::World);
}
void ClientInstance::OnXferConnected() {
  OnConnected(ConnectionKind::Xfer);
}
void ClientInstance::OnVoipcastConnected() {
  OnConnected(ConnectionKind::Voipcast);
}

void ClientInstance::OnTrace(const char* text) {
  if (traceHook != nullptr) traceHook(text);
}

// ---- handshake follow-ups ---------------------------------------------------

void ClientInstance::OnHandshakeResult(ConnectionKind conn, HandshakeResult result) {
  int32_t& reason = Book(conn)->lastReason;
  if (result == HandshakeResult::Failed) {
    reason = QV_REASON_ENCRYPTION_FAILED;
    return;
  }
  if (result != HandshakeResult::Secured) return;
  // The other connections identify themselves on the universe's session.
  const bool universeSecured = universe.isSecured();
  switch (conn) {
    case ConnectionKind::Universe:
      FireCallback(QV_CALLBACK_CREATE, 0);
      return;
    case ConnectionKind::World:
      reason = QV_REASON_SUCCESS;
      if (universeSecured) SendWorldEnter();
      return;
    case ConnectionKind::Xfer:
      if (!universeSecured) return;
      reason = QV_REASON_SUCCESS;
      SendXferLogin();
      return;
    case ConnectionKind::Voipcast:
      if (!universeSecured) return;
      reason = QV_REASON_SUCCESS;
      SendVoipcastLogin();
      return;
  }
}

// ---- Dispatch ---------------------------------------------------------------

void ClientInstance::Dispatch(const ProtocolMessage& message, ConnectionKind conn) {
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

bool ClientInstance::DispatchHandshake(const ProtocolMessage& message, ConnectionKind conn) {
  if (message.Type() == MSG_GATEWAY_CONNECT) {
    // Gateway mode is not built: its connected step would reset the ciphers
    // of a live connection on the word of the peer.
    return true;
  }
  ConnectionBook& book = *Book(conn);
  const HandshakeResult result =
      Handshake::OnServerMessage(conn, *Connection(conn), book.ownKey, book.peerKey, message);
  if (result == HandshakeResult::NotHandshake) return false;
  OnHandshakeResult(conn, result);
  return true;
}

bool ClientInstance::DispatchRoute(const ProtocolMessage& message, ConnectionKind conn) {
  const uint16_t type = message.Type();
  for (const InstanceRoute& route : InstanceRoutes(conn)) {
    if (route.type != type) continue;
    if (route.handler == nullptr) return false;
    (this->*route.handler)(message);
    return true;
  }
  if (conn == ConnectionKind::World && type == MSG_CELL_END) {
    FireEvent(QV_EVENT_CELL_END);
    return true;
  }
  return records::DispatchRecord(m_recordHost, conn, message);
}

// ---- losses -----------------------------------------------------------------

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
  const bool outerInLoss = m_inUniverseLoss;
  const bool outerFinal = m_universeLossFinal;
  m_inUniverseLoss = true;
  m_universeLossFinal = final;
  OnVoipcastDisconnected();
  OnXferDisconnected();
  OnWorldDisconnected();
  m_inUniverseLoss = outerInLoss;
  m_universeLossFinal = outerFinal;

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
  const bool shows = !(m_inUniverseLoss && m_universeLossFinal);
  const bool schedules = !m_inUniverseLoss;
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
  // A grant's connect that the server refused or never answered: the
  // application waits for callback 44 after a grant, so it hears it there.
  const bool connectFailed = xfer.connectFailed() && xfer.state() == SockState::Broken;
  xfer.Disconnect();

  int32_t& reason = xferBook.lastReason;
  if (connectFailed) {
    reason = QV_REASON_SERVER_UNAVAILABLE;
    SetXferDisconnectReason(reason);
    FireCallback(QV_CALLBACK_XFER_LOGIN, reason);
  } else if (reason == QV_REASON_NOT_CONNECTED || reason == QV_REASON_CONNECTION_LOST ||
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
  const bool connectFailed = voipcast.connectFailed() && voipcast.state() == SockState::Broken;
  voipcast.Disconnect();

  const int32_t reason = voipcastBook.lastReason;
  if (destroyed || reason == QV_SERVER_REASON_20 || IsFinalRefusal(reason)) {
    voipcastRetry = client_timing::kNever;
  } else if (connectFailed) {
    // The server refused the connection: asked for again after the usual
    // pause, with the reason it is.
    voipcastBook.lastReason = QV_REASON_SERVER_UNAVAILABLE;
    voipcastRetry = Now() + client_timing::kVoipcastRetry;
  } else {
    voipcastBook.lastReason = QV_REASON_CONNECTION_LOST;
    voipcastRetry = Now() + client_timing::kVoipcastRetry;
  }
}
