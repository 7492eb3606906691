// Signals for the voice tests and benchmarks: deterministic, speech-like
// and measurable, 48000 Hz mono 16-bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace voice_test {

inline constexpr int kRate = 48000;
inline constexpr size_t kBlock = 2880;  // 60 ms

// Speech-like: coloured noise with a slow syllable envelope (4 Hz between
// 0.2 and 1) plus a voiced part whose pitch glides, at about rms.
inline std::vector<int16_t> speechLike(size_t samples, double rms, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> x(samples);
  double low = 0, power = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    low = 0.7 * low + 0.3 * white(rng);
    const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
    const double voiced = std::sin(2 * M_PI * pitch * t) + 0.5 * std::sin(4 * M_PI * pitch * t);
    const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t + 1.3 * std::sin(t));
    x[i] = envelope * (low + 0.8 * voiced);
    power += x[i] * x[i];
  }
  const double scale = power > 0 ? rms / std::sqrt(power / static_cast<double>(samples)) : 0;
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::clamp(x[i] * scale, -32768.0, 32767.0));
  }
  return out;
}

// A voiced vowel: 140 Hz and nine harmonics with a slight vibrato and a 5 ms
// attack; amplitude 4000 gives about -16 dBFS.
inline std::vector<int16_t> vowel(size_t samples, double amplitude = 4000) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f0 = 140 * (1 + 0.02 * std::sin(2 * M_PI * 5 * t));
    double v = 0;
    for (int h = 1; h <= 10; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    const double attack = std::min(1.0, t / 0.005);
    out[i] = static_cast<int16_t>(std::clamp(amplitude * attack * v, -32768.0, 32767.0));
  }
  return out;
}

// Runs of at least `run` consecutive zero samples: playback that found
// nothing to play.
inline size_t silentRuns(std::span<const int16_t> x, size_t run) {
  size_t runs = 0, zeros = 0;
  for (int16_t s : x) {
    zeros = s == 0 ? zeros + 1 : 0;
    if (zeros == run) ++runs;
  }
  return runs;
}

inline double energy(std::span<const int16_t> x) {
  double e = 0;
  for (int16_t s : x) e += static_cast<double>(s) * s;
  return e;
}

// Root mean square in dB below full scale (32768); -200 for silence.
inline double dbfs(std::span<const int16_t> x) {
  if (x.empty()) return -200;
  const double e = energy(x) / static_cast<double>(x.size());
  return e > 0 ? 10 * std::log10(e / (32768.0 * 32768.0)) : -200;
}

}  // namespace voice_test
