// EchoCanceller: the acoustic echo canceller of the capture chain with its
// far-end buffer beside it. The playback callback stores each block it
// plays (playbackPush); the capture callback cancels each captured block
// against the oldest stored block (capture), which the buffer has delayed
// by FAR_END_DELAY_FRAMES (far_end_buffer.h says why).
//
// Frame size N is fixed at construction (the captured block's samples,
// 2880 for 60 ms); the filter models 8 x N samples of echo path.
//
// Threads: no lock of its own. Both callbacks and setCaptureEnabled use
// it under echoCancellerLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "voip_client/far_end_buffer.h"
#include "voip_client/speex_dsp.h"

class EchoCanceller {
 public:
  static constexpr int kFilterFrames = 8;

  // valid() is false when SpeexDSP refuses the sizes.
  EchoCanceller(int frameSamples, int sampleRate);

  bool valid() const { return m_echo.valid(); }
  size_t frameSamples() const { return m_far.frameSamples(); }
  SpeexEcho& speex() { return m_echo; }
  const FarEndBuffer& farEnd() const { return m_far; }

  // Playback side (echoPlaybackPush): one played frame of count samples.
  FarEndPush playbackPush(const int16_t* frame, size_t count);

  // Capture side: starts the far end and cancels the echo of block in place
  // when a far-end frame is buffered. False, block unchanged, when it is
  // not a block of frameSamples() samples or no frame is buffered; a
  // partial frame left in the buffer is reported on standard error and
  // dropped.
  bool capture(int16_t* block, size_t samples);

  // Adaptation starts over: the filter is forgotten and the far end is
  // D frames of silence again, not yet started.
  void restartAdaptation();

 private:
  SpeexEcho m_echo;
  FarEndBuffer m_far;
  std::vector<int16_t> m_reference;  // the far-end frame of one capture
};
