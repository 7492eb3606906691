// The session against an in-process development server (login and social
// roles on loopback, ephemeral ports), driven turn by turn on the test's
// thread.
//
// Time (unless a test asks for real time): the client library runs on a
// manual clock and the session's waits
// on SteppedSessionClock: each wait is one real millisecond (time for the
// server's thread to answer) and moves the library's clock by one
// millisecond, so a turn moves it by about ten. Deadlines therefore pass
// only when a test moves the clock itself. The wall clock of the journal
// is separate and moves only when told.
//
// Every state the session sets is recorded (repeats collapsed), and the
// server counts the messages of interest it receives.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/session_clock.h"
#include "app/session_context.h"
#include "app/session_settings.h"
#include "app/session_thread.h"
#include "client/clock.h"
#include "client/qv_api.h"
#include "devserver/dev_server.h"
#include "devserver/login_roles.h"
#include "devserver/social_roles.h"
#include "net/message_types.h"

namespace session_test {

struct SteppedSessionClock : SessionClock {
  explicit SteppedSessionClock(ManualClock& library) : m_library(library) {}
  int64_t wallSeconds() override { return m_wall.load(); }
  void sleepMs(int32_t) override {
    ::poll(nullptr, 0, 1);
    m_library.Advance(1);
  }
  void AdvanceWall(int64_t seconds) { m_wall += seconds; }

 private:
  ManualClock& m_library;
  std::atomic<int64_t> m_wall{static_cast<int64_t>(std::time(nullptr))};
};

// The states set, in order, repeats collapsed; any thread.
class StateLog {
 public:
  static void Record(SessionState state) {
    std::lock_guard lock(mutex());
    std::vector<int32_t>& log = states();
    if (log.empty() || log.back() != static_cast<int32_t>(state)) {
      log.push_back(static_cast<int32_t>(state));
    }
  }
  static std::vector<int32_t> Take() {
    std::lock_guard lock(mutex());
    std::vector<int32_t> out;
    out.swap(states());
    return out;
  }
  // The create callback arms the login already, so when the universe's
  // attributes come in a later poll than the end of the key exchange, the
  // login goes out first and the attributes' state 2 follows 4. Both orders
  // are the machine's; this gives the states one form.
  static std::vector<int32_t> TakeInLoginOrder() {
    std::vector<int32_t> out = Take();
    for (size_t i = 1; i < out.size(); ++i) {
      if (out[i - 1] == 4 && out[i] == 2) std::swap(out[i - 1], out[i]);
    }
    return out;
  }
  static std::vector<int32_t> Peek() {
    std::lock_guard lock(mutex());
    return states();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<int32_t>& states() {
    static std::vector<int32_t> s;
    return s;
  }
};

// Waits on real time, polling done every few milliseconds as a user
// interface would between frames; false when limit passed first.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
inline bool WaitUntilState(SessionState state,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return WaitUntil([state] { return sessionContext().state.load() == state; }, limit);
}

class SessionAgainstDevServer : public ::testing::Test {
 protected:
  // Citizens bob:secret (1000) and alice:wonderland (1001); worlds
  // RARidivur, Lobby and Quiet, a room without a voice-cast server.
  void SetUp() override {
    sessionContext().reset();
    StateLog::Take();
    setSessionStateObserver(&StateLog::Record);
    if (ManualTime()) {
      setClientClock(&m_clock);
      setSessionClock(&m_sessionClock);
    }

    DevServerOptions options;
    options.universePort = 0;
    std::string error;
    ASSERT_TRUE(loadDefaultWrapKey(options.wrapKey, error)) << error;
    options.log = [](const std::string&) {};
    options.users = {{"bob", "secret"}, {"alice", "wonderland"}};
    options.worlds = {"RARidivur", "Lobby", "Quiet"};
    m_server = std::make_unique<DevServer>(options);
    m_social =
        installSocialRoles(*m_server, installLoginRoles(*m_server, options.users, options.worlds));
    m_social->login->world.world("Quiet")->attributes[WorldRole::kTagVoipcastHost] = "";
    for (auto [role, type] : kCounted) Count(role, type);
    BeforeStart();
    ASSERT_TRUE(m_server->start(error)) << error;

    SessionSettings settings;
    settings.authPort = m_server->port(ConnectionKind::Universe);
    setSessionSettings(settings);
    // The session thread starts the library itself.
    if (ManualTime()) qv_init();
    sessionContext().setCurrentRoom(kDefaultRoom);
  }

