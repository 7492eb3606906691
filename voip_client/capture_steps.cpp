// The capture path's steps (voice_steps.h): the processing chain of
// capture_chain.h between the capture callback and the encoder, the padded
// Opus frame handed to the send callback, the input level and the ducking.
//
// Sections: chain state, callback side, thread side, engine hooks.
#include <array>

#include "net/udp_datagram.h"
#include "voip_client/capture_chain.h"
#include "voip_client/voice_clock.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_frame_encoder.h"
#include "voip_client/voice_levels.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_probe.h"
#include "voip_client/voice_steps.h"

// ---- chain state --------------------------------------------------------------

namespace {

// echoCancellerLock.
CaptureChain& chain() {
  static CaptureChain instance;
  return instance;
}

}  // namespace

// ---- callback side ------------------------------------------------------------

void captureEchoStep(int16_t* samples, size_t count) {
  probeCapturedBlock(samples, count);
  std::lock_guard lock(echoCancellerLock);
  chain().cancelEcho(samples, count);
}

void feedFarEnd(const int16_t* samples, size_t count) {
  probePlayedBlock(samples, count);
  std::lock_guard lock(echoCancellerLock);
  // Null: a block of silence was played.
  chain().pushFarEnd(samples, samples != nullptr ? count : 0);
}

// ---- thread side ----------------------------------------------------------------

void processCapturedBlock(VoicePacket& block) {
  auto* samples = reinterpret_cast<int16_t*>(block.data.data());
  const size_t count = std::min<size_t>(block.length / 2, kMaxCaptureBlockSamples);
  if (count == 0) return;
  // "voiceCapture" only.
  static std::array<uint8_t, kMaxVoiceFrameBytes> frame;
  int length = 0;
  {
    std::lock_guard lock(echoCancellerLock);
    CaptureChain& c = chain();
    const bool freehand = freehandMode.load() != 0;
    if (c.needsBuild(freehand, count)) {
      c.build(freehand, count);
      if (captureCodec) captureCodec->configure(freehand);
    }
    c.process(samples, count, captureVolume.load() * captureDuckGain.load());
    if (captureCodec)
      length = encodeVoiceFrame(captureCodec->encoder, samples, count, frame.data());
  }
  // Without echoCancellerLock: the callback takes qv_api_mutex, which other
  // threads hold while they take echoCancellerLock (setCaptureEnabled from
  // the session thread's handlers).
  if (CaptureSendCallback send = captureSendCallback.load()) {
    const int64_t stamp = voiceClock().wallMs() + voiceClockOffset();
    send(static_cast<uint64_t>(stamp), VoiceDatagram::kPayloadOpus, static_cast<uint32_t>(length),
         frame.data());
  }
  probeSentBlock(samples, count);
  uint32_t peak = 0, rms = 0;
  measureLevel(samples, count, peak, rms);
  capturePeak = peak;
  captureLevel = rms;
}

void updateDuckGains() {
  const DuckGains gains =
      duckStep({captureDuckGain.load(), playbackDuckGain.load()}, freehandMode.load() != 0,
               playbackLevel.load(), captureLevel.load());
  captureDuckGain = gains.capture;
  playbackDuckGain = gains.playback;
}

// ---- engine hooks -----------------------------------------------------------------

void restartEchoAdaptation() {
  std::lock_guard lock(echoCancellerLock);
  chain().restartEcho();
}

void releaseEchoChain() {
  std::lock_guard lock(echoCancellerLock);
  chain().releaseEcho();
}

void renewNoiseSuppressor() {
  std::lock_guard lock(echoCancellerLock);
  chain().replaceDenoiser();
}

void releaseNoiseSuppressor() {
  std::lock_guard lock(echoCancellerLock);
  chain().dropDenoiser();
}
