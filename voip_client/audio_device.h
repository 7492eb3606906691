// The audio device layer of the voice engine: the SDL calls behind one small
// interface, the move-only owners of SDL's device, thread and semaphore
// objects, the device lists, the open ladders, and the driver choice.
//
// Sections:
//   driver        which SDL audio driver runs (the tests' one way to choose)
//   backend       AudioBackend: SDL's audio calls, replaceable in tests
//   owners        AudioDevice, SdlThread, SdlSemaphore
//   device lists  the names shown in the settings window
//   opening       the format ladders of playback and capture
//
// Threads: the backend in use is chosen before any device opens (tests);
// everything else here runs on the thread that owns the device (the
// engine's device lock held). SDL runs the callbacks on its own threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

// ---- driver ---------------------------------------------------------------------
//
// The program clears SDL_AUDIODRIVER before SDL starts, so the platform's
// default driver plays. Tests, and only tests, pick one of SDL's headless
// drivers with the variable below: "dummy" (devices that play into nothing
// and capture silence) or "disk" (playback written to the file named by
// SDL_DISKAUDIOFILE, capture read from SDL_DISKAUDIOFILEIN, both raw PCM in
// the device format). Any other value is ignored.

inline constexpr const char* kTestAudioDriverVariable = "QV_TEST_AUDIO_DRIVER";

// Clears SDL_AUDIODRIVER, then sets it to the test driver when
// QV_TEST_AUDIO_DRIVER names one. Call before SDL_Init(SDL_INIT_AUDIO).
// Returns the driver chosen, or "" for the platform default.
const char* resetAudioDriverChoice();

// ---- backend ----------------------------------------------------------------------

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual int deviceCount(bool capture);
  // Null for an index without a name.
  virtual const char* deviceName(int index, bool capture);
  // 0 on failure (error() says why).
  virtual SDL_AudioDeviceID open(const char* name, bool capture, const SDL_AudioSpec& desired,
                                 SDL_AudioSpec& obtained, int allowedChanges);
  virtual void pause(SDL_AudioDeviceID device, bool paused);
  virtual SDL_AudioStatus status(SDL_AudioDeviceID device);
  virtual void clearQueued(SDL_AudioDeviceID device);
  virtual void close(SDL_AudioDeviceID device);
  virtual void delay(uint32_t ms);
  virtual const char* error();

  // SDL itself.
  static AudioBackend& sdl();
};

// The backend the engine uses; tests install a fake before voiceStart and
// restore SDL's (null) after voiceStop.
AudioBackend& audioBackend();
void setAudioBackend(AudioBackend* backend);

// ---- owners ------------------------------------------------------------------------

// An open SDL audio device. Closing pauses it first, so the callback in
// flight finishes (SDL's pause waits for it), then waits settleMs for the
// device thread to go quiet, clears queued audio and closes.
class AudioDevice {
 public:
  AudioDevice() = default;
  AudioDevice(AudioBackend& backend, SDL_AudioDeviceID id) : m_backend(&backend), m_id(id) {}
  ~AudioDevice() { close(0); }
  AudioDevice(AudioDevice&& other) noexcept;
  AudioDevice& operator=(AudioDevice&& other) noexcept;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  SDL_AudioDeviceID id() const { return m_id; }
  explicit operator bool() const { return m_id != 0; }
  void pause(bool paused);
  SDL_AudioStatus status() const;
  void clearQueued();
  // Idempotent.
  void close(uint32_t settleMs);

 private:
  AudioBackend* m_backend = nullptr;
  SDL_AudioDeviceID m_id = 0;
};

// A joinable SDL thread; destruction waits for it.
class SdlThread {
 public:
  SdlThread() = default;
  SdlThread(SDL_ThreadFunction function, const char* name, void* data);
  ~SdlThread() { wait(); }
  SdlThread(SdlThread&& other) noexcept;
  SdlThread& operator=(SdlThread&& other) noexcept;
  SdlThread(const SdlThread&) = delete;
  SdlThread& operator=(const SdlThread&) = delete;

  explicit operator bool() const { return m_thread != nullptr; }
  // Waits for the thread to end; nothing without one.
  void wait();

 private:
  SDL_Thread* m_thread = nullptr;
};

class SdlSemaphore {
 public:
  explicit SdlSemaphore(uint32_t initial = 0) : m_semaphore(SDL_CreateSemaphore(initial)) {}
  ~SdlSemaphore();
  SdlSemaphore(SdlSemaphore&& other) noexcept;
  SdlSemaphore& operator=(SdlSemaphore&& other) noexcept;
  SdlSemaphore(const SdlSemaphore&) = delete;
  SdlSemaphore& operator=(const SdlSemaphore&) = delete;

  explicit operator bool() const { return m_semaphore != nullptr; }
  void post();
  // SDL's result: 0 taken, SDL_MUTEX_TIMEDOUT, or negative on error (also
  // without a semaphore).
  int waitTimeout(uint32_t ms);

 private:
  SDL_sem* m_semaphore = nullptr;
};

// ---- device lists --------------------------------------------------------------------

inline constexpr size_t kDeviceNameSize = 256;
inline constexpr const char* kDefaultOutputName = "Default Output";
inline constexpr const char* kDefaultInputName = "Default Input";

// Fills names with the devices of one direction: "Default Output" (or
// "Default Input") first when more than one device exists, then every named
// device in the backend's order. Each device is logged, the requested one
// marked with '*'; selected receives a device name equal to requested (cut
// to 255 characters), else stays "" so the system default opens.
void listAudioDevices(AudioBackend& backend, bool capture, const char* requested,
                      std::vector<std::string>& names, char (&selected)[kDeviceNameSize]);

// ---- opening --------------------------------------------------------------------------

// One attempt of a ladder: frequency (Hz), buffer (samples per channel) and
// the SDL_AUDIO_ALLOW_* changes the device may make.
struct AudioOpenStep {
  int frequency;
  uint16_t samples;
  int allowedChanges;
};

// 60 ms blocks of signed 16-bit mono.
inline constexpr int kVoiceBlockMs = 60;
inline constexpr uint16_t blockSamples(int frequency) {
  return static_cast<uint16_t>(frequency * kVoiceBlockMs / 1000);
}

// Playback tries 48 kHz allowing a channel change, then 24 kHz as asked.
inline constexpr AudioOpenStep kPlaybackLadder[] = {
    {48000, blockSamples(48000), SDL_AUDIO_ALLOW_CHANNELS_CHANGE},
    {24000, blockSamples(24000), 0},
};
// Capture adds a last attempt that lets the device choose frequency, format
// and channels; the capture callback converts.
inline constexpr AudioOpenStep kCaptureLadder[] = {
    {48000, blockSamples(48000), SDL_AUDIO_ALLOW_CHANNELS_CHANGE},
    {24000, blockSamples(24000), 0},
    {24000, blockSamples(24000),
     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE |
         SDL_AUDIO_ALLOW_CHANNELS_CHANGE},
};

// Opens name (null: the system default) through the ladder's steps in
// order with AUDIO_S16LSB mono and callback; the first that opens wins.
// The desired spec of the winning step is left in desired. An empty device
// when every step failed.
AudioDevice openAudioDevice(AudioBackend& backend, const char* name, bool capture,
                            std::span<const AudioOpenStep> ladder, SDL_AudioCallback callback,
                            SDL_AudioSpec& desired, SDL_AudioSpec& obtained);
