// Screen-share sending: one capture thread takes an image of the chosen
// window or of the whole screen at the preset's rate, encodes it (AV1, real
// time), adapts quantizer and frame rate to the voice-cast connection's
// queue, sends each frame as VideoChunks over the channel, and posts the
// encoder's own picture as the local preview.
//
// Sections:
//   state        the process-wide sender state
//   operations   start and stop of the encoder and of the thread
//   callbacks    the window service's image callbacks
//
// Threads and locks:
//   - the user-interface thread (main loop, sharing window, shut-down) starts
//     the thread (startScreenCapture) and stops it (stopScreenCapture); the
//     capture thread runs screenCaptureThread; libaom has its own workers;
//   - screenShareMutex serialises starting and stopping the encoder and the
//     thread's start; it comes before qv_api_mutex (the encoder start reads
//     the room's attributes). stopScreenCapture only passes through it, and
//     must be called without qv_api_mutex held, since it joins a thread that
//     takes that lock;
//   - captureBufferMutex is held only while an image is taken into
//     capturePixels and while the thread's capture fields are cleared; no
//     other lock is taken under it;
//   - the flags are atomics; shareMode, shareWindowId and sharePresets are
//     written by the user-interface thread only while no capture thread runs
//     (and by the encoder start on the capture thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "voip_client/share_presets.h"

// ---- state ----------------------------------------------------------------------

// The source the user chose: mode and window (0 = the whole screen).
extern std::atomic<int32_t> shareMode;
extern std::atomic<uint64_t> shareWindowId;

extern std::atomic<bool> screenEncoderReady;     // an encoder runs
extern std::atomic<bool> screenEncoderStopping;  // stopScreenEncoder is under way
extern std::atomic<bool> screenCaptureRunning;   // set by the starter, cleared by the thread's end
extern std::atomic<bool> screenCaptureStop;      // asks the thread to end

// The room's share size as the last start computed it (shareWidthCapFor).
extern std::atomic<int32_t> shareWidthCap;
// Presentation time stamp of the next encoded picture.
extern std::atomic<uint32_t> encodeFrameCount;

// Keyframe intervals by mode, ms.
inline constexpr int64_t kPresentationKeyframeMs = 16000;
inline constexpr int64_t kThumbnailKeyframeMs = 10000;

std::mutex& screenShareMutex();
std::mutex& captureBufferMutex();

// ---- operations -----------------------------------------------------------------

// startScreenEncoder's results besides 0 and the encoder's (-11, -14, -15).
inline constexpr int32_t kScreenEncoderBusy = 99;  // already started, or no screen size

// Opens the encoder for the current source (called with screenShareMutex
// held, on the capture thread). 0 started; 99 already started or no screen
// size; -11, -14, -15 the encoder's failures.
int32_t startScreenEncoder(int32_t mode, uint64_t windowNumber);
// Flushes and releases the encoder; harmless when none runs. On the capture
// thread, or while none runs.
void stopScreenEncoder();

// The capture thread's body; returns 0.
int screenCaptureThread();

// The main loop's capture start: stops the rest of an old capture, plans the
// picture from the room's QV_WORLD_VOIPCAST_DIMENSION and
// QV_WORLD_VOIPCAST_FPS as read (raw attribute values), rewrites the
// presentation preset, starts the thread and waits (at most about 5 s) for
// its encoder. False when a capture was already running. User-interface
// thread, without qv_api_mutex held.
bool startScreenCapture(int32_t mode, uint64_t windowNumber, int32_t roomDimension,
                        int32_t roomFps);

// Stops and joins the capture thread; returns at once when nothing runs.
// User-interface thread, without qv_api_mutex held.
void stopScreenCapture();

// ---- callbacks ------------------------------------------------------------------

// The two callbacks of the window service: the size of a size-only request,
// and the bitmap of an image, copied into the calling thread's pixel buffer.
void onCaptureSize(uint64_t windowNumber, const uint8_t* pixels, int imageWidth, int imageHeight,
                   int bitmapWidth, int bitmapHeight);
void onCaptureFrame(uint64_t windowNumber, const uint8_t* pixels, int imageWidth, int imageHeight,
                    int bitmapWidth, int bitmapHeight);

// What the sender did, for tests and the benchmark (capture thread writes,
// anyone reads).
struct ScreenShareCounters {
  std::atomic<uint64_t> framesCaptured{0};
  std::atomic<uint64_t> framesEncoded{0};
  std::atomic<uint64_t> keyframes{0};
  std::atomic<uint64_t> sendCalls{0};
  std::atomic<uint64_t> chunksSent{0};
  std::atomic<uint64_t> encoderStarts{0};
  std::atomic<uint64_t> previewsPosted{0};
  std::atomic<int32_t> pictureWidth{0};  // of the encoder that runs now
  std::atomic<int32_t> pictureHeight{0};
  std::atomic<int32_t> minQuantizer{0};
  std::atomic<int32_t> frameRate{0};
  std::atomic<int32_t> targetKbps{0};
};
ScreenShareCounters& screenShareCounters();
