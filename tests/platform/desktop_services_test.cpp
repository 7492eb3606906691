// The desktop services the window, notification and credential tests stand
// on start here, privately, as they will in CI.
#include <gtest/gtest.h>

#include "tests/support/dbus_session.h"
#include "tests/support/xvfb_display.h"

namespace {

using test_support::DbusSession;
using test_support::RgbaImage;
using test_support::XvfbDisplay;

TEST(DesktopServices, XvfbScreenIsCapturedAndWrittenAsPng) {
  XvfbDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(320, 200, error)) << error;
  RgbaImage image;
  ASSERT_TRUE(display.capture(image, error)) << error;
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 200);
  EXPECT_TRUE(test_support::writePng(image, test_support::artefactPath("empty_screen.png")));
}

TEST(DesktopServices, WindowManagerTakesTheScreen) {
  XvfbDisplay display;
  std::string error;
  ASSERT_TRUE(display.start(320, 200, error)) << error;
  // The window manager is a client of the display, so the screen has to be up before it starts.
  EXPECT_TRUE(display.startWindowManager(error)) << error;
}

TEST(DesktopServices, SessionBusCarriesNotificationAndSecretServices) {
  XvfbDisplay display;
  DbusSession bus;
  std::string error;
  // The display comes first because the notification server draws its windows on it, and the bus
  // comes before the two services that register there.
  ASSERT_TRUE(display.start(320, 200, error)) << error;
  ASSERT_TRUE(bus.start(error)) << error;
  // The name must be free at this point; otherwise a server already on the bus could make the
  // start below look successful.
  EXPECT_FALSE(bus.hasOwner("org.freedesktop.Notifications"));
  EXPECT_TRUE(bus.startNotificationServer(error)) << error;
  EXPECT_TRUE(bus.startSecretService(error)) << error;
}

}  // namespace
