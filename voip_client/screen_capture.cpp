// Screen-share sending: the encoder's start and stop, the capture thread
// and its start and stop from the main loop.
//
// Sections:
//   state           globals, the thread's own state
//   callbacks       onCaptureSize, onCaptureFrame
//   encoder         startScreenEncoder, stopScreenEncoder
//   capture thread  screenCaptureThread and its steps
//   start and stop  startScreenCapture, stopScreenCapture
#include "voip_client/screen_capture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/window_capture.h"
#include "voip_client/av1_encoder.h"
#include "voip_client/capture_windows.h"
#include "voip_client/frame_handoff.h"
#include "voip_client/share_host.h"
#include "voip_client/video_chunk.h"

// ---- state ----------------------------------------------------------------------

std::atomic<int32_t> shareMode{SHARE_THUMBNAIL};
std::atomic<uint64_t> shareWindowId{0};
std::atomic<bool> screenEncoderReady{false};
std::atomic<bool> screenEncoderStopping{false};
std::atomic<bool> screenCaptureRunning{false};
std::atomic<bool> screenCaptureStop{false};
std::atomic<int32_t> shareWidthCap{1280};
std::atomic<uint32_t> encodeFrameCount{0};

std::mutex& screenShareMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& captureBufferMutex() {
  static std::mutex mutex;
  return mutex;
}

ScreenShareCounters& screenShareCounters() {
  static ScreenShareCounters counters;
  return counters;
}

namespace {

// The encoder and what goes with it. Capture thread only (the encoder's
// start and stop run there, or with no capture thread alive).
struct SenderState {
  Av1Encoder encoder;
  int32_t captureWidth = 0;  // the captured bitmap's size, which is the encoded picture's
  int32_t captureHeight = 0;
  int32_t sourceWidth = 0;  // the size of the source the encoder was set up for
  int32_t sourceHeight = 0;
  int64_t keyframeIntervalMs = kThumbnailKeyframeMs;
  int64_t nextKeyframeMs = 0;
  // The last good bitmap and its byte count (0 after a failed capture);
  // guarded by captureBufferMutex while an image is taken.
  std::vector<uint8_t> capturePixels;
  size_t capturePixelsSize = 0;
  std::vector<uint8_t> previewPixels;
  // Four chunk buffers, made on first use and kept: one send call carries up
  // to four chunks.
  std::array<std::vector<uint8_t>, 4> videoSendBuffers;
};

SenderState& sender() {
  static SenderState state;
  return state;
}

ShareWaker& captureWaker() {
  static ShareWaker waker;
  return waker;
}

std::thread& screenCaptureThreadHandle() {
  static std::thread thread;
  return thread;
}

// What one capture thread keeps between frames (its own, like its window
// list).
struct CaptureThreadState {
  int32_t imageWidth = 0, imageHeight = 0;  // of the last image or size request
  std::vector<uint8_t>* pixels = nullptr;   // the buffer an image is copied into
  int32_t bitmapWidth = 0, bitmapHeight = 0;
  int32_t x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // the rectangle encoded now
  uint64_t sourceWindow = 0;
  CaptureWindowMap windows;  // the thread's copy of the window list
  int64_t nextListRefreshMs = 0;
};

thread_local CaptureThreadState captureThread;

// Stops a running capture thread before the objects it uses go.
struct ScreenCaptureAtExit {
  // What the thread uses is built first, so it is destroyed after.
  ScreenCaptureAtExit() {
    sender();
    captureWaker();
    screenCaptureThreadHandle();
    pendingFrames();
    captureWindowsMutex();
    shareHost();
    platform::x11WindowCapture();
    platform::nullWindowCapture();
  }
  ~ScreenCaptureAtExit() { stopScreenCapture(); }
};
ScreenCaptureAtExit initScreenShareGlobals;

}  // namespace

// ---- callbacks ------------------------------------------------------------------

void onCaptureSize(uint64_t, const uint8_t*, int imageWidth, int imageHeight, int, int) {
  captureThread.imageWidth = imageWidth;
  captureThread.imageHeight = imageHeight;
}

