#include "voip_client/capture_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/support/voice_signals.h"

namespace {

using voice_test::kBlock;

double ratioDb(double num, double den) {
  return 10 * std::log10(num / std::max(den, 1.0));
}

// Runs the callback stage over far-end speech whose echo comes back
// attenuated by `attenuation` and delayed by the far-end buffer's depth, the
// playback callback running before each capture callback; the capture also
// carries `near` when given. Returns input over output energy, in dB, over
// the last `measured` blocks.
double echoLossDb(CaptureChain& chain, size_t blocks, size_t measured, double attenuation,
                  const std::vector<int16_t>* near = nullptr) {
  const std::vector<int16_t> far = voice_test::speechLike(blocks * kBlock, 4000, 7);
  const size_t delay = FAR_END_DELAY_FRAMES * kBlock;
  // A short room: the direct path and one reflection 1.5 ms later.
  const size_t reflection = 72;
  double in = 0, out = 0;
  std::vector<int16_t> block(kBlock);
  for (size_t k = 0; k < blocks; ++k) {
    chain.pushFarEnd(far.data() + k * kBlock, kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t t = k * kBlock + i;
      double x = near != nullptr ? (*near)[t] : 0;
      if (t >= delay) x += attenuation * far[t - delay];
      if (t >= delay + reflection) x += 0.3 * attenuation * far[t - delay - reflection];
      block[i] = static_cast<int16_t>(std::clamp(x, -32768.0, 32767.0));
    }
    const bool counted = k + measured >= blocks;
    if (counted) in += voice_test::energy(block);
    chain.cancelEcho(block.data(), kBlock);
    if (counted) out += voice_test::energy(block);
  }
  return ratioDb(in, out);
}

// ---- echo path --------------------------------------------------------------

TEST(CaptureChainEcho, EchoDelayedByTheFarEndDepthEndsAtLeast20DbDown) {
  for (bool freehand : {true, false}) {
    CaptureChain chain;
    chain.build(freehand, kBlock);
    // 15 s to converge, the last 3 s measured.
    const double loss = echoLossDb(chain, 250, 50, 0.5);
    std::printf("freehand %d: echo %.1f dB down after 15 s\n", freehand, loss);
    EXPECT_GE(loss, 20.0) << "freehand " << freehand;
  }
}

// The suppressor is configured with its denoiser on, without which SpeexDSP
// leaves the residual echo in and only delays the block.
TEST(CaptureChainEcho, ResidualSuppressorTakesEchoFurtherDownThanTheCanceller) {
  CaptureChain chain;
  chain.build(true, kBlock);
  ASSERT_TRUE(chain.echoSuppressor->denoise());
  EXPECT_FALSE(chain.echoSuppressor->agc());
  CaptureChain cancellerOnly;
  cancellerOnly.build(true, kBlock);
  cancellerOnly.releaseEcho();
  cancellerOnly.echoState = std::make_unique<EchoCanceller>(kBlock, kVoiceSampleRate);

  // Three seconds in, the canceller alone has not converged yet.
  const double withSuppressor = echoLossDb(chain, 50, 10, 0.5);
  const double alone = echoLossDb(cancellerOnly, 50, 10, 0.5);
  std::printf("after 3 s: %.1f dB with the suppressor, %.1f dB without\n", withSuppressor, alone);
  EXPECT_GE(withSuppressor, alone + 6.0);
  EXPECT_GE(withSuppressor, 20.0);
}

TEST(CaptureChainEcho, NearEndSpeechPassesWhileTheFarEndIsSilent) {
  CaptureChain chain;
  chain.build(true, kBlock);
  const size_t blocks = 150;
  const std::vector<int16_t> near = voice_test::speechLike(blocks * kBlock, 3000, 11);
  // No echo at all: what comes out is the near end, kept within 3 dB.
  const double loss = echoLossDb(chain, blocks, blocks - 20, 0.0, &near);
  EXPECT_LE(std::abs(loss), 3.0) << loss;
}

TEST(CaptureChainEcho, BlockOfAnotherSizeIsLeftAlone) {
  CaptureChain chain;
  chain.build(true, kBlock);
  std::vector<int16_t> block(1000, 1234);
  chain.cancelEcho(block.data(), block.size());
  for (int16_t s : block) ASSERT_EQ(s, 1234);
}

// ---- builds -----------------------------------------------------------------

TEST(CaptureChainBuild, RebuiltOnlyOnModeChangeMissingEchoStateOrOtherBlockSize) {
  CaptureChain chain;
  EXPECT_TRUE(chain.needsBuild(true, kBlock));
  EXPECT_TRUE(chain.needsBuild(false, kBlock));
  chain.build(true, kBlock);
  struct Case {
    const char* what;
    bool freehand;
    size_t samples;
    bool expected;
  };
  const Case cases[] = {
      {"same mode and size", true, kBlock, false},
      {"headset", false, kBlock, true},
      {"20 ms blocks", true, 960, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chain.needsBuild(c.freehand, c.samples), c.expected) << c.what;
  }
  // Without a noise suppressor (none was ever made, or it could not be) the
  // chain stays: it is not rebuilt on every block.
  ASSERT_EQ(chain.denoiserState, nullptr);
  EXPECT_FALSE(chain.needsBuild(true, kBlock));
  chain.releaseEcho();
  EXPECT_EQ(chain.echoState, nullptr);
  EXPECT_EQ(chain.echoSuppressor, nullptr);
  EXPECT_NE(chain.agcPreprocessor, nullptr);
  EXPECT_TRUE(chain.needsBuild(true, kBlock));
}

TEST(CaptureChainBuild, GainControlPerMode) {
  struct Case {
    bool freehand;
    bool denoise;
    float level;
    int maxGainDb;
  };
  for (const Case& c : {Case{true, true, 24000, 3}, Case{false, false, 28000, 9}}) {
    CaptureChain chain;
    chain.build(c.freehand, kBlock);
    ASSERT_NE(chain.agcPreprocessor, nullptr);
    EXPECT_TRUE(chain.agcPreprocessor->agc());
    EXPECT_EQ(chain.agcPreprocessor->denoise(), c.denoise);
    EXPECT_FLOAT_EQ(chain.agcPreprocessor->agcLevel(), c.level);
    EXPECT_EQ(chain.agcPreprocessor->agcMaxGainDb(), c.maxGainDb);
    EXPECT_EQ(chain.builtFreehand(), c.freehand);
    EXPECT_EQ(chain.frameSamples(), kBlock);
  }
}

TEST(CaptureChainBuild, EveryBuildHasAFreshNoiseSuppressorWhenOneExists) {
  CaptureChain chain;
  chain.build(true, kBlock);
  EXPECT_EQ(chain.denoiserState, nullptr);
  chain.replaceDenoiser();
  const NoiseSuppressor* first = chain.denoiserState.get();
  ASSERT_NE(first, nullptr);
  chain.releaseEcho();
  chain.build(true, kBlock);
  ASSERT_NE(chain.denoiserState, nullptr);
  EXPECT_NE(chain.denoiserState.get(), first);
  chain.dropDenoiser();
  chain.build(false, kBlock);
  EXPECT_EQ(chain.denoiserState, nullptr);
}

TEST(CaptureChainBuild, RefusedSizesBuildNothing) {
  CaptureChain chain;
  for (size_t samples : {size_t{0}, kMaxCaptureBlockSamples + 1}) {
    chain.build(true, samples);
    EXPECT_FALSE(chain.built()) << samples;
  }
  chain.build(true, kMaxCaptureBlockSamples);
  EXPECT_TRUE(chain.built());
}

// ---- thread stage -----------------------------------------------------------

// The gain runs ahead of the noise suppressor and can take samples past 16
// bits: they come out clamped, never wrapped into the opposite sign (which
// would show as a jump of about 65536 between neighbouring samples of a
// 200 Hz tone, whose steepest step is under 1600).
TEST(CaptureChainProcess, LoudBlocksWithGainAreClampedNotWrapped) {
  CaptureChain chain;
  chain.build(false, kBlock);
  chain.replaceDenoiser();
  chain.agcPreprocessor.reset();  // only gain, suppression and clamp
  std::vector<int16_t> block(kBlock);
  int32_t steepest = 0, peak = 0;
  int16_t previous = 0;
  for (size_t k = 0; k < 20; ++k) {
    for (size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(k * kBlock + i) / voice_test::kRate;
      block[i] = static_cast<int16_t>(30000 * std::sin(2 * M_PI * 200 * t));
    }
    chain.process(block.data(), kBlock, 2.0f);
    for (int16_t s : block) {
      steepest = std::max(steepest, std::abs(int32_t{s} - previous));
      peak = std::max(peak, std::abs(int32_t{s}));
      previous = s;
    }
  }
  EXPECT_LT(steepest, 20000);
  EXPECT_GT(peak, 15000);  // still loud: clamped, not muted
}

TEST(CaptureChainProcess, NoiseIsSuppressedAndAPartialLastFrameIsProcessed) {
  CaptureChain chain;
  chain.build(true, kBlock);
  chain.replaceDenoiser();
  chain.agcPreprocessor.reset();
  // Steady noise: after a second it is well below what went in.
  std::mt19937 rng(5);
  std::normal_distribution<double> white(0, 1000);
  std::vector<int16_t> block(kBlock);
  double in = 0, out = 0;
  for (int k = 0; k < 40; ++k) {
    for (int16_t& s : block) s = static_cast<int16_t>(white(rng));
    if (k >= 20) in += voice_test::energy(block);
    chain.process(block.data(), kBlock, 1.0f);
    if (k >= 20) out += voice_test::energy(block);
  }
  EXPECT_GE(ratioDb(in, out), 10.0);
  // 1000 samples: two whole frames and a zero-padded one, in bounds.
  std::vector<int16_t> odd(1000, 500);
  chain.process(odd.data(), odd.size(), 1.0f);
  EXPECT_EQ(odd.size(), 1000u);
}

TEST(CaptureChainProcess, WithoutNoiseSuppressorTheBlockOnlySeesTheGainControl) {
  CaptureChain chain;
  chain.build(true, kBlock);
  chain.agcPreprocessor.reset();
  std::vector<int16_t> block(kBlock, 777);
  chain.process(block.data(), kBlock, 2.0f);
  for (int16_t s : block) ASSERT_EQ(s, 777);
}

}  // namespace
