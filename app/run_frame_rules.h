// The main loop's rules that need no window: the user-interface scale, the
// drag scrolling step, the automatic away state, the frame pacing and the
// room's share size as the loop compares it. runFrame (app/run_frame.h) applies them.
#pragma once

#include <cstdint>

// sqrt(width² + height²) / 1379.2751: 1.0 for a 1200 x 680 display, 2.0 for
// 2400 x 1360.
float uiScaleFor(float width, float height);

// The mouse-wheel step of a drag by dy pixels: clamp(dy, -16, 16) x scale
// x 0.0333.
float dragWheelStep(float dy, float uiScale);

// ---- automatic away --------------------------------------------------------------
inline constexpr uint64_t kAwayAfterMs = 300000;

struct AwayTracker {
  bool started = false;
  uint64_t deadlineMs = 0;  // set at the first check, moved only by a return
};
enum class AwaySend { None, Back, Away };
// One check of a pass while automatic away is on. away is the state last
// sent; inputSeen is consumed when it ends away or when away is sent.
AwaySend awayCheck(AwayTracker& tracker, uint64_t nowMs, bool& away, bool& inputSeen,
                   bool ownTalking);

// ---- pacing ------------------------------------------------------------------------
// The sleep after a pass that began at nowMs and took elapsedMs (a 32-bit
// difference; negative after a clock step): about 33 ms a pass (66 for a
// skip pass), at most 60 and at least 1; after a short sleep, a 1500 ms
// window in which slow passes sleep only 10 ms. busyUntilMs is the window's
// end (0 for none) and is updated.
uint32_t paceDelay(bool skipPass, int32_t elapsedMs, uint64_t nowMs, uint64_t& busyUntilMs);

// ---- screen share ------------------------------------------------------------------
// The room's share size as the loop compares it (QV_WORLD_VOIPCAST_DIMENSION
// limited to 1280..4048); the rate is clamped as the sender does
// (clampShareFps, voip_client/share_presets.h).
int32_t clampShareDimension(int32_t dimension);
