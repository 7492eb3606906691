// The bodies of the two voice threads. Each runs at high priority until
// voiceStopRequested is set; the steps of the capture processing and of the
// playback mixing are those of voice_steps.h.
#include <algorithm>

#include "voip_client/voice_clock.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_steps.h"

namespace {

// The capture thread checks the stop flag at least this often when no
// block arrives.
constexpr uint32_t kCaptureWaitMs = 120;

// Takes every datagram waiting in the UDP receive queue, sends the
// keep-alive when due, and sleeps in halving steps until end, so datagrams
// are taken within a few milliseconds of arrival.
void receiveUntil(int64_t end, UDP::Slot& slot) {
  VoiceClock& clock = voiceClock();
  for (;;) {
    while (udpClient.TakeReceived(slot.data())) intakeVoiceDatagram(slot.data());
    int64_t now = clock.monotonicMs();
    voiceKeepAliveTurn(now);
    if (now >= end || voiceStopRequested.load()) return;
    SDL_Delay(static_cast<uint32_t>(std::max<int64_t>(1, (end - now) / 2)));
  }
}

}  // namespace

int voicePlaybackThread(void*) {
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  VoiceClock& clock = voiceClock();
  UDP::Slot slot;
  PlaybackSchedule schedule;
  playbackQueue.clear();
  speakerQueues.clear();
  keepAliveNow = true;

  int64_t lastCycle = 0;
  int32_t budget = kVoiceBlockMs;
  while (!voiceStopRequested.load()) {
    const int64_t elapsed = clock.monotonicMs() - lastCycle;
    const int64_t wait = elapsed > budget ? budget : budget - elapsed;
    if (voiceLinkUp.load()) {
      receiveUntil(clock.monotonicMs() + wait, slot);
    } else if (wait > 0) {
      SDL_Delay(static_cast<uint32_t>(wait));
    }
    lastCycle = clock.monotonicMs();
    budget = std::clamp(producePlaybackBlocks(schedule, lastCycle), 1, kVoiceBlockMs);
  }
  return 0;
}

int voiceCaptureThread(void*) {
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  VoicePacket block;  // one block at a time, copied out of the queue
  captureQueue.clear();
  playbackDuckGain = 1.0f;
  captureDuckGain = 1.0f;

  while (!voiceStopRequested.load()) {
    if (captureQueue.pop(block) && (voiceFlags.load() & VOICE_FLAG_CAPTURE) != 0 &&
        block.length > 0 && voiceClockOffset() != 0) {
      // Until the first clock reply the time stamps would be wrong: such
      // blocks are taken and dropped.
      processCapturedBlock(block);
    }
    if (captureSemaphore.waitTimeout(kCaptureWaitMs) < 0) break;
    updateDuckGains();
  }
  captureQueue.clear();
  playbackDuckGain = 1.0f;
  captureDuckGain = 1.0f;
  return 0;
}
