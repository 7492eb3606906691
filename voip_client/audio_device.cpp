// Sections: driver, backend, owners, device lists, opening.
#include "voip_client/audio_device.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

// ---- driver -------------------------------------------------------------------------

const char* resetAudioDriverChoice() {
  // An SDL_AUDIODRIVER inherited from the environment is dropped first, so on each return path the
  // variable is either unset or holds a name from the list below.
  unsetenv("SDL_AUDIODRIVER");
  const char* wanted = std::getenv(kTestAudioDriverVariable);
  if (wanted == nullptr) return "";
  // The match is exact and case-sensitive: "disk" is accepted, while "Disk" or "dummy,disk" falls
  // through to "". The pointer returned is the list's own literal, so it doesn't depend on
  // environment storage.
  for (const char* driver : {"dummy", "disk"}) {
    if (std::strcmp(wanted, driver) == 0) {
      setenv("SDL_AUDIODRIVER", driver, 1);
      return driver;
    }
  }
  return "";
}

// ---- backend ------------------------------------------------------------------------

int AudioBackend::deviceCount(bool capture) {
  return SDL_GetNumAudioDevices(capture ? 1 : 0);
}

const char* AudioBackend::deviceName(int index, bool capture) {
  return SDL_GetAudioDeviceName(index, capture ? 1 : 0);
}

SDL_AudioDeviceID AudioBackend::open(const char* name, bool capture, const SDL_AudioSpec& desired,
                                     SDL_AudioSpec& obtained, int allowedChanges) {
  return SDL_OpenAudioDevice(name, capture ? 1 : 0, &desired, &obtained, allowedChanges);
}

