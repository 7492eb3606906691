// Screen-share reception: the chunks of each remote sharer are put together
// into frames (onVideoPacket, on the session thread) and decoded by one
// VideoDecoder per sharer, each with its own thread (videoDecoderThread)
// that decodes at the room's frame rate and posts the newest picture with
// postDecodedFrame.
//
// Sections:
//   VideoPacket, VideoDecoder   the records
//   rules                       rates, idle limit, reaping period, taking frames
//   operations                  onVideoPacket, the thread, flush, destroy
//
// Threads and locks:
//   - the session thread runs onVideoPacket (inside qv_poll, qv_api_mutex
//     held) and owns videoDecoders; the shut-down destroys what is left after
//     the session thread has ended;
//   - one videoDecoderThread per decoder, plus dav1d's workers;
//   - a decoder's mutex guards its packet queue and its partial frame; the
//     session thread appends under it, the decoder thread pops under it, and
//     nothing else is taken while it is held;
//   - decoder threads never wait for qv_api_mutex: the room's rate is read
//     with a try-lock (the session thread, which holds that lock, joins
//     decoder threads when it reaps them), and pendingFramesMutex is taken
//     only inside postDecodedFrame;
//   - stop, running and presentation are atomics shared by the session
//     thread and the decoder thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "voip_client/av1_decoder.h"
#include "voip_client/share_host.h"
#include "voip_client/video_chunk.h"

// ---- VideoPacket, VideoDecoder --------------------------------------------------

// One complete encoded frame waiting for its decoder.
struct VideoPacket {
  uint64_t time = 0;  // the chunk's time field, ms
  int32_t senderId = 0;
  uint32_t flags = 0;  // of the frame's last chunk, without VIDEO_CHUNK_PRESENTATION
  std::vector<uint8_t> data;
};

using VideoPacketQueue = std::deque<std::unique_ptr<VideoPacket>>;

struct VideoDecoder {
  // Bounds of the queue (a sharer is not trusted and a stalled decoder must
  // not hoard frames): a frame that would pass either is dropped and counted.
  static constexpr size_t kMaxQueuedFrames = 64;
  static constexpr size_t kMaxQueuedBytes = 32u << 20;

  Av1Decoder av1;  // decoder thread (and destroy) only

  // The pixel buffer of the last picture; decoder thread only.
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // (height + 16) x width x 4 bytes
  int32_t fps = 15;             // the room's rate as the thread read it last

  std::mutex mutex;
  VideoPacketQueue queue;       // guarded by mutex; front = oldest
  size_t queuedBytes = 0;       // guarded by mutex
  VideoFrameAssembler partial;  // guarded by mutex
  uint64_t droppedFrames = 0;   // guarded by mutex

  std::thread thread;
  ShareWaker waker;  // cut the thread's sleep short on stop
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};      // the thread had work within its idle limit
  std::atomic<int32_t> presentation{0};  // bit 28 of the sharer's last chunk

  std::string sharerName;
  int32_t senderId = 0;
  unsigned hardwareThreads = 0;
};

// Sender id to decoder. Session thread only (and the shut-down after it).
std::unordered_map<int32_t, VideoDecoder*>& videoDecoders();

// ---- rules ----------------------------------------------------------------------

// The room's rate (QV_WORLD_VOIPCAST_FPS) as a decoder uses it: 4..30.
int32_t decoderFps(int32_t roomFps);
// Milliseconds between decodes: a presentation at the room's rate, a
// thumbnail at 8 frames per second whatever the room says.
int32_t decoderPeriodMs(int32_t fps, bool presentation);
// Whether a decoder with idle iterations in a row without work still counts
// as running: fewer than 31 x the room's rate (for thumbnails too).
bool decoderStillRunning(int32_t idleIterations, int32_t fps);
// Decoders that went idle are destroyed on the first chunk at least this
// long after the previous reaping.
inline constexpr int64_t kReapIntervalMs = 21000;
// How often a running decoder reads the room's rate again.
inline constexpr int64_t kRateReadIntervalMs = 5555;

// One step of a decoder thread's take: pops the front packet into out
// (joining the next one too when joinTwo, or when the first is empty, at
// most two), and updates drain and retry: an emptied queue or a keyframe
// ends draining, a keyframe or a joined pair asks for retries. False when
// the queue is empty.
bool takeVideoFrame(VideoPacketQueue& queue, bool joinTwo, bool& drain, bool& retry,
                    VideoPacket& out);

// ---- operations -----------------------------------------------------------------

// A received chunk of senderId (data: its AV1 bytes, 0 to 64000). Reaps idle
// decoders every kReapIntervalMs, starts a decoder for a member of the
// channel that has none (chunks of others are dropped), flushes its queue
// on a keyframe, and queues each completed frame. Session thread.
void onVideoPacket(uint64_t time, int32_t senderId, uint32_t flags, uint32_t length,
                   const uint8_t* data);

// The decoder thread's body: -1 when the decoder's running flag was already
// set, else 0 when stopped.
int videoDecoderThread(VideoDecoder* decoder);

// Under the decoder's mutex: drops every queued frame, and the partial frame
// unless flags say a frame is under way or a keyframe begins.
void flushVideoPacketQueue(VideoDecoder* decoder, uint32_t flags);

// Stops and joins the thread (whenever it is joinable), drops the queue and
// the partial frame, releases the picture buffer and the dav1d decoder, and
// reports dropped frames. Returns decoder; the caller deletes it.
VideoDecoder* destroyVideoDecoder(VideoDecoder* decoder);

// The shut-down's step: destroys and deletes every decoder in videoDecoders
// and starts the reaping period afresh. After the session thread has ended.
void destroyAllVideoDecoders();
