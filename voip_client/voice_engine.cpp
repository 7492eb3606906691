// Sections: process-wide objects, start and stop, devices, directions,
// helpers.
#include "voip_client/voice_engine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "voip_client/voice_link.h"
#include "voip_client/voice_steps.h"

// ---- process-wide objects -------------------------------------------------------------
// Built before main in this order and destroyed in reverse, so the exit
// guard at the end stops the threads and closes the devices while
// everything they use still exists.

UDP udpClient;

// Changed in voiceStart and voiceStop under deviceLock, so a thread holding that lock can rely on
// the value it reads.
std::atomic<bool> voiceRunning{false};
// Set by VoiceThreads::join and cleared by voiceStart once the old threads have ended.
std::atomic<bool> voiceStopRequested{false};
std::recursive_mutex echoCancellerLock;

// A copy of the id of the device held in devices, 0 while closed; atomic so that it can be read
// without deviceLock.
std::atomic<SDL_AudioDeviceID> playbackDevice{0};
std::atomic<SDL_AudioDeviceID> captureDevice{0};
SDL_AudioSpec obtainedPlaybackSpec{};
SDL_AudioSpec obtainedCaptureSpec{};

char selectedPlaybackDevice[kDeviceNameSize] = "";
char selectedCaptureDevice[kDeviceNameSize] = "";
std::vector<std::string> playbackDeviceNames;
std::vector<std::string> captureDeviceNames;

// Made by the first voiceStart under echoCancellerLock; voiceStop leaves it in place, so later
// starts reuse it.
std::unique_ptr<VoiceCodec> captureCodec;

std::atomic<int32_t> voiceFlags{0};
std::atomic<uint8_t> freehandMode{0};

std::atomic<float> captureVolume{1.0f};
std::atomic<float> playbackVolume{1.0f};
std::atomic<float> captureDuckGain{1.0f};
std::atomic<float> playbackDuckGain{1.0f};
std::atomic<uint32_t> captureLevel{0};
std::atomic<uint32_t> capturePeak{0};
std::atomic<uint32_t> playbackLevel{0};
std::atomic<uint32_t> playbackPeak{0};

std::atomic<CaptureSendCallback> captureSendCallback{nullptr};

SdlSemaphore captureSemaphore(0);
PacketQueue captureQueue;
PacketQueue playbackQueue;
SpeakerRegistry speakerQueues;

std::atomic<uint32_t> CLIENT_VOICE_VERSION{0};

namespace {

// Serialises device opening, closing and pausing and the selections
// between the user-interface and session threads; see the lock order.
std::recursive_mutex deviceLock;

struct Devices {
  AudioDevice playback;
  AudioDevice capture;
};
Devices devices;  // deviceLock

// The two voice threads; joined only without deviceLock.
struct VoiceThreads {
  SdlThread playback;
  SdlThread capture;
  std::atomic<bool> exist{false};

  // The request must come before the waits, which last until the thread functions return.
  void join() {
    voiceStopRequested = true;
    playback.wait();
    capture.wait();
    exist = false;
  }
};
VoiceThreads threads;

// Pause, let the callback in flight and the device thread settle, close.
constexpr uint32_t kStopSettleMs = 60;
constexpr uint32_t kReopenSettleMs = 5;
constexpr uint32_t kCaptureOffSettleMs = 60;

// The caller holds deviceLock. The published id goes to 0 together with the device.
void closePlayback(uint32_t settleMs) {
  devices.playback.close(settleMs);
  playbackDevice = 0;
}

void closeCapture(uint32_t settleMs) {
  devices.capture.close(settleMs);
  captureDevice = 0;
}

// Last of the objects above: at exit the voice threads end before the
// queues, the semaphore and the UDP client they use go.
struct ExitGuard {
  // The join comes before deviceLock is taken, since a thread waiting for that lock could
  // otherwise never end.
  ~ExitGuard() {
    threads.join();
    std::lock_guard lock(deviceLock);
    closePlayback(0);
    closeCapture(0);
  }
};
ExitGuard exitGuard;

// An empty selection becomes a null name, SDL's way of asking for the default device.
const char* nameOrDefault(const char* selected) {
  return selected[0] == '\0' ? nullptr : selected;
}

}  // namespace

bool voiceThreadsRunning() {
  return threads.exist.load();
}

// ---- start and stop -------------------------------------------------------------------

