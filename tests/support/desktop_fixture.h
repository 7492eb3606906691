// The window tests' desktop: a private 640 x 480 display, bare or with a
// window manager (openbox), as the test's parameter says, so each window
// test runs on both.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/xvfb_display.h"

namespace test_support {

class DesktopTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(display_.start(640, 480, error)) << error;
    if (GetParam()) {
      ASSERT_TRUE(display_.startWindowManager(error)) << error;
    }
  }

  XvfbDisplay display_;
};

// Names the two runs.
inline std::string desktopName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Openbox" : "BareServer";
}

}  // namespace test_support
