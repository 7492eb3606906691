// The poll loop: one pass over every live instance per qv_poll.
//
// Sections:
//   qv_poll          the pass, the current instance around it
//   Serve            drain, create time-out, liveness, recovery, grant
//   liveness         silence drops and keep-alives
//   recovery         reconnect and log in again, re-enter the world
//   voice-cast grant
//
// A pass never blocks except for the 2 s re-entry wait of recovery and what
// a handler does. Times are client clock seconds (monotonic), so a
// wall-clock jump neither drops a connection nor delays a keep-alive.
#include "client/client_instance.h"
#include "client/client_internal.h"
#include "net/message_types.h"
#include "net/record_tags.h"

using client_internal::api;
namespace timing = client_timing;

// ---- qv_poll ----------------------------------------------------------------

void qv_poll() {
  std::lock_guard lock(qv_api_mutex());
  client_internal::ApiState& state = api();
  // Passes never nest: a handler calling qv_poll returns at once.
  if (state.pollRunning) return;
  ApiCallScope scope;
  struct PassFlags {
    client_internal::ApiState& state;
    explicit PassFlags(client_internal::ApiState& s) : state(s) { state.pollRunning = true; }
    ~PassFlags() {
      state.currentChanged = false;
      state.pollRunning = false;
    }
  } flags(state);
  if (ApiCallScope::Outermost()) client_internal::FreeDestroyedInstances();
  state.currentChanged = false;
  ClientInstance* remembered = qv_current_instance;
  const uint64_t generation = state.generation;

  for (size_t index = 0; index < qv_instances.size(); ++index) {
    ClientInstance* const instance = qv_instances[index];
    qv_current_instance = instance;
    if (!instance->destroyed) instance->Serve();

    // A handler shut the library down: whatever it created since stays
    // current, nothing of the old list is touched again.
    if (!qv_initialized || generation != state.generation) {
      if (!qv_initialized || !state.currentChanged) qv_current_instance = nullptr;
      remembered = qv_current_instance;
      break;
    }
    if (state.currentChanged) {
      // A handler created an instance: it stays current.
      state.currentChanged = false;
      remembered = qv_current_instance;
    } else if (instance == remembered && qv_current_instance != instance) {
      // The remembered instance gave way to another (it destroyed itself).
      remembered = qv_current_instance;
    } else {
      qv_current_instance = remembered;
    }
  }

  qv_current_instance = remembered;
}

// ---- Serve ------------------------------------------------------------------

void ClientInstance::Serve() {
  pollTime = Now();
  universe.Drain(pollTime);
  if (destroyed) return;

  if (universe.state() != SockState::Connected && createState == 2 &&
      HasCallback(QV_CALLBACK_CREATE) &&
      universeBook.lastReceive + timing::kCreateTimeout < pollTime) {
    CreateTimeoutTearDown();
    return;
  }

  universe.Drain(pollTime);
  if (destroyed) return;
  world.Drain(pollTime);
  if (destroyed) return;
  xfer.Drain(pollTime);
  if (destroyed) return;
  voipcast.Drain(pollTime);
  if (destroyed) return;

  CheckLiveness();
  if (destroyed) return;
  if (!Recover() || destroyed) return;
  RequestVoipcastGrant();
}

// ---- liveness ---------------------------------------------------------------

void ClientInstance::SendKeepAlive(ProtocolConnection& connection, ConnectionBook& book) {
  ProtocolMessage keepAlive;
  keepAlive.SetHeader(MSG_KEEPALIVE, 0, 0);
  // A failed send is caught by the next pass's silence or error test.
  connection.Send(keepAlive);
  book.lastKeepAlive = pollTime;
}

bool ClientInstance::CheckLiveness() {
  auto silent = [this](const ConnectionBook& book) {
    return book.lastReceive + timing::kSilenceLimit < pollTime;
  };
  auto keepAliveDue = [this](const ConnectionBook& book) {
    return book.lastKeepAlive + timing::kKeepAliveInterval < pollTime;
  };

  if (universe.state() == SockState::Connected) {
    if (silent(universeBook) || universe.errorFlag()) {
      universeBook.lastReason = 0;
      OnUniverseDisconnected();
      UniverseLoginState& login = universe.loginState();
      login.sessionNumber = 0;
      login.citizenNumber = 0;
      login.privilegeNumber = 0;
      login.botForm = false;
      login.touristForm = false;
      login.customAvatarsAllowed = false;
      return true;
    }
    if (universe.loggedIn() && keepAliveDue(universeBook)) SendKeepAlive(universe, universeBook);
  }

  if (world.inWorld()) {
    if (silent(worldBook) || world.errorFlag()) {
      OnWorldDisconnected();
      return true;
    }
    if (keepAliveDue(worldBook)) SendKeepAlive(world, worldBook);
  }

  if (xfer.loggedIn()) {
    if (silent(xferBook) || xfer.errorFlag()) {
      OnXferDisconnected();
      return true;
    }
    if (keepAliveDue(xferBook)) SendKeepAlive(xfer, xferBook);
  }

  if (voipcast.loggedIn()) {
    if (silent(voipcastBook) || voipcast.errorFlag()) {
      OnVoipcastDisconnected();
      return true;
    }
    if (keepAliveDue(voipcastBook)) SendKeepAlive(voipcast, voipcastBook);
  }
  return false;
}

// ---- recovery ---------------------------------------------------------------

