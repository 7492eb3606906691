// Sections:
//   helpers
//   steps            login, enter, placement, watch
//   turn             the loop's steps 1 to 8
//   connectSession
//   thread           sessionThreadMain, start and stop
//   account requests
#include "app/session_thread.h"

#include <pthread.h>

#include <mutex>
#include <string>

#include "app/client_access.h"
#include "app/client_event_handlers.h"
#include "app/desktop_notifications.h"
#include "app/entry_point.h"
#include "app/session_clock.h"
#include "app/session_context.h"
#include "app/session_settings.h"
#include "app/session_timing.h"
#include "app/system_info.h"
#include "app/utf8_text.h"
#include "client/client_instance.h"
#include "client/qv_api.h"
#include "net/net_address.h"
#include "net/random.h"
#include "platform/credential_store.h"

// ---- helpers ----------------------------------------------------------------

namespace {

namespace timing {
constexpr int32_t kBackOffMs = 333;         // a turn after a shown failure
constexpr int32_t kBelowVoiceWaitMs = 240;  // added to a turn below state 12
constexpr int64_t kPumpWindowMs = 8;
constexpr int32_t kPumpStepMs = 1;
constexpr int32_t kTurnSleepMs = 8;
using session_timing::kJournalRefreshSeconds;
using session_timing::kStepDeadlineMs;
using session_timing::kWorldListIntervalMs;
constexpr int64_t kJournalBackSeconds = 7776000;  // 90 days
constexpr int64_t kJournalAheadSeconds = 7200;    // 2 hours
constexpr int kResolveAttempts = 10;
constexpr int32_t kResolvePauseMs = 50;
constexpr int kAccountConnectWaits = 50;
constexpr int32_t kAccountConnectWaitMs = 100;
}  // namespace timing

constexpr size_t kMaxWelcomeLine = 1000;
constexpr int32_t kReasonFeatureNotAvailable = 474;

SessionContext& session() {
  return sessionContext();
}

// State values compared as unsigned numbers, as the thresholds are.
uint32_t stateNumber(SessionState state) {
  return static_cast<uint32_t>(state);
}

bool deadlinePassed(const SessionContext& s) {
  const int64_t deadline = s.deadline.load();
  return deadline != 0 && deadline < sessionNowMs();
}

// qv_instance_destroy and one poll, so the instance's connections close.
void destroyInstanceAndPoll() {
  std::lock_guard lock(qv_api_mutex());
  qv_instance_destroy();
  if (clientLibraryStarted()) qv_poll();
}

}  // namespace

// ---- steps ------------------------------------------------------------------

