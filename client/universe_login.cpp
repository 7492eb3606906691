// Universe connect and login requests.
//
// ConnectUniverse is complete. Login builds only the records that need no
// name or password checks (client number, version words, name, e-mail,
// application, client id); the name checks, password digests and privilege
// records come with the rest of the login family.
#include "client/client_instance.h"
#include "net/message_types.h"

namespace timing = client_timing;

int32_t ClientInstance::ConnectUniverse(uint32_t ipv4, uint16_t port) {
  // Everything that hangs on the universe starts over.
  voipcast.Disconnect();
  voipcastBook.lastReason = 0;
  voipcastBook.lastType = 0;
  voipcast.setLoggedIn(false);
  voipcastRetry = 0;
  xfer.Disconnect();
  xferBook.lastReason = 0;
  xferBook.lastType = 0;
  xfer.setLoggedIn(false);
  universeBook.lastReason = 0;
  universeBook.lastType = 0;
  universe.setLoggedIn(false);
  recoveryDeadline = 0;
  createState = 2;

  universe.Disconnect();
  universeAddress = ipv4;
  universePort = port;
  const int connectError = universe.Connect(ipv4, port);
  if (connectError != 0) {
    universe.Disconnect();
    createState = 0;
    universeBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = Now() + timing::kUniverseRetry;
    FireCallback(QV_CALLBACK_CREATE, connectError);
    return connectError;
  }

  if (HasCallback(QV_CALLBACK_CREATE)) {
    // The create time-out counts from here.
    universeBook.lastReceive = Now();
    return 0;
  }

  if (destroyed) return QV_REASON_NO_INSTANCE;
  auto fail = [this](int32_t reason) {
    universeBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = Now() + timing::kUniverseRetry;
    return reason;
  };
  if (blockingConnect && AwaitConnection(kUniverse, timing::kConnectWaitMs) != 0) {
    createState = 0;
    return fail(QV_REASON_WAIT_FAILED);
  }
  if (const int32_t reason = AwaitReply(kUniverse, MSG_SESSION_KEY)) return fail(reason);
  // The server's key arrived but did not key the connection: a failed
  // handshake, not a connected universe.
  if (!universe.isSecured()) return fail(QV_REASON_ENCRYPTION_FAILED);
  return 0;
}

int32_t ClientInstance::Login() {
  if (universe.state() != SockState::Connected || !universe.isSecured()) {
    return QV_REASON_NOT_CONNECTED;
  }
  Leave(true);
  attributes.SetInt(QV_CITRIGHT_TYPES, 0);
  attributes.SetString(QV_CITIZEN_HASH, "");

  ProtocolMessage login;
  login.SetHeader(MSG_LOGIN, 0, kClientProtocolVersion);
  login.AddInt(68, clientNumber);
  login.AddInt(67, 8);
  login.AddInt(211, 589825);
  login.AddString(96, attributes.GetString(QV_LOGIN_NAME));
  login.AddString(95, attributes.GetString(QV_LOGIN_EMAIL));
  login.AddString(94, attributes.GetString(QV_LOGIN_APPLICATION));
  if (clientId != 0) login.AddInt(6, clientId);
  if (const int sent = universe.Send(login)) return sent;

  if (HasCallback(QV_CALLBACK_LOGIN)) return 0;
  if (const int32_t reason = AwaitReply(kUniverse, MSG_LOGIN)) {
    if (reason != QV_REASON_NO_INSTANCE && !universe.loggedIn()) Leave(false);
    return reason;
  }
  return universeBook.lastReason;
}
