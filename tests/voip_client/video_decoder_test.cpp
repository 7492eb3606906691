// Screen-share reception: the decoder's rates and take rule, onVideoPacket's
// reassembly, members and keyframe flush, reaping of idle decoders, decoded
// frames posted for the sharer, the lock the decoder threads must never wait
// for, and hostile chunks.
#include "voip_client/video_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/voip_client/share_test_host.h"
#include "voip_client/av1_encoder.h"
#include "voip_client/channel_voice.h"
#include "voip_client/frame_handoff.h"

namespace {

using share_test::TestShareHost;

// ---- rules ----------------------------------------------------------------------

TEST(VideoDecoderRules, RatesPeriodsAndIdleLimit) {
  // The room's rate is clamped to 4 through 30. A presentation's period is 1000 divided by that
  // rate, rounded down: 1000 / 30 gives 33 and 1000 / 15 gives 66. Without the presentation bit
  // the period is 125 ms, eight passes a second, whatever the room's rate.
  const struct {
    int32_t room;
    bool presentation;
    int32_t fps, period;
  } cases[] = {{50, true, 30, 33},   {0, true, 4, 250},  {15, true, 15, 66},
               {50, false, 30, 125}, {0, false, 4, 125}, {-7, true, 4, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "room " << c.room << " presentation " << c.presentation);
    EXPECT_EQ(decoderFps(c.room), c.fps);
    EXPECT_EQ(decoderPeriodMs(decoderFps(c.room), c.presentation), c.period);
  }
  // The idle limit is 31 x the room's rate, also for a thumbnail decoded at 8.
  const struct {
    // The limit itself already counts as idle: at 4 fps 31 x 4 = 124, so 123 iterations still run
    // and 124 do not.
    int32_t idle, fps;
    bool running;
  } limits[] = {{0, 4, true},     {123, 4, true},  {124, 4, false}, {464, 15, true},
                {465, 15, false}, {929, 30, true}, {930, 30, false}};
  for (const auto& l : limits) EXPECT_EQ(decoderStillRunning(l.idle, l.fps), l.running) << l.idle;
}

// Draining and retrying are flags that takeVideoFrame reads and rewrites, so each row gives their
// values before and after the call. takenBytes is the size of the joined result, not of one queue
// entry.
struct TakeCase {
  const char* what;
  std::vector<std::pair<uint32_t, size_t>> queue;  // flags, size
  bool joinTwo;
  bool drainIn, retryIn;
  size_t takenBytes, left;
  bool drainOut, retryOut;
};

TEST(VideoDecoderRules, TakeTable) {
  const uint32_t K = VIDEO_CHUNK_KEYFRAME | VIDEO_CHUNK_SINGLE, D = VIDEO_CHUNK_SINGLE;
  // Draining ends when a keyframe is taken or the queue runs empty. Retries are asked for when a
  // keyframe is taken or when more than one queued frame went into the result. With joining, 10
  // and 20 come out as 30 bytes; without it, an empty frame still pulls in the next, giving 0 + 20
  // = 20.
  const TakeCase cases[] = {
      {"one of two: draining goes on", {{D, 10}, {D, 20}}, false, true, false, 10, 1, true, false},
      {"the last one ends draining", {{D, 10}}, false, true, false, 10, 0, false, false},
      {"a keyframe ends draining and asks for retries",
       {{K, 10}, {D, 20}},
       false,
       true,
       false,
       10,
       1,
       false,
       true},
      {"small machine: two joined, retries",
       {{D, 10}, {D, 20}, {D, 5}},
       true,
       true,
       false,
       30,
       1,
       true,
       true},
      {"small machine: a joined keyframe ends draining",
       {{D, 10}, {K, 20}, {D, 5}},
       true,
       true,
       false,
       30,
       1,
       false,
       true},
      {"small machine: joined to the last",
       {{D, 10}, {D, 20}},
       true,
       true,
       false,
       30,
       0,
       false,
       true},
      {"an empty frame takes the next along",
       {{D, 0}, {D, 20}, {D, 1}},
       false,
       true,
       false,
       20,
       1,
       true,
       true},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.what);
    VideoPacketQueue queue;
    for (auto [flags, size] : c.queue) {
      auto p = std::make_unique<VideoPacket>();
      p->flags = flags;
      p->data.assign(size, 1);
      queue.push_back(std::move(p));
    }
    bool drain = c.drainIn, retry = c.retryIn;
    VideoPacket out;
    ASSERT_TRUE(takeVideoFrame(queue, c.joinTwo, drain, retry, out));
    EXPECT_EQ(out.data.size(), c.takenBytes);
    EXPECT_EQ(queue.size(), c.left);
    EXPECT_EQ(drain, c.drainOut);
    EXPECT_EQ(retry, c.retryOut);
  }
  VideoPacketQueue empty;
  bool drain = true, retry = false;
  VideoPacket out;
  // With nothing queued the call reports false, so a caller must test the result before using the
  // packet.
  EXPECT_FALSE(takeVideoFrame(empty, false, drain, retry, out));
}

