// The voice engine: the two audio devices, the two voice threads and the
// state they share.
//
// Sections:
//   engine state     devices, selections, flags, gains, levels, queues
//   start and stop   voiceStart, voiceStop
//   devices          openPlaybackDevice, openCaptureDevice
//   directions       setCaptureEnabled, setPlaybackEnabled
//   threads          voicePlaybackThread, voiceCaptureThread
//   callbacks        onAudioPlayback, onAudioCaptured
//   helpers          the voice version, level measurement
//
// Threads:
//   user interface   voiceStart, voiceStop, the device opens, the settings
//   session          setCaptureEnabled, setPlaybackEnabled (handlers)
//   "voicePlayBack"  voicePlaybackThread: datagram intake, keep-alives,
//                    decoding and mixing into playbackQueue
//   "voiceCapture"   voiceCaptureThread: processing and encoding of
//                    captureQueue, the send callback
//   SDL audio (2)    onAudioPlayback and onAudioCaptured
//   datagram worker  UDP::ClientThread (voice_link.h)
//
// Lock order (a thread holding one may take only those after it):
//   qv_api_mutex > device lock > echoCancellerLock > speaker registry >
//   a PacketQueue's lock > the UDP queue lock
// The device lock is the engine's own: it serialises opening, closing,
// pausing and the selections between the user-interface and session
// threads. It is never held while a voice thread is joined (a voice thread
// may be waiting for qv_api_mutex in the send callback) nor taken by a
// callback, and SDL's pause and close wait for the callback in flight, so
// echoCancellerLock is never held across a device call. voiceStart and
// voiceStop must not be called with qv_api_mutex held.
//
// Shared words (device ids, gains, levels, voiceFlags, freehandMode) are
// atomics; the obtained specs are written only while their device is
// closed or paused, and SDL's device lock orders them before the callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "voip_client/audio_device.h"
#include "voip_client/packet_queue.h"
#include "voip_client/speaker_registry.h"
#include "voip_client/voice_codec.h"

// ---- engine state -------------------------------------------------------------------

// voiceFlags bits.
inline constexpr int32_t VOICE_FLAG_PLAYBACK = 0x01;
inline constexpr int32_t VOICE_FLAG_CAPTURE = 0x02;
inline constexpr int32_t VOICE_FLAG_PER_SPEAKER = 0x10;  // set by the room lists

extern std::atomic<bool> voiceRunning;
extern std::atomic<bool> voiceStopRequested;  // read by both voice threads

// Guards the capture processing chain (echo canceller, suppressors, noise
// suppression) and captureCodec. A process-wide object, so it exists before
// the first voiceStart and after the last voiceStop.
extern std::recursive_mutex echoCancellerLock;

// 0 when closed.
extern std::atomic<SDL_AudioDeviceID> playbackDevice;
extern std::atomic<SDL_AudioDeviceID> captureDevice;
// What SDL granted (frequency, format, channels, buffer size in bytes).
extern SDL_AudioSpec obtainedPlaybackSpec;
extern SDL_AudioSpec obtainedCaptureSpec;

// The chosen device names, "" for the system default (device lock).
extern char selectedPlaybackDevice[kDeviceNameSize];
extern char selectedCaptureDevice[kDeviceNameSize];
// The settings window's lists (user-interface thread).
extern std::vector<std::string> playbackDeviceNames;
extern std::vector<std::string> captureDeviceNames;

// The capture path's codec, made by the first voiceStart (echoCancellerLock).
extern std::unique_ptr<VoiceCodec> captureCodec;

extern std::atomic<int32_t> voiceFlags;
extern std::atomic<uint8_t> freehandMode;  // 1 loudspeakers, 0 headset

// Gains: user levels (1.0 after voiceStop) and the ducking of freehand mode.
extern std::atomic<float> captureVolume;
extern std::atomic<float> playbackVolume;
extern std::atomic<float> captureDuckGain;
extern std::atomic<float> playbackDuckGain;
// Level meters: root mean square and peak of the last block, in sample
// units (0..32768).
extern std::atomic<uint32_t> captureLevel;
extern std::atomic<uint32_t> capturePeak;
extern std::atomic<uint32_t> playbackLevel;
extern std::atomic<uint32_t> playbackPeak;

