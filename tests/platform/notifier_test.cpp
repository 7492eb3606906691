// The notification backends against a real notification service (dunst
// under a private Xvfb, on a private session bus) and without one.
//
// GIO keeps one session-bus connection per process, so each test needs a
// process of its own, as ctest runs them.
#include "platform/notifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/dbus_session.h"
#include "tests/support/xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::DbusSession;
using test_support::XvfbDisplay;

DesktopNotification Message(const std::string& text) {
  DesktopNotification n;
  n.title = "Velmo3D::Zizive";
  n.message = text;
  n.group = "1";
  n.sender = "com.velmo3d.collab";
  n.sound = "default";
  return n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Dunstctl(const std::string& what) {
  std::string out;
  test_support::runProgram({"dunstctl", "count", what}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class NotifierOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_display.start(320, 200, error)) << error;
    ASSERT_TRUE(m_bus.start(error)) << error;
    ASSERT_TRUE(m_bus.startNotificationServer(error)) << error;
    // Everything said to the notification service, as the bus saw it.
    m_monitorLog =
        (std::filesystem::temp_directory_path() / ("qv-notify-monitor-" + std::to_string(getpid())))
            .string();
    ChildProcess::Options options;
    options.logPath = m_monitorLog;
    ASSERT_TRUE(m_monitor.start(
        {"dbus-monitor", "--session", "interface='org.freedesktop.Notifications'"}, error, options))
        << error;
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(m_monitorLog).find("NameAcquired") != std::string::npos; }));
  }
  void TearDown() override {
    m_monitor.stop();
    std::filesystem::remove(m_monitorLog);
  }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  XvfbDisplay m_display;
  DbusSession m_bus;
  ChildProcess m_monitor;
  std::string m_monitorLog;
};

TEST_F(NotifierOnTheDesktop, APostIsSeenOnTheBusAndReplacesTheOneBefore) {
  std::string why;
  std::unique_ptr<Notifier> notifier = openNotifier("Velmo3D::Zizive", &why);
  ASSERT_STREQ(notifier->backendName(), "libnotify") << why;

  testing::internal::CaptureStdout();
  EXPECT_TRUE(notifier->post(Message("You got a Message")));
  ASSERT_TRUE(WaitFor([] { return Dunstctl("displayed") == "1"; }));
  EXPECT_TRUE(notifier->post(Message("You got a Message")));
  ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadFile(m_monitorLog), "member=Notify") == 2; }));
  const std::string printed = testing::internal::GetCapturedStdout();

  const std::string said = ReadFile(m_monitorLog);
  EXPECT_EQ(Occurrences(said, "member=CloseNotification"), 1) << said;
  EXPECT_EQ(Occurrences(said, "string \"Velmo3D::Zizive\""), 4) << said;  // app and title
  EXPECT_EQ(Occurrences(said, "string \"You got a Message\""), 2);
  EXPECT_NE(said.find("string \"com.velmo3d.collab\""), std::string::npos);
  EXPECT_NE(said.find("string \"message-new-instant\""), std::string::npos);
  // The first was taken back before the second was shown.
  EXPECT_LT(said.find("member=CloseNotification"), said.rfind("member=Notify"));
  EXPECT_TRUE(WaitFor([] { return Dunstctl("displayed") == "1"; }));
  EXPECT_EQ(Occurrences(printed, "* Removing previously sent notification, which was sent on: "), 1)
      << printed;
}

TEST_F(NotifierOnTheDesktop, AnotherGroupIsLeftAlone) {
  std::unique_ptr<Notifier> notifier = openNotifier("Velmo3D::Zizive");
  ASSERT_STREQ(notifier->backendName(), "libnotify");
  DesktopNotification other = Message("something else");
  other.group = "2";
  EXPECT_TRUE(notifier->post(other));
  EXPECT_TRUE(notifier->post(Message("You got a Message")));
  EXPECT_TRUE(WaitFor([] { return Dunstctl("displayed") == "2"; }));
  EXPECT_EQ(Occurrences(ReadFile(m_monitorLog), "member=CloseNotification"), 0);
  notifier->removeGroup("2");
  EXPECT_TRUE(WaitFor([] { return Dunstctl("displayed") == "1"; }));
}

// Without a bus: the null backend at once, and no bus is launched for it.
TEST(NotifierWithoutTheDesktop, NoBusGivesTheNullBackendWithoutWaiting) {
  const std::string runtime =
      (std::filesystem::temp_directory_path() / ("qv-no-bus-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(runtime);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("DISPLAY", ":99", 1);  // where GIO would otherwise autolaunch a bus

  const auto before = std::chrono::steady_clock::now();
  std::string why;
  std::unique_ptr<Notifier> notifier = openNotifier("Velmo3D::Zizive", &why);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  EXPECT_STREQ(notifier->backendName(), "null");
  EXPECT_EQ(why, "no session bus");
  EXPECT_FALSE(notifier->post(Message("You got a Message")));
  notifier->removeGroup("1");
  std::filesystem::remove_all(runtime);
}

// A bus without a notification service: the null backend, and the probe
// starts none (the system's service files would name one to activate).
TEST(NotifierWithoutTheDesktop, ABusWithoutTheServiceGivesTheNullBackend) {
  DbusSession bus;
  std::string error;
  ASSERT_TRUE(bus.start(error)) << error;
  const auto before = std::chrono::steady_clock::now();
  std::string why;
  std::unique_ptr<Notifier> notifier = openNotifier("Velmo3D::Zizive", &why);
  // Far below the bus's activation time-out (25 s) that a probe which
  // started the service would wait for.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5000ms);
  EXPECT_STREQ(notifier->backendName(), "null") << why;
  EXPECT_FALSE(bus.hasOwner("org.freedesktop.Notifications"));
}

}  // namespace
