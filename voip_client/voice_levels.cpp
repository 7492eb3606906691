/*
 * Moves the two gains in opposite directions by one step, holding no state: the caller passes the
 * previous result back in.
 */
#include "voip_client/voice_levels.h"

namespace {

float duckDown(float gain) {
  return gain > kDuckStep ? gain - kDuckStep : kDuckFloor;
}

// From 0.815 one step gives 1.065, capped to 1.
float recover(float gain) {
  if (gain >= 1.0f) return 1.0f;
  const float up = gain + kDuckRecovery;
  return up > 1.0f ? 1.0f : up;
}

}  // namespace

DuckGains duckStep(DuckGains gains, bool freehand, uint32_t playbackLevel, uint32_t captureLevel) {
  // Leaving freehand mode restores both gains at once, without gradual recovery.
  if (!freehand) return DuckGains{};
  if (playbackLevel < captureLevel) {
    // The near end dominates.
    gains.playback = duckDown(gains.playback);
    gains.capture = recover(gains.capture);
  } else {
    gains.capture = duckDown(gains.capture);
    gains.playback = recover(gains.playback);
  }
  return gains;
}
