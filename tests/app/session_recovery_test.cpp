// The session against a development server process that is killed
// (SIGKILL) and started again on the same port: it comes back to voice
// ready by itself after every outage, and the time from each restart is
// measured.
//
// QV_SESSION_OUTAGES lists the outages as COUNTxSECONDS items; the default
// is the short run of `make test`, scripts/session-recovery runs the full
// one ("10x2,3x30"). The times are printed and kept as the artefact
// session_recovery.txt.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/session_context.h"
#include "app/session_settings.h"
#include "app/session_thread.h"
#include "tests/app/session_devserver_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_ports.h"
#include "tests/support/rgba_image.h"

namespace session_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A development server in a child process and the session thread run side by side on real time,
// meeting only at a loopback port. The outage plan becomes a list of lengths in seconds. For each
// one the test kills the server, waits until the session leaves voice ready, sleeps through the
// outage, starts the server again and waits for voice ready. The recorded states then show which
// way the session came back, and the measured times go into one report.
constexpr const char* kShortRun = "2x2";

struct Outage {
  int seconds = 0;
};

// An unset or empty variable gives the short run. An item that does not parse is skipped, so a
// plan of nothing but such items comes back empty, which the test refuses. "10x2,3x30" becomes ten
// entries of 2 followed by three of 30.
std::vector<Outage> PlannedOutages() {
  const char* text = std::getenv("QV_SESSION_OUTAGES");
  std::stringstream plan(text != nullptr && text[0] != '\0' ? text : kShortRun);
  std::vector<Outage> outages;
  for (std::string item; std::getline(plan, item, ',');) {
    int count = 0;
    int seconds = 0;
    if (std::sscanf(item.c_str(), "%dx%d", &count, &seconds) != 2) continue;
    for (int i = 0; i < count; ++i) outages.push_back({seconds});
  }
  return outages;
}

// The devserver program of this build, next to the tests' folder.
std::string DevServerProgram() {
  char path[PATH_MAX] = {};
  // readlink writes no terminating zero, so the string takes its length from the return value; a
  // failed call gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
  self = self.substr(0, self.rfind('/'));  // build/tests
  // The second cut drops the tests folder: /b/build/tests/x becomes /b/build/tests, then /b/build.
  return self.substr(0, self.rfind('/')) + "/devserver/devserver";
}

bool Accepting(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

class DevServerProcess {
 public:
  explicit DevServerProcess(uint16_t port) : m_port(port) {}

  // Returns true only once the port accepts, so a caller can time the restart around it. On false,
  // error says why.
  bool Start(std::string& error) {
    test_support::ChildProcess::Options options;
    options.logPath = test_support::artefactPath("session_recovery_devserver.log");
    if (!m_child.start({DevServerProgram(), "--port", std::to_string(m_port), "--user",
                        "bob:secret", "--world", kDefaultRoom},
                       error, options)) {
      return false;
    }
    const auto end = Clock::now() + 20s;
    while (!Accepting(m_port)) {
      if (Clock::now() > end) {
        error = "the development server does not accept on its port";
        return false;
      }
      // The polling step is also the grain of the reported accept time.
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // SIGKILL cannot be caught, so the server runs no shutdown code. The wait comes before the next
  // Start needs the same port.
  void Kill() {
    ::kill(m_child.pid(), SIGKILL);
    m_child.wait(5000ms);
  }

 private:
  uint16_t m_port;
  test_support::ChildProcess m_child;
};

class SessionRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    sessionContext().reset();
    // Drops states an earlier test may have left in the log.
    StateLog::Take();
    setSessionStateObserver(&StateLog::Record);
  }
  void TearDown() override {
    // The thread goes first: it works on the context and reports to the observer, which are both
    // taken away next.
    stopSessionThread();
    setSessionStateObserver(nullptr);
    sessionContext().reset();
    setSessionSettings(SessionSettings{});
  }
};

TEST_F(SessionRecovery, ComesBackToVoiceReadyAfterEveryRestartOfTheServer) {
  const std::vector<Outage> outages = PlannedOutages();
  ASSERT_FALSE(outages.empty());
  // Below the ephemeral range the kernel does not hand the port to some outgoing connection while
  // the server is down.
  const uint16_t port = test_support::freePortBelowEphemeralRange();
  ASSERT_NE(port, 0);
  DevServerProcess server(port);
  std::string error;
  ASSERT_TRUE(server.Start(error)) << error;

  SessionSettings settings;
  settings.authPort = port;
  // Settings, credentials and room are all in place before the thread starts, so its first turn
  // already finds them.
  setSessionSettings(settings);
  sessionContext().setLoginCredentials("bob", "secret");
  sessionContext().setCurrentRoom(kDefaultRoom);
  startSessionThread();
  ASSERT_TRUE(WaitUntilState(SessionState::VoiceReady, 30s));

  std::ostringstream report;
  int recovered = 0;
  for (size_t i = 0; i < outages.size(); ++i) {
    // Emptied for each outage, so the search for 13 below cannot match an earlier one.
    StateLog::Take();
    server.Kill();
    // The loss is noticed at once: the server's end of every connection
    // went with its process.
    ASSERT_TRUE(
        WaitUntil([] { return sessionContext().state.load() != SessionState::VoiceReady; }, 5s))
        << "outage " << i + 1;
    std::this_thread::sleep_for(std::chrono::seconds(outages[i].seconds));
    // Taken before Start, so the time to voice ready includes the server's own startup; the accept
    // time in the report lets a reader subtract it.
    const auto restarted = Clock::now();
    ASSERT_TRUE(server.Start(error)) << error;
    const auto listening = Clock::now();
    const bool back = WaitUntilState(SessionState::VoiceReady, 60s);
    const auto ready = Clock::now();
    const auto ms = [](auto d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    report << "outage " << i + 1 << " of " << outages[i].seconds << " s: "
           << (back ? "voice ready " + std::to_string(ms(ready - restarted)) + " ms"
                    : std::string("NOT recovered"))
           << " after the restart (server accepting after " << ms(listening - restarted)
           << " ms)\n";
    EXPECT_TRUE(back) << "outage " << i + 1 << ": " << testing::PrintToString(StateLog::Peek());
    // The next outage would have to begin from voice ready. Leaving the loop still writes the
    // report, with the lower count.
    if (!back) break;
    const std::vector<int32_t> states = StateLog::Take();
    // 13 is the state of a lost universe connection: the session must have gone through a full
    // reconnect, not just a new voice login.
    EXPECT_NE(std::find(states.begin(), states.end(), 13), states.end())
        << testing::PrintToString(states);
    ++recovered;
  }
  report << recovered << " of " << outages.size() << " outages recovered\n";
  std::printf("%s", report.str().c_str());
  std::ofstream(test_support::artefactPath("session_recovery.txt")) << report.str();
}

}  // namespace
}  // namespace session_test
