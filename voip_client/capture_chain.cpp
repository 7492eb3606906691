/*
 * Runs captured voice through two stages that share one set of states, built for a single mode and
 * block size. cancelEcho removes the far-end signal collected by pushFarEnd, then process applies
 * gain, noise suppression and gain control. The caller asks needsBuild before a block and calls
 * build when it says so; nothing here rebuilds by itself. Missing states are skipped, so a partly
 * released chain still passes audio through.
 */
#include "voip_client/capture_chain.h"

#include <algorithm>
#include <cmath>

namespace {

// With 480-sample frames, 480 stays 480, while 500 and 960 both give 960.
constexpr size_t roundUpToFrame(size_t samples) {
  const size_t n = NoiseSuppressor::kFrameSamples;
  return (samples + n - 1) / n * n;
}

}  // namespace

CaptureChain::CaptureChain() : m_work(roundUpToFrame(kMaxCaptureBlockSamples)) {}

bool CaptureChain::needsBuild(bool freehand, size_t samples) const {
  return echoState == nullptr || freehand != m_freehand || samples != m_frame;
}

void CaptureChain::build(bool freehand, size_t samples) {
  // The suppressor refers to the canceller: it goes first.
  echoSuppressor.reset();
  echoState.reset();
  agcPreprocessor.reset();
  // The old states are already gone at this point, so after a rejected size needsBuild keeps
  // returning true.
  if (samples < 1 || samples > kMaxCaptureBlockSamples) return;
  m_freehand = freehand;
  m_frame = samples;
  if (denoiserState != nullptr) replaceDenoiser();

  const int n = static_cast<int>(samples);
  echoState = std::make_unique<EchoCanceller>(n, kVoiceSampleRate);

  echoSuppressor = std::make_unique<SpeexPreprocessor>(n, kVoiceSampleRate);
  echoSuppressor->setEchoState(&echoState->speex());
  echoSuppressor->setDenoise(true);
  echoSuppressor->setNoiseSuppressDb(kResidualNoiseSuppressDb);
  echoSuppressor->setEchoSuppressDb(kResidualEchoSuppressDb);
  echoSuppressor->setEchoSuppressActiveDb(kResidualEchoSuppressActiveDb);
  echoSuppressor->setAgc(false);

  agcPreprocessor = std::make_unique<SpeexPreprocessor>(n, kVoiceSampleRate);
  agcPreprocessor->setDenoise(freehand);
  agcPreprocessor->setAgc(true);
  agcPreprocessor->setAgcLevel(freehand ? kAgcLevelFreehand : kAgcLevelHeadset);
  agcPreprocessor->setAgcMaxGainDb(freehand ? kAgcMaxGainFreehandDb : kAgcMaxGainHeadsetDb);
}

void CaptureChain::releaseEcho() {
  // The suppressor holds a pointer into echoState, so it is unbound and destroyed before the
  // canceller it points to.
  if (echoSuppressor != nullptr) echoSuppressor->setEchoState(nullptr);
  echoSuppressor.reset();
  echoState.reset();
}

void CaptureChain::restartEcho() {
  if (echoState != nullptr) echoState->restartAdaptation();
}

void CaptureChain::replaceDenoiser() {
  denoiserState = std::make_unique<NoiseSuppressor>();
}

void CaptureChain::dropDenoiser() {
  denoiserState.reset();
}

void CaptureChain::cancelEcho(int16_t* block, size_t samples) {
  if (echoState == nullptr || block == nullptr) return;
  echoState->capture(block, samples);
  if (echoSuppressor != nullptr && samples == m_frame) echoSuppressor->run(block);
}

FarEndPush CaptureChain::pushFarEnd(const int16_t* frame, size_t count) {
  if (echoState == nullptr) return FarEndPush::NotStarted;
  return echoState->playbackPush(frame, count);
}

void CaptureChain::process(int16_t* block, size_t samples, float gain) {
  if (block == nullptr || samples < 1 || samples > kMaxCaptureBlockSamples) return;
  if (denoiserState != nullptr && denoiserState->valid()) {
    const size_t padded = roundUpToFrame(samples);
    for (size_t i = 0; i < samples; ++i) m_work[i] = gain * static_cast<float>(block[i]);
    // Clears what an earlier, longer block left behind. A block of 1000 samples is padded to 1440,
    // so 440 zeros complete its third frame; only the first 1000 results are copied back.
    std::fill(m_work.begin() + static_cast<std::ptrdiff_t>(samples),
              m_work.begin() + static_cast<std::ptrdiff_t>(padded), 0.0f);
    for (size_t at = 0; at < padded; at += NoiseSuppressor::kFrameSamples) {
      denoiserState->processFrame(m_work.data() + at);
    }
    for (size_t i = 0; i < samples; ++i) {
      // Truncation toward zero, then into range: the suppressor's output
      // is not bounded by its input.
      const float v = std::trunc(m_work[i]);
      // Clamping comes before the cast because converting an out-of-range float to int16_t is
      // undefined: 40000.7 becomes 40000, then 32767.
      block[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
  // The preprocessor reads exactly the frame size it was created with, so a block of another
  // length skips gain control.
  if (agcPreprocessor != nullptr && samples == m_frame) agcPreprocessor->run(block);
}
