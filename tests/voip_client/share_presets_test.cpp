// The sender's arithmetic: presets and their rewrite, the room's limits,
// picture sizes, the rate and keyframe steps, and pacing.
#include "voip_client/share_presets.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Table-driven checks of the arithmetic that sizes, rates and paces a screen share. Room settings
// go through a cap and a clamp, a picture is fitted to the resulting limit, and a preset supplies
// the bounds within which congestionStep and keyframeStep move an EncoderRates value. Those two
// steps are tested apart and then in the order one sender iteration runs them, congestion first.
// The global sharePresets is the state the tests share, so the test that rewrites it must restore
// the presentation entry.
struct PictureCase {
  const char* what;
  int32_t width, height;
  ShareMode mode;
  int32_t dimension;  // QV_WORLD_VOIPCAST_DIMENSION
  int32_t expectedWidth, expectedHeight;
};

TEST(SharePictureSize, Table) {
  const PictureCase cases[] = {
      {"1920x1080 thumbnail: 198 rounds down to 196", 1920, 1080, SHARE_THUMBNAIL, 0, 352, 196},
      {"1920x1080 presentation, dimension 0: limit 1280", 1920, 1080, SHARE_PRESENTATION, 0, 1280,
       720},
      {"1920x1080 presentation, dimension 1920", 1920, 1080, SHARE_PRESENTATION, 1920, 1920, 1080},
      {"portrait 800x1600 thumbnail", 800, 1600, SHARE_THUMBNAIL, 0, 176, 352},
      {"10x10 grows to 16x16", 10, 10, SHARE_PRESENTATION, 0, 16, 16},
      {"smaller than the limit keeps its size (to a multiple of 4)", 641, 483, SHARE_PRESENTATION,
       0, 640, 480},
      {"very wide strip: height at least 16", 4000, 10, SHARE_THUMBNAIL, 0, 352, 16},
      {"5000 wide with dimension 5000: capped at 4096", 5000, 2500, SHARE_PRESENTATION, 5000, 4096,
       2048},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The dimension becomes a cap, the cap and mode become a side limit, and the longer side is
    // fitted to that limit. For the portrait thumbnail the height decides: 1600 shrinks to 352,
    // and 800 * 352 / 1600 gives 176.
    const PictureSize p =
        sharePictureSize(c.width, c.height, shareSideLimit(c.mode, shareWidthCapFor(c.dimension)));
    EXPECT_EQ(p.width, c.expectedWidth);
    EXPECT_EQ(p.height, c.expectedHeight);
  }
}

TEST(ShareRoomLimits, WidthCapAndFrameRate) {
  const struct {
    int32_t dimension, cap;
  } caps[] = {{0, 1280},    {-5, 1280},   {1281, 1280}, {1283, 1280},   {1284, 1284},
              {2560, 2560}, {4095, 4092}, {5000, 4096}, {INT_MAX, 4096}};
  // Caps stay within 1280 to 4096 and come out as multiples of 4: 1283 drops to 1280, 1284 passes
  // unchanged, 4095 drops to 4092. Zero and negative dimensions take the lower end.
  for (const auto& c : caps) EXPECT_EQ(shareWidthCapFor(c.dimension), c.cap) << c.dimension;
  const struct {
    int32_t fps, clamped;
  } rates[] = {{0, 4}, {-1, 4}, {4, 4}, {15, 15}, {30, 30}, {50, 30}, {INT_MIN, 4}};
  for (const auto& r : rates) EXPECT_EQ(clampShareFps(r.fps), r.clamped) << r.fps;
}

// Reads the global table itself, so it holds only while no rewritten presentation entry is left
// behind: a rewrite would turn the 380 checked here into 240.
TEST(SharePresets, StartValues) {
  EXPECT_EQ(sharePresets[SHARE_THUMBNAIL].fps, 8);
  EXPECT_EQ(sharePresets[SHARE_THUMBNAIL].minQuantizer, 38);
  EXPECT_EQ(sharePresets[SHARE_THUMBNAIL].highBitrate, 500);
  EXPECT_EQ(sharePresets[SHARE_PRESENTATION].fps, 15);
  EXPECT_EQ(sharePresets[SHARE_PRESENTATION].maxIntraBitratePct, 380);
}

struct RewriteCase {
  int32_t fps, longerSide;
  int32_t expectFps, floor1, floor2, floor3, minQ, low, high;
};

