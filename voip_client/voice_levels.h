// Level meters and freehand ducking of the voice paths.
//
// Levels are in the 16-bit sample scale: the peak is the largest absolute
// sample of a block, the level the square root of the mean square.
//
// Ducking (freehand mode only: with loudspeakers the near and far ends hear
// each other): the direction that is quieter is turned down by 0.185 per
// captured block, to no less than 0.1, while the louder one recovers by
// 0.25 per block up to 1. Equal levels count as the far end dominating. A
// headset needs none: both gains are 1.
//
// Threads: pure functions; the engine keeps the results in atomics.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlockLevel {
  uint32_t level = 0;  // root mean square
  uint32_t peak = 0;   // largest absolute sample
};

// 0 and 0 for fewer than one sample.
BlockLevel measureBlockLevel(const int16_t* samples, size_t count);

struct DuckGains {
  float capture = 1.0f;
  float playback = 1.0f;
};

inline constexpr float kDuckStep = 0.185f;
inline constexpr float kDuckFloor = 0.1f;
inline constexpr float kDuckRecovery = 0.25f;

// One step after a captured block.
DuckGains duckStep(DuckGains gains, bool freehand, uint32_t playbackLevel, uint32_t captureLevel);
