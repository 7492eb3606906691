// The session thread on real time: its start and stop, a login to voice
// ready while the user-interface side reads the session every "frame", and
// the account requests' placeholder connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/client_access.h"
#include "app/contact_operations.h"
#include "client/client_instance.h"
#include "tests/app/session_devserver_fixture.h"

namespace session_test {
namespace {

using namespace std::chrono_literals;
using S = std::vector<int32_t>;

class SessionThread : public SessionAgainstDevServer {
 protected:
  bool ManualTime() const override { return false; }
};

TEST_F(SessionThread, StartsAndStopsRepeatedlyAndEndsStopped) {
  for (int i = 0; i < 5; ++i) {
    startSessionThread();
    EXPECT_TRUE(sessionContext().sessionThread.joinable());
    std::this_thread::sleep_for(20ms);
    stopSessionThread();
    EXPECT_FALSE(sessionContext().sessionThread.joinable());
    EXPECT_EQ(sessionContext().state.load(), SessionState::Stopped);
  }
  // Harmless again, and without a thread.
  stopSessionThread();
  EXPECT_EQ(sessionContext().state.load(), SessionState::Stopped);
}

// The thread's long waits (240 and 333 ms) made a minute long: a stop
// that did not wake them would take that minute.
struct MinuteLongWaits : SessionClock {
  int64_t wallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
  void sleepMs(int32_t ms) override {
    std::unique_lock lock(mutex);
    if (ms >= 100) ++longWaits;
    woken.wait_for(lock, ms >= 100 ? std::chrono::milliseconds(60s) : std::chrono::milliseconds(ms),
                   [this] { return awake; });
  }
  void wake() override {
    {
      std::lock_guard lock(mutex);
      awake = true;
    }
    woken.notify_all();
  }
  void rearm() override {
    std::lock_guard lock(mutex);
    awake = false;
  }
  // True once the thread has begun a long wait.
  bool Waiting() {
    std::lock_guard lock(mutex);
    return longWaits > 0;
  }

  std::mutex mutex;
  std::condition_variable woken;
  bool awake = false;
  int longWaits = 0;
};

TEST_F(SessionThread, AStopWakesTheThreadFromItsLongWaits) {
  MinuteLongWaits clock;
  setSessionClock(&clock);
  startSessionThread();
  ASSERT_TRUE(WaitUntil([&] { return clock.Waiting(); }));
  const auto before = std::chrono::steady_clock::now();
  stopSessionThread();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  EXPECT_EQ(sessionContext().state.load(), SessionState::Stopped);
  setSessionClock(nullptr);
}

// The program's own clock: a wake ends a sleep at once, and sleeps block
// again once it is rearmed.
TEST(SystemSessionClock, AWakeEndsASleepAndRearmingLetsSleepsBlockAgain) {
  SessionClock& clock = sessionClock();
  std::thread sleeper([&] { clock.sleepMs(60000); });
  std::this_thread::sleep_for(10ms);
  const auto before = std::chrono::steady_clock::now();
  clock.wake();
  sleeper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  clock.sleepMs(60000);  // woken: returns at once
  clock.rearm();
  const auto start = std::chrono::steady_clock::now();
  clock.sleepMs(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST_F(SessionThread, LogsInToVoiceReadyWhileTheInterfaceReadsEveryFrame) {
  startSessionThread();
  // Without credentials the thread idles.
  ASSERT_TRUE(WaitUntil([] { return StateLog::Peek() == S{0}; }));
  StateLog::Take();
  std::atomic<bool> done{false};
  // The user-interface thread's part: status text, tables and room each
  // frame, and a room change through the guard.
  std::thread frames([&] {
    SessionState snapshot;
    while (!done) {
      (void)sessionStatusText(snapshot);
      (void)sessionContext().copyChatLog();
      (void)sessionContext().copyHistory();
      (void)copyContactTable();
      (void)sessionContext().currentRoom();
      (void)sessionContext().ownNameCopy();
      sessionContext().setCurrentRoom(kDefaultRoom);
      std::this_thread::sleep_for(2ms);
    }
  });
  LogIn("bob", "secret");
  EXPECT_TRUE(WaitUntilState(SessionState::VoiceReady))
      << static_cast<int>(sessionContext().state.load());
  done = true;
  frames.join();
  EXPECT_EQ(StateLog::TakeInLoginOrder(), (S{1, 2, 4, 5, 7, 8, 10, 11, 12}));
  stopSessionThread();
  EXPECT_EQ(sessionContext().state.load(), SessionState::Stopped);
  EXPECT_EQ(sessionContext().clientInstance.load(), nullptr);
}

// Regression: the account request used to clear the placeholder password
// before taking the lock that keeps the session thread out, so the next
// turn's credential check could drop the connection the request was about
// to use.
TEST_F(SessionThread, AnAccountRequestKeepsItsConnectionUntilItIsDone) {
  sessionContext().formMode = LoginFormMode::ForgotPassword;
  startSessionThread();
  ASSERT_TRUE(WaitUntilState(SessionState::Idle));

  bool connectedThroughout = true;
  const int32_t result = runPlaceholderRequest("placeholder", [&] {
    for (int turn = 0; turn < 3; ++turn) {
      // Longer than a turn of the session thread each time.
      std::this_thread::sleep_for(300ms);
      ClientInstance* instance = liveCurrentInstance();
      connectedThroughout = connectedThroughout && instance != nullptr &&
                            instance == sessionContext().clientInstance.load() &&
                            instance->universe.isSecured();
    }
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(connectedThroughout);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_LOGIN), 0);  // only form 0 logs in

  // Done: the password is gone, so the placeholder connection goes too.
  EXPECT_TRUE(WaitUntil([] { return sessionContext().clientInstance.load() == nullptr; }));
  EXPECT_TRUE(WaitUntilState(SessionState::Idle));
  EXPECT_EQ(sessionContext().loginNameCopy(), "");
}

// Waits of a millisecond on real time, whoever waits.
struct ShortWaits : SessionClock {
  int64_t wallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
  void sleepMs(int32_t) override { std::this_thread::sleep_for(1ms); }
};

TEST_F(SessionThread, AnAccountRequestWithoutAServerSaysSoAfterItsWait) {
  ShortWaits shortWaits;
  setSessionClock(&shortWaits);
  SessionSettings settings = sessionSettings();
  settings.authHost = "127.0.0.1";
  settings.authPort = 1;  // nothing listens on port 1 here
  setSessionSettings(settings);
  sessionContext().formMode = LoginFormMode::NewAccount;
  startSessionThread();
  bool ran = false;
  const int32_t result = runPlaceholderRequest("placeholder", [&] {
    ran = true;
    return 0;
  });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(result == 439 || result == 474) << result;
  stopSessionThread();
  setSessionClock(nullptr);
}

}  // namespace
}  // namespace session_test
