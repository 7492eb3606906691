// The capture path's steps called as the engine calls them, without
// devices or threads: the chain's builds per mode, the frames handed to the
// send callback, and the echo hooks of the two callbacks.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <future>
#include <vector>

#include "net/udp_datagram.h"
#include "tests/support/voice_signals.h"
#include "voip_client/capture_chain.h"
#include "voip_client/voice_codec.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_frame_encoder.h"
#include "voip_client/voice_steps.h"

namespace {

using voice_test::kBlock;

struct Sent {
  uint64_t timestamp;
  int32_t type;
  std::vector<uint8_t> frame;
  bool lockFree;  // echoCancellerLock could be taken by another thread
};
// collect is a free function, so what it gathers goes into this global; SetUp empties it, or a
// test would count the frames of an earlier one.
std::vector<Sent> sent;

int32_t collect(uint64_t timestamp, int32_t type, uint32_t length, const uint8_t* data) {
  // The lock is tried from a second thread because a thread that already owns a std::mutex may not
  // try it again, and a recursive mutex would let its owner in. try_lock returns false instead of
  // waiting, so a held lock is recorded and does not hang the test.
  const bool lockFree = std::async(std::launch::async, [] {
                          if (!echoCancellerLock.try_lock()) return false;
                          echoCancellerLock.unlock();
                          return true;
                        }).get();
  sent.push_back({timestamp, type, std::vector<uint8_t>(data, data + length), lockFree});
  return 0;
}

class CaptureSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    {
      std::lock_guard lock(echoCancellerLock);
      captureCodec = std::make_unique<VoiceCodec>();
    }
    captureSendCallback = &collect;
    freehandMode = 1;
  }
  // The gains, levels and mode are globals shared by the whole test program, so they go back to
  // neutral here. The ducking test, for one, sets captureLevel to 5000.
  void TearDown() override {
    captureSendCallback = nullptr;
    releaseEchoChain();
    releaseNoiseSuppressor();
    std::lock_guard lock(echoCancellerLock);
    captureCodec.reset();
    freehandMode = 0;
    captureDuckGain = 1.0f;
    playbackDuckGain = 1.0f;
    captureLevel = 0;
    playbackLevel = 0;
  }

  // The length counts bytes, two per sample. The caller must leave a whole block after at, since
  // nothing here checks it.
  static VoicePacket block(const std::vector<int16_t>& samples, size_t at) {
    VoicePacket p;
    p.length = static_cast<uint32_t>(kBlock * 2);
    std::memcpy(p.data.data(), samples.data() + at, p.length);
    return p;
  }
};

TEST_F(CaptureSteps, EveryFrameIsOneReceiversTakeAndTheCallbackRunsWithoutTheChainLock) {
  renewNoiseSuppressor();
  const std::vector<int16_t> speech = voice_test::speechLike(20 * kBlock, 3000, 4);
  for (size_t k = 0; k < 20; ++k) {
    VoicePacket p = block(speech, k * kBlock);
    processCapturedBlock(p);
  }
  ASSERT_EQ(sent.size(), 20u);
  for (const Sent& s : sent) {
    EXPECT_EQ(s.type, VoiceDatagram::kPayloadOpus);
    EXPECT_GE(s.frame.size(), size_t(kMinVoiceFrameBytes));
    EXPECT_LE(s.frame.size(), size_t(kMaxVoiceFrameBytes));
    // A packet that libopus cannot parse gives a negative count, so this fails on broken frames as
    // well as on frames of another duration.
    EXPECT_EQ(
        opus_packet_get_nb_samples(s.frame.data(), static_cast<int32_t>(s.frame.size()), 48000),
        int(kBlock));
    EXPECT_TRUE(s.lockFree);
  }
  EXPECT_GT(captureLevel.load(), 0u);
  EXPECT_GT(capturePeak.load(), captureLevel.load());
}

TEST_F(CaptureSteps, AModeChangeRebuildsTheChainAndRetunesTheEncoder) {
  const std::vector<int16_t> speech = voice_test::speechLike(4 * kBlock, 3000, 4);
  struct Case {
    uint8_t freehand;
    int32_t bandwidth;
    int32_t signal;
  };
  // The third case repeats the first, so the change back to freehand mode is covered too. The same
  // block is sent each time, which leaves the mode as the one difference.
  for (const Case& c : {Case{1, 1103, OPUS_SIGNAL_VOICE}, Case{0, 1104, OPUS_SIGNAL_MUSIC},
                        Case{1, 1103, OPUS_SIGNAL_VOICE}}) {
    freehandMode = c.freehand;
    VoicePacket p = block(speech, 0);
    processCapturedBlock(p);
    std::lock_guard lock(echoCancellerLock);
    EXPECT_EQ(captureCodec->encoder.maxBandwidth(), c.bandwidth) << int(c.freehand);
    EXPECT_EQ(captureCodec->encoder.signal(), c.signal) << int(c.freehand);
    EXPECT_EQ(captureCodec->headset, c.freehand == 0);
  }
}

// The hooks of the two callbacks: echo fed in by playback is taken out of
// the capture once the chain has adapted, until releaseEchoChain, after
// which a captured block passes unchanged until the next build.
TEST_F(CaptureSteps, CallbackHooksCancelTheFarEndUntilTheChainIsReleased) {
  VoicePacket first = block(std::vector<int16_t>(kBlock, 0), 0);
  processCapturedBlock(first);  // builds the chain
  const std::vector<int16_t> far = voice_test::speechLike(200 * kBlock, 4000, 8);
  std::vector<int16_t> mic(kBlock);
  double in = 0, out = 0;
  for (size_t k = 0; k < 200; ++k) {
    feedFarEnd(far.data() + k * kBlock, kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t t = k * kBlock + i;
      // The microphone hears the far end FAR_END_DELAY_FRAMES blocks late at half amplitude. The
      // comparison also keeps the unsigned index from wrapping below zero.
      mic[i] = t >= FAR_END_DELAY_FRAMES * kBlock
                   ? static_cast<int16_t>(far[t - FAR_END_DELAY_FRAMES * kBlock] / 2)
                   : 0;
    }
    // Energy counts from block 150 on, which leaves the first 150 blocks for adaptation.
    // captureEchoStep overwrites mic, so the input has to be measured before it.
    if (k >= 150) in += voice_test::energy(mic);
    captureEchoStep(mic.data(), kBlock);
    if (k >= 150) out += voice_test::energy(mic);
  }
  // 20 dB means that the echo's energy falls to a hundredth or less. The floor of 1.0 avoids a
  // division by zero when nothing is left.
  EXPECT_GE(10 * std::log10(in / std::max(out, 1.0)), 20.0);

  releaseEchoChain();
  const std::vector<int16_t> before = mic;
  feedFarEnd(nullptr, 0);
  captureEchoStep(mic.data(), kBlock);
  EXPECT_EQ(mic, before);
}

TEST_F(CaptureSteps, DuckingFollowsTheLouderDirectionInFreehandModeOnly) {
  captureLevel = 5000;
  playbackLevel = 100;
  updateDuckGains();
  // Capture is louder, 5000 against 100, so playback is turned down by 0.185 to 0.815; in the
  // other mode the same levels leave it at 1.
  EXPECT_FLOAT_EQ(playbackDuckGain.load(), 1.0f - 0.185f);
  EXPECT_FLOAT_EQ(captureDuckGain.load(), 1.0f);
  freehandMode = 0;
  updateDuckGains();
  EXPECT_FLOAT_EQ(playbackDuckGain.load(), 1.0f);
}

}  // namespace
