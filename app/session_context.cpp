// Sections:
//   status texts
//   SessionContext
//   state observer
//   operation lock
#include "app/session_context.h"

#include <cassert>

#include "platform/credential_store.h"

// ---- status texts -----------------------------------------------------------

const char* loginFailureText(int32_t reason) {
  // Several reasons share a text, and a number is only meaningful for its own request: 466 is a
  // disabled account here but missing rights in enterFailureText. Unlisted values, 0 included, get
  // the general connection text.
  switch (reason) {
    case 1:
    case 70:
      return "Login failed - account expired";
    case 3:
      return "Login failed - no such account";
    case 6:
    case 115:
    case 129:
      return "Login failed - password too long";
    case 7:
    case 116:
    case 128:
      return "Login failed - password too short";
    case 13:
    case 43:
    case 117:
      return "Login failed - password wrong";
    case 18:
    case 58:
    case 454:
      return "Login failed - version outdated, please update";
    case 39:
      return "Login failed - account already in use";
    case 45:
      return "Login failed - auth server full";
    case 77:
    case 80:
      return "Login failed - account disabled";
    case 79:
      return "Login failed - requires a beta-test account";
    case 93:
      return "Login failed - secondary password wrong";
    case 108:
      return "Login failed - name contains invalid character(s)";
    case 111:
      return "Login failed - name must not end with a blank";
    case 112:
      return "Login failed - name too long";
    case 113:
      return "Login failed - name too short";
    case 404:
      return "Login failed - auth server currently not available";
    case 439:
      return "Login failed - not connected";
    case 466:
      return "Login failed - account temporarely disabled";
    case 471:
      return "Connection failed. Check internet connection and try again later.";
    case 500:
      return "Unable to resolve host. Check internet connection and try again later.";
    case 511:
      return "Login failed - registration required";
    case 530:
      return "Login failed - email not unique, use name instead";
    default:
      return "Login-Connection failed. Check internet connection and try again later.";
  }
}

const char* enterFailureText(int32_t reason) {
  // The -1 that enterResult holds for a room without a voice-cast server is not listed, so it
  // reads as the plain "Room enter failed".
  switch (reason) {
    case 27:
      return "Room enter failed - room does not exist";
    case 67:
      return "Room enter failed - no such session";
    case 92:
      return "Room enter failed - registered accounts only";
    case 454:
      return "Room enter failed - version outdated, please update";
    case 465:
      return "Room enter failed - room is full";
    case 466:
    case 467:
      return "Room enter failed - no rights to enter";
    default:
      return "Room enter failed";
  }
}

std::string sessionStatusText(SessionState& snapshot) {
  SessionContext& session = sessionContext();
  // Loaded once, so the returned text and the caller's snapshot agree even when the session thread
  // changes the state meanwhile.
  snapshot = session.state.load();
  switch (snapshot) {
    case SessionState::Idle:
      return "Please enter Name and Password";
    case SessionState::Connecting:
      return "Connecting ...";
    case SessionState::Connected:
      return "Connection succeeded";
    case SessionState::ConnectFailed:
      return "Connection failed";
    case SessionState::LoggingIn:
      return "Logging in ...";
    case SessionState::LoggedIn:
      return "Login succeeded";
    case SessionState::LoginFailed:
      // Not just a note for the window: while errorShown is set, backOffAfterShownFailure drops
      // the client instance and every turn skips its connection steps. Showing the text is what
      // stops further attempts until the flag is cleared.
      session.errorShown = true;
      return loginFailureText(session.loginResult.load());
    case SessionState::HeadingToRoom:
      return "Heading to room ...";
    case SessionState::EnterSucceeded:
      return "Room enter succeeded";
    case SessionState::EnterFailed:
      session.errorShown = true;
      return enterFailureText(session.enterResult.load());
    case SessionState::Entering:
      return "Entering ...";
    case SessionState::InRoom:
      return "Entered room";
    case SessionState::VoiceReady:
      return "Voice ready";
    case SessionState::Reconnecting:
      return "Disconnected, will reconnect ...";
    case SessionState::Reentering:
      return "Disconnected from room, attempting re-enter ...";
    case SessionState::Stopped:
      break;
  }
  // Stopped reads like any value outside the table, but only the latter
  // is a shown failure.
  if (snapshot != SessionState::Stopped) session.errorShown = true;
  return "unknown error";
}

// ---- SessionContext ---------------------------------------------------------

SessionContext::SessionContext() {
  // Room for any password the login window takes, so that assigning one
  // never reallocates a buffer that held another.
  m_shared.loginPassword.reserve(256);
}

void SessionContext::setLoginCredentials(std::string_view name, std::string_view password) {
  // Both values change under one hold of the guard, so loginStep, which copies them under it too,
  // cannot pair a new name with an old password.
  withShared([&](SessionShared& shared) {
    shared.loginName.assign(name);
    // Wiped first, so a reallocation leaves no old characters behind.
    wipeSecret(shared.loginPassword);
    shared.loginPassword.assign(password);
  });
}

void SessionContext::clearLoginCredentials() {
  // With both empty, the next turn that reaches connectionSteps finds no usable login, destroys a
  // live client instance and sets Idle.
  withShared([](SessionShared& shared) {
    shared.loginName.clear();
    wipeSecret(shared.loginPassword);
  });
}

