// VoiceCodec: the stored bitrate and bandwidth rules, the settings that
// reach the encoder per speaker mode, and a frame through both halves.
#include "voip_client/voice_codec.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opus/opus.h>

namespace {

// Covers the state before any setter is called. The headset flag starts false although the
// bandwidth is already the one that configure(false) selects.
TEST(VoiceCodec, StartsAutomaticAtSuperWidebandWithBothHalves) {
  VoiceCodec codec;
  EXPECT_EQ(codec.sampleRate, 48000);
  EXPECT_EQ(codec.channels, 1);
  EXPECT_EQ(codec.error, 0);
  EXPECT_TRUE(codec.encoder);
  EXPECT_TRUE(codec.decoder);
  EXPECT_EQ(codec.bitrate, OPUS_AUTO);
  EXPECT_EQ(codec.maxBandwidth, OPUS_BANDWIDTH_SUPERWIDEBAND);
  EXPECT_FALSE(codec.headset);
  // Read back from the encoder itself, so this fails if the value is only stored in the codec's
  // field and never handed to Opus.
  EXPECT_EQ(codec.encoder.maxBandwidth(), OPUS_BANDWIDTH_SUPERWIDEBAND);
  EXPECT_EQ(codec.encoder.lsbDepth(), 15);
  EXPECT_EQ(codec.encoder.predictionDisabled(), 1);
}

TEST(VoiceCodec, SetBitrateClampsTheRateAndRefusesUnknownBandwidths) {
  // Positive rates are clamped to 500 through 500000, while 0 and -5 mean automatic. Bandwidths
  // 1101 to 1105 are kept; the neighbours 1100 and 1106 fall back to automatic, and the rate given
  // with them is still stored.
  struct Case {
    int32_t bitrate, bandwidth;
    int32_t storedBitrate, storedBandwidth;
  } cases[] = {
      {100, 1101, 500, 1101},          {900000, 1105, 500000, 1105},
      {0, 1103, OPUS_AUTO, 1103},      {-5, 1104, OPUS_AUTO, 1104},
      {24000, 1100, 24000, OPUS_AUTO}, {24000, 1106, 24000, OPUS_AUTO},
      {500, -1000, 500, OPUS_AUTO},
  };
  for (const Case& c : cases) {
    VoiceCodec codec;
    codec.setBitrate(c.bitrate, c.bandwidth);
    EXPECT_EQ(codec.bitrate, c.storedBitrate) << c.bitrate;
    EXPECT_EQ(codec.maxBandwidth, c.storedBandwidth) << c.bandwidth;
    // Opus takes only a concrete bandwidth as its maximum, so with automatic stored there is no
    // equal value to look for in the encoder.
    if (c.storedBandwidth != OPUS_AUTO) {
      EXPECT_EQ(codec.encoder.maxBandwidth(), c.storedBandwidth) << c.bandwidth;
    }
  }
}

TEST(VoiceCodec, SpeakerModeChoosesBandwidthAndSignalType) {
  VoiceCodec codec;
  codec.configure(true);  // loudspeakers
  EXPECT_EQ(codec.maxBandwidth, OPUS_BANDWIDTH_WIDEBAND);
  EXPECT_EQ(codec.encoder.maxBandwidth(), OPUS_BANDWIDTH_WIDEBAND);
  EXPECT_EQ(codec.encoder.signal(), OPUS_SIGNAL_VOICE);
  EXPECT_FALSE(codec.headset);
  // Called on the same codec, so the loudspeaker settings have to be replaced in full and not
  // merely set once.
  codec.configure(false);  // headset
  EXPECT_EQ(codec.encoder.maxBandwidth(), OPUS_BANDWIDTH_SUPERWIDEBAND);
  EXPECT_EQ(codec.encoder.signal(), OPUS_SIGNAL_MUSIC);
  EXPECT_TRUE(codec.headset);
  EXPECT_EQ(codec.bitrate, OPUS_AUTO);
}

TEST(VoiceCodec, A60MillisecondFrameDecodesToItsSamples) {
  // Two codecs keep the halves apart, as on two machines: the decoder knows nothing but the
  // packets.
  VoiceCodec sender, receiver;
  // 60 ms at 48000 samples a second are 2880 samples. The output has room for 5760, the 120 ms
  // that an Opus packet can hold at most.
  std::vector<int16_t> tone(2880);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
  }
  std::vector<int16_t> out(5760);
  double energyIn = 0, energyOut = 0;
  // A few frames, so the decoder has settled.
  for (int frame = 0; frame < 5; ++frame) {
    uint8_t packet[1468];
    const int32_t length = sender.encoder.encode(tone.data(), 2880, packet, sizeof packet);
    ASSERT_GT(length, 0);
    const int32_t samples = receiver.decoder.decode(packet, length, out.data(), 5760);
    ASSERT_EQ(samples, 2880);
    // Only the last frame is measured, and by energy rather than sample by sample, because the
    // codec delays and alters the waveform.
    if (frame == 4) {
      for (int i = 0; i < 2880; ++i) {
        energyIn += double(tone[i]) * tone[i];
        energyOut += double(out[i]) * out[i];
      }
    }
  }
  // Within 3 dB of the input's energy.
  EXPECT_GT(energyOut, energyIn / 2);
  EXPECT_LT(energyOut, energyIn * 2);
}

TEST(VoiceCodec, HandlesMoveTheirObjectAndEmptyOnesRefuse) {
  VoiceCodec codec;
  OpusEncoderHandle moved = std::move(codec.encoder);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(codec.encoder);
  // The moved-from handle is used on purpose: an empty handle answers with an error code instead
  // of passing a null state to Opus.
  EXPECT_EQ(codec.encoder.setBitrate(24000), OPUS_INVALID_STATE);
  int16_t pcm[960] = {};
  uint8_t out[100];
  EXPECT_EQ(codec.encoder.encode(pcm, 960, out, sizeof out), OPUS_INVALID_STATE);
  OpusDecoderHandle none;
  EXPECT_EQ(none.decode(out, 10, pcm, 960), OPUS_INVALID_STATE);
}

}  // namespace