// ---- onVideoPacket ----------------------------------------------------------------

class VideoDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only 11 and 12 are members in these tests; chunks from other ids stand for strangers to the
    // channel.
    host_.addMember(11, "ann");
    host_.addMember(12, "bob");
  }
  void TearDown() override {
    // The gate opens first because destroying a decoder joins its thread, and a thread held at the
    // gate could not finish. Pending frames are cleared last, when no decoder thread is left to
    // post another, so that nothing leaks into the next test.
    host_.openGate();
    destroyAllVideoDecoders();
    detachFrameConsumer();
    takePendingFrames();
  }

  // Delivers one chunk on the calling thread with the fixed time 123. The buffer is gone when this
  // returns, so whatever the receiver queues has to be its own copy.
  static void chunk(int32_t sender, uint32_t flags, size_t length, uint8_t fill = 1) {
    std::vector<uint8_t> data(length, fill);
    onVideoPacket(123, sender, flags, static_cast<uint32_t>(length), data.data());
  }
  // Looks up with find, because indexing the map would insert an entry for a sender that has no
  // decoder. The pointer is borrowed and dangles once that decoder is reaped or destroyed.
  static VideoDecoder* decoderOf(int32_t id) {
    auto it = videoDecoders().find(id);
    return it == videoDecoders().end() ? nullptr : it->second;
  }
  static std::vector<size_t> queuedSizes(VideoDecoder* d) {
    // The decoder's thread takes frames from the same queue, so it may be walked only under the
    // decoder's mutex.
    std::lock_guard lock(d->mutex);
    std::vector<size_t> out;
    for (const auto& p : d->queue) out.push_back(p->data.size());
    return out;
  }

  // As a member of the fixture the host is destroyed after TearDown has run, so it outlives the
  // decoder threads that use it.
  TestShareHost host_;
};

struct ChunkStep {
  uint32_t flags;
  size_t length;
};

