// The screen-share sender on a painted window service and a recording link:
// what goes out decodes to the picture, thumbnails and presentations at
// their sizes, a vanished window, a resized one, a channel not joined, a
// voice-cast link down, congestion, forced keyframes, and the stop.
#include "voip_client/screen_capture.h"

#include <gtest/gtest.h>

#include "tests/voip_client/share_test_host.h"
#include "voip_client/av1_decoder.h"
#include "voip_client/capture_windows.h"
#include "voip_client/frame_handoff.h"
#include "voip_client/video_chunk.h"

namespace {

using share_test::PaintedWindows;
using share_test::TestShareHost;

// Runs the screen capture against painted windows and a test host that records each send, then
// judges the recorded bytes and the share counters. A test starts a share, polls with waitFor
// until a counter or the number of sends gets far enough, and then either stops and decodes the
// record or changes the host's state and watches the capture react. decodeSent checks the chunk
// headers, reassembles the frames and decodes them, so it is the sent data that is compared with
// the painted window. Presets, counters and pending frames are shared by the whole process, which
// is why the fixture sets up and clears what it uses around each test.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
// Low byte first: the bytes 0x34, 0x12 read as 0x1234. The caller keeps at + 1 inside the blob.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}

// Bounded waits, generous for sanitizer builds on a loaded machine; they end
// as soon as pred holds.
template <typename Pred>
bool waitFor(Pred pred, int ms = 20000) {
  // The bound counts sleeps, not elapsed time. Each sleep lasts at least a millisecond, so a
  // loaded machine gets more time than ms, never less.
  for (int i = 0; i < ms && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return pred();
}

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sharePresets[SHARE_PRESENTATION] = kPresentationPreset;
    attachFrameConsumer(kFrameOrderRgba);
    // Drops frames an earlier test left pending, so a test finds only its own.
    takePendingFrames();
  }
  void TearDown() override {
    // A failed ASSERT leaves a test with its capture still running. It is stopped first, before
    // the consumer of its preview frames is detached.
    stopScreenCapture();
    detachFrameConsumer();
    takePendingFrames();
  }

  // Decodes every frame in the recorded sends; checks each chunk's header.
  struct Received {
    // frames counts reassembled frames and pictures those that gave a decoded picture, at most one
    // per frame; last keeps the pixels of the latest picture.
    int frames = 0, keyframes = 0, pictures = 0;
    int width = 0, height = 0;
    test_support::RgbaImage last;
  };
  // One assembler and one decoder run through the whole record in sending order, because frames
  // between keyframes build on earlier ones. The presentation argument says whether each chunk
  // must carry the presentation flag. The lock on the record is held until the end.
  Received decodeSent(bool presentation) {
    Received r;
    Av1Decoder decoder;
    EXPECT_TRUE(decoder.open(2));
    VideoFrameAssembler assembler;
    std::lock_guard lock(host_.sentMutex);
    for (const auto& call : host_.sent) {
      EXPECT_GE(call.size(), 1u);
      EXPECT_LE(call.size(), 4u);
      for (const auto& blob : call) {
        EXPECT_GE(blob.size(), kVideoChunkPrefix);
        // The first two bytes hold the length of the whole blob, while the field at 16 counts only
        // what follows the full header.
        EXPECT_EQ(u16(blob, 0), blob.size());
        EXPECT_EQ(blob[2], CH_KIND_VIDEO_CHUNK);
        EXPECT_EQ(u16(blob, 16), blob.size() - kVideoChunkHeader);
        const uint32_t flags = u32(blob, 4);
        EXPECT_EQ(int32_t(u32(blob, 8)), host_.own.load());
        // The channel goes out negated as the target, so channel 3 would be sent as -3; the cast
        // restores the sign of the unsigned field.
        EXPECT_EQ(int32_t(u32(blob, 12)), -host_.channel.load());
        EXPECT_EQ((flags & VIDEO_CHUNK_PRESENTATION) != 0, presentation);
        const uint32_t low = flags & 0xFF;
        EXPECT_TRUE(low == VIDEO_CHUNK_SINGLE || low == VIDEO_CHUNK_CONTINUED) << low;
        std::vector<uint8_t> frame;
        // The assembler is fed from the end of the prefix, not of the header. Until a chunk
        // completes a frame there is nothing to decode, and the loop moves on.
        if (assembler.add(flags, blob.data() + kVideoChunkPrefix, blob.size() - kVideoChunkPrefix,
                          frame) != VideoFrameAssembler::Step::Frame) {
          continue;
        }
        ++r.frames;
        // These are the flags of the chunk that completed the frame.
        if (flags & VIDEO_CHUNK_KEYFRAME) ++r.keyframes;
        decoder.send(frame.data(), frame.size());
        // The break at the end limits this to one picture per frame, so equal counts of pictures
        // and frames mean that no frame failed to decode.
        while (decoder.fetch() == Av1Decoder::Fetch::Picture) {
          ++r.pictures;
          r.width = decoder.picture().p.w;
          r.height = decoder.picture().p.h;
          r.last.width = r.width;
          r.last.height = r.height;
          // Four bytes per pixel: 640 x 360 takes 921600 bytes. The cast makes the multiplication
          // run in size_t.
          r.last.pixels.resize(size_t(r.width) * r.height * 4);
          decoder.toPixels(r.last.pixels.data(), r.last.pixels.size(), true);
          break;
        }
      }
    }
    return r;
  }