void ClientInstance::RecoveryLogin() {
  if (Login() != 0) {
    universeBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = pollTime + timing::kUniverseRetry;
  } else if (universeBook.lastReason == QV_REASON_CONNECTION_LOST) {
    recoveryDeadline = pollTime + timing::kUniverseRetry;
  } else if (worldName.empty() && worldBook.lastReason != QV_REASON_CONNECTION_LOST) {
    recoveryDeadline = 0;
  }
}

bool ClientInstance::Recover() {
  if (m_recoveryLoginPending) {
    const SockState state = universe.state();
    if (state == SockState::Connected && universe.isSecured()) {
      m_recoveryLoginPending = false;
      // As after a connect that waited: the connect's own deadline is gone.
      recoveryDeadline = 0;
      RecoveryLogin();
      return !destroyed;
    }
    const bool underWay = state == SockState::Connected || state == SockState::Connecting ||
                          state == SockState::ConnectStarting;
    // A failed attempt has already scheduled the next through its loss.
    if (!underWay) m_recoveryLoginPending = false;
  }
  if (recoveryDeadline == 0 || !(recoveryDeadline < pollTime)) return true;

  const bool universeUp = universe.state() == SockState::Connected;
  if (!universeUp && universeBook.lastReason == QV_REASON_CONNECTION_LOST) {
    // Reconnect and log in again. In blocking form the connect does not
    // wait here: a server that is down would hold the pass for the connect
    // and key waits (10 s each), and one that is back meanwhile would be
    // missed; a later pass logs in once the connection is secured.
    const bool blocking = !HasCallback(QV_CALLBACK_CREATE);
    if (ConnectUniverse(universeAddress, universePort, false) != 0) {
      universeBook.lastReason = QV_REASON_CONNECTION_LOST;
      recoveryDeadline = pollTime + timing::kUniverseRetry;
      return false;
    }
    if (destroyed) return false;
    if (blocking) {
      m_recoveryLoginPending = true;
      // The next attempt, should this one never complete.
      recoveryDeadline = pollTime + timing::kUniverseRetry;
      return true;
    }
    RecoveryLogin();
    return true;
  }

  if (worldName.empty()) {
    if (universe.loggedIn() && universeBook.lastReason == 0 && universeUp) recoveryDeadline = 0;
    return true;
  }

  if (!universe.loggedIn()) return true;

  const bool worldUp = world.state() == SockState::Connected;
  if (worldBook.lastReason == QV_REASON_CONNECTION_LOST || !worldUp) {
    worldBook.lastReason = 0;
    worldBook.lastType = 0;
    worldBook.lastReceive = 0;
    // Enter may replace the stored name (it leaves the world first).
    const std::string name = worldName;
    if (Enter(name.c_str(), enterGlobal) != 0) {
      worldBook.lastReason = QV_REASON_CONNECTION_LOST;
      recoveryDeadline = pollTime + timing::kWorldRetry;
      return false;
    }
    if (destroyed) return false;
    if (AwaitConnection(ConnectionKind::World, timing::kReentryWaitMs, ConnectionKind::Universe) !=
        0) {
      Leave(true);
      worldBook.lastReason = QV_REASON_CONNECTION_LOST;
      SetDisconnectReason(QV_REASON_CONNECTION_LOST);
      FireEvent(QV_EVENT_WORLD_DISCONNECT);
      if (destroyed) return false;
    }
    if (worldBook.lastReason == QV_REASON_CONNECTION_LOST) {
      recoveryDeadline = pollTime + timing::kReentryRetryLost;
    } else if (world.state() != SockState::Connected) {
      worldBook.lastReason = QV_REASON_CONNECTION_LOST;
      recoveryDeadline = pollTime + timing::kReentryRetryDown;
    }
    return true;
  }

  if (universeBook.lastReason == 0 && universeUp && world.inWorld() && worldBook.lastReason == 0 &&
      worldUp) {
    recoveryDeadline = 0;
  }
  return true;
}

// ---- voice-cast grant -------------------------------------------------------

void ClientInstance::RequestVoipcastGrant() {
  const SockState state = voipcast.state();
  const bool connecting = state == SockState::Connecting || state == SockState::ConnectStarting;
  if (voipcast.loggedIn() || connecting || !universe.loggedIn() || !world.inWorld()) return;
  if (!(voipcastRetry < pollTime)) return;

  DropVoipcast();
  if (voipcastAddress != 0 && voipcastPort != 0 && universe.loginState().citizenForm) {
    voipcastBook.lastReason = 0;
    const UniverseLoginState& login = universe.loginState();
    ProtocolMessage grant;
    grant.SetHeader(MSG_VOIPCAST_GRANT, 0, 0);
    grant.AddInt(TAG_SESSION_NUMBER, login.sessionNumber);
    grant.AddInt(TAG_OWN_CITIZEN_NUMBER, login.citizenNumber);
    grant.AddInt(TAG_CLIENT_ID, clientId);
    grant.AddInt(TAG_VOIPCAST_ADDRESS, static_cast<int32_t>(voipcastAddress));
    grant.AddInt(TAG_VOIPCAST_PORT, voipcastPort);
    grant.AddString(TAG_VOIPCAST_WORLD, worldName);
    int32_t result = ReasonOfSend(universe.Send(grant));
    // A poll that fails means the universe connection is going down.
    if (result == 0 && universe.Poll(Now()) != 0) result = QV_REASON_NOT_CONNECTED;
    if (destroyed) return;
    if (result != 0 || universeBook.lastReason != 0) {
      voipcast.Disconnect();
      voipcastBook.lastReason = result != 0 ? result : universeBook.lastReason;
    }
  }
  voipcastRetry = pollTime + timing::kVoipcastRetry;
}
