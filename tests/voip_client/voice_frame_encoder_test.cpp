#include "voip_client/voice_frame_encoder.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <memory>
#include <vector>

#include "tests/support/voice_signals.h"

namespace {

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(int bitrate) {
  int error = 0;
  std::unique_ptr<OpusEncoder, EncoderDeleter> e(
      opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
  opus_encoder_ctl(e.get(), OPUS_SET_BITRATE(bitrate));
  return e;
}

// Silence at the lowest rate codes into frames of 2 bytes; they leave padded
// to the 13 bytes receivers require and still decode to 60 ms.
TEST(VoiceFrameEncoder, ShortFramesArePaddedAndStillDecode) {
  auto e = encoder(500);
  opus_encoder_ctl(e.get(), OPUS_SET_DTX(1));
  const std::vector<int16_t> silence(voice_test::kBlock, 0);
  std::vector<uint8_t> out(kMaxVoiceFrameBytes);
  int decoder_error = 0;
  std::unique_ptr<OpusDecoder, DecoderDeleter> d(opus_decoder_create(48000, 1, &decoder_error));
  std::vector<int16_t> pcm(5760);
  int shortest = 1 << 30;
  for (int k = 0; k < 10; ++k) {
    const int n = encodeVoiceFrame(e.get(), silence.data(), silence.size(), out.data());
    ASSERT_GE(n, kMinVoiceFrameBytes);
    shortest = std::min(shortest, n);
    EXPECT_EQ(opus_decode(d.get(), out.data(), n, pcm.data(), 5760, 0), 2880);
  }
  EXPECT_EQ(shortest, kMinVoiceFrameBytes);
}

TEST(VoiceFrameEncoder, LoudFramesStayWithinWhatCanLeave) {
  auto e = encoder(510000);
  const std::vector<int16_t> noise = voice_test::speechLike(voice_test::kBlock, 12000, 9);
  std::vector<uint8_t> out(kMaxVoiceFrameBytes);
  const int n = encodeVoiceFrame(e.get(), noise.data(), noise.size(), out.data());
  EXPECT_GE(n, kMinVoiceFrameBytes);
  EXPECT_LE(n, kMaxVoiceFrameBytes);
}

TEST(VoiceFrameEncoder, RefusalsGiveZero) {
  auto e = encoder(24000);
  const std::vector<int16_t> pcm(1000, 0);  // not an Opus frame length
  std::vector<uint8_t> out(kMaxVoiceFrameBytes);
  EXPECT_EQ(encodeVoiceFrame(e.get(), pcm.data(), pcm.size(), out.data()), 0);
  EXPECT_EQ(encodeVoiceFrame(nullptr, pcm.data(), 960, out.data()), 0);
  EXPECT_EQ(encodeVoiceFrame(e.get(), nullptr, 960, out.data()), 0);
}

}  // namespace
