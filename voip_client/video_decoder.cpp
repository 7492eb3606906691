// Screen-share reception: reassembly, the decoders and their threads.
//
// Sections:
//   rules        rates, idle limit, taking frames
//   decoders     videoDecoders, creation, flush, destroy, reaping
//   thread       videoDecoderThread
//   chunks       onVideoPacket
#include "voip_client/video_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "voip_client/frame_handoff.h"

// ---- rules ----------------------------------------------------------------------

int32_t decoderFps(int32_t roomFps) {
  return std::clamp(roomFps, 4, 30);
}

int32_t decoderPeriodMs(int32_t fps, bool presentation) {
  return 1000 / (presentation ? std::max(fps, 1) : 8);
}

bool decoderStillRunning(int32_t idleIterations, int32_t fps) {
  return idleIterations < 31 * fps;
}

bool takeVideoFrame(VideoPacketQueue& queue, bool joinTwo, bool& drain, bool& retry,
                    VideoPacket& out) {
  if (queue.empty()) return false;
  std::unique_ptr<VideoPacket> first = std::move(queue.front());
  queue.pop_front();
  out = std::move(*first);
  const bool firstKey = (out.flags & VIDEO_CHUNK_KEYFRAME) != 0;
  if (queue.empty() || firstKey) {
    drain = false;
    if (firstKey) retry = true;
    return true;
  }
  if (!joinTwo && !out.data.empty()) return true;
  // A small machine decodes two frames per wake-up; an empty frame is no
  // work on its own.
  std::unique_ptr<VideoPacket> second = std::move(queue.front());
  queue.pop_front();
  out.data.insert(out.data.end(), second->data.begin(), second->data.end());
  out.time = second->time;
  out.flags = second->flags;
  retry = true;
  if (queue.empty() || (second->flags & VIDEO_CHUNK_KEYFRAME) != 0) drain = false;
  return true;
}

// ---- decoders -------------------------------------------------------------------

std::unordered_map<int32_t, VideoDecoder*>& videoDecoders() {
  // Built before main by its first use at static construction (see
  // initVideoDecoders) after the frame hand-off, so it goes first at exit.
  static std::unordered_map<int32_t, VideoDecoder*> decoders = [] {
    pendingFrames();
    std::unordered_map<int32_t, VideoDecoder*> map;
    map.max_load_factor(1.0f);
    return map;
  }();
  return decoders;
}

