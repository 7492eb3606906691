/*
 * Pairs each captured block with one stored playback frame and subtracts its echo in place;
 * without a full frame the block passes through unchanged.
 */
#include "voip_client/echo_canceller.h"

#include <cstdio>

EchoCanceller::EchoCanceller(int frameSamples, int sampleRate)
    : m_echo(frameSamples, kFilterFrames * frameSamples, sampleRate),
      m_far(frameSamples > 0 ? static_cast<size_t>(frameSamples) : 1),
      m_reference(m_far.frameSamples()) {}

FarEndPush EchoCanceller::playbackPush(const int16_t* frame, size_t count) {
  return m_far.push(frame, count);
}

bool EchoCanceller::capture(int16_t* block, size_t samples) {
  // Comes before the checks, so even a refused block starts the far end.
  m_far.markStarted();
  if (!valid() || block == nullptr || samples != m_far.frameSamples()) return false;
  switch (m_far.take(m_reference.data())) {
    case FarEndTake::Frame:
      m_echo.cancel(block, m_reference.data(), block);
      return true;
    case FarEndTake::Partial:
      std::fprintf(stderr, "warning: %s\n", "internal playback buffer corruption?");
      return false;
    case FarEndTake::Empty:
      break;
  }
  return false;
}

// Both are reset together, so the filter never adapts against far-end frames stored before the
// restart.
void EchoCanceller::restartAdaptation() {
  m_echo.reset();
  m_far.reset();
}
