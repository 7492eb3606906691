/*
 * Checks the queue that delays played frames so that capture can take them as its reference.
 * Playback pushes and capture takes, and the number of frames held between the two is the delay.
 * The buffer begins with FAR_END_DELAY_FRAMES frames of silence and ignores pushes until
 * markStarted is called. From then on the depth found by a push decides whether the frame is
 * dropped, stored once or stored twice, which pulls the delay back towards its starting value. A
 * reset returns it to silence and to the unstarted state.
 */
#include "voip_client/far_end_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr size_t kN = 8;

std::vector<int16_t> frameOf(int16_t value, size_t n = kN) {
  return std::vector<int16_t>(n, value);
}

// Takes from or adds to a freshly reset buffer until it holds `frames`.
void bringTo(FarEndBuffer& buffer, size_t frames) {
  // Call markStarted first when frames must be added: an unstarted buffer ignores pushes, and the
  // second loop would never end. From the initial depth of 4, lower targets are reached by taking
  // and 5 by one push. A target above 5 would also loop forever, since a push at 5 is dropped.
  std::vector<int16_t> out(kN);
  while (buffer.bufferedSamples() > frames * kN) buffer.take(out.data());
  while (buffer.bufferedSamples() < frames * kN) buffer.push(frameOf(1).data(), kN);
}

TEST(FarEndBuffer, StartsFourFramesOfSilenceDeepAndUnstarted) {
  FarEndBuffer buffer(kN);
  EXPECT_EQ(buffer.bufferedSamples(), FAR_END_DELAY_FRAMES * kN);
  EXPECT_FALSE(buffer.started());
  EXPECT_EQ(buffer.push(frameOf(5).data(), kN), FarEndPush::NotStarted);
  EXPECT_EQ(buffer.bufferedSamples(), FAR_END_DELAY_FRAMES * kN);
  // The 99s make sure that the zeros compared below were written by take and were not there
  // already.
  std::vector<int16_t> out(kN, 99);
  EXPECT_EQ(buffer.take(out.data()), FarEndTake::Frame);
  EXPECT_EQ(out, frameOf(0));
}

TEST(FarEndBuffer, PushByDepth) {
  struct Case {
    size_t framesHeld;
    FarEndPush expected;
    size_t framesAfter;
  };
  // With 2 frames or fewer the push stores the frame twice, so a drained buffer regains its depth
  // faster: 2 becomes 4 and 0 becomes 2. With 3 or 4 it stores one, and with 5 none, which bounds
  // the delay.
  const Case cases[] = {
      {5, FarEndPush::Dropped, 5},       {4, FarEndPush::Appended, 5},
      {3, FarEndPush::Appended, 4},      {2, FarEndPush::AppendedTwice, 4},
      {0, FarEndPush::AppendedTwice, 2},
  };
  for (const Case& c : cases) {
    FarEndBuffer buffer(kN);
    buffer.markStarted();
    bringTo(buffer, c.framesHeld);
    ASSERT_EQ(buffer.bufferedSamples(), c.framesHeld * kN) << c.framesHeld;
    EXPECT_EQ(buffer.push(frameOf(42).data(), kN), c.expected) << c.framesHeld;
    EXPECT_EQ(buffer.bufferedSamples(), c.framesAfter * kN) << c.framesHeld;
  }
}

TEST(FarEndBuffer, HandsOutFramesOldestFirstDelayedByTheDepth) {
  FarEndBuffer buffer(kN);
  std::vector<int16_t> out(kN);
  std::vector<int16_t> seen;
  for (int16_t k = 1; k <= 10; ++k) {
    // Marking again on each round must not disturb the frames held. The depth goes from 4 to 5
    // with the push and back to 4 with the take, so every push is a plain append.
    buffer.markStarted();
    buffer.push(frameOf(k).data(), kN);  // playback, then capture
    ASSERT_EQ(buffer.take(out.data()), FarEndTake::Frame);
    seen.push_back(out[0]);
  }
  // The reference of a captured block is the frame played four blocks
  // before it; the first four are the initial silence.
  const std::vector<int16_t> expected = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(seen, expected);
}

TEST(FarEndBuffer, ShortFrameIsPaddedAndLongOneCut) {
  FarEndBuffer buffer(kN);
  buffer.markStarted();
  std::vector<int16_t> out(kN);
  for (int i = 0; i < FAR_END_DELAY_FRAMES; ++i) buffer.take(out.data());
  buffer.push(frameOf(3, 5).data(), 5);  // stored twice: the buffer was empty
  buffer.take(out.data());
  EXPECT_EQ(out, (std::vector<int16_t>{3, 3, 3, 3, 3, 0, 0, 0}));
  // Takes the second copy, so the buffer is empty again and the next push is doubled too: 20
  // samples are cut to 8 and stored twice, giving 2 * kN.
  buffer.take(out.data());
  buffer.push(frameOf(4, 20).data(), 20);
  EXPECT_EQ(buffer.bufferedSamples(), 2 * kN);
  buffer.take(out.data());
  EXPECT_EQ(out, frameOf(4));
  // A null pointer still counts as a frame. One frame is held at this point, so the push adds two
  // and the depth becomes 3.
  buffer.push(nullptr, 20);
  EXPECT_EQ(buffer.bufferedSamples(), 3 * kN);
}

TEST(FarEndBuffer, EmptyTakeAndResetRestoreTheDepth) {
  FarEndBuffer buffer(kN);
  buffer.markStarted();
  std::vector<int16_t> out(kN);
  for (int i = 0; i < FAR_END_DELAY_FRAMES; ++i)
    EXPECT_EQ(buffer.take(out.data()), FarEndTake::Frame);
  // Running dry is reported to the caller and does not refill the buffer; here the reset brings
  // back the silence.
  EXPECT_EQ(buffer.take(out.data()), FarEndTake::Empty);
  buffer.reset();
  EXPECT_FALSE(buffer.started());
  EXPECT_EQ(buffer.bufferedSamples(), FAR_END_DELAY_FRAMES * kN);
}

}  // namespace