namespace {

void loginStep() {
  SessionContext& s = session();
  s.loginArmed = false;
  setSessionState(SessionState::LoggingIn);
  formatSystemInfo();
  std::string name;
  std::string password;
  password.reserve(256);
  s.withShared([&](SessionShared& shared) {
    name = shared.loginName;
    password.assign(shared.loginPassword);
  });
  qv_set_string(QV_LOGIN_APPLICATION, s.systemInfo.data());
  qv_set_string(QV_LOGIN_NAME, name.c_str());
  qv_set_string(QV_LOGIN_PASSWORD, password.c_str());
  wipeSecret(password);
  const int32_t result = qv_login();
  s.loginResult = result;
  if (result != 0) {
    setSessionState(SessionState::LoginFailed);
    return;
  }
  // The universe's attributes renew this deadline when they come after
  // the login; the login's answer clears it.
  s.loginOutstanding = true;
  s.deadline = sessionNowMs() + timing::kStepDeadlineMs;
}

void enterStep() {
  SessionContext& s = session();
  s.enterRequested = false;
  s.enterResult = 0;
  qv_leave();
  const std::string room = s.currentRoom();
  // A refusal here (or no instance, or no library) is not the room's
  // answer: the next turn connects from scratch.
  if (qv_enter(room.c_str()) != 0) {
    s.reconnectRequested = true;
    return;
  }
  setSessionState(SessionState::HeadingToRoom);
  s.deadline = sessionNowMs() + timing::kStepDeadlineMs;
  s.contactCursor = 0;
  qv_contact_query(0);
}

void placementStep() {
  SessionContext& s = session();
  s.entered = false;
  setSessionState(SessionState::Entering);
  const uint32_t random1 = Random::Next();
  const uint32_t random2 = Random::Next();
  const bool defaultRoom = s.currentRoom() == kDefaultRoom;
  const Placement place = placementFor(
      parseEntryPoint(qv_get_string(QV_WORLD_ENTRY_POINT), defaultRoom), random1, random2);
  qv_set_int(QV_MY_X, place.x);
  qv_set_int(QV_MY_Y, place.y);
  qv_set_int(QV_MY_Z, place.z);
  qv_set_int(QV_MY_YAW, place.yaw);
  for (int32_t attribute : {QV_MY_PITCH, QV_MY_TYPE, QV_MY_GESTURE, QV_MY_ZONE, QV_MY_STATE}) {
    qv_set_int(attribute, 0);
  }
  if (qv_state_send() != 0) {
    // The room is entered again; the state stays Entering.
    s.enterRequested = true;
    return;
  }
  setSessionState(SessionState::InRoom);
  qv_conference_mode_send(roomConferenceMode());
  const std::string welcome = qv_get_string(QV_WORLD_WELCOME_MESSAGE);
  if (!welcome.empty()) {
    std::string line = "\t" + welcome;
    cutUtf8(line, kMaxWelcomeLine);
    s.appendChatLine(std::move(line));
  }
}

// The first read of the journal once the voice is up.
void firstJournalRead() {
  SessionContext& s = session();
  s.withTables([](SessionTables& t) { t.history.clear(); });
  s.journalRefreshAt = 0;
  s.journalFrom = 0;
  const int64_t now = sessionClock().wallSeconds();
  const int32_t from = static_cast<int32_t>(now - timing::kJournalBackSeconds);
  const int32_t result =
      qv_telegram_journal(from, static_cast<int32_t>(now + timing::kJournalAheadSeconds));
  if (result != 0) {
    s.journalComplete = true;
    s.journalRefreshAt = now + timing::kJournalRefreshSeconds;
    s.journalFrom = from;
  }
}

void watchStep() {
  SessionContext& s = session();
  if (s.loginOutstanding) {
    // A server that keeps the connection but never answers the login
    // would leave "Logging in ..." up for good: connect anew.
    if (deadlinePassed(s)) {
      s.loginOutstanding = false;
      s.reconnectRequested = true;
      s.deadline = 0;
    }
    return;
  }
  const SessionState state = s.state.load();
  if (qv_voipcast_connected() == 1) {
    if (state != SessionState::VoiceReady) {
      if (!s.journalComplete) firstJournalRead();
      setSessionState(SessionState::VoiceReady);
    }
    return;
  }
  if (state == SessionState::VoiceReady) {
    // The library logs in to the voice-cast server again by itself; the
    // journal is not read again then.
    setSessionState(SessionState::Idle);
    return;
  }
  if (!deadlinePassed(s)) return;
  if (state == SessionState::InRoom) {
    // No voice-cast login in time: name the room's server afresh.
    qv_voipcast_server_set("", 0);
    const std::string host = qv_get_string(QV_WORLD_VOIPCAST_HOST);
    qv_voipcast_server_set(host.c_str(), qv_get_int(QV_WORLD_VOIPCAST_PORT));
    s.deadline = sessionNowMs() + timing::kStepDeadlineMs;
  } else if (stateNumber(state) >= stateNumber(SessionState::HeadingToRoom)) {
    // A room step that never completed, an enter that never got its answer
    // included: enter again.
    qv_leave();
    s.enterRequested = true;
    s.deadline = 0;
  }
}

}  // namespace

// ---- turn -------------------------------------------------------------------

