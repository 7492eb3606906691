// NoiseSuppressor: the noise suppression of captured voice, one state per
// talk spell. Runs webrtc-audio-processing's noise suppressor (and only
// that component) on 10 ms frames of 480 samples at 48000 Hz.
//
// Samples are floats in the 16-bit sample scale (-32768..32767), processed
// in place; the suppressor works on 16-bit samples, so a value outside that
// range is clamped on the way in.
//
// Threads: no lock of its own; the capture thread uses it, and voiceStart
// replaces it, under echoCancellerLock.
#pragma once

#include <cstddef>
#include <memory>

class NoiseSuppressor {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr size_t kFrameSamples = 480;

  // valid() is false when the processing module cannot be set up.
  NoiseSuppressor();
  ~NoiseSuppressor();
  NoiseSuppressor(NoiseSuppressor&&) noexcept;
  NoiseSuppressor& operator=(NoiseSuppressor&&) noexcept;

  bool valid() const { return m_impl != nullptr; }

  // One frame of kFrameSamples samples in place. False (frame unchanged)
  // when the module refuses it.
  bool processFrame(float* frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