void AudioBackend::pause(SDL_AudioDeviceID device, bool paused) {
  SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

SDL_AudioStatus AudioBackend::status(SDL_AudioDeviceID device) {
  return SDL_GetAudioDeviceStatus(device);
}

void AudioBackend::clearQueued(SDL_AudioDeviceID device) {
  SDL_ClearQueuedAudio(device);
}

void AudioBackend::close(SDL_AudioDeviceID device) {
  SDL_CloseAudioDevice(device);
}

void AudioBackend::delay(uint32_t ms) {
  SDL_Delay(ms);
}

const char* AudioBackend::error() {
  return SDL_GetError();
}

AudioBackend& AudioBackend::sdl() {
  static AudioBackend backend;
  return backend;
}

namespace {
std::atomic<AudioBackend*> currentBackend{nullptr};
}  // namespace

AudioBackend& audioBackend() {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // stores in between.
  AudioBackend* backend = currentBackend.load();
  return backend ? *backend : AudioBackend::sdl();
}

void setAudioBackend(AudioBackend* backend) {
  // Only the pointer is kept, so the backend must outlive its use here and each AudioDevice opened
  // through it. Devices already open keep the backend they were opened with.
  currentBackend.store(backend);
}

// ---- owners -------------------------------------------------------------------------

AudioDevice::AudioDevice(AudioDevice&& other) noexcept
    : m_backend(other.m_backend), m_id(std::exchange(other.m_id, 0)) {}

AudioDevice& AudioDevice::operator=(AudioDevice&& other) noexcept {
  if (this != &other) {
    // The device held so far is closed through its own backend before m_backend is replaced,
    // because an id means something only to the backend that issued it. Without the self-check
    // above, a self-move would close the device.
    close(0);
    m_backend = other.m_backend;
    m_id = std::exchange(other.m_id, 0);
  }
  return *this;
}

void AudioDevice::pause(bool paused) {
  if (m_id != 0) m_backend->pause(m_id, paused);
}

SDL_AudioStatus AudioDevice::status() const {
  return m_id != 0 ? m_backend->status(m_id) : SDL_AUDIO_STOPPED;
}

void AudioDevice::clearQueued() {
  if (m_id != 0) m_backend->clearQueued(m_id);
}

// The settle delay blocks the calling thread, and only if a device is open. Zeroing m_id at the
// end makes a second close, or the destructor after an explicit close, do nothing.
void AudioDevice::close(uint32_t settleMs) {
  if (m_id == 0) return;
  m_backend->pause(m_id, true);
  if (settleMs > 0) m_backend->delay(settleMs);
  m_backend->clearQueued(m_id);
  m_backend->close(m_id);
  m_id = 0;
}

// SDL_CreateThread gives null on failure; the object then tests false and wait() returns at once.
SdlThread::SdlThread(SDL_ThreadFunction function, const char* name, void* data)
    : m_thread(SDL_CreateThread(function, name, data)) {}

SdlThread::SdlThread(SdlThread&& other) noexcept
    : m_thread(std::exchange(other.m_thread, nullptr)) {}

SdlThread& SdlThread::operator=(SdlThread&& other) noexcept {
  if (this != &other) {
    // Blocks until the thread held so far has ended, so that thread must already have been told to
    // stop.
    wait();
    m_thread = std::exchange(other.m_thread, nullptr);
  }
  return *this;
}

void SdlThread::wait() {
  if (m_thread == nullptr) return;
  // SDL frees the thread object here, so the pointer is cleared to keep it from being waited on
  // twice. The thread's exit status is discarded.
  SDL_WaitThread(m_thread, nullptr);
  m_thread = nullptr;
}

SdlSemaphore::~SdlSemaphore() {
  if (m_semaphore) SDL_DestroySemaphore(m_semaphore);
}

SdlSemaphore::SdlSemaphore(SdlSemaphore&& other) noexcept
    : m_semaphore(std::exchange(other.m_semaphore, nullptr)) {}

SdlSemaphore& SdlSemaphore::operator=(SdlSemaphore&& other) noexcept {
  if (this != &other) {
    // No thread may still be blocked on the old semaphore when it is destroyed.
    if (m_semaphore) SDL_DestroySemaphore(m_semaphore);
    m_semaphore = std::exchange(other.m_semaphore, nullptr);
  }
  return *this;
}

void SdlSemaphore::post() {
  if (m_semaphore) SDL_SemPost(m_semaphore);
}

int SdlSemaphore::waitTimeout(uint32_t ms) {
  return m_semaphore ? SDL_SemWaitTimeout(m_semaphore, ms) : -1;
}

// ---- device lists -------------------------------------------------------------------

void listAudioDevices(AudioBackend& backend, bool capture, const char* requested,
                      std::vector<std::string>& names, char (&selected)[kDeviceNameSize]) {
  // Emptied before any comparison, so requested must not point into selected.
  selected[0] = '\0';
  names.clear();
  const int count = backend.deviceCount(capture);
  // Positions in names are not device indexes: with two named devices the list has three entries
  // and device 0 is names[1]. Nameless devices shift it further. A negative count, SDL's answer
  // when it can't tell, leaves the list empty.
  if (count > 1) names.emplace_back(capture ? kDefaultInputName : kDefaultOutputName);
  const char* label = capture ? "Capture  device" : "Playback device";
  for (int i = 0; i < count; ++i) {
    const char* name = backend.deviceName(i, capture);
    if (name == nullptr) continue;
    names.emplace_back(name);
    if (requested != nullptr && std::strcmp(name, requested) == 0) {
      SDL_Log("* %s #%d: '%s'\n", label, i, name);
      // strncpy writes no terminator when the name has 255 characters or more, hence the explicit
      // one below.
      std::strncpy(selected, name, kDeviceNameSize - 1);
      selected[kDeviceNameSize - 1] = '\0';
    } else {
      SDL_Log("  %s #%d: '%s'\n", label, i, name);
    }
  }
}

// ---- opening ------------------------------------------------------------------------

AudioDevice openAudioDevice(AudioBackend& backend, const char* name, bool capture,
                            std::span<const AudioOpenStep> ladder, SDL_AudioCallback callback,
                            SDL_AudioSpec& desired, SDL_AudioSpec& obtained) {
  for (const AudioOpenStep& step : ladder) {
    // Both specs start from zero at each step, so nothing from a failed attempt carries over, and
    // the callback's userdata stays null.
    desired = SDL_AudioSpec{};
    desired.freq = step.frequency;
    desired.format = AUDIO_S16LSB;
    desired.channels = 1;
    desired.samples = step.samples;
    desired.callback = callback;
    obtained = SDL_AudioSpec{};
    const SDL_AudioDeviceID id =
        backend.open(name, capture, desired, obtained, step.allowedChanges);
    // SDL opens devices paused, so the callback doesn't run until the caller unpauses.
    if (id != 0) return AudioDevice(backend, id);
  }
  return AudioDevice();
}
