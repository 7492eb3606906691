// Mixing of the remote speakers decoded for one playback block.
//
// Speakers' blocks may differ in length (another Opus frame size); the mix
// runs over the longest block, a shorter one counting as silence after its
// end.
//
// Weights. With A_i the sum of |x_i[t]| of speaker i and S the sum over t
// of the running totals of all speakers up to and including t,
//     w_i = (S - sum of A_j over the other speakers) / S,
// at least 0.001 and at most 1; every weight is 1 when S is 0. S grows with
// the running totals, so equal speakers and a quiet one beside a loud one
// all keep weights near 1: a speaker is only turned down when the others
// carry nearly all of the block's energy from its start.
//
// Threads: pure functions, on "voicePlayBack".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr float kMinMixWeight = 0.001f;

// One weight per speaker into weights (same count as speakers).
void mixWeights(std::span<const std::span<const int16_t>> speakers, std::span<float> weights);

// out[t] = sum of (w_i x x_i[t], truncated toward zero), clamped to 16 bits,
// for t below the longest block; out is cleared first. Returns the samples
// written (the longest block, cut to out's size), or 0 when weights, which
// receives the weights used, does not hold one entry per speaker.
size_t mixSpeakers(std::span<const std::span<const int16_t>> speakers, std::span<float> weights,
                   std::span<int16_t> out);