std::string SessionContext::loginNameCopy() {
  // The lambda returns by value, so the copy is made before withShared releases the guard.
  // Returning a reference would let the caller read the string unguarded.
  return withShared([](SessionShared& shared) { return shared.loginName; });
}

std::string SessionContext::currentRoom() {
  return withShared([](SessionShared& shared) { return shared.currentRoomName; });
}

void SessionContext::setCurrentRoom(std::string_view name) {
  // Only stores the name. enterStep reads it once enterRequested is set, so a change alone moves
  // nobody to another room.
  withShared([&](SessionShared& shared) { shared.currentRoomName.assign(name); });
}

std::string SessionContext::ownNameCopy() {
  // A name that was never set and an empty one look the same to the caller.
  return withShared([](SessionShared& shared) { return shared.ownName.value_or(""); });
}

void SessionContext::appendChatLine(std::string line) {
  // Appending and trimming happen under one hold of the guard, so copyChatLog never sees more than
  // kChatLogLimit lines.
  withTables([&](SessionTables& t) { t.appendChatLine(std::move(line)); });
}

std::deque<std::string> SessionContext::copyChatLog() {
  // Copies the whole log under the guard, which holds up the session thread's table updates for
  // that long; the caller then walks its copy without a lock.
  return withTables([](SessionTables& t) { return t.chatLog; });
}

std::map<int64_t, HistoryEntry> SessionContext::copyHistory() {
  return withTables([](SessionTables& t) { return t.history; });
}

std::map<int32_t, std::string> SessionContext::copyPendingRequests() {
  return withTables([](SessionTables& t) { return t.pendingRequests; });
}

PendingTelegram SessionContext::pendingTelegramCopy() {
  // All four fields are copied together, so peer, text, time and status belong to the same
  // telegram.
  return withTables([](SessionTables& t) { return t.pendingTelegram; });
}

void SessionContext::setPendingTelegram(PendingTelegram telegram) {
  withTables([&](SessionTables& t) { t.pendingTelegram = std::move(telegram); });
}

void SessionContext::reset() {
  withShared([](SessionShared& shared) {
    shared.loginName.clear();
    wipeSecret(shared.loginPassword);
    shared.ownName.reset();
    shared.currentRoomName.clear();
    // Assigning a fresh SessionTables empties every container and the pending telegram at once, so
    // a table added later is covered too.
    shared.tables = SessionTables{};
  });
  // Stored directly and not through setSessionState, so the observer is not told of a reset.
  state = SessionState::Idle;
  reconnectRequested = false;
  quitRequested = false;
  enterRequested = false;
  loginResult = 0;
  errorShown = false;
  formMode = LoginFormMode::Login;
  loginArmed = false;
  // Only forgets the pointer; the instance itself is not destroyed here.
  clientInstance = nullptr;
  ownContactOptions = 0;
  journalComplete = false;
  newMessage = false;
  enterResult = 0;
  deadline = 0;
  contactCursor = 0;
  entered = false;
  journalRefreshAt = 0;
  journalFrom = 0;
  worldListAt = 0;
  systemInfo.fill('\0');
  justCreated = false;
  loginOutstanding = false;
}

SessionContext& sessionContext() {
  // Built on first use, which C++ makes safe when two threads arrive together, and independent of
  // the order in which other files' globals are initialised.
  static SessionContext context;
  return context;
}

// ---- state observer ---------------------------------------------------------

namespace {
std::atomic<SessionStateObserver> stateObserver{nullptr};
}  // namespace

void setSessionState(SessionState state) {
  // The state is stored before the observer runs, so an observer that reads the context does not
  // find the previous state.
  sessionContext().state = state;
  // The pointer is loaded once: an observer cleared by another thread between test and call cannot
  // turn into a call through null. It runs for every set, even when the state is unchanged, and
  // under whatever locks the caller holds.
  if (SessionStateObserver observer = stateObserver.load()) observer(state);
}

void setSessionStateObserver(SessionStateObserver observer) {
  stateObserver = observer;
}

// ---- operation lock ---------------------------------------------------------

namespace {

// Recursive because calls nest on one thread: sessionTurn holds the lock when connectStep calls
// connectSession, which takes it again. A plain mutex would deadlock there.
std::recursive_mutex& operationMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// A mutex cannot be asked who holds it, so each thread counts its own holds: 1 in a turn, 2 inside
// connectSession, 1 again after it returns.
thread_local int operationDepth = 0;

}  // namespace

SessionOperationLock::SessionOperationLock() {
  operationMutex().lock();
  // Counted only once the lock is held, so a thread still waiting for it does not report itself as
  // holder.
  ++operationDepth;
}

SessionOperationLock::~SessionOperationLock() {
  // Trips in builds with asserts when the object is destroyed on a thread other than the one that
  // locked; a recursive mutex must be unlocked by its owner.
  assert(operationDepth > 0);
  --operationDepth;
  operationMutex().unlock();
}

bool SessionOperationLock::heldByThisThread() {
  // Reads the calling thread's own counter, so it needs no lock; false does not mean the lock is
  // free.
  return operationDepth > 0;
}