void onCaptureFrame(uint64_t, const uint8_t* pixels, int imageWidth, int imageHeight,
                    int bitmapWidth, int bitmapHeight) {
  CaptureThreadState& t = captureThread;
  if (t.pixels == nullptr || pixels == nullptr || bitmapWidth < 1 || bitmapHeight < 1) return;
  if (t.pixels->empty() || t.bitmapWidth < bitmapWidth || t.bitmapHeight < bitmapHeight) {
    t.imageWidth = t.imageHeight = t.bitmapWidth = t.bitmapHeight = 0;
    // A little spare, so a bitmap a few pixels larger next time still fits.
    t.pixels->assign(
        (static_cast<size_t>(bitmapWidth) * 4 + 16) * (static_cast<size_t>(bitmapHeight) + 4), 0);
  }
  t.imageWidth = imageWidth;
  t.imageHeight = imageHeight;
  t.bitmapWidth = bitmapWidth;
  t.bitmapHeight = bitmapHeight;
  std::memcpy(t.pixels->data(), pixels,
              static_cast<size_t>(bitmapWidth) * static_cast<size_t>(bitmapHeight) * 4);
}

namespace {

// The size of window (0 = the screen) into captureThread; false when the
// service cannot tell or reports an empty image.
bool askSize(uint64_t window) {
  captureThread.imageWidth = captureThread.imageHeight = 0;
  const bool ok = platform::windowCapture().getFrame(window, -1, -1, onCaptureSize,
                                                     platform::CaptureLog::Quiet);
  return ok && captureThread.imageWidth >= 1 && captureThread.imageHeight >= 1;
}

bool askScreenSize() {
  return askSize(0) || askSize(0);
}

void clearThreadCapture() {
  std::lock_guard lock(captureBufferMutex());
  captureThread.pixels = nullptr;
  captureThread.imageWidth = captureThread.imageHeight = 0;
  captureThread.bitmapWidth = captureThread.bitmapHeight = 0;
}

void recordRates(const Av1Encoder& encoder) {
  ScreenShareCounters& c = screenShareCounters();
  const EncoderRates r = encoder.rates();
  c.minQuantizer.store(r.minQuantizer);
  c.frameRate.store(r.frameRate);
  c.targetKbps.store(r.targetKbps);
}

}  // namespace

// ---- encoder --------------------------------------------------------------------

int32_t startScreenEncoder(int32_t mode, uint64_t windowNumber) {
  if (screenEncoderReady.load()) return kScreenEncoderBusy;
  if (!askScreenSize()) return kScreenEncoderBusy;
  int32_t width = captureThread.imageWidth, height = captureThread.imageHeight;

  SenderState& s = sender();
  const ShareMode m = mode == SHARE_PRESENTATION ? SHARE_PRESENTATION : SHARE_THUMBNAIL;
  shareMode.store(m);
  shareWindowId.store(windowNumber);
  if (windowNumber != 0) {
    const uint64_t asked = isWindowGone(windowNumber) ? 0 : windowNumber;
    if (askSize(asked) || askSize(0)) {
      width = captureThread.imageWidth;
      height = captureThread.imageHeight;
    }
  }

  ShareHost& host = shareHost();
  shareWidthCap.store(shareWidthCapFor(host.roomShareDimension()));
  const PictureSize picture =
      sharePictureSize(width, height, shareSideLimit(m, shareWidthCap.load()));

  const SharePreset& preset = sharePresets[m];
  const int32_t result =
      s.encoder.open(picture.width & ~1, picture.height & ~1, preset,
                     Av1Encoder::threadsFor(std::max(std::thread::hardware_concurrency(), 1u)));
  if (result != 0) return result;
  s.captureWidth = picture.width;
  s.captureHeight = picture.height;
  s.sourceWidth = width;
  s.sourceHeight = height;
  s.keyframeIntervalMs = m == SHARE_PRESENTATION ? kPresentationKeyframeMs : kThumbnailKeyframeMs;
  s.nextKeyframeMs = host.nowMs() + s.keyframeIntervalMs;
  encodeFrameCount.store(0);
  ScreenShareCounters& c = screenShareCounters();
  c.encoderStarts.fetch_add(1);
  c.pictureWidth.store(s.encoder.width());
  c.pictureHeight.store(s.encoder.height());
  recordRates(s.encoder);
  screenEncoderReady.store(true);
  return 0;
}