TEST_F(VideoDecoderTest, ReassemblyTable) {
  const uint32_t C = VIDEO_CHUNK_CONTINUED, S = VIDEO_CHUNK_SINGLE, K = VIDEO_CHUNK_KEYFRAME;
  // A keyframe chunk empties the queue as it arrives, before its own frame is complete: 10 and 20
  // vanish while its 64000 bytes stay partial, and five more bytes then finish a frame of 64005.
  // In the last row both chunks are refused, yet the sender still gets a decoder.
  const struct {
    const char* what;
    std::vector<ChunkStep> chunks;
    std::vector<size_t> queued;
    size_t partial;
  } cases[] = {
      {"64000 continued then an empty continued: one frame of 64000",
       {{C, 64000}, {C, 0}},
       {64000},
       0},
      {"a single chunk joins the partial frame", {{C, 64000}, {S, 100}}, {64100}, 0},
      {"a keyframe chunk drops the queued frames, not the partial frame",
       {{S, 10}, {S, 20}, {C | K, 64000}},
       {},
       64000},
      {"the keyframe's frame completes after the flush",
       {{S, 10}, {C | K, 64000}, {C | K, 5}},
       {64005},
       0},
      {"chunks over 64000 bytes are refused", {{S, 64001}, {C, 64972}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The gate closes before the first chunk, otherwise the decoder thread could take frames
    // before the queue is compared.
    host_.closeGate();
    for (const ChunkStep& s : c.chunks) chunk(11, s.flags, s.length);
    VideoDecoder* d = decoderOf(11);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(queuedSizes(d), c.queued);
    {
      std::lock_guard lock(d->mutex);
      EXPECT_EQ(d->partial.partialSize(), c.partial);
    }
    host_.openGate();
    // Destroying the decoder also discards its partial frame, so the next row starts with a new
    // one for sender 11.
    destroyAllVideoDecoders();
  }
}

// The process's voice engine, as the channel sees it, hands video chunks on
// to the receiver.
TEST_F(VideoDecoderTest, TheEnginesChannelViewHandsChunksToTheReceiver) {
  const uint8_t byte = 0;
  // The arguments are in the order of onVideoPacket itself: time 5, sender 12, flags, length and
  // data. The existence of a decoder for 12 is proof enough that the chunk arrived.
  engineChannelVoice().onVideoPacket(5, 12, VIDEO_CHUNK_SINGLE, 1, &byte);
  ASSERT_NE(decoderOf(12), nullptr);
}

TEST_F(VideoDecoderTest, ChunksOfNonMembersStartNoDecoder) {
  chunk(99, VIDEO_CHUNK_SINGLE, 10);
  chunk(0, VIDEO_CHUNK_SINGLE, 10);
  // Checked before the member's chunk, because afterwards the map is no longer empty.
  EXPECT_TRUE(videoDecoders().empty());
  chunk(12, VIDEO_CHUNK_SINGLE, 10);
  ASSERT_NE(decoderOf(12), nullptr);
  EXPECT_EQ(decoderOf(12)->sharerName, "bob");
  EXPECT_EQ(decoderOf(12)->senderId, 12);
  EXPECT_TRUE(decoderOf(12)->running.load());
}

TEST_F(VideoDecoderTest, PresentationBitFollowsTheLastChunkAndLeavesTheQueuedFlags) {
  host_.closeGate();
  chunk(11, VIDEO_CHUNK_SINGLE | VIDEO_CHUNK_PRESENTATION | VIDEO_CHUNK_KEYFRAME, 10);
  VideoDecoder* d = decoderOf(11);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->presentation.load(), 1);
  {
    std::lock_guard lock(d->mutex);
    ASSERT_EQ(d->queue.size(), 1u);
    // The presentation bit is taken out of the queued flags and kept once for the whole decoder,
    // while the keyframe bit stays with its frame because the take rule needs it there.
    EXPECT_EQ(d->queue.front()->flags, VIDEO_CHUNK_SINGLE | VIDEO_CHUNK_KEYFRAME);
    EXPECT_EQ(d->queue.front()->senderId, 11);
    EXPECT_EQ(d->queue.front()->time, 123u);
  }
  chunk(11, VIDEO_CHUNK_SINGLE, 10);
  // The second chunk lacks the bit and resets the decoder's state, even though the frame that
  // arrived with it is still queued.
  EXPECT_EQ(d->presentation.load(), 0);
}

TEST_F(VideoDecoderTest, QueueIsBoundedWhileItsDecoderIsStalled) {
  host_.closeGate();
  // Ten frames more than the queue holds arrive while nothing is taken out, so exactly ten must be
  // counted as dropped and the queue stays at its limit.
  for (size_t i = 0; i < VideoDecoder::kMaxQueuedFrames + 10; ++i)
    chunk(11, VIDEO_CHUNK_SINGLE, 100);
  VideoDecoder* d = decoderOf(11);
  std::lock_guard lock(d->mutex);
  EXPECT_EQ(d->queue.size(), VideoDecoder::kMaxQueuedFrames);
  EXPECT_EQ(d->droppedFrames, 10u);
}

// A decoder whose thread had nothing to do for 31 x fps iterations is
// destroyed by the first chunk (from anyone) at least 21 s after the
// previous reaping; a busy one, or an earlier chunk, leaves it.
TEST_F(VideoDecoderTest, IdleDecodersAreReapedEveryTwentyOneSeconds) {
  host_.freeze();
  host_.fps.store(4);                // idle limit 124 iterations
  chunk(11, VIDEO_CHUNK_SINGLE, 0);  // reaping period starts; decoder for 11
  VideoDecoder* d = decoderOf(11);
  ASSERT_NE(d, nullptr);
  // Polls in real time for up to 200000 x 100 microseconds, about 20 seconds, since the decoder's
  // own thread has to count its idle iterations.
  for (int i = 0; i < 200000 && d->running.load(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  ASSERT_FALSE(d->running.load()) << "the decoder never went idle";

  host_.advance(kReapIntervalMs);  // not past the next reaping time yet
  chunk(99, VIDEO_CHUNK_SINGLE, 0);
  EXPECT_NE(decoderOf(11), nullptr);
  // One millisecond more passes the interval: the comparison is strict, so a chunk exactly
  // kReapIntervalMs after the last reaping changes nothing. From the next chunk on d points to a
  // destroyed decoder and must not be used.
  host_.advance(1);
  chunk(99, VIDEO_CHUNK_SINGLE, 0);  // a non-member's chunk reaps too
  EXPECT_EQ(decoderOf(11), nullptr);
  EXPECT_TRUE(videoDecoders().empty());
}

TEST_F(VideoDecoderTest, RoomRateIsClampedWhenTheThreadReadsIt) {
  for (auto [room, expected] : {std::pair{50, 30}, std::pair{0, 4}, std::pair{12, 12}}) {
    SCOPED_TRACE(room);
    host_.fps.store(room);
    chunk(11, VIDEO_CHUNK_SINGLE, 0);
    VideoDecoder* d = decoderOf(11);
    ASSERT_NE(d, nullptr);
    // The entry leaves the map first, so that TearDown does not destroy the same decoder a second
    // time. destroyVideoDecoder stops the thread but leaves the object to the caller, which is why
    // fps can still be read before the delete.
    videoDecoders().erase(11);
    destroyVideoDecoder(d);  // joined: the thread read the rate when it started
    EXPECT_EQ(d->fps, expected);
    delete d;
  }
}

// The session thread holds qv_api_mutex while it creates and reaps decoders.
// A decoder thread that waited for that lock would make the creation wait a
// second and the join hang; it marks itself running first and only
// try-locks.
TEST_F(VideoDecoderTest, CreatingAndDestroyingDecodersWhileHoldingTheApiLockNeverWaitsForIt) {
  host_.lockLikeClient.store(true);
  // Held through every creation and destruction below. A decoder thread that blocked on this lock
  // could be neither started nor joined in time.
  std::lock_guard api(qv_api_mutex());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    chunk(11, VIDEO_CHUNK_SINGLE, 0);
    ASSERT_NE(decoderOf(11), nullptr);
    EXPECT_TRUE(decoderOf(11)->running.load());
    destroyAllVideoDecoders();
  }
  // Five rounds that each lost a second to the lock would take about five seconds, well over this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(VideoDecoderTest, DecodedFramesArePostedForTheSharerAtTheirSize) {
  attachFrameConsumer(kFrameOrderRgba);
  Av1Encoder encoder;
  ASSERT_EQ(encoder.open(320, 192, kPresentationPreset, 2), 0);
  std::vector<uint8_t> bgra(320 * 192 * 4);
  for (int y = 0; y < 192; ++y) {
    for (int x = 0; x < 320; ++x) {
      // The pattern's last argument stays 3 for all six frames, so the picture does not change and
      // whichever decoded frame is caught can be compared with the one source.
      const auto p = test_support::patternPixel(x, y, 3);
      uint8_t* o = &bgra[(y * 320 + x) * 4];
      o[0] = p.b, o[1] = p.g, o[2] = p.r, o[3] = 255;
    }
  }
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(encoder.encode(bgra.data(), 320 * 4, 320, 192, bgra.size(), i, i == 0));
    // The bytes are copied inside the callback, because they are sent only after all six frames
    // are encoded.
    encoder.takePackets(
        [&](const uint8_t* data, size_t size, bool) { frames.emplace_back(data, data + size); });
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint32_t flags = (i == 0 ? VIDEO_CHUNK_KEYFRAME : 0) | VIDEO_CHUNK_PRESENTATION;
    // Only the first frame is marked as a keyframe. A later mark would flush frames still waiting
    // in the decoder's queue.
    for (const auto& group : planVideoChunks(frames[i].size(), i == 0, true)) {
      for (const ChunkPiece& piece : group) {
        onVideoPacket(1, 11, piece.flags | (flags & VIDEO_CHUNK_PRESENTATION),
                      static_cast<uint32_t>(piece.length), frames[i].data() + piece.offset);
      }
    }
  }
  std::unique_ptr<FrameSlot> slot;
  // Waits up to about 20 seconds for the decoder thread. Taking the pending frames empties the
  // shared map, so the slot for 11 has to be moved out before the local map goes away.
  for (int i = 0; i < 20000 && !slot; ++i) {
    PendingFrameMap pending = takePendingFrames();
    if (pending.count(11) != 0) slot = std::move(pending.at(11));
    if (!slot) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(slot) << "no frame posted";
  EXPECT_EQ(slot->id, 11);
  ASSERT_EQ(slot->width, 320);
  ASSERT_EQ(slot->height, 192);
  test_support::RgbaImage source, decoded;
  source.width = decoded.width = 320;
  source.height = decoded.height = 192;
  source.pixels = bgra;
  // The encoder was fed BGRA while the consumer asked for RGBA, so red and blue are swapped in the
  // source before the two are compared.
  for (size_t i = 0; i < source.pixels.size(); i += 4)
    std::swap(source.pixels[i], source.pixels[i + 2]);
  decoded.pixels = slot->pixels;
  // AV1 is lossy here, so the pictures are compared by signal to noise ratio instead of byte by
  // byte.
  EXPECT_GT(test_support::psnr(source, decoded), 30);
}

// What a hostile member can send: any flags, lengths up to what a channel
// message carries, garbage for AV1. Nothing is read past a chunk (under
// AddressSanitizer), the frames stay bounded and the decoder threads only
// count errors as idle.
TEST_F(VideoDecoderTest, HostileChunksAreSurvived) {
  attachFrameConsumer(1);
  // The fixed seed gives the same sequence of chunks on every run, so a failure can be repeated.
  std::mt19937 random(99);
  const uint32_t interesting[] = {0,
                                  VIDEO_CHUNK_SINGLE,
                                  VIDEO_CHUNK_CONTINUED,
                                  VIDEO_CHUNK_CONTINUED | VIDEO_CHUNK_KEYFRAME,
                                  VIDEO_CHUNK_SINGLE | VIDEO_CHUNK_PRESENTATION,
                                  0xFFFFFFFF,
                                  0x1042};
  for (int i = 0; i < 600; ++i) {
    // About one chunk in three has arbitrary flags; the rest pick one of the seven values above,
    // so real frames are started, joined and flushed too.
    const uint32_t flags = random() % 3 == 0 ? random() : interesting[random() % 7];
    size_t length = 0;
    // The lengths are a full chunk, anything up to 64972, a few bytes up to 63, or one of 63999,
    // 64000 and 64001 around the size limit.
    switch (random() % 4) {
      case 0:
        length = 64000;
        break;
      case 1:
        length = random() % 64973;
        break;
      case 2:
        length = random() % 64;
        break;
      default:
        length = 63999 + random() % 3;
        break;
    }
    // The buffer is exactly as long as the chunk, so that reading even one byte further leaves the
    // allocation.
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    // The senders are 10 to 13, of which only 11 and 12 are members; hence at most two decoders at
    // the end.
    const int32_t sender = 10 + static_cast<int32_t>(random() % 4);  // two members, two others
    onVideoPacket(random(), sender, flags, static_cast<uint32_t>(length), data.data());
  }
  for (auto& [id, d] : videoDecoders()) {
    // The decoder threads are still running at this point, so each decoder is inspected under its
    // own mutex.
    std::lock_guard lock(d->mutex);
    EXPECT_LE(d->partial.partialSize(), VideoFrameAssembler::kMaxFrame);
    EXPECT_LE(d->queue.size(), VideoDecoder::kMaxQueuedFrames);
  }
  EXPECT_LE(videoDecoders().size(), 2u);
}

// The decoder thread sleeps (here ten seconds per sleep) between passes; a
// destroy wakes it instead of waiting the sleep out.
TEST_F(VideoDecoderTest, DestroyCutsTheThreadsSleepShort) {
  // Set before the chunk that creates the decoder, so that the thread's sleeps are long from the
  // start.
  host_.minimumSleepMs.store(10000);
  chunk(11, VIDEO_CHUNK_SINGLE, 0);
  VideoDecoder* d = decoderOf(11);
  videoDecoders().erase(11);
  const auto start = std::chrono::steady_clock::now();
  delete destroyVideoDecoder(d);
  // Five seconds is half of one sleep, so a destroy that waited the sleep out would usually miss
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
