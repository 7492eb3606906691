// The two SDL audio callbacks. Each runs on its device's SDL thread, one
// call at a time, with buffers allocated before the first call; neither
// allocates, waits for a voice thread or takes qv_api_mutex.
#include <algorithm>
#include <array>
#include <cstring>

#include "voip_client/voice_engine.h"
#include "voip_client/voice_steps.h"

std::atomic<uint64_t> playbackCallbacks{0};
std::atomic<uint64_t> playbackCallbacksDone{0};
std::atomic<uint64_t> captureCallbacks{0};

namespace {

// Counts a callback run from entry to return.
struct CallbackRun {
  explicit CallbackRun(std::atomic<uint64_t>& started, std::atomic<uint64_t>* done = nullptr)
      : m_done(done) {
    ++started;
  }
  ~CallbackRun() {
    if (m_done) ++*m_done;
  }
  std::atomic<uint64_t>* m_done;
};

// Largest conversion either callback performs: four times a 60 ms block.
constexpr size_t kConversionBytes = 46080;
// A playback callback asking for more than twice a 60 ms block is refused.
constexpr int kMaxPlaybackRequest = 23040;

constexpr int kVoiceRate = 48000;

// SDL's playback thread only.
VoicePacket playbackBlock;
alignas(16) std::array<uint8_t, kConversionBytes> playbackConversion;
// SDL's capture thread only.
alignas(16) std::array<uint8_t, kConversionBytes> captureConversion;

bool isVoiceFormat(const SDL_AudioSpec& spec) {
  return spec.format == AUDIO_S16LSB && spec.freq == kVoiceRate && spec.channels == 1;
}

// Copies what there is and fills the rest of the stream with silence.
void copyOut(Uint8* stream, size_t length, const uint8_t* data, size_t bytes, uint8_t silence) {
  const size_t n = std::min(length, bytes);
  if (n > 0) std::memcpy(stream, data, n);
  if (n < length) std::memset(stream + n, silence, length - n);
}

}  // namespace

void onAudioPlayback(void*, Uint8* stream, int length) {
  const CallbackRun run(playbackCallbacks, &playbackCallbacksDone);
  if (stream == nullptr || length < 1) return;
  const SDL_AudioSpec& spec = obtainedPlaybackSpec;
  const size_t requested = static_cast<size_t>(length);
  if (length > static_cast<int>(spec.size) || length > kMaxPlaybackRequest) {
    std::memset(stream, spec.silence, requested);
    return;
  }
  const bool captureOn = (voiceFlags.load() & VOICE_FLAG_CAPTURE) != 0;
  if (!playbackQueue.pop(playbackBlock)) {
    std::memset(stream, spec.silence, requested);
    if (captureOn) feedFarEnd(nullptr, 0);
    playbackLevel = 0;
    playbackPeak = 0;
    captureDuckGain = 1.0f;
    playbackDuckGain = 1.0f;
    return;
  }

  auto* samples = reinterpret_cast<int16_t*>(playbackBlock.data.data());
  const size_t count = playbackBlock.length / 2;
  const float gain = std::clamp(playbackVolume.load() * playbackDuckGain.load(), 0.0f, 2.0f);
  for (size_t i = 0; i < count; ++i) {
    const int32_t scaled = static_cast<int32_t>(gain * static_cast<float>(samples[i]));
    samples[i] = static_cast<int16_t>(std::clamp(scaled, -32768, 32767));
  }
  uint32_t peak = 0, rms = 0;
  measureLevel(samples, count, peak, rms);
  playbackPeak = peak;
  playbackLevel = rms;
  if (captureOn) feedFarEnd(samples, count);

  const size_t bytes = playbackBlock.length;
  if (requested == bytes && isVoiceFormat(spec)) {
    std::memcpy(stream, playbackBlock.data.data(), bytes);
    return;
  }
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, AUDIO_S16LSB, 1, kVoiceRate, spec.format, spec.channels, spec.freq) ==
          1 &&
      bytes * static_cast<size_t>(cvt.len_mult) <= kConversionBytes) {
    std::memcpy(playbackConversion.data(), playbackBlock.data.data(), bytes);
    cvt.buf = playbackConversion.data();
    cvt.len = static_cast<int>(bytes);
    if (SDL_ConvertAudio(&cvt) == 0 && cvt.len_cvt >= 0) {
      copyOut(stream, requested, playbackConversion.data(), static_cast<size_t>(cvt.len_cvt),
              spec.silence);
      return;
    }
  }
  // No conversion needed, possible or successful: the block as it is.
  copyOut(stream, requested, playbackBlock.data.data(), bytes, spec.silence);
}

void onAudioCaptured(void*, Uint8* stream, int length) {
  const CallbackRun run(captureCallbacks);
  const SDL_AudioSpec& spec = obtainedCaptureSpec;
  // Sizes first: nothing is copied from a block that could not be queued.
  if (stream == nullptr || length < 1 || length > static_cast<int>(spec.size) ||
      static_cast<size_t>(length) > kConversionBytes) {
    return;
  }
  if ((voiceFlags.load() & VOICE_FLAG_CAPTURE) == 0) return;

  SDL_AudioCVT cvt;
  const int built =
      SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_S16LSB, 1, kVoiceRate);
  if (built < 0) return;
  size_t bytes = static_cast<size_t>(length);
  if (built == 1 && bytes * static_cast<size_t>(cvt.len_mult) > kConversionBytes) return;
  std::memcpy(captureConversion.data(), stream, bytes);
  if (built == 1) {
    cvt.buf = captureConversion.data();
    cvt.len = length;
    if (SDL_ConvertAudio(&cvt) != 0 || cvt.len_cvt < 1 ||
        static_cast<size_t>(cvt.len_cvt) > kConversionBytes) {
      return;
    }
    bytes = static_cast<size_t>(cvt.len_cvt);
  }
  if (bytes > VoicePacket::kMaxBytes) return;

  captureEchoStep(reinterpret_cast<int16_t*>(captureConversion.data()), bytes / 2);
  captureQueue.push(0, captureConversion.data(), static_cast<uint32_t>(bytes), 0);
  captureSemaphore.post();
}