// The floors are the clamped rate less 5, 10 and 15, but at least 4, so 15 gives 10, 5 and 4. The
// longer side alone picks quantizer and bitrates, in bands whose upper edges 1600, 1920 and 2560
// are inclusive; the rows sit on both sides of each edge.
TEST(SharePresets, PresentationRewriteTable) {
  const RewriteCase cases[] = {
      {30, 2560, 30, 25, 20, 15, 18, 2860, 4060},
      {15, 1280, 15, 10, 5, 4, 25, 1660, 2260},
      {15, 1600, 15, 10, 5, 4, 25, 1660, 2260},
      {15, 1601, 15, 10, 5, 4, 22, 2260, 3260},
      {15, 1920, 15, 10, 5, 4, 22, 2260, 3260},
      {15, 1921, 15, 10, 5, 4, 18, 2860, 4060},
      {15, 2561, 15, 10, 5, 4, 15, 3260, 5860},
      {60, 4096, 30, 25, 20, 15, 15, 3260, 5860},  // fps clamped to 30
      {0, 720, 4, 4, 4, 4, 25, 1660, 2260},        // fps clamped to 4
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "F=" << c.fps << " M=" << c.longerSide);
    const SharePreset p = presentationPresetFor(c.fps, c.longerSide);
    EXPECT_EQ(p.fps, c.expectFps);
    EXPECT_EQ(p.fpsFloor1, c.floor1);
    EXPECT_EQ(p.fpsFloor2, c.floor2);
    EXPECT_EQ(p.fpsFloor3, c.floor3);
    EXPECT_EQ(p.minQuantizer, c.minQ);
    EXPECT_EQ(p.lowBitrate, c.low);
    EXPECT_EQ(p.highBitrate, c.high);
    // From here on the expected values are the same for each row: neither rate nor size may
    // influence them.
    EXPECT_EQ(p.maxIntraBitratePct, 240);
    EXPECT_EQ(p.minQuantizerCeiling, 60);
    EXPECT_EQ(p.maxQuantizer, 63);
    EXPECT_EQ(p.tuneContent, 0);
  }
  // Copied before the rewrite, which changes the global table in place; the check below needs the
  // old thumbnail value.
  const SharePreset thumbnail = sharePresets[SHARE_THUMBNAIL];
  rewritePresentationPreset(30, 2560);
  EXPECT_EQ(sharePresets[SHARE_PRESENTATION].minQuantizer, 18);
  EXPECT_EQ(sharePresets[SHARE_THUMBNAIL].minQuantizer, thumbnail.minQuantizer);
  // EXPECT failures do not leave the test, so the global is put back even when a check above has
  // failed.
  sharePresets[SHARE_PRESENTATION] = kPresentationPreset;
}

TEST(ShareRateSteps, CongestionAtDepthFiveClimbsQuantizerAndDropsFrameRate) {
  const SharePreset preset = presentationPresetFor(15, 1280);
  EncoderRates rates{preset.minQuantizer, preset.fps, preset.highBitrate};
  std::vector<int32_t> quantizers{rates.minQuantizer}, frameRates{rates.frameRate};
  // The quantizer climbs by 5 from 25 and reaches the ceiling of 60 after seven steps; the frame
  // rate falls by 1 from 15 and rests at 5, the preset's fpsFloor2, after ten. The last four steps
  // therefore change nothing.
  for (int i = 0; i < 14; ++i) {
    congestionStep(rates, preset, /*beforeKeyframe=*/true, 5);
    keyframeStep(rates, preset, /*keyframe=*/false, 5);
    quantizers.push_back(rates.minQuantizer);
    frameRates.push_back(rates.frameRate);
  }
  EXPECT_EQ(quantizers,
            (std::vector<int32_t>{25, 30, 35, 40, 45, 50, 55, 60, 60, 60, 60, 60, 60, 60, 60}));
  EXPECT_EQ(frameRates, (std::vector<int32_t>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 5, 5, 5, 5}));
  EXPECT_EQ(rates.targetKbps, preset.lowBitrate);
  EXPECT_FALSE(congestionStep(rates, preset, true, 5));  // nothing left to change
}

