// The main loop's rules: scale, drag scrolling, automatic away, pacing and
// the room's share size.
#include "app/run_frame_rules.h"

#include <gtest/gtest.h>

namespace {

// Each size keeps the 1200:680 proportion, so the diagonal grows by the same factor as the width:
// 2400 / 1200 gives 2.
TEST(FrameScale, DiagonalOverThe1200x680Diagonal) {
  EXPECT_NEAR(uiScaleFor(1200, 680), 1.0f, 1e-5f);
  EXPECT_NEAR(uiScaleFor(2400, 1360), 2.0f, 1e-5f);
  EXPECT_NEAR(uiScaleFor(600, 340), 0.5f, 1e-5f);
}

// Drags of 40 and -100 end at the same magnitude, so the limit is symmetric; -3 stays under it and
// keeps its sign.
TEST(FrameDrag, StepIsClampedAndScaled) {
  EXPECT_NEAR(dragWheelStep(40, 1.0f), 0.5328f, 1e-6f);
  EXPECT_NEAR(dragWheelStep(-3, 2.0f), -0.1998f, 1e-6f);
  EXPECT_NEAR(dragWheelStep(-100, 1.0f), -0.5328f, 1e-6f);
}

TEST(FrameAway, FirstAwayFiveMinutesAfterTheReturnAndInputBringsItBack) {
  AwayTracker t;
  bool away = true;  // as after start-up
  bool input = false;
  // The first check on a fresh tracker only arms the deadline.
  EXPECT_EQ(awayCheck(t, 1000, away, input, false), AwaySend::None);
  EXPECT_EQ(t.deadlineMs, 1000 + kAwayAfterMs);
  input = true;
  EXPECT_EQ(awayCheck(t, 2000, away, input, false), AwaySend::Back);
  EXPECT_FALSE(away);
  EXPECT_FALSE(input);
  // Input while present does not move the deadline.
  input = true;
  EXPECT_EQ(awayCheck(t, 200000, away, input, false), AwaySend::None);
  EXPECT_TRUE(input);
  // The deadline itself still counts as present; only a later time sends Away. The unconsumed
  // input does not hold it off, and going away clears it, so it cannot cause an immediate Back.
  EXPECT_EQ(awayCheck(t, 2000 + kAwayAfterMs, away, input, false), AwaySend::None);
  EXPECT_EQ(awayCheck(t, 2001 + kAwayAfterMs, away, input, false), AwaySend::Away);
  EXPECT_TRUE(away);
  EXPECT_FALSE(input);
  input = true;
  EXPECT_EQ(awayCheck(t, 400000, away, input, false), AwaySend::Back);
  EXPECT_EQ(t.deadlineMs, 400000 + kAwayAfterMs);
}

TEST(FrameAway, TalkingNeverGoesAwayAndTakesAnAwayBack) {
  AwayTracker t;
  bool away = false;
  bool input = false;
  awayCheck(t, 0, away, input, false);
  EXPECT_EQ(awayCheck(t, kAwayAfterMs + 10, away, input, true), AwaySend::None);
  EXPECT_FALSE(away);
  // Talking held the away back without renewing the deadline, so the first silent check sends it.
  EXPECT_EQ(awayCheck(t, kAwayAfterMs + 20, away, input, false), AwaySend::Away);
  EXPECT_EQ(awayCheck(t, kAwayAfterMs + 30, away, input, true), AwaySend::Back);
}

// One paceDelay call: busyBefore and busyAfter are the window's end time before and after it, 0
// meaning none.
struct PaceCase {
  const char* what;
  bool skip;
  int32_t elapsed;
  uint64_t now;
  uint64_t busyBefore;
  uint32_t sleep;
  uint64_t busyAfter;
};

class FramePace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(FramePace, SleepAndWindow) {
  const PaceCase& c = GetParam();
  uint64_t busy = c.busyBefore;
  EXPECT_EQ(paceDelay(c.skip, c.elapsed, c.now, busy), c.sleep) << c.what;
  EXPECT_EQ(busy, c.busyAfter) << c.what;
}

// A normal pass sleeps 33 ms less the time spent, at least 1: 33 - 20 = 13, but 10 inside an open
// window. Outside one it opens a window to now + 1500. A skip pass counts from 66 (66 - 6 = 60)
// and clears the window.
INSTANTIATE_TEST_SUITE_P(
    Cases, FramePace,
    ::testing::Values(PaceCase{"quick pass", false, 0, 10000, 0, 33, 10000 + 1500},
                      PaceCase{"20 ms outside a window", false, 20, 10000, 0, 13, 11500},
                      PaceCase{"20 ms inside a window", false, 20, 10000, 10500, 10, 10500},
                      PaceCase{"10 ms inside a window", false, 10, 10000, 10500, 23, 10500},
                      PaceCase{"window over", false, 5, 12000, 11500, 28, 13500},
                      PaceCase{"skip pass", true, 6, 10000, 0, 60, 0},
                      PaceCase{"skip pass that took 20", true, 20, 10000, 0, 46, 0},
                      PaceCase{"skip pass after the window", true, 20, 12000, 11500, 46, 0},
                      PaceCase{"slow pass", false, 80, 10000, 0, 1, 11500},
                      PaceCase{"clock stepped back", false, -5, 10000, 10500, 10, 10500}));

TEST(FrameShare, RoomDimensionIsClamped) {
  EXPECT_EQ(clampShareDimension(5000), 4048);
  // Zero selects a default of 1280, not a lower bound.
  EXPECT_EQ(clampShareDimension(0), 1280);
  EXPECT_EQ(clampShareDimension(1920), 1920);
}

}  // namespace
