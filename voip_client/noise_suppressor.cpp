/*
 * Wraps a WebRTC AudioProcessing instance set up for mono with noise suppression alone. The
 * constructor hands its work to m_impl only after every checked setup step succeeds, so a null
 * m_impl means unusable and processFrame then returns false.
 */
#include "voip_client/noise_suppressor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

// The frame lives here so that its sample array is reused from call to call.
struct NoiseSuppressor::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::AudioFrame frame;
};

NoiseSuppressor::NoiseSuppressor() {
  auto impl = std::make_unique<Impl>();
  impl->apm.reset(webrtc::AudioProcessing::Create());
  if (impl->apm == nullptr) return;
  using Layout = webrtc::AudioProcessing::ChannelLayout;
  if (impl->apm->Initialize(kSampleRate, kSampleRate, kSampleRate, Layout::kMono, Layout::kMono,
                            Layout::kMono) != webrtc::AudioProcessing::kNoError) {
    return;
  }
  // Everything else of the module stays off: echo, gain and level have
  // their own stages in the chain.
  impl->apm->high_pass_filter()->Enable(false);
  if (impl->apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0 ||
      impl->apm->noise_suppression()->Enable(true) != 0) {
    return;
  }
  impl->frame.sample_rate_hz_ = kSampleRate;
  impl->frame.num_channels_ = 1;
  impl->frame.samples_per_channel_ = kFrameSamples;
  m_impl = std::move(impl);
}

// Defaulted here, not in the header, because unique_ptr needs the complete Impl to delete it.
NoiseSuppressor::~NoiseSuppressor() = default;
NoiseSuppressor::NoiseSuppressor(NoiseSuppressor&&) noexcept = default;
NoiseSuppressor& NoiseSuppressor::operator=(NoiseSuppressor&&) noexcept = default;

bool NoiseSuppressor::processFrame(float* frame) {
  if (m_impl == nullptr || frame == nullptr) return false;
  webrtc::AudioFrame& f = m_impl->frame;
  // The module may rewrite the frame's fields; every call states them.
  f.sample_rate_hz_ = kSampleRate;
  f.num_channels_ = 1;
  f.samples_per_channel_ = kFrameSamples;
  for (size_t i = 0; i < kFrameSamples; ++i) {
    // Clamping comes before the narrowing: 40000 becomes 32767, where a bare cast to 16 bits would
    // wrap it to -25536.
    const float v = std::clamp(frame[i], -32768.0f, 32767.0f);
    f.data_[i] = static_cast<int16_t>(std::lrint(v));
  }
  // Samples are copied back only after success, which is what leaves the caller's frame unchanged
  // on a refusal.
  if (m_impl->apm->ProcessStream(&f) != webrtc::AudioProcessing::kNoError) return false;
  for (size_t i = 0; i < kFrameSamples; ++i) frame[i] = f.data_[i];
  return true;
}