  TestShareHost host_;
  // The size of the whole screen, which the tests share by passing window 0.
  PaintedWindows windows_{1920, 1080};
};

TEST_F(ScreenCaptureTest, StopWithoutAThreadReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  stopScreenCapture();
  stopScreenEncoder();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
  EXPECT_FALSE(screenCaptureRunning.load());
}

TEST_F(ScreenCaptureTest, SharedWindowLeavesInChunksThatDecodeToItsPicture) {
  const PaintedWindows::Window window{640, 360, 5, "Slides", "Impress"};
  windows_.put(5, window);
  ASSERT_TRUE(startScreenCapture(SHARE_PRESENTATION, 5, 0, 15));
  ASSERT_TRUE(waitFor([&] { return host_.sendCalls() >= 8; }));
  stopScreenCapture();
  EXPECT_FALSE(screenCaptureRunning.load());
  EXPECT_FALSE(screenEncoderReady.load());

  const Received r = decodeSent(true);
  EXPECT_GE(r.frames, 8);
  EXPECT_GE(r.keyframes, 1);
  EXPECT_EQ(r.pictures, r.frames);
  EXPECT_EQ(r.width, 640);
  EXPECT_EQ(r.height, 360);
  // The encoding is lossy, so the picture is compared by PSNR in dB and not byte for byte.
  EXPECT_GT(test_support::psnr(PaintedWindows::expected(window, 640, 360), r.last), 30);
  // The own preview for the own member id, the talk kept alive.
  PendingFrameMap pending = takePendingFrames();
  // The preview is filed under the session number, whereas the chunks carry the host's own id.
  ASSERT_EQ(pending.count(host_.session.load()), 1u);
  EXPECT_EQ(pending.at(host_.session.load())->width, 640);
  EXPECT_GT(host_.lastTalk.load(), 0);
}