void stopScreenEncoder() {
  if (!screenEncoderReady.load() || screenEncoderStopping.exchange(true)) return;
  SenderState& s = sender();
  ShareHost& host = shareHost();
  // The last packets are not sent; a keyframe among them still moves the
  // next one.
  s.encoder.close([&](const uint8_t*, size_t, bool keyframe) {
    if (keyframe) s.nextKeyframeMs = host.nowMs() + s.keyframeIntervalMs;
  });
  encodeFrameCount.store(0);
  screenEncoderStopping.store(false);
  screenEncoderReady.store(false);
}

// ---- capture thread -------------------------------------------------------------

namespace {

// Step 7: a source of a new size (or another source) restarts the encoder
// for it. True when the iteration goes on to capture.
bool followSource(uint64_t source, int32_t w, int32_t h) {
  CaptureThreadState& t = captureThread;
  ShareHost& host = shareHost();
  if (t.sourceWindow == source && t.x0 == -1 && t.x1 == -1) {
    t.x0 = 0, t.y0 = 0, t.x1 = w, t.y1 = h;
    return true;
  }
  if (t.x1 - t.x0 == w && t.y1 - t.y0 == h) return true;

  std::lock_guard lock(screenShareMutex());
  t.sourceWindow = source;
  const int32_t old[4] = {t.x0, t.y0, t.x1, t.y1};
  t.x0 = 0, t.y0 = 0, t.x1 = w, t.y1 = h;
  t.nextListRefreshMs = std::max(t.nextListRefreshMs, host.nowMs() + 600);
  stopScreenEncoder();
  clearThreadCapture();
  if (startScreenEncoder(shareMode.load(), shareWindowId.load()) != 0) {
    t.x0 = old[0], t.y0 = old[1], t.x1 = old[2], t.y1 = old[3];
    t.sourceWindow = 0;
    host.sleep(captureWaker(), 120);
  } else {
    // The size the new encoder was set up for, not the one the next frame
    // sees: a source that changes size again in between restarts once more
    // instead of staying at the wrong shape.
    const SenderState& s = sender();
    t.x0 = 0, t.y0 = 0, t.x1 = s.sourceWidth, t.y1 = s.sourceHeight;
  }
  return false;
}

// Step 8: the image of the shared window at the encode size into
// capturePixels. False when there is none.
bool captureImage() {
  SenderState& s = sender();
  CaptureThreadState& t = captureThread;
  const size_t wanted = static_cast<size_t>(s.captureWidth) * s.captureHeight * 4;
  if (s.capturePixelsSize != wanted) std::vector<uint8_t>().swap(s.capturePixels);
  bool ok = false;
  {
    std::lock_guard lock(captureBufferMutex());
    const uint64_t window = shareWindowId.load();
    if (!isWindowGone(window)) {
      t.pixels = &s.capturePixels;
      const bool taken = platform::windowCapture().getFrame(
          window, s.captureWidth, s.captureHeight, onCaptureFrame, platform::CaptureLog::Quiet);
      ok = taken && !s.capturePixels.empty() && t.imageWidth >= 1 && t.imageHeight >= 1 &&
           t.bitmapWidth >= 1 && t.bitmapHeight >= 1;
    }
    if (ok) {
      s.capturePixelsSize = static_cast<size_t>(t.bitmapHeight) * t.bitmapWidth * 4;
    } else {
      s.capturePixelsSize = 0;
      t.pixels = nullptr;
    }
  }
  if (!ok) std::vector<uint8_t>().swap(s.capturePixels);
  return ok;
}

// Step 11: every frame packet leaves in chunks, four to a send call.
bool sendPackets(ShareHost& host) {
  SenderState& s = sender();
  ScreenShareCounters& c = screenShareCounters();
  const int32_t own = host.ownSessionId();
  const bool presentation = shareMode.load() == SHARE_PRESENTATION;
  bool sent = false;
  s.encoder.takePackets([&](const uint8_t* data, size_t size, bool keyframe) {
    if (keyframe) {
      s.nextKeyframeMs = host.nowMs() + s.keyframeIntervalMs;
      c.keyframes.fetch_add(1);
    }
    if (own == 0 || !host.voipcastConnected()) return;  // encoded, not sent
    const uint64_t time = static_cast<uint64_t>(host.wallClockMs());
    for (auto& buffer : s.videoSendBuffers) {
      if (buffer.empty()) buffer.resize(kVideoSendBufferSize);
    }
    const int32_t channel = host.channelId();
    for (const std::vector<ChunkPiece>& group : planVideoChunks(size, keyframe, presentation)) {
      const uint8_t* blobs[4] = {};
      int32_t lengths[4] = {};
      for (size_t i = 0; i < group.size(); ++i) {
        const ChunkPiece& piece = group[i];
        blobs[i] = s.videoSendBuffers[i].data();
        lengths[i] =
            static_cast<int32_t>(writeVideoChunk(s.videoSendBuffers[i].data(), piece.flags, own,
                                                 channel, time, data + piece.offset, piece.length));
      }
      host.sendChunks(blobs, lengths);  // lost chunks are not resent: the next keyframe repairs
      c.sendCalls.fetch_add(1);
      c.chunksSent.fetch_add(group.size());
    }
    sent = true;
  });
  return sent;
}

void postPreview(ShareHost& host) {
  SenderState& s = sender();
  if (!frameConsumerAttached()) return;
  const size_t bytes = static_cast<size_t>(s.encoder.width()) * s.encoder.height() * 4;
  s.previewPixels.resize(bytes);
  if (!s.encoder.preview(s.previewPixels.data(), bytes, frameConsumerWantsRgba())) return;
  postDecodedFrame(host.sessionNumber(), s.encoder.width(), s.encoder.height(),
                   s.previewPixels.data());
  screenShareCounters().previewsPosted.fetch_add(1);
}

// One iteration from step 2 to step 11; pacing is the caller's.
void captureIteration(ShareHost& host, int64_t start) {
  SenderState& s = sender();
  CaptureThreadState& t = captureThread;
  ScreenShareCounters& c = screenShareCounters();
  if (!screenEncoderReady.load()) return;
  if (!host.voipcastConnected()) {
    encodeFrameCount.store(0);
    return;
  }
  const int32_t depth = host.voipcastQueueDepth();
  const SharePreset& preset = sharePresets[shareMode.load() == SHARE_PRESENTATION ? 1 : 0];

  EncoderRates rates = s.encoder.rates();
  if (congestionStep(rates, preset, start < s.nextKeyframeMs, depth)) s.encoder.setRates(rates);

  if (start > t.nextListRefreshMs) {
    t.nextListRefreshMs = start + 1000;
    listCaptureWindows(&t.windows);
  }

  const uint64_t wanted = shareWindowId.load();
  uint64_t source = 0;
  if (wanted != 0 && t.windows.count(static_cast<int64_t>(wanted)) != 0 && !isWindowGone(wanted)) {
    source = wanted;
    if (!askSize(source)) askScreenSize();
  } else {
    askScreenSize();
  }
  if (!followSource(source, t.imageWidth, t.imageHeight)) return;

  if (!captureImage()) return;
  c.framesCaptured.fetch_add(1);

  // Step 9: the picture's sides are even; the bitmap covers them.
  const int32_t w = s.captureWidth & ~1, h = s.captureHeight & ~1;
  if (s.encoder.width() != w || s.encoder.height() != h) s.encoder.resize(w, h);

  // Step 10.
  const bool keyframe = start >= s.nextKeyframeMs;
  if (keyframe) s.nextKeyframeMs = start + s.keyframeIntervalMs;
  rates = s.encoder.rates();
  keyframeStep(rates, preset, keyframe, depth);
  s.encoder.setRates(rates);
  recordRates(s.encoder);
  const uint32_t pts = encodeFrameCount.fetch_add(1);
  if (!s.encoder.encode(s.capturePixels.data(), t.bitmapWidth * 4, t.bitmapWidth, t.bitmapHeight,
                        s.capturePixelsSize, pts, keyframe)) {
    return;
  }
  c.framesEncoded.fetch_add(1);

  if (sendPackets(host)) postPreview(host);
}

}  // namespace

