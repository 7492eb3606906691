#include "voip_client/voice_levels.h"

#include <cmath>
#include <cstdlib>

BlockLevel measureBlockLevel(const int16_t* samples, size_t count) {
  BlockLevel out;
  if (samples == nullptr || count < 1) return out;
  uint64_t squares = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t s = samples[i];
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(s));
    if (magnitude > out.peak) out.peak = magnitude;
    squares += static_cast<uint64_t>(s * s);
  }
  out.level = static_cast<uint32_t>(std::sqrt(static_cast<double>(squares) / count));
  return out;
}

namespace {

float duckDown(float gain) {
  return gain > kDuckStep ? gain - kDuckStep : kDuckFloor;
}

float recover(float gain) {
  if (gain >= 1.0f) return 1.0f;
  const float up = gain + kDuckRecovery;
  return up > 1.0f ? 1.0f : up;
}

}  // namespace

DuckGains duckStep(DuckGains gains, bool freehand, uint32_t playbackLevel, uint32_t captureLevel) {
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