int32_t voiceStart(const char* playbackName, const char* captureName, bool keepThreads) {
  // Worked out before voiceStop, which clears voiceRunning. Threads are kept only across a restart
  // of an engine that was running.
  const bool threadsStay = keepThreads && voiceRunning.load();
  voiceStop(threadsStay);
  {
    std::lock_guard lock(echoCancellerLock);
    if (!captureCodec) captureCodec = std::make_unique<VoiceCodec>();
  }
  CLIENT_VOICE_VERSION = packVoiceVersion(kClientVoiceVersionText);

  {
    std::lock_guard lock(deviceLock);
    AudioBackend& backend = audioBackend();
    listAudioDevices(backend, false, playbackName, playbackDeviceNames, selectedPlaybackDevice);
    listAudioDevices(backend, true, captureName, captureDeviceNames, selectedCaptureDevice);
    voiceRunning = true;
    if (openPlaybackDevice() != 0) return -1;
  }

  int32_t result = 0;
  if (!threadsStay) {
    // voiceStop returns early when the engine was not running, so threads could still be left from
    // before. The stop request is withdrawn only after this join; earlier, an old thread could
    // miss it and run on beside the new ones.
    threads.join();
    voiceStopRequested = false;
    threads.playback = SdlThread(&voicePlaybackThread, "voicePlayBack", nullptr);
    if (threads.playback) threads.capture = SdlThread(&voiceCaptureThread, "voiceCapture", nullptr);
    // Follows the playback thread alone: if only the capture thread failed to start, voiceStop
    // must still join the other one.
    threads.exist = static_cast<bool>(threads.playback);
    if (!threads.playback || !threads.capture) result = -1;
  }
  renewNoiseSuppressor();
  {
    std::lock_guard lock(deviceLock);
    // The result is not used, so a missing microphone does not fail the start; setCaptureEnabled
    // tries to open the device again.
    openCaptureDevice();
  }
  return result;
}

void voiceStop(bool keepThreads) {
  {
    std::lock_guard lock(deviceLock);
    // Not running from here on, so the session thread opens nothing while
    // the engine stops.
    if (!voiceRunning.exchange(false)) return;
    // Turns both directions off and keeps only the per-speaker bit. On a restart with kept threads
    // the flags survive unchanged.
    if (!keepThreads) voiceFlags &= VOICE_FLAG_PER_SPEAKER;
    closePlayback(kStopSettleMs);
    closeCapture(kStopSettleMs);
  }
  // Done after the block above has released deviceLock, for the same reason as in the exit guard.
  if (!keepThreads && threads.exist.load()) threads.join();

  captureLevel = 0;
  capturePeak = 0;
  playbackLevel = 0;
  playbackPeak = 0;
  captureVolume = 1.0f;
  playbackVolume = 1.0f;
  captureDuckGain = 1.0f;
  playbackDuckGain = 1.0f;

  speakerQueues.clear();
  captureQueue.clear();
  playbackQueue.clear();
  if (!keepThreads) releaseNoiseSuppressor();
}

// ---- devices ----------------------------------------------------------------------------

void selectAudioDevice(bool capture, const char* name) {
  // Only stores the name; an open device carries on, and the choice counts from the next opening.
  // A null name selects the default.
  std::lock_guard lock(deviceLock);
  char(&selected)[kDeviceNameSize] = capture ? selectedCaptureDevice : selectedPlaybackDevice;
  std::strncpy(selected, name != nullptr ? name : "", kDeviceNameSize - 1);
  // strncpy writes no terminator when the name fills the space it is given.
  selected[kDeviceNameSize - 1] = '\0';
}

int32_t openPlaybackDevice() {
  // voiceStart already holds this lock when it calls here, which works because the mutex is
  // recursive.
  std::lock_guard lock(deviceLock);
  closePlayback(kReopenSettleMs);
  // Audio queued for the old device is dropped so that it is not heard late on the new one.
  playbackQueue.clear();
  speakerQueues.clear();

  AudioBackend& backend = audioBackend();
  const char* name = nameOrDefault(selectedPlaybackDevice);
  SDL_AudioSpec desired{}, obtained{};
  AudioDevice device =
      openAudioDevice(backend, name, false, kPlaybackLadder, &onAudioPlayback, desired, obtained);
  if (!device) {
    SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "Couldn't open an audio device for playback(1): %s!\n",
                 backend.error());
    return -1;
  }
  if (obtained.samples != desired.samples) {
    // Another block size would break the 60 ms cycle: ask for it exactly
    // and let SDL convert.
    device.close(0);
    const AudioOpenStep exact[] = {{desired.freq, blockSamples(desired.freq), 0}};
    device = openAudioDevice(backend, name, false, exact, &onAudioPlayback, desired, obtained);
    if (!device) {
      SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "Couldn't open an audio device for playback(2): %s!\n",
                   backend.error());
      return -1;
    }
  }
  // Stored before the device is unpaused, since SDL opens devices paused and the callback starts
  // running only after pause(false).
  obtainedPlaybackSpec = obtained;
  devices.playback = std::move(device);
  playbackDevice = devices.playback.id();
  devices.playback.pause(false);
  return 0;
}