int screenCaptureThread() {
  ShareHost& host = shareHost();
  captureThread = CaptureThreadState{};
  ShareWaker& waker = captureWaker();
  for (;;) {
    {
      std::lock_guard lock(screenShareMutex());
      startScreenEncoder(shareMode.load(), shareWindowId.load());
    }
    if (screenEncoderReady.load() || screenCaptureStop.load()) break;
    host.sleep(waker, 30);
  }
  while (!screenCaptureStop.load()) {
    const int32_t fps = sharePresets[shareMode.load() == SHARE_PRESENTATION ? 1 : 0].fps;
    const int64_t start = host.nowMs();
    host.refreshOwnTalk(start);  // the own talk is not released while sharing
    captureIteration(host, start);
    // Step 12.
    const int64_t delay = pacingDelayMs(start, host.nowMs(), fps);
    if (delay >= 1 && !screenCaptureStop.load()) host.sleep(waker, delay);
  }
  {
    std::lock_guard lock(screenShareMutex());
    stopScreenEncoder();
    clearThreadCapture();
    screenCaptureRunning.store(false);
    screenEncoderReady.store(false);
    screenCaptureStop.store(false);
  }
  captureThread.windows.clear();
  return 0;
}

// ---- start and stop -------------------------------------------------------------

namespace {

// Asks the thread to end (cutting its sleep short) and joins it. The caller
// holds no screen-share lock.
void joinCaptureThread() {
  std::thread& thread = screenCaptureThreadHandle();
  if (!thread.joinable()) return;
  screenCaptureStop.store(true);
  captureWaker().wake();
  thread.join();
  screenCaptureStop.store(false);
  captureWaker().clearWake();
}

}  // namespace