TEST_F(ScreenCaptureTest, PictureSizesOfThumbnailAndPresentationOfTheScreen) {
  const struct {
    // The screen is 1920 x 1080. At a width of 352 the height would be 198, which rounded down to
    // a multiple of 4 gives 196. A presentation gets 1280 x 720 with dimension 0 and the full size
    // with 1920.
    ShareMode mode;
    int32_t dimension;
    int32_t width, height;
  } cases[] = {{SHARE_THUMBNAIL, 0, 352, 196},
               {SHARE_PRESENTATION, 0, 1280, 720},
               {SHARE_PRESENTATION, 1920, 1920, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " dimension " << c.dimension);
    host_.dimension.store(c.dimension);
    {
      std::lock_guard lock(host_.sentMutex);
      // Chunks of the previous case would fail the presentation check in decodeSent, so the record
      // starts empty for each case.
      host_.sent.clear();
    }
    ASSERT_TRUE(startScreenCapture(c.mode, 0, c.dimension, 15));
    ASSERT_TRUE(waitFor([&] { return host_.sendCalls() >= 2; }));
    stopScreenCapture();
    EXPECT_EQ(screenShareCounters().pictureWidth.load(), c.width);
    EXPECT_EQ(screenShareCounters().pictureHeight.load(), c.height);
    const Received r = decodeSent(c.mode == SHARE_PRESENTATION);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

// The shared window closes: the encoder is set up for the whole screen and
// nothing more is captured or sent (the user chose a window, not the
// desktop); nothing crashes, and the capture stops cleanly.
TEST_F(ScreenCaptureTest, VanishedWindowStopsTheFramesAndFallsBackToTheScreenSize) {
  windows_.put(5, {640, 360, 1, "Slides", "Impress"});
  ASSERT_TRUE(startScreenCapture(SHARE_PRESENTATION, 5, 0, 15));
  ASSERT_TRUE(waitFor(
      [&] { return screenShareCounters().pictureWidth.load() == 640 && host_.sendCalls() >= 2; }));
  windows_.remove(5);
  // The width changes from the window's 640 to the 1280 used for the screen, which shows that the
  // loss of the window was noticed.
  ASSERT_TRUE(waitFor([&] { return screenShareCounters().pictureWidth.load() == 1280; }));
  EXPECT_EQ(screenShareCounters().pictureHeight.load(), 720);
  // Read only after the switch, since frames of the window could still be captured up to then.
  const uint64_t captured = screenShareCounters().framesCaptured.load();
  const size_t sends = host_.sendCalls();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(screenShareCounters().framesCaptured.load(), captured);
  EXPECT_EQ(host_.sendCalls(), sends);
  EXPECT_TRUE(screenEncoderReady.load());
  stopScreenCapture();
  EXPECT_FALSE(screenCaptureRunning.load());
}

// Also when the size changes right after a restart, before the next frame
// (regression: the new size was taken as the encoded one and the share kept
// the old shape).
TEST_F(ScreenCaptureTest, ResizedWindowRestartsTheEncoderAtItsNewSize) {
  windows_.put(5, {640, 360, 1, "Slides", "Impress"});
  ASSERT_TRUE(startScreenCapture(SHARE_PRESENTATION, 5, 0, 15));
  ASSERT_TRUE(waitFor([&] { return screenShareCounters().pictureWidth.load() == 640; }));
  const uint64_t starts = screenShareCounters().encoderStarts.load();
  windows_.put(5, {800, 600, 1, "Slides", "Impress"});
  ASSERT_TRUE(waitFor([&] { return screenShareCounters().pictureWidth.load() == 800; }));
  EXPECT_EQ(screenShareCounters().pictureHeight.load(), 600);
  // The new size has to come from a further start of the encoder, not from scaling into the old
  // one.
  EXPECT_GT(screenShareCounters().encoderStarts.load(), starts);
}

TEST_F(ScreenCaptureTest, WithoutAJoinedChannelFramesAreEncodedButNotSent) {
  // An own id of 0 stands for no joined channel.
  host_.own.store(0);
  ASSERT_TRUE(startScreenCapture(SHARE_THUMBNAIL, 0, 0, 15));
  const uint64_t encoded = screenShareCounters().framesEncoded.load();
  // Three more frames after the start show that encoding goes on without a channel, which makes
  // the missing sends meaningful.
  ASSERT_TRUE(waitFor([&] { return screenShareCounters().framesEncoded.load() >= encoded + 3; }));
  EXPECT_EQ(host_.sendCalls(), 0u);
}

TEST_F(ScreenCaptureTest, WithoutTheVoipcastLinkNothingIsEncoded) {
  host_.connected.store(false);
  ASSERT_TRUE(startScreenCapture(SHARE_THUMBNAIL, 0, 0, 15));
  const uint64_t encoded = screenShareCounters().framesEncoded.load();
  // That nothing happens cannot be polled for, so a fixed time is given; at 15 frames a second
  // about four frames would fit into it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(screenShareCounters().framesEncoded.load(), encoded);
  EXPECT_EQ(host_.sendCalls(), 0u);
  EXPECT_TRUE(screenEncoderReady.load());
}

TEST_F(ScreenCaptureTest, CongestionRaisesTheQuantizerAndLowersTheFrameRate) {
  windows_.put(5, {320, 180, 1, "Slides", "Impress"});  // small frames: quick steps
  // Set before the start, so the capture sees a backlog from its first frame on.
  host_.queueDepth.store(5);
  ASSERT_TRUE(startScreenCapture(SHARE_PRESENTATION, 5, 0, 15));
  ASSERT_TRUE(waitFor([] { return screenShareCounters().frameRate.load() == 5; }));
  EXPECT_EQ(screenShareCounters().minQuantizer.load(), 60);
  EXPECT_EQ(screenShareCounters().targetKbps.load(), sharePresets[SHARE_PRESENTATION].lowBitrate);
  // With the backlog gone, the frame rate has to climb back to the requested 15 and the bitrate to
  // the preset's upper value.
  host_.queueDepth.store(0);
  ASSERT_TRUE(waitFor([] { return screenShareCounters().frameRate.load() == 15; }));
  EXPECT_EQ(screenShareCounters().targetKbps.load(), sharePresets[SHARE_PRESENTATION].highBitrate);
}

TEST_F(ScreenCaptureTest, KeyframesAreForcedEveryTenSecondsInThumbnails) {
  // The host's clock stands still from here, so the keyframe interval runs only through advance,
  // while frames continue to be encoded.
  host_.freeze();
  ASSERT_TRUE(startScreenCapture(SHARE_THUMBNAIL, 0, 0, 15));
  ASSERT_TRUE(waitFor([] { return screenShareCounters().framesEncoded.load() >= 5; }));
  const uint64_t keys = screenShareCounters().keyframes.load();
  EXPECT_GE(keys, 1u);  // the first frame
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(screenShareCounters().keyframes.load(), keys);  // none without time passing
  // Moves the clock by exactly one interval, which must bring exactly one keyframe.
  host_.advance(kThumbnailKeyframeMs);
  ASSERT_TRUE(waitFor([&] { return screenShareCounters().keyframes.load() == keys + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The forced keyframe restarts the interval; otherwise each frame after it would be a keyframe
  // too.
  EXPECT_EQ(screenShareCounters().keyframes.load(), keys + 1);
}

// The thread sleeps (here ten seconds per sleep) between frames; a stop
// wakes it instead of waiting the sleep out.
TEST_F(ScreenCaptureTest, StopCutsTheThreadsSleepShort) {
  ASSERT_TRUE(startScreenCapture(SHARE_THUMBNAIL, 0, 0, 15));
  // Set once the capture is running; the wait below for a further frame leaves the thread about to
  // enter, or already in, a long sleep.
  host_.minimumSleepMs.store(10000);
  const uint64_t encoded = screenShareCounters().framesEncoded.load();
  ASSERT_TRUE(waitFor([&] { return screenShareCounters().framesEncoded.load() > encoded; }));
  const auto start = std::chrono::steady_clock::now();
  stopScreenCapture();
  // Half of the ten-second sleep: a stop that waited the sleep out would take longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(screenCaptureRunning.load());
  // Back to normal sleeps before the capture is started again.
  host_.minimumSleepMs.store(0);
  // Starting again works.
  ASSERT_TRUE(startScreenCapture(SHARE_THUMBNAIL, 0, 0, 4));
  EXPECT_TRUE(screenEncoderReady.load());
}

}  // namespace