int32_t openCaptureDevice() {
  {
    // Callers may already hold deviceLock, so this lock is taken inside it; the block gives it
    // back before the device is opened.
    std::lock_guard lock(echoCancellerLock);
    if (captureCodec) captureCodec->configure(freehandMode.load() != 0);
  }
  std::lock_guard lock(deviceLock);
  closeCapture(kReopenSettleMs);
  captureQueue.clear();

  AudioBackend& backend = audioBackend();
  SDL_AudioSpec desired{}, obtained{};
  AudioDevice device = openAudioDevice(backend, nameOrDefault(selectedCaptureDevice), true,
                                       kCaptureLadder, &onAudioCaptured, desired, obtained);
  if (!device) {
    SDL_LogError(SDL_LOG_CATEGORY_AUDIO, "Couldn't open an audio device for capture: %s!\n",
                 backend.error());
    return -1;
  }
  obtainedCaptureSpec = obtained;
  // Unlike playback, the device stays paused here; recording begins when setCaptureEnabled
  // unpauses it.
  devices.capture = std::move(device);
  captureDevice = devices.capture.id();
  return 0;
}

// ---- directions ---------------------------------------------------------------------------

int32_t setCaptureEnabled(bool on) {
  if (on) {
    if (!voiceRunning.load()) return -4;
    restartEchoAdaptation();
    std::lock_guard lock(deviceLock);
    // Checked again because voiceStop may have run between the first test and taking the lock, and
    // a device opened now would outlive the stop.
    if (!voiceRunning.load()) return -4;
    if (!devices.capture && openCaptureDevice() != 0) {
      voiceFlags &= ~VOICE_FLAG_CAPTURE;
      return -104;
    }
    voiceFlags |= VOICE_FLAG_CAPTURE;
    devices.capture.pause(false);
    return 0;
  }
  voiceFlags &= ~VOICE_FLAG_CAPTURE;
  {
    std::lock_guard lock(deviceLock);
    if (devices.capture) {
      devices.capture.pause(true);
      // Gives a callback already in flight time to finish; otherwise it could add samples after
      // the queues are cleared.
      audioBackend().delay(kCaptureOffSettleMs);
      devices.capture.clearQueued();
      captureQueue.clear();
    }
  }
  releaseEchoChain();
  return 0;
}

void setPlaybackEnabled(bool on) {
  std::lock_guard lock(deviceLock);
  // Without an open device the call changes nothing, not even the flag.
  if (!devices.playback) return;
  if (on) {
    voiceFlags |= VOICE_FLAG_PLAYBACK;
    if (devices.playback.status() != SDL_AUDIO_PLAYING) {
      devices.playback.clearQueued();
      devices.playback.pause(false);
    }
    return;
  }
  // Switching off clears the flag, levels and ducking but leaves the device playing, whereas
  // capture is paused.
  voiceFlags &= ~VOICE_FLAG_PLAYBACK;
  playbackLevel = 0;
  playbackPeak = 0;
  captureDuckGain = 1.0f;
  playbackDuckGain = 1.0f;
}

// ---- helpers ------------------------------------------------------------------------------

uint32_t packVoiceVersion(const char* text) {
  int major = 0, minor = 0, build = 0, revision = 0;
  if (text == nullptr || std::sscanf(text, "%d.%d.%d.%d", &major, &minor, &build, &revision) != 4) {
    return 0;
  }
  uint32_t buildByte = static_cast<uint32_t>(build);
  if (build == 0 && revision >= 256) buildByte = static_cast<uint32_t>(revision / 255 + 127);
  return (static_cast<uint32_t>(major) << 24) | ((static_cast<uint32_t>(minor) << 16) & 0xFFFFFFu) |
         ((buildByte << 8) & 0xFFFFu) | (static_cast<uint32_t>(revision) & 0xFFu);
}

// The samples 3 and -4 give a peak of 4 and an rms of 3, the root of 25 / 2 cut to a whole number.
// Empty or null input gives 0 for both.
void measureLevel(const int16_t* samples, size_t count, uint32_t& peak, uint32_t& rms) {
  peak = 0;
  rms = 0;
  if (samples == nullptr || count == 0) return;
  double squares = 0;
  for (size_t i = 0; i < count; ++i) {
    // Widened first so that -32768 can be negated.
    const int32_t v = samples[i];
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    if (magnitude > peak) peak = magnitude;
    squares += double(v) * double(v);
  }
  rms = static_cast<uint32_t>(std::sqrt(squares / static_cast<double>(count)));
}
