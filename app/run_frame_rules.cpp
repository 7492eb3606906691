/*
 * Does the loop's arithmetic and decisions without touching a window or a clock. What must last
 * from one pass to the next is held by the caller and changed through references. Times arrive as
 * arguments.
 */
#include "app/run_frame_rules.h"

#include <algorithm>
#include <cmath>

float uiScaleFor(float width, float height) {
  return std::sqrt(width * width + height * height) / 1379.2751f;
}

float dragWheelStep(float dy, float uiScale) {
  return std::clamp(dy, -16.0f, 16.0f) * uiScale * 0.0333f;
}

AwaySend awayCheck(AwayTracker& t, uint64_t now, bool& away, bool& inputSeen, bool ownTalking) {
  if (!t.started) {
    t.started = true;
    t.deadlineMs = now + kAwayAfterMs;
  }
  if (away && (inputSeen || ownTalking)) {
    away = false;
    inputSeen = false;
    t.deadlineMs = now + kAwayAfterMs;
    return AwaySend::Back;
  }
  if (!away && t.deadlineMs < now && !ownTalking) {
    away = true;
    inputSeen = false;
    return AwaySend::Away;
  }
  return AwaySend::None;
}

uint32_t paceDelay(bool skipPass, int32_t elapsed, uint64_t now, uint64_t& busyUntil) {
  const int64_t d =
      std::clamp<int64_t>((skipPass ? 66 : 33) - static_cast<int64_t>(elapsed), 1, 60);
  if (d >= 34 && busyUntil == 0) return static_cast<uint32_t>(d);
  if (now >= busyUntil) {
    // In a normal pass of 20 ms d is 13, which opens the window; the next such pass finds it open
    // and sleeps 10, one of 5 ms sleeps 28.
    busyUntil = d > 33 ? 0 : now + 1500;
    return static_cast<uint32_t>(d);
  }
  return elapsed > 14 || elapsed < 0 ? 10 : static_cast<uint32_t>(33 - elapsed);
}

int32_t clampShareDimension(int32_t dimension) {
  return std::clamp(dimension, 1280, 4048);
}
