// SessionContext: the process-wide state of the session: the credentials,
// the room to enter, the state machine's flags and deadlines, the client
// instance and the session tables.
//
// Sections:
//   SessionState      the published state and its status texts
//   SessionShared     what the shared guard protects
//   SessionContext    atomics, guarded data, session-thread fields
//   operation lock    SessionOperationLock
//
// Threads: the session thread (its turns and the client-event handlers
// that run inside its qv_poll) and the user-interface thread (login window,
// panels); the collab channel's handler runs on the session thread.
//
// Locks, in the order they are taken:
//   1. the session operation lock (recursive): held by the session thread
//      for each turn's work and by every other thread that drives the
//      session's connection (connectSession from the login window, the
//      account requests); handlers run with it held. It guards the plain
//      session-thread fields below and keeps the user-interface thread's
//      connectSession from overlapping a turn.
//   2. qv_api_mutex (recursive, the client library's).
//   3. the shared guard (plain mutex): the credentials, the current room,
//      the own name and the session tables. A leaf: nothing else is taken,
//      and no client call is made, while it is held. Readers that draw take
//      a copy under it.
// The flags that both threads touch are sequentially consistent atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/session_tables.h"

class ClientInstance;

// ---- SessionState -----------------------------------------------------------

enum class SessionState : int32_t {
  Idle = 0,
  Connecting = 1,
  Connected = 2,
  ConnectFailed = 3,
  LoggingIn = 4,
  LoggedIn = 5,
  LoginFailed = 6,
  HeadingToRoom = 7,
  EnterSucceeded = 8,
  EnterFailed = 9,
  Entering = 10,
  InRoom = 11,
  VoiceReady = 12,
  Reconnecting = 13,
  Reentering = 14,
  Stopped = 0x7fff0000,
};

// The login window's form (login, forgot password, new account).
enum class LoginFormMode : int32_t { Login = 0, ForgotPassword = 1, NewAccount = 2 };

inline constexpr const char* kDefaultRoom = "RARidivur";

// The text shown for a refused login (state 6) and a refused enter (state 9).
const char* loginFailureText(int32_t reason);
const char* enterFailureText(int32_t reason);

// Stores the current state into snapshot and returns its status text; the
// texts of states 6 and 9 and of values outside the table set errorShown.
// User-interface thread, every frame.
std::string sessionStatusText(SessionState& snapshot);

// ---- SessionShared ----------------------------------------------------------

struct SessionShared {
  std::string loginName;
  std::string loginPassword;  // secret: wiped when replaced, never logged
  std::optional<std::string> ownName;
  std::string currentRoomName;
  SessionTables tables;
};

// ---- SessionContext ---------------------------------------------------------

class SessionContext {
 public:
  SessionContext();
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;

  // ---- shared guard ---------------------------------------------------------
  // Runs fn on the guarded data with the guard held. fn must not call the
  // client library or take another lock.
  template <class F>
  decltype(auto) withShared(F&& fn) {
    std::lock_guard lock(m_sharedMutex);
    return fn(m_shared);
  }
  template <class F>
  decltype(auto) withTables(F&& fn) {
    std::lock_guard lock(m_sharedMutex);
    return fn(m_shared.tables);
  }

  // Copies and small updates, each under the guard.
  void setLoginCredentials(std::string_view name, std::string_view password);
  void clearLoginCredentials();
  std::string loginNameCopy();
  std::string currentRoom();
  void setCurrentRoom(std::string_view name);
  // The own citizen name after login, "" before.
  std::string ownNameCopy();
  void appendChatLine(std::string line);
  std::deque<std::string> copyChatLog();
  std::map<int64_t, HistoryEntry> copyHistory();
  std::map<int32_t, std::string> copyPendingRequests();
  PendingTelegram pendingTelegramCopy();
  void setPendingTelegram(PendingTelegram telegram);

  // ---- atomics (both threads) -----------------------------------------------
  std::atomic<SessionState> state{SessionState::Idle};
  std::atomic<bool> reconnectRequested{false};
  std::atomic<bool> quitRequested{false};
  std::atomic<bool> enterRequested{false};
  std::atomic<int32_t> loginResult{0};
  std::atomic<bool> errorShown{false};
  std::atomic<LoginFormMode> formMode{LoginFormMode::Login};
  std::atomic<bool> loginArmed{false};
  // Created by connectSession, or null. Opaque outside the session code.
  std::atomic<ClientInstance*> clientInstance{nullptr};
  std::atomic<int32_t> ownContactOptions{0};
  std::atomic<bool> journalComplete{false};
  std::atomic<bool> newMessage{false};
  // Reason of the last enter; -1 for a room without a voice-cast server.
  std::atomic<int32_t> enterResult{0};
  // Session milliseconds at which the current step counts as stuck; 0 none.
  std::atomic<int64_t> deadline{0};

  // ---- session thread (the operation lock held) -----------------------------
  int32_t contactCursor = 0;
  bool entered = false;          // enter accepted, avatar still to be placed
  int64_t journalRefreshAt = 0;  // wall-clock seconds
  int32_t journalFrom = 0;       // wall-clock seconds
  int64_t worldListAt = 0;       // session milliseconds
  std::array<char, 1024> systemInfo{};
  bool justCreated = false;
  // A login was sent and its answer has not come yet.
  bool loginOutstanding = false;

  // The thread running sessionThreadMain (app/session_thread.h).
  std::thread sessionThread;

  // Back to the state before main: empty strings and tables, every flag
  // cleared. Only while no session thread runs.
  void reset();

 private:
  std::mutex m_sharedMutex;
  SessionShared m_shared;
};

// The one session context of the process.
SessionContext& sessionContext();

// Publishes a new state (and tells the observer, when one is set).
void setSessionState(SessionState state);
// Called with every state set, on the thread that sets it (tests record the
// states a session passes through). Set before the session starts.
using SessionStateObserver = void (*)(SessionState state);
void setSessionStateObserver(SessionStateObserver observer);

// ---- operation lock ---------------------------------------------------------

// Holds the session operation lock (recursive) for a scope.
class SessionOperationLock {
 public:
  SessionOperationLock();
  ~SessionOperationLock();
  SessionOperationLock(const SessionOperationLock&) = delete;
  SessionOperationLock& operator=(const SessionOperationLock&) = delete;

  // True when the calling thread holds the lock.
  static bool heldByThisThread();
};
