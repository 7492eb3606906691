// The plain path: captured blocks are encoded as they come, with no echo
// cancellation, noise suppression or gain control; received datagrams are
// dropped and nothing is mixed. The voice processing replaces this file.
#include <array>

#include "voip_client/voice_clock.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_steps.h"

namespace {

// The largest frame handed to the send callback.
constexpr int32_t kMaxEncodedFrame = 1468;

}  // namespace

void captureEchoStep(int16_t*, size_t) {}

void processCapturedBlock(VoicePacket& block) {
  const auto* samples = reinterpret_cast<const int16_t*>(block.data.data());
  const int32_t count = static_cast<int32_t>(block.length / 2);
  std::array<uint8_t, kMaxEncodedFrame> frame;
  int32_t length = 0;
  {
    std::lock_guard lock(echoCancellerLock);
    if (captureCodec)
      length = captureCodec->encoder.encode(samples, count, frame.data(), kMaxEncodedFrame);
  }
  if (length < 0 || length > kMaxEncodedFrame) length = 0;
  if (CaptureSendCallback send = captureSendCallback.load()) {
    const int64_t stamp = voiceClock().wallMs() + voiceClockOffset();
    send(static_cast<uint64_t>(stamp), VoiceDatagram::kPayloadOpus, static_cast<uint32_t>(length),
         frame.data());
  }
  uint32_t peak = 0, rms = 0;
  measureLevel(samples, static_cast<size_t>(count), peak, rms);
  capturePeak = peak;
  captureLevel = rms;
}

void updateDuckGains() {
  captureDuckGain = 1.0f;
  playbackDuckGain = 1.0f;
}

void restartEchoAdaptation() {}
void releaseEchoChain() {}
void renewNoiseSuppressor() {}
void releaseNoiseSuppressor() {}

void feedFarEnd(const int16_t*, size_t) {}

void intakeVoiceDatagram(uint8_t*) {}

int32_t producePlaybackBlocks(PlaybackSchedule&, int64_t) {
  return kVoiceBlockMs;
}