// Where encoded frames go: (timestamp ms, payload type, length, data); the
// channel client installs sendVoiceFrame. Null: frames are dropped.
using CaptureSendCallback = int32_t (*)(uint64_t timestamp, int32_t payloadType, uint32_t length,
                                        const uint8_t* data);
extern std::atomic<CaptureSendCallback> captureSendCallback;

// Posted by the capture callback once per queued block.
extern SdlSemaphore captureSemaphore;
// Captured blocks, mixed blocks, and the per-speaker frames.
extern PacketQueue captureQueue;
extern PacketQueue playbackQueue;
extern SpeakerRegistry speakerQueues;

// Computed by voiceStart from kClientVoiceVersionText; sent by the channel.
extern std::atomic<uint32_t> CLIENT_VOICE_VERSION;
inline constexpr const char* kClientVoiceVersionText = "5.0.0.26";

// ---- start and stop -----------------------------------------------------------------

// (Re)starts the engine: lists the devices, selects the named ones (a name
// no device has selects the system default), opens playback and then
// capture (paused), and starts both voice threads unless keepThreads is
// true and the engine was running. Returns 0, or -1 when playback cannot be
// opened (the engine then stays running with capture closed) or a voice
// thread cannot be created.
int32_t voiceStart(const char* playbackName, const char* captureName, bool keepThreads);
// Closes both devices, and unless keepThreads stops both voice threads;
// resets levels and gains, empties every queue. Nothing when not running.
void voiceStop(bool keepThreads);

// ---- devices ----------------------------------------------------------------------

// (Re)opens the selected playback device at 48000 Hz S16 mono in 60 ms
// blocks (24000 Hz as the fallback) and starts it. 0, or -1 logged.
int32_t openPlaybackDevice();
// (Re)opens the selected capture device likewise, with a last fallback
// that lets the device choose its format; it stays paused until
// setCaptureEnabled. 0, or -1 logged.
int32_t openCaptureDevice();

// Chooses the device the next open of one direction opens: name cut to 255
// bytes, "" (or null) for the system default. User-interface thread (the
// settings window); the device lock orders it before the session thread's
// opens.
void selectAudioDevice(bool capture, const char* name);

// ---- directions -------------------------------------------------------------------

// On: 0; -4 when the engine is not running; -104 when the capture device
// cannot be opened. Off: always 0, harmless in any state.
int32_t setCaptureEnabled(bool on);
// Nothing when no playback device is open.
void setPlaybackEnabled(bool on);

// ---- threads ------------------------------------------------------------------------

// Bodies of "voicePlayBack" and "voiceCapture"; both return 0 once
// voiceStopRequested is set.
int voicePlaybackThread(void* unused = nullptr);
int voiceCaptureThread(void* unused = nullptr);
// Both voice threads exist (started and not yet joined).
bool voiceThreadsRunning();

// ---- callbacks ----------------------------------------------------------------------

// SDL's playback callback: the oldest mixed block at the output gain,
// converted to the device format; silence when none waits.
void onAudioPlayback(void* userData, Uint8* stream, int length);
// SDL's capture callback: the device block converted to 48000 Hz S16 mono,
// queued in captureQueue, captureSemaphore posted. Nothing while capture is
// off.
void onAudioCaptured(void* userData, Uint8* stream, int length);

// Counts of callback runs (diagnostics and tests): entered, and for
// playback also returned.
extern std::atomic<uint64_t> playbackCallbacks;
extern std::atomic<uint64_t> playbackCallbacksDone;
extern std::atomic<uint64_t> captureCallbacks;

// ---- helpers -----------------------------------------------------------------------

// "%d.%d.%d.%d" packed as major << 24 | minor << 16 (24 bits) | build << 8
// (16 bits) | revision & 0xFF; a build of 0 with a revision of 256 or more
// becomes revision / 255 + 127. 0 for a text that is not four numbers.
uint32_t packVoiceVersion(const char* text);

// Peak (largest magnitude) and root mean square of count samples; both 0
// for fewer than 1 sample.
void measureLevel(const int16_t* samples, size_t count, uint32_t& peak, uint32_t& rms);