  void TearDown() override {
    stopSessionThread();
    setSessionStateObserver(nullptr);
    setSessionClock(nullptr);
    setClientClock(nullptr);
    if (m_server) m_server->stop();
    sessionContext().reset();
    setSessionSettings(SessionSettings{});
  }

  // Changes to the server's tables before it starts.
  virtual void BeforeStart() {}
  // False: the library and the session run on real time (tests of the
  // session thread itself, which must not share a manual clock).
  virtual bool ManualTime() const { return true; }

  // ---- the session ----------------------------------------------------------

  static void LogIn(const char* name, const char* password) {
    sessionContext().setLoginCredentials(name, password);
  }
  // Turns until done() holds, at most turns of them.
  static bool TurnUntil(const std::function<bool()>& done, int turns = 1500) {
    for (int i = 0; i < turns; ++i) {
      if (done()) return true;
      sessionTurn();
    }
    return done();
  }
  static bool TurnUntilState(SessionState state, int turns = 1500) {
    return TurnUntil([state] { return sessionContext().state.load() == state; }, turns);
  }
  static void Turns(int turns) {
    for (int i = 0; i < turns; ++i) sessionTurn();
  }
  static bool ReachVoiceReady() { return TurnUntilState(SessionState::VoiceReady); }
  // What the login window does each frame: show the status text.
  static std::string ShowStatus() {
    SessionState snapshot;
    return sessionStatusText(snapshot);
  }

  void Advance(int64_t ms) { m_clock.Advance(ms); }

  // ---- the server -----------------------------------------------------------

  static constexpr std::pair<ConnectionKind, uint16_t> kCounted[] = {
      {ConnectionKind::Universe, MSG_LOGIN},
      {ConnectionKind::Universe, MSG_WORLD_LOOKUP},
      {ConnectionKind::Universe, MSG_WORLD_LIST},
      {ConnectionKind::Universe, MSG_TELEGRAM_JOURNAL},
      {ConnectionKind::Universe, MSG_TELEGRAM_GET},
      {ConnectionKind::Universe, MSG_CONTACT_CHANGE},
      {ConnectionKind::Universe, MSG_CONTACT_CONFIRM},
      {ConnectionKind::World, MSG_STATE},
      {ConnectionKind::World, MSG_CONFERENCE_MODE},
      {ConnectionKind::Voipcast, MSG_VOIPCAST_LOGIN},
  };

  // Messages of type the role has received.
  int Received(ConnectionKind role, uint16_t type) {
    return m_counters.at({role, type})->count.load();
  }
  // From now on the role counts messages of type but does not act on them.
  void Swallow(ConnectionKind role, uint16_t type) { m_counters.at({role, type})->swallow = true; }

  void DropSessions(ConnectionKind role) {
    m_server->call([&] {
      for (ServerSession* session : m_server->sessions(role)) session->close(false);
    });
  }
  void OnServer(const std::function<void(SocialRoles&)>& fn) {
    m_server->call([&] { fn(*m_social); });
  }

  ManualClock m_clock;
  SteppedSessionClock m_sessionClock{m_clock};
  std::unique_ptr<DevServer> m_server;
  std::shared_ptr<SocialRoles> m_social;

 private:
  struct Counter {
    std::atomic<int> count{0};
    std::atomic<bool> swallow{false};
  };
  void Count(ConnectionKind role, uint16_t type) {
    const MessageHandler* found = m_server->role(role).find(type);
    MessageHandler original = found != nullptr ? *found : MessageHandler{};
    auto counter = std::make_shared<Counter>();
    m_counters[{role, type}] = counter;
    m_server->role(role).on(type, [original, counter](ServerSession& s, const ProtocolMessage& m) {
      counter->count.fetch_add(1);
      if (!counter->swallow && original) original(s, m);
    });
  }
  std::map<std::pair<ConnectionKind, uint16_t>, std::shared_ptr<Counter>> m_counters;
};

}  // namespace session_test
