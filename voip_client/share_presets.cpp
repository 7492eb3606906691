// The screen-share sender's pure rules.
#include "voip_client/share_presets.h"

#include <algorithm>
#include <cmath>

SharePreset sharePresets[2] = {kThumbnailPreset, kPresentationPreset};

// ---- ShareMode, SharePreset ---------------------------------------------------

SharePreset presentationPresetFor(int32_t fps, int32_t longerSide) {
  const int32_t f = clampShareFps(fps);
  SharePreset p = kPresentationPreset;
  p.fps = f;
  // The inner max keeps these floors at 4 or more: 30 frames per second give 25, 20 and 15; 15
  // give 10, 5 and 4; 4 gives 4 three times.
  p.fpsFloor1 = std::max(f, 9) - 5;
  p.fpsFloor2 = std::max(f, 14) - 10;
  p.fpsFloor3 = std::max(f, 19) - 15;
  p.maxIntraBitratePct = 240;
  // Larger pictures need more bits for the same look; quality floor and
  // bitrates by size class.
  if (longerSide <= 1600) {
    p.minQuantizer = 25, p.lowBitrate = 1660, p.highBitrate = 2260;
  } else if (longerSide <= 1920) {
    p.minQuantizer = 22, p.lowBitrate = 2260, p.highBitrate = 3260;
  } else if (longerSide <= 2560) {
    p.minQuantizer = 18, p.lowBitrate = 2860, p.highBitrate = 4060;
  } else {
    p.minQuantizer = 15, p.lowBitrate = 3260, p.highBitrate = 5860;
  }
  return p;
}

void rewritePresentationPreset(int32_t fps, int32_t longerSide) {
  sharePresets[SHARE_PRESENTATION] = presentationPresetFor(fps, longerSide);
}

// ---- room limits ----------------------------------------------------------------

int32_t shareWidthCapFor(int32_t dimension) {
  // After the clamp the value fits in 13 bits, so the mask clears just the low two: 1366 becomes
  // 1364, and 4096 stays.
  return std::clamp(dimension, 1280, 4096) & 0x1FFC;
}

int32_t clampShareFps(int32_t fps) {
  return std::clamp(fps, 4, 30);
}

int32_t shareSideLimit(ShareMode mode, int32_t shareWidthCap) {
  return mode == SHARE_PRESENTATION ? shareWidthCap : kThumbnailSide;
}

// ---- picture size ---------------------------------------------------------------

PictureSize sharePictureSize(int32_t width, int32_t height, int32_t limit) {
  int32_t w = width, h = height;
  if (w >= 1 && h >= 1) {
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    if (aspect >= 1 && w > limit) {
      // The added half makes the cast round to nearest: 1920 x 1080 at limit 352 gives a height of
      // 198, which the mask below turns into 196.
      h = static_cast<int32_t>(static_cast<float>(limit) / aspect + 0.5f);
      w = limit;
    } else if (aspect < 1 && h > limit) {
      w = static_cast<int32_t>(std::fma(static_cast<float>(limit), aspect, 0.5f));
      h = limit;
    }
  }
  // A zero or negative side skips the scaling and comes out as 16. Raising to 16 before masking
  // keeps the result from falling below 16.
  w = std::max(w, 16) & ~3;
  h = std::max(h, 16) & ~3;
  return {w, h};
}

// ---- rate steps -----------------------------------------------------------------

bool congestionStep(EncoderRates& rates, const SharePreset& preset, bool beforeKeyframe,
                    int32_t depth) {
  const EncoderRates before = rates;
  // With fpsFloor3 at 4 or more, depths from 4 up to it change nothing, so the rates rest between
  // the two blocks. The thumbnail's floor of 2 lets depth 3 run both: quantizer 38 goes to 43,
  // then 41.
  if (beforeKeyframe && depth > preset.fpsFloor3) {
    if (rates.minQuantizer < preset.minQuantizerCeiling) rates.minQuantizer += 5;
    if (rates.frameRate - 1 > preset.fpsFloor3) rates.frameRate -= 1;
  }
  if (depth <= 3) {
    if (rates.minQuantizer > preset.minQuantizer) rates.minQuantizer -= 2;
    if (rates.frameRate < preset.fps) rates.frameRate += 1;
  }
  return rates.minQuantizer != before.minQuantizer || rates.frameRate != before.frameRate;
}

void keyframeStep(EncoderRates& rates, const SharePreset& preset, bool keyframe, int32_t depth) {
  if (keyframe && depth > 0) {
    int32_t& q = rates.minQuantizer;
    // A value that reaches maxQuantizer is set 4 below it. With 63 as the maximum, 54 becomes 62,
    // while 58 would become 66 and lands on 59.
    if (q >= preset.maxQuantizer) {
      q = preset.maxQuantizer - 4;
    } else if (q < preset.minQuantizerCeiling) {
      q += 8;
      if (q >= preset.maxQuantizer) q = preset.maxQuantizer - 4;
    }
  }
  rates.targetKbps = depth > 1 ? preset.lowBitrate : preset.highBitrate;
}

// ---- pacing ---------------------------------------------------------------------

int64_t pacingDelayMs(int64_t startMs, int64_t nowMs, int32_t fps) {
  // At 15 frames per second the period is 66 ms, so an iteration from 1000 to 1020 sleeps 46. A
  // rate below 1 counts as 1, which avoids a division by zero.
  const int64_t period = 1000 / std::max(fps, 1);
  return std::clamp<int64_t>(startMs + period - nowMs, 0, period);
}
