// Costs of the voice path per 60 ms block, beside a plain baseline in the
// same run:
//   capture chain  echo stage (canceller + residual suppressor), thread
//                  stage (gain, noise suppression, clamp, gain control) and
//                  the Opus encode, each alone and all together
//   playback       decode + mix of 1 and of 10 speakers
//   baseline       a plain copy-and-scale pass over the block
// "x_realtime" is seconds of audio processed per second of CPU: 1 block
// costing its whole 60 ms would read 1.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <vector>

#include "tests/support/voice_signals.h"
#include "voip_client/capture_chain.h"
#include "voip_client/voice_codec.h"
#include "voip_client/voice_frame_encoder.h"
#include "voip_client/voice_mixer.h"

namespace {

using voice_test::kBlock;
// Must equal the length of kBlock samples at 48 kHz, or every x_realtime figure is off by the same
// factor.
constexpr double kBlockSeconds = 0.060;
constexpr size_t kBlocks = 50;

// Built on the first call and then shared, so the baseline and the capture benchmarks read the
// same samples: 50 blocks of 60 ms, 3 s in all.
const std::vector<int16_t>& speech() {
  static const std::vector<int16_t> s = voice_test::speechLike(kBlocks * kBlock, 3000, 21);
  return s;
}

// Call it after the timing loop, when iterations() is final. The rate divides by the run's CPU
// time: 1000 blocks in 0.5 s of CPU give 1000 * 0.06 / 0.5 = 120.
void realtime(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockSeconds, benchmark::Counter::kIsRate);
}

// Each caller gets its own encoder, because Opus carries state from one frame to the next within a
// stream.
OpusEncoderHandle voipEncoder() {
  int32_t error = 0;
  return OpusEncoderHandle(48000, 1, OPUS_APPLICATION_VOIP, error);
}

// ---- baseline ---------------------------------------------------------------

void BM_BaselineCopyAndScale(benchmark::State& state) {
  std::vector<int16_t> block(kBlock);
  size_t k = 0;
  for (auto _ : state) {
    const int16_t* in = speech().data() + (k++ % kBlocks) * kBlock;
    for (size_t i = 0; i < kBlock; ++i) block[i] = static_cast<int16_t>(in[i] * 0.9f);
    // These two make the compiler treat the block as read, otherwise it could drop the scaling
    // loop whose result nothing uses.
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  realtime(state);
}
BENCHMARK(BM_BaselineCopyAndScale);

// ---- capture chain ----------------------------------------------------------

enum Stage { kEcho = 1, kThread = 2, kEncode = 4 };

// stages is a bit mask of Stage values. The chain and the encoder are set up before the loop and
// keep their state across iterations, so only the work per block is timed.
void captureChain(benchmark::State& state, int stages) {
  CaptureChain chain;
  chain.replaceDenoiser();
  chain.build(true, kBlock);
  auto encoder = voipEncoder();
  std::vector<int16_t> block(kBlock);
  std::vector<uint8_t> frame(kMaxVoiceFrameBytes);
  size_t k = 0;
  for (auto _ : state) {
    const int16_t* in = speech().data() + (k % kBlocks) * kBlock;
    // The far end runs 17 blocks (1.02 s) ahead of the near end and wraps with it, so the two
    // signals differ: k = 40 pairs near block 40 with far block 57 % 50 = 7.
    const int16_t* far = speech().data() + ((k + 17) % kBlocks) * kBlock;
    ++k;
    // The stages work on a mutable buffer while speech() is shared and const. Without a fresh copy
    // each turn, a stage would be fed its own earlier output.
    std::copy(in, in + kBlock, block.begin());
    if (stages & kEcho) {
      chain.pushFarEnd(far, kBlock);
      chain.cancelEcho(block.data(), kBlock);
    }
    if (stages & kThread) chain.process(block.data(), kBlock, 1.0f);
    if (stages & kEncode) {
      benchmark::DoNotOptimize(encodeVoiceFrame(encoder, block.data(), kBlock, frame.data()));
    }
    benchmark::DoNotOptimize(block.data());
  }
  realtime(state);
}

void BM_CaptureEchoStage(benchmark::State& state) {
  captureChain(state, kEcho);
}
void BM_CaptureThreadStage(benchmark::State& state) {
  captureChain(state, kThread);
}
void BM_CaptureEncode(benchmark::State& state) {
  captureChain(state, kEncode);
}
// Here the encoder gets the block after the other two stages have run, while BM_CaptureEncode
// feeds it raw speech, so the single figures need not add up to this one.
void BM_CaptureChainWhole(benchmark::State& state) {
  captureChain(state, kEcho | kThread | kEncode);
}
BENCHMARK(BM_CaptureEchoStage);
BENCHMARK(BM_CaptureThreadStage);
BENCHMARK(BM_CaptureEncode);
BENCHMARK(BM_CaptureChainWhole);

// ---- playback: decode and mix -----------------------------------------------

void BM_DecodeAndMix(benchmark::State& state) {
  const size_t speakers = static_cast<size_t>(state.range(0));
  // Every speaker's frames, encoded once up front.
  std::vector<std::vector<std::vector<uint8_t>>> frames(speakers);
  for (size_t s = 0; s < speakers; ++s) {
    auto encoder = voipEncoder();
    const std::vector<int16_t> voice =
        voice_test::speechLike(kBlocks * kBlock, 3000, static_cast<uint32_t>(100 + s));
    std::vector<uint8_t> frame(kMaxVoiceFrameBytes);
    for (size_t k = 0; k < kBlocks; ++k) {
      // The return value is taken as the frame's byte count, so only that part of the reused
      // buffer is stored.
      const int n = encodeVoiceFrame(encoder, voice.data() + k * kBlock, kBlock, frame.data());
      frames[s].emplace_back(frame.begin(), frame.begin() + n);
    }
  }
  // One decoder per speaker: Opus decodes each frame from the state its stream's earlier frames
  // left, so streams cannot share one.
  std::vector<OpusDecoderHandle> decoders;
  for (size_t s = 0; s < speakers; ++s) {
    int32_t error = 0;
    decoders.emplace_back(48000, 1, error);
  }
  std::vector<std::vector<int16_t>> pcm(speakers, std::vector<int16_t>(kBlock));
  std::vector<std::span<const int16_t>> blocks(speakers);
  std::vector<float> weights(speakers);
  std::vector<int16_t> out(kBlock);
  size_t k = 0;
  for (auto _ : state) {
    for (size_t s = 0; s < speakers; ++s) {
      const std::vector<uint8_t>& f = frames[s][k % kBlocks];
      const int32_t n = decoders[s].decode(f.data(), static_cast<int32_t>(f.size()), pcm[s].data(),
                                           static_cast<int32_t>(kBlock));
      // A failed decode gives an empty span instead of a negative length cast to a huge one. The
      // span points into pcm[s], which must not be resized while blocks is in use.
      blocks[s] = std::span<const int16_t>(pcm[s].data(), n > 0 ? static_cast<size_t>(n) : 0);
    }
    ++k;
    if (speakers > 1) {
      mixSpeakers(blocks, weights, out);
    } else {
      // With one speaker the mixer is skipped, so Arg(1) measures a decode and a copy. The copy
      // fits because decode was limited to kBlock samples.
      std::copy(blocks[0].begin(), blocks[0].end(), out.begin());
    }
    benchmark::DoNotOptimize(out.data());
  }
  realtime(state);
}
BENCHMARK(BM_DecodeAndMix)->Arg(1)->Arg(10);

}  // namespace
