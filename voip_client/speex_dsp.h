// Move-only owners of SpeexDSP's echo canceller and preprocessor states,
// one setter per control. Samples are signed 16-bit, mono.
//
// Threads: none of their own and no lock; the capture chain uses them
// under echoCancellerLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

// ---- SpeexEcho --------------------------------------------------------------
// The MDF echo canceller: frame size N samples, filter length in samples
// (the length of echo path it models).
class SpeexEcho {
 public:
  SpeexEcho() = default;
  // Invalid (valid() false) when SpeexDSP refuses the sizes.
  SpeexEcho(int frameSamples, int filterSamples, int sampleRate);

  bool valid() const { return m_state != nullptr; }
  int frameSamples() const { return m_frame; }
  SpeexEchoState_* raw() const { return m_state.get(); }

  // One frame: out = near - estimated echo of far. near and out may be the
  // same buffer. All three hold frameSamples() samples.
  void cancel(const int16_t* near, const int16_t* far, int16_t* out);
  // Forgets the adapted filter: adaptation starts over.
  void reset();

 private:
  struct Deleter {
    void operator()(SpeexEchoState_* state) const;
  };
  std::unique_ptr<SpeexEchoState_, Deleter> m_state;
  int m_frame = 0;
  std::vector<int16_t> m_scratch;  // copy of near when it is also out
};

// ---- SpeexPreprocessor ------------------------------------------------------
// Denoiser, residual-echo suppressor and automatic gain control in one
// state. The residual echo (from a bound canceller) is only taken out of
// the signal while the denoiser is on: with it off SpeexDSP applies unit
// gain and the state only adds its analysis delay.
class SpeexPreprocessor {
 public:
  SpeexPreprocessor() = default;
  // Invalid (valid() false) when SpeexDSP refuses the sizes.
  SpeexPreprocessor(int frameSamples, int sampleRate);

  bool valid() const { return m_state != nullptr; }
  int frameSamples() const { return m_frame; }

  void setDenoise(bool on);
  // Largest attenuation of noise, in dB (negative).
  void setNoiseSuppressDb(int db);
  // Binds the canceller whose residual echo is suppressed (null unbinds);
  // the canceller must outlive the binding or this state.
  void setEchoState(SpeexEcho* echo);
  // Largest attenuation of residual echo, without and with near-end speech,
  // in dB (negative).
  void setEchoSuppressDb(int db);
  void setEchoSuppressActiveDb(int db);
  void setAgc(bool on);
  // Target loudness, 1..32768 (16-bit sample scale).
  void setAgcLevel(float level);
  // Largest gain the control may apply, in dB.
  void setAgcMaxGainDb(int db);
  bool agc() const;
  bool denoise() const;
  float agcLevel() const;
  int agcMaxGainDb() const;
  int noiseSuppressDb() const;

  // One frame of frameSamples() samples in place.
  void run(int16_t* frame);

 private:
  struct Deleter {
    void operator()(SpeexPreprocessState_* state) const;
  };
  std::unique_ptr<SpeexPreprocessState_, Deleter> m_state;
  int m_frame = 0;
};
