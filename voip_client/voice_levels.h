// Freehand ducking of the voice paths, from the level meters (root mean
// square of the last captured and played blocks, measureLevel).
//
// Ducking (freehand mode only: with loudspeakers the near and far ends hear
// each other): the direction that is quieter is turned down by 0.185 per
// captured block, to no less than 0.1, while the louder one recovers by
// 0.25 per block up to 1. Equal levels count as the far end dominating. A
// headset needs none: both gains are 1.
//
// Threads: a pure function; the engine keeps the results in atomics.
#pragma once

#include <cstddef>
#include <cstdint>

struct DuckGains {
  float capture = 1.0f;
  float playback = 1.0f;
};

inline constexpr float kDuckStep = 0.185f;
inline constexpr float kDuckFloor = 0.1f;
inline constexpr float kDuckRecovery = 0.25f;

// One step after a captured block.
DuckGains duckStep(DuckGains gains, bool freehand, uint32_t playbackLevel, uint32_t captureLevel);
