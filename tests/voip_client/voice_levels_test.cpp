/*
 * Checks single steps of the ducking, which in freehand mode lowers the quieter of playback and
 * capture and lets the louder recover toward 1.
 */
#include "voip_client/voice_levels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(VoiceDucking, Steps) {
  struct Case {
    const char* what;
    bool freehand;
    uint32_t playback, capture;
    DuckGains in, out;
  };
  // Gains are listed capture first. The recovering side goes from 0.5 to 0.75 and from 0.9 to 1.0,
  // never past 1; the lowered side stops at kDuckFloor.
  const Case cases[] = {
      {"headset: both 1", false, 0, 1000, {0.3f, 0.2f}, {1.0f, 1.0f}},
      {"near dominates", true, 10, 1000, {0.5f, 1.0f}, {0.75f, 1.0f - kDuckStep}},
      {"near: playback at the floor", true, 10, 1000, {1.0f, 0.15f}, {1.0f, kDuckFloor}},
      {"near: capture above 1 becomes 1", true, 10, 1000, {1.2f, 1.0f}, {1.0f, 1.0f - kDuckStep}},
      {"far dominates", true, 1000, 10, {1.0f, 0.9f}, {1.0f - kDuckStep, 1.0f}},
      {"equal levels: far dominates", true, 500, 500, {1.0f, 0.5f}, {1.0f - kDuckStep, 0.75f}},
      {"far: capture at the floor", true, 1000, 10, {0.1f, 1.0f}, {kDuckFloor, 1.0f}},
  };
  for (const Case& c : cases) {
    const DuckGains out = duckStep(c.in, c.freehand, c.playback, c.capture);
    EXPECT_FLOAT_EQ(out.capture, c.out.capture) << c.what;
    EXPECT_FLOAT_EQ(out.playback, c.out.playback) << c.what;
  }
}

}  // namespace