void stopScreenCapture() {
  if (!screenEncoderReady.load() && !screenCaptureRunning.load()) return;
  // Waits for a start or a restart under way.
  { std::lock_guard lock(screenShareMutex()); }
  joinCaptureThread();
}

bool startScreenCapture(int32_t mode, uint64_t windowNumber, int32_t roomDimension,
                        int32_t roomFps) {
  if (screenEncoderReady.load()) stopScreenCapture();
  // A thread that ended by itself is joined before its handle is reused.
  if (!screenCaptureRunning.load()) joinCaptureThread();
  {
    std::lock_guard lock(screenShareMutex());
    if (screenCaptureRunning.load() || screenEncoderReady.load()) return false;
    encodeFrameCount.store(0);
    shareWidthCap.store(shareWidthCapFor(roomDimension));
    const int32_t fps = clampShareFps(roomFps);
    // The planned picture: a 16:9 screen of the room's size, or a thumbnail.
    const bool presentation = mode == SHARE_PRESENTATION;
    const int32_t dimension = std::clamp(roomDimension, 1280, 4048);
    const PictureSize plan =
        presentation ? sharePictureSize(dimension, dimension * 9 / 16, shareWidthCap.load())
                     : sharePictureSize(kThumbnailSide, 198, kThumbnailSide);
    shareMode.store(presentation ? SHARE_PRESENTATION : SHARE_THUMBNAIL);
    shareWindowId.store(windowNumber);
    if (presentation) rewritePresentationPreset(fps, std::max(plan.width, plan.height));
    screenCaptureRunning.store(true);
    screenCaptureStop.store(false);
    captureWaker().clearWake();
    screenCaptureThreadHandle() = std::thread(screenCaptureThread);
  }
  for (int i = 0; i < 1001; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!screenCaptureStop.load() && screenEncoderReady.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    }
  }
  return true;
}