namespace {

// Step 1: after a failure text was shown, drop the instance once and then
// only wait until the login window starts again.
bool backOffAfterShownFailure() {
  SessionContext& s = session();
  if (!s.errorShown) return false;
  if (s.clientInstance.load() != nullptr) {
    destroyInstanceAndPoll();
    s.clientInstance = nullptr;
    s.reconnectRequested = false;
    s.formMode = LoginFormMode::Login;
  }
  return true;
}

// Step 4.
void connectStep() {
  SessionContext& s = session();
  s.reconnectRequested = false;
  const bool haveCredentials = s.withShared([](SessionShared& shared) {
    return !shared.loginName.empty() && !shared.loginPassword.empty();
  });
  if (!haveCredentials) {
    setSessionState(SessionState::Idle);
    return;
  }
  setSessionState(SessionState::Connecting);
  if (connectSession() != 0) {
    setSessionState(SessionState::ConnectFailed);
    setSessionState(SessionState::Reconnecting);
  }
}

// Steps 2 to 4.
void connectionSteps() {
  SessionContext& s = session();
  const bool usable = s.withShared([](SessionShared& shared) {
    if (shared.loginName.size() >= 3 && shared.loginPassword.size() > 4) return true;
    shared.loginName.clear();
    wipeSecret(shared.loginPassword);
    return false;
  });
  if (!usable) {
    if (s.clientInstance.load() != nullptr) {
      qv_instance_destroy();
      s.clientInstance = nullptr;
      setSessionState(SessionState::Idle);
    }
    connectStep();
    return;
  }
  if (s.clientInstance.load() == nullptr || s.reconnectRequested) {
    connectStep();
    return;
  }
  // The steps read texts the library hands out by pointer: they run with
  // its lock held.
  std::lock_guard lock(qv_api_mutex());
  if (s.loginArmed) {
    loginStep();
  } else if (s.enterRequested) {
    enterStep();
  } else if (s.entered) {
    placementStep();
  } else {
    watchStep();
  }
}

// Step 5; true when the state is below voice ready, for the wait.
bool worldListStep() {
  SessionContext& s = session();
  if (stateNumber(s.state.load()) <= stateNumber(SessionState::InRoom)) return true;
  if (s.worldListAt < sessionNowMs()) {
    s.worldListAt = sessionNowMs() + timing::kWorldListIntervalMs;
    qv_world_list();
  }
  return false;
}

// Step 6.
void journalRefreshStep() {
  SessionContext& s = session();
  if (s.state.load() != SessionState::VoiceReady || !s.journalComplete || s.newMessage) return;
  const int64_t now = sessionClock().wallSeconds();
  if (s.journalRefreshAt == 0 || s.journalFrom == 0 || !(s.journalRefreshAt < now)) return;
  s.journalComplete = false;
  s.journalRefreshAt = now + timing::kJournalRefreshSeconds;
  const int32_t result =
      qv_telegram_journal(s.journalFrom, static_cast<int32_t>(now + timing::kJournalAheadSeconds));
  if (result != 0) s.journalComplete = true;
}

// Step 7: poll for 8 ms of session time with the library lock held.
void pumpStep() {
  SessionContext& s = session();
  std::unique_lock lock(qv_api_mutex());
  if (!clientLibraryStarted()) {
    lock.unlock();
    if (s.state.load() != SessionState::Idle) s.reconnectRequested = true;
    return;
  }
  const int64_t start = sessionNowMs();
  for (;;) {
    qv_poll();
    if (sessionNowMs() - start >= timing::kPumpWindowMs) break;
    sessionClock().sleepMs(timing::kPumpStepMs);
  }
}

}  // namespace

void sessionTurn() {
  SessionClock& clock = sessionClock();
  bool backingOff = false;
  bool belowVoice = false;
  {
    SessionOperationLock operation;
    backingOff = backOffAfterShownFailure();
    if (!backingOff) {
      connectionSteps();
      belowVoice = worldListStep();
    }
  }
  // Every wait of a turn is outside the operation lock.
  if (backingOff) {
    clock.sleepMs(timing::kBackOffMs);
    return;
  }
  if (belowVoice) clock.sleepMs(timing::kBelowVoiceWaitMs);
  {
    SessionOperationLock operation;
    journalRefreshStep();
    pumpStep();
  }
  clock.sleepMs(timing::kTurnSleepMs);
}

