#include "voip_client/voice_mixer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/voice_signals.h"

namespace {

using Block = std::vector<int16_t>;

std::vector<float> weightsOf(const std::vector<Block>& blocks) {
  std::vector<std::span<const int16_t>> spans(blocks.begin(), blocks.end());
  std::vector<float> w(blocks.size());
  mixWeights(spans, w);
  return w;
}

TEST(VoiceMixerWeights, EqualSpeakersAndAQuietOneBesideALoudOneStayNearOne) {
  const Block a = voice_test::speechLike(2880, 3000, 1);
  const Block b = voice_test::speechLike(2880, 3000, 2);
  const Block quiet = voice_test::speechLike(2880, 30, 3);
  for (float w : weightsOf({a, b})) EXPECT_GT(w, 0.98f);
  for (float w : weightsOf({a, quiet})) EXPECT_GT(w, 0.98f);
  for (float w : weightsOf({a, b, quiet})) EXPECT_GT(w, 0.95f);
}

TEST(VoiceMixerWeights, BordersOfTheFormula) {
  // All silent: S = 0, every weight 1.
  for (float w : weightsOf({Block(100, 0), Block(100, 0)})) EXPECT_EQ(w, 1.0f);
  // A speaker whose partner carries all the energy late in the block:
  // S counts a late sample once, its total A once, so the numerator of the
  // silent one is S - A = 0 and the weight is the floor.
  Block late(10, 0);
  late[9] = 1000;
  const std::vector<float> w = weightsOf({Block(10, 0), late});
  EXPECT_FLOAT_EQ(w[0], kMinMixWeight);
  EXPECT_FLOAT_EQ(w[1], 1.0f);
  // One sample at the start counts ten times in S: (10 - 1) / 10.
  Block early(10, 0);
  early[0] = 1000;
  EXPECT_FLOAT_EQ(weightsOf({Block(10, 0), early})[0], 0.9f);
}

TEST(VoiceMixerMix, RunsOverTheLongestBlockWithShorterOnesSilentAfterTheirEnd) {
  const Block longer(2880, 1000);
  const Block shorter(960, 1000);
  std::vector<std::span<const int16_t>> spans = {shorter, longer};  // longest last or first
  std::vector<float> w(2);
  Block out(2880, -1);
  ASSERT_EQ(mixSpeakers(spans, w, out), 2880u);
  const int32_t both = static_cast<int32_t>(w[0] * 1000) + static_cast<int32_t>(w[1] * 1000);
  EXPECT_EQ(out[0], both);
  EXPECT_EQ(out[959], both);
  EXPECT_EQ(out[960], static_cast<int16_t>(w[1] * 1000));
  EXPECT_EQ(out[2879], static_cast<int16_t>(w[1] * 1000));
  std::swap(spans[0], spans[1]);
  EXPECT_EQ(mixSpeakers(spans, w, out), 2880u);
}

TEST(VoiceMixerMix, ClampsTheSumAndClearsTheRest) {
  const Block loud(100, 30000);
  std::vector<std::span<const int16_t>> spans = {loud, loud, loud};
  std::vector<float> w(3);
  Block out(200, 7);
  ASSERT_EQ(mixSpeakers(spans, w, out), 100u);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[150], 0);
  const Block neg(100, -30000);
  spans = {neg, neg};
  w.resize(2);
  mixSpeakers(spans, w, out);
  EXPECT_EQ(out[0], -32768);
  // A weight array of the wrong size mixes nothing.
  w.resize(1);
  EXPECT_EQ(mixSpeakers(spans, w, out), 0u);
  EXPECT_EQ(out[0], 0);
}

TEST(VoiceMixerMix, CutToTheOutputSize) {
  const Block a(500, 100);
  std::vector<std::span<const int16_t>> spans = {a, a};
  std::vector<float> w(2);
  Block out(300);
  EXPECT_EQ(mixSpeakers(spans, w, out), 300u);
}

}  // namespace
