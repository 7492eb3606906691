// A new telegram, end to end: the development server's notice reaches the
// session thread, whose handler posts the desktop notification that a real
// notification service (dunst on a private bus under Xvfb) shows, one at a
// time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/desktop_notifications.h"
#include "tests/app/session_devserver_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/dbus_session.h"
#include "tests/support/xvfb_display.h"

namespace session_test {
namespace {

using namespace std::chrono_literals;

std::string Displayed() {
  std::string out;
  test_support::runProgram({"dunstctl", "count", "displayed"}, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class TelegramNotification : public SessionAgainstDevServer {
 protected:
  bool ManualTime() const override { return false; }
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(display_.start(320, 200, error)) << error;
    ASSERT_TRUE(bus_.start(error)) << error;
    ASSERT_TRUE(bus_.startNotificationServer(error)) << error;
    SessionAgainstDevServer::SetUp();
  }
  void TearDown() override {
    SessionAgainstDevServer::TearDown();
    bus_.stop();
  }

  test_support::XvfbDisplay display_;
  test_support::DbusSession bus_;
};

TEST_F(TelegramNotification, EachNewTelegramShowsOneNotificationReplacingTheLast) {
  startSessionThread();
  LogIn("bob", "secret");
  ASSERT_TRUE(WaitUntil([] { return sessionContext().state.load() == SessionState::VoiceReady; }));
  ASSERT_TRUE(WaitUntil([] { return sessionNotifications().backendName() == "libnotify"; }));

  OnServer([](SocialRoles& roles) { roles.telegrams.deliver(1001, 1000, "hello"); });
  ASSERT_TRUE(WaitUntil([] { return sessionNotifications().counts().delivered == 1; }));
  EXPECT_TRUE(sessionContext().newMessage);
  EXPECT_TRUE(WaitUntil([] { return Displayed() == "1"; }));

  OnServer([](SocialRoles& roles) { roles.telegrams.deliver(1001, 1000, "hello again"); });
  ASSERT_TRUE(WaitUntil([] { return sessionNotifications().counts().delivered == 2; }));
  EXPECT_TRUE(WaitUntil([] { return Displayed() == "1"; }));
  stopSessionThread();
}

}  // namespace
}  // namespace session_test
