/*
 * Checks that encodeVoiceFrame returns either a frame whose size lies within the limits for
 * sending or 0. Each test makes its own encoder, because an Opus encoder carries state from frame
 * to frame. The bitrate is what pushes the result toward the lower or the upper limit.
 */
#include "voip_client/voice_frame_encoder.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <vector>

#include "tests/support/voice_signals.h"
#include "voip_client/voice_codec.h"

namespace {

OpusEncoderHandle encoder(int32_t bitrate) {
  int32_t error = 0;
  OpusEncoderHandle e(48000, 1, OPUS_APPLICATION_VOIP, error);
  e.setBitrate(bitrate);
  return e;
}

// Silence at the lowest rate codes into frames of 2 bytes; they leave padded
// to the 13 bytes receivers require and still decode to 60 ms.
TEST(VoiceFrameEncoder, ShortFramesArePaddedAndStillDecode) {
  OpusEncoderHandle e = encoder(500);
  const std::vector<int16_t> silence(voice_test::kBlock, 0);
  std::vector<uint8_t> out(kMaxVoiceFrameBytes);
  int32_t error = 0;
  OpusDecoderHandle d(48000, 1, error);
  // Room for 5760 samples, 120 ms at 48000 Hz, the longest an Opus packet can hold.
  std::vector<int16_t> pcm(5760);
  for (int k = 0; k < 10; ++k) {
    const int n = encodeVoiceFrame(e, silence.data(), silence.size(), out.data());
    EXPECT_EQ(n, kMinVoiceFrameBytes);
    EXPECT_EQ(d.decode(out.data(), n, pcm.data(), 5760), 2880);
  }
}

TEST(VoiceFrameEncoder, LoudFramesStayWithinWhatCanLeave) {
  // At 500000 bit/s a 60 ms block may take 500000 * 0.06 / 8 = 3750 bytes, so the size limit has
  // to hold the frame back.
  OpusEncoderHandle e = encoder(500000);
  const std::vector<int16_t> noise = voice_test::speechLike(voice_test::kBlock, 12000, 9);
  std::vector<uint8_t> out(kMaxVoiceFrameBytes);
  const int n = encodeVoiceFrame(e, noise.data(), noise.size(), out.data());
  EXPECT_GE(n, kMinVoiceFrameBytes);
  EXPECT_LE(n, kMaxVoiceFrameBytes);
}

TEST(VoiceFrameEncoder, RefusalsGiveZero) {
  OpusEncoderHandle e = encoder(24000);
  OpusEncoderHandle none;
  const std::vector<int16_t> pcm(1000, 0);  // not an Opus frame length
  std::vector<uint8_t> out(kMaxVoiceFrameBytes);
  EXPECT_EQ(encodeVoiceFrame(e, pcm.data(), pcm.size(), out.data()), 0);
  // 960 samples are a valid 20 ms frame, so here the missing encoder, and below the null input, is
  // the only reason to refuse.
  EXPECT_EQ(encodeVoiceFrame(none, pcm.data(), 960, out.data()), 0);
  EXPECT_EQ(encodeVoiceFrame(e, nullptr, 960, out.data()), 0);
}

}  // namespace
