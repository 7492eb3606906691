// CaptureChain: the processing of captured voice between the microphone
// and the encoder, in two stages.
//
//   callback stage (cancelEcho, on SDL's capture thread):
//     echo canceller against the far end -> residual-echo suppressor
//   thread stage (process, on "voiceCapture"):
//     input gain -> noise suppression -> clamp -> automatic gain control
//
// The chain is built as a whole for one mode (freehand: loudspeakers;
// headset) and one block size N, by the capture thread before it processes
// a block that needsBuild(): the first block, a block after
// setCaptureEnabled (false) released the echo states, a block after the
// mode changed, or a block of another size. Every talk spell therefore
// starts with a freshly adapting canceller and a fresh noise suppressor.
//
//   element          settings
//   echoState        MDF canceller, frame N, filter 8 x N, 48000 Hz, with
//                    its far-end buffer (FAR_END_DELAY_FRAMES)
//   echoSuppressor   preprocessor bound to echoState: the denoiser on,
//                    which is what makes SpeexDSP apply the residual-echo
//                    suppression (kResidual* below), gain control off
//   agcPreprocessor  preprocessor without echo: denoiser on (freehand) or
//                    off (headset), gain control to 24000 / 28000 with at
//                    most 3 / 9 dB of gain
//   denoiserState    a fresh NoiseSuppressor when the chain had one
//
// Threads: no lock of its own. Every call holds echoCancellerLock, which
// the two device callbacks, the capture thread, voiceStart and
// setCaptureEnabled share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "voip_client/echo_canceller.h"
#include "voip_client/noise_suppressor.h"
#include "voip_client/speex_dsp.h"

inline constexpr int kVoiceSampleRate = 48000;

// Residual-echo suppressor. The noise floor stays at -6 dB, since noise
// has its own suppressor later in the chain; echo is taken down to -40 dB
// (-15 dB while the near end talks over it).
inline constexpr int kResidualNoiseSuppressDb = -6;
inline constexpr int kResidualEchoSuppressDb = -40;
inline constexpr int kResidualEchoSuppressActiveDb = -15;

// Gain control per mode.
inline constexpr float kAgcLevelFreehand = 24000;
inline constexpr float kAgcLevelHeadset = 28000;
inline constexpr int kAgcMaxGainFreehandDb = 3;
inline constexpr int kAgcMaxGainHeadsetDb = 9;

// The largest block either stage takes: 46080 bytes of 16-bit samples.
inline constexpr size_t kMaxCaptureBlockSamples = 23040;

class CaptureChain {
 public:
  CaptureChain();

  // Whether the chain must be built before a block of `samples` samples is
  // processed in this mode.
  bool needsBuild(bool freehand, size_t samples) const;

  // Destroys and rebuilds the states for the mode and block size
  // (1..kMaxCaptureBlockSamples, else nothing is built). The noise
  // suppressor is replaced by a fresh one when there was one.
  void build(bool freehand, size_t samples);

  // setCaptureEnabled (false): the suppressor (unbound first) and the
  // canceller go; the next block rebuilds the chain.
  void releaseEcho();
  // setCaptureEnabled (true): a canceller in place adapts anew.
  void restartEcho();

  // voiceStart: a fresh noise suppressor (kept from then on, replaced at
  // each build). voiceStop: none, so the thread stage skips gain and noise
  // suppression.
  void replaceDenoiser();
  void dropDenoiser();

  // Callback stage, in place. A block of another size than the chain's is
  // left as it is.
  void cancelEcho(int16_t* block, size_t samples);

  // Playback side: one played frame for the far end; nothing while there
  // is no canceller.
  FarEndPush pushFarEnd(const int16_t* frame, size_t count);

  // Thread stage, in place: input gain (gain = captureVolume x
  // captureDuckGain) and noise suppression when a noise suppressor exists,
  // then the samples clamped to 16 bits, then the gain control.
  void process(int16_t* block, size_t samples, float gain);

  bool built() const { return echoState != nullptr; }
  bool builtFreehand() const { return m_freehand; }
  size_t frameSamples() const { return m_frame; }

  std::unique_ptr<EchoCanceller> echoState;
  std::unique_ptr<SpeexPreprocessor> echoSuppressor;
  std::unique_ptr<SpeexPreprocessor> agcPreprocessor;
  std::unique_ptr<NoiseSuppressor> denoiserState;

 private:
  bool m_freehand = false;
  size_t m_frame = 0;
  // Gain and noise suppression work on floats, in whole 480-sample frames.
  std::vector<float> m_work;
};
