/*
 * Blends the speakers' blocks into one, scaling each by a single weight that falls as the others
 * get louder. The weights need totals over the speakers first, hence two passes; mixSpeakers then
 * sums the scaled samples and clamps.
 */
#include "voip_client/voice_mixer.h"

#include <algorithm>
#include <cstdlib>

namespace {

size_t longest(std::span<const std::span<const int16_t>> speakers) {
  size_t n = 0;
  for (const auto& s : speakers) n = std::max(n, s.size());
  return n;
}

}  // namespace

// With blocks {100, 100} and {50, 0}, total is 300 + 100 = 400; the weights are (400 - 50) / 400 =
// 0.875 and (400 - 200) / 400 = 0.5.
void mixWeights(std::span<const std::span<const int16_t>> speakers, std::span<float> weights) {
  const size_t k = std::min(speakers.size(), weights.size());
  const size_t n = longest(speakers);
  // The running total of speaker i at t counts |x_i[u]| once for every
  // t >= u, that is n - u times; exact in 64 bits (at most 2^15 x n^2 per
  // speaker).
  uint64_t total = 0;
  uint64_t sumAll = 0;
  for (size_t i = 0; i < k; ++i) {
    uint64_t weighted = 0;
    uint64_t sum = 0;
    const std::span<const int16_t> x = speakers[i];
    for (size_t u = 0; u < x.size(); ++u) {
      // Widened first, so -32768 has the magnitude 32768.
      const uint64_t magnitude = static_cast<uint64_t>(std::abs(int32_t{x[u]}));
      sum += magnitude;
      weighted += magnitude * (n - u);
    }
    total += weighted;
    sumAll += sum;
  }
  for (size_t i = 0; i < k; ++i) {
    // Silent or empty input would otherwise divide by zero.
    if (total == 0) {
      weights[i] = 1.0f;
      continue;
    }
    uint64_t own = 0;
    for (int16_t s : speakers[i]) own += static_cast<uint64_t>(std::abs(int32_t{s}));
    const double others = static_cast<double>(sumAll - own);
    const double numerator = static_cast<double>(total) - others;
    float w = static_cast<float>(numerator / static_cast<double>(total));
    // Reached by a silent speaker when the others sound only in the last sample.
    if (numerator <= 0) w = kMinMixWeight;
    if (w > 1.0f) w = 1.0f;
    weights[i] = w;
  }
}

size_t mixSpeakers(std::span<const std::span<const int16_t>> speakers, std::span<float> weights,
                   std::span<int16_t> out) {
  // Clears all of out first, so the tail past n and a refused call are silence.
  std::fill(out.begin(), out.end(), int16_t{0});
  const size_t n = std::min(longest(speakers), out.size());
  if (weights.size() != speakers.size()) return 0;
  mixWeights(speakers, weights);
  for (size_t t = 0; t < n; ++t) {
    // 64 bits, so loud speakers cannot overflow before the clamp.
    int64_t sum = 0;
    for (size_t i = 0; i < speakers.size(); ++i) {
      if (t < speakers[i].size()) {
        sum += static_cast<int32_t>(weights[i] * static_cast<float>(speakers[i][t]));
      }
    }
    out[t] = static_cast<int16_t>(std::clamp<int64_t>(sum, -32768, 32767));
  }
  return n;
}