namespace {

struct VideoDecodersAtExit {
  VideoDecodersAtExit() {
    videoDecoders();
    shareHost();
  }
  // No decoder thread outlives the objects it reads: anything the shut-down
  // left goes before the globals do.
  ~VideoDecodersAtExit() { destroyAllVideoDecoders(); }
};
VideoDecodersAtExit initVideoDecoders;

int64_t nextReapMs = 0;  // session thread

unsigned hardwareThreads() {
  return std::max(std::thread::hardware_concurrency(), 1u);
}

VideoDecoder* createVideoDecoder(int32_t senderId, const std::string& name, int32_t presentation) {
  auto* decoder = new VideoDecoder;
  decoder->hardwareThreads = hardwareThreads();
  // A decoder that cannot open stays: every feed fails and it goes idle.
  decoder->av1.open(Av1Decoder::threadsFor(decoder->hardwareThreads));
  decoder->sharerName = name;
  decoder->senderId = senderId;
  decoder->presentation.store(presentation);
  decoder->thread = std::thread(videoDecoderThread, decoder);
  // The thread marks itself running before anything that could wait for
  // the lock this thread holds.
  for (int i = 0; i < 1000 && !decoder->running.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return decoder;
}

void reapIdleDecoders() {
  auto& decoders = videoDecoders();
  for (auto it = decoders.begin(); it != decoders.end();) {
    if (it->second->running.load()) {
      ++it;
      continue;
    }
    VideoDecoder* decoder = it->second;
    decoders.erase(it);
    delete destroyVideoDecoder(decoder);
    it = decoders.begin();
  }
}

}  // namespace

void flushVideoPacketQueue(VideoDecoder* decoder, uint32_t flags) {
  std::lock_guard lock(decoder->mutex);
  decoder->queue.clear();
  decoder->queuedBytes = 0;
  decoder->partial.flush(flags);
}

VideoDecoder* destroyVideoDecoder(VideoDecoder* decoder) {
  decoder->stop.store(true);
  decoder->waker.wake();
  if (decoder->thread.joinable()) decoder->thread.join();
  flushVideoPacketQueue(decoder, 0);
  if (decoder->droppedFrames > 0) {
    std::fprintf(stderr, "video decoder %d: %llu frames dropped on a full queue\n",
                 decoder->senderId, static_cast<unsigned long long>(decoder->droppedFrames));
  }
  std::vector<uint8_t>().swap(decoder->pixels);
  decoder->width = decoder->height = 0;
  decoder->sharerName.clear();
  decoder->av1.close();
  return decoder;
}

void destroyAllVideoDecoders() {
  auto& decoders = videoDecoders();
  while (!decoders.empty()) {
    VideoDecoder* decoder = decoders.begin()->second;
    decoders.erase(decoders.begin());
    delete destroyVideoDecoder(decoder);
  }
  nextReapMs = 0;
}

// ---- thread ---------------------------------------------------------------------

namespace {

// Puts a frame dav1d could not take yet back at the front of the queue.
void putBack(VideoDecoder* d, VideoPacket&& packet) {
  std::lock_guard lock(d->mutex);
  d->queuedBytes += packet.data.size();
  d->queue.push_front(std::make_unique<VideoPacket>(std::move(packet)));
}

// Feeds one frame. Its share of work: 1 when dav1d took it or it waits at the
// front of the queue again, -4 when it is lost.
int feedFrame(VideoDecoder* d, VideoPacket&& packet, bool retry) {
  d->av1.releasePicture();
  Av1Decoder::Send sent = d->av1.send(packet.data.data(), packet.data.size());
  if (sent == Av1Decoder::Send::Again && retry) {
    // dav1d holds pictures nobody fetched: make room and try a few more times.
    for (int attempt = 0; attempt < 3 && sent == Av1Decoder::Send::Again; ++attempt) {
      const bool hadPicture = d->av1.hasPicture();
      d->av1.releasePicture();
      if (!hadPicture) d->av1.dropWaitingPictures();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sent = d->av1.resend();
    }
  }
  if (sent == Av1Decoder::Send::Again) {
    d->av1.dropInput();
    putBack(d, std::move(packet));
    return 1;
  }
  return sent == Av1Decoder::Send::Accepted ? 1 : -4;
}

// Fetches pictures and posts them; the work done (fed bytes per picture).
int64_t showPictures(VideoDecoder* d, size_t fedBytes, bool drain) {
  int64_t work = 0;
  while (d->av1.fetch() == Av1Decoder::Fetch::Picture) {
    const Dav1dPicture& picture = d->av1.picture();
    const int32_t w = picture.p.w, h = picture.p.h;
    if (d->pixels.empty() || d->width != w || d->height != h) {
      d->pixels.assign((static_cast<size_t>(h) + 16) * static_cast<size_t>(w) * 4, 0);
      d->width = w;
      d->height = h;
    }
    if (frameConsumerAttached() &&
        d->av1.toPixels(d->pixels.data(), d->pixels.size(), frameConsumerWantsRgba())) {
      postDecodedFrame(d->senderId, w, h, d->pixels.data());
      work += static_cast<int64_t>(fedBytes);
    }
    if (!drain) break;
  }
  return work;
}

}  // namespace

int videoDecoderThread(VideoDecoder* d) {
  if (d->running.exchange(true)) return -1;
  ShareHost& host = shareHost();
  int32_t roomFps = 0;
  d->fps = host.tryRoomShareFps(roomFps) ? decoderFps(roomFps) : 15;
  int64_t period = decoderPeriodMs(d->fps, d->presentation.load() != 0);
  int32_t idle = 0;
  int64_t nextRateRead = 0;
  bool sleptZero = false;
  const bool smallMachine = d->hardwareThreads < 5;

  while (!d->stop.load()) {
    const int64_t start = host.nowMs();
    const bool catchUp = sleptZero;
    bool drain = catchUp;
    bool retry = catchUp || smallMachine;
    int64_t work = 0;
    for (;;) {
      VideoPacket packet;
      bool taken = false;
      {
        std::lock_guard lock(d->mutex);
        if (!d->stop.load()) {
          taken = takeVideoFrame(d->queue, smallMachine, drain, retry, packet);
          if (taken) d->queuedBytes -= std::min(d->queuedBytes, packet.data.size());
        }
      }
      size_t fed = 0;
      if (taken) {
        fed = packet.data.size();
        if (fed == 0 || !d->av1.isOpen()) {
          work = -4;  // nothing a decoder can take: an idle iteration
        } else {
          const int share = feedFrame(d, std::move(packet), retry);
          work = share < 0 ? share : work + share;
        }
      }
      // Pictures may also come from frames fed before.
      work += showPictures(d, fed, drain);
      // Nothing left to drain ends the pass as well.
      if (!taken || !drain || d->stop.load() || !d->running.load()) break;
    }
    idle = work > 0 ? 0 : idle + 1;
    d->running.store(decoderStillRunning(idle, d->fps));

    if (d->running.load() && start > nextRateRead && !d->stop.load()) {
      if (host.tryRoomShareFps(roomFps)) {
        d->fps = decoderFps(roomFps);
        nextRateRead = start + kRateReadIntervalMs;
      }
      period = decoderPeriodMs(d->fps, d->presentation.load() != 0);
    }

    const int64_t left = start + period - host.nowMs();
    bool queued = false;
    {
      std::lock_guard lock(d->mutex);
      queued = !d->queue.empty();
    }
    sleptZero = false;
    if (left > 0) {
      host.sleep(d->waker, std::min(left, period));
    } else if (queued) {
      sleptZero = true;  // behind: the next iteration drains
    } else {
      host.sleep(d->waker, 5);
    }
  }
  d->stop.store(false);
  d->running.store(false);
  return 0;
}

// ---- chunks ---------------------------------------------------------------------

void onVideoPacket(uint64_t time, int32_t senderId, uint32_t flags, uint32_t length,
                   const uint8_t* data) {
  ShareHost& host = shareHost();
  const int64_t now = host.nowMs();
  if (now > nextReapMs) {
    nextReapMs = now + kReapIntervalMs;
    reapIdleDecoders();
  }
  const int32_t presentation = (flags & VIDEO_CHUNK_PRESENTATION) != 0 ? 1 : 0;
  auto& decoders = videoDecoders();
  VideoDecoder* decoder = nullptr;
  if (auto it = decoders.find(senderId); it != decoders.end()) {
    decoder = it->second;
    decoder->presentation.store(presentation);
  } else {
    std::string name;
    if (!host.memberName(senderId, name)) return;
    decoder = createVideoDecoder(senderId, name, presentation);
    decoders.emplace(senderId, decoder);
  }

  const uint32_t frameFlags = flags & ~VIDEO_CHUNK_PRESENTATION;
  // A keyframe makes everything queued before it useless; its own earlier
  // chunks stay in the partial frame.
  if ((flags & VIDEO_CHUNK_KEYFRAME) != 0) flushVideoPacketQueue(decoder, frameFlags);

  std::lock_guard lock(decoder->mutex);
  std::vector<uint8_t> frame;
  if (decoder->partial.add(flags, data, length, frame) != VideoFrameAssembler::Step::Frame) return;
  if (decoder->queue.size() >= VideoDecoder::kMaxQueuedFrames ||
      decoder->queuedBytes + frame.size() > VideoDecoder::kMaxQueuedBytes) {
    ++decoder->droppedFrames;
    return;
  }
  auto packet = std::make_unique<VideoPacket>();
  packet->time = time;
  packet->senderId = senderId;
  packet->flags = frameFlags;
  packet->data = std::move(frame);
  decoder->queuedBytes += packet->data.size();
  decoder->queue.push_back(std::move(packet));
}