// Recovery is gentler than congestion: the quantizer falls by 2 where it climbed by 5, while the
// frame rate moves by 1 either way. The preset's own 25 and 15 are where recovery ends.
TEST(ShareRateSteps, ShortQueueBringsRatesBackAndKeyframeDueStopsTheCongestionStep) {
  const SharePreset preset = presentationPresetFor(15, 1280);
  const struct {
    const char* what;
    EncoderRates start;
    bool beforeKeyframe;
    int32_t depth;
    EncoderRates expected;
    bool changed;
  } cases[] = {
      {"depth 3: quantizer -2, frame rate +1", {40, 10, 0}, true, 3, {38, 11, 0}, true},
      {"depth 0 at the preset's values: nothing", {25, 15, 0}, true, 0, {25, 15, 0}, false},
      {"depth 5 but keyframe due: nothing", {30, 12, 0}, false, 5, {30, 12, 0}, false},
      {"depth 4 = floor3: neither branch", {30, 12, 0}, true, 4, {30, 12, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderRates r = c.start;
    EXPECT_EQ(congestionStep(r, preset, c.beforeKeyframe, c.depth), c.changed);
    EXPECT_EQ(r.minQuantizer, c.expected.minQuantizer);
    EXPECT_EQ(r.frameRate, c.expected.frameRate);
  }
}

// A keyframe with chunks still queued adds 8 to the quantizer, unless the sum reaches 63, which
// gives 63 - 4 = 59. The bitrate follows the depth alone, keyframe or not: high at 0 and 1, low at
// 2.
TEST(ShareRateSteps, KeyframeStepTable) {
  SharePreset preset = presentationPresetFor(15, 1280);  // minQ 25, ceiling 60, max 63
  const struct {
    const char* what;
    int32_t minQuantizer;
    bool keyframe;
    int32_t depth;
    int32_t expectedQ, expectedKbps;
  } cases[] = {
      {"keyframe, depth 2: 56 + 8 reaches 63, so 59", 56, true, 2, 59, 1660},
      {"keyframe, depth 1: 30 + 8", 30, true, 1, 38, 2260},
      {"keyframe, empty queue: unchanged", 30, true, 0, 30, 2260},
      {"keyframe at the ceiling, below max: unchanged", 60, true, 2, 60, 1660},
      {"keyframe at max: max - 4", 63, true, 2, 59, 1660},
      {"no keyframe: only the bitrate", 58, false, 2, 58, 1660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The bitrate starts at 0, so an expected 1660 or 2260 can only have been written by the step
    // itself.
    EncoderRates r{c.minQuantizer, 15, 0};
    keyframeStep(r, preset, c.keyframe, c.depth);
    EXPECT_EQ(r.minQuantizer, c.expectedQ);
    EXPECT_EQ(r.targetKbps, c.expectedKbps);
  }
  // The whole keyframe iteration of the edge case: depth 2, minimum
  // quantizer 58: the congestion step lowers it to 56, the keyframe step
  // raises it to 64, which reaches the maximum, so 59.
  EncoderRates r{58, 15, 0};
  // A false beforeKeyframe holds back only the raising seen at depth 5; with a short queue the
  // quantizer still comes down.
  congestionStep(r, preset, /*beforeKeyframe=*/false, 2);
  EXPECT_EQ(r.minQuantizer, 56);
  keyframeStep(r, preset, true, 2);
  EXPECT_EQ(r.minQuantizer, 59);
}

// The delay is the period in whole milliseconds less the time spent, held between 0 and one
// period: 1000 / 15 is 66, and 66 - 20 leaves 46. With the clock 10 s back the time spent is
// -10000, and the resulting 10125 is cut to 125.
TEST(SharePacing, SignedArithmeticNeverSleepsLongerThanOnePeriod) {
  const struct {
    const char* what;
    int64_t start, now;
    int32_t fps;
    int64_t expected;
  } cases[] = {
      {"fresh iteration at 15 fps", 1000, 1000, 15, 66},
      {"20 ms spent", 1000, 1020, 15, 46},
      {"overran the period", 1000, 1100, 15, 0},
      {"clock moved back 10 s (an unsigned form would sleep for ages)", 100000, 90000, 8, 125},
      {"start far in the past", 0, INT64_MAX / 2, 30, 0},
      {"zero rate treated as 1 fps", 0, 0, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pacingDelayMs(c.start, c.now, c.fps), c.expected);
  }
}

}  // namespace
