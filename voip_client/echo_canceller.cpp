#include "voip_client/echo_canceller.h"

#include <cstdio>

EchoCanceller::EchoCanceller(int frameSamples, int sampleRate)
    : echo_(frameSamples, kFilterFrames * frameSamples, sampleRate),
      far_(frameSamples > 0 ? static_cast<size_t>(frameSamples) : 1),
      reference_(far_.frameSamples()) {}

FarEndPush EchoCanceller::playbackPush(const int16_t* frame, size_t count) {
  return far_.push(frame, count);
}

bool EchoCanceller::capture(int16_t* block, size_t samples) {
  far_.markStarted();
  if (!valid() || block == nullptr || samples != far_.frameSamples()) return false;
  switch (far_.take(reference_.data())) {
    case FarEndTake::Frame:
      echo_.cancel(block, reference_.data(), block);
      return true;
    case FarEndTake::Partial:
      std::fprintf(stderr, "warning: %s\n", "internal playback buffer corruption?");
      return false;
    case FarEndTake::Empty:
      break;
  }
  return false;
}

void EchoCanceller::restartAdaptation() {
  echo_.reset();
  far_.reset();
}