// ---- connectSession ---------------------------------------------------------

int32_t connectSession() {
  SessionOperationLock operation;
  SessionContext& s = session();
  s.deadline = 0;
  destroyInstanceAndPoll();
  s.loginArmed = false;
  s.loginOutstanding = false;
  s.enterRequested = false;
  s.entered = false;

  installClientEventHandlers();
  // An empty host never resolves, so gateway mode stays off.
  qv_gateway_set("");

  s.clientInstance = nullptr;
  const SessionSettings settings = sessionSettings();
  uint32_t ipv4 = 0;
  bool resolved = false;
  for (int attempt = 0; attempt < timing::kResolveAttempts && !resolved; ++attempt) {
    resolved = NetAddress::ResolveIpv4(settings.authHost.c_str(), ipv4);
    if (!resolved) sessionClock().sleepMs(timing::kResolvePauseMs);
  }
  if (!resolved) return QV_REASON_RESOLVE_FAILED;

  std::lock_guard lock(qv_api_mutex());
  const int32_t result = qv_instance_create(settings.authHost.c_str(), settings.authPort);
  if (result == 0) s.clientInstance = liveCurrentInstance();
  return result;
}

// ---- thread -----------------------------------------------------------------

int32_t sessionThreadMain() {
  SessionContext& s = session();
  startDesktopNotifications();
  qv_init();
  while (!s.quitRequested) sessionTurn();
  qv_shutdown();
  // The instance went with the library; a later start connects anew.
  s.clientInstance = nullptr;
  setSessionState(SessionState::Stopped);
  s.reconnectRequested = false;
  stopDesktopNotifications();
  return 0;
}

void startSessionThread() {
  SessionContext& s = session();
  if (s.sessionThread.joinable()) {
    s.quitRequested = true;
    sessionClock().wake();
    s.sessionThread.join();
  }
  s.quitRequested = false;
  sessionClock().rearm();
  s.sessionThread = std::thread([] {
    pthread_setname_np(pthread_self(), "session");
    sessionThreadMain();
  });
}

void stopSessionThread() {
  SessionContext& s = session();
  if (s.sessionThread.joinable()) {
    setSessionState(SessionState::Idle);
    s.reconnectRequested = false;
    qv_shutdown();
    s.quitRequested = true;
    sessionClock().wake();
    s.sessionThread.join();
    return;
  }
  qv_shutdown();
  setSessionState(SessionState::Stopped);
  s.reconnectRequested = false;
}

// ---- account requests -------------------------------------------------------

int32_t runPlaceholderRequest(std::string_view placeholderPassword,
                              const std::function<int32_t()>& request) {
  SessionContext& s = session();
  if (s.errorShown.exchange(false)) setSessionState(SessionState::Idle);
  s.setLoginCredentials("NULL", placeholderPassword);

  if (s.clientInstance.load() == nullptr) {
    s.reconnectRequested = true;
    for (int wait = 0; wait < timing::kAccountConnectWaits; ++wait) {
      if (s.state.load() == SessionState::Connected) break;
      sessionClock().sleepMs(timing::kAccountConnectWaitMs);
    }
  }

  SessionOperationLock operation;
  std::lock_guard lock(qv_api_mutex());
  // Only now, with no turn able to run: the credential check of the next
  // turn drops the placeholder connection once the password is gone.
  s.withShared([](SessionShared& shared) { wipeSecret(shared.loginPassword); });
  const SessionState state = s.state.load();
  if (state != SessionState::Connected) {
    return state == SessionState::Connecting ? kReasonFeatureNotAvailable : QV_REASON_NOT_CONNECTED;
  }
  return request();
}
