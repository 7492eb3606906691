// Screen sharing end to end: Ann and Bob in the room Lobby of a development
// server, each with their own instance of the client library and channel
// client, in one process. Ann shares a window of a private X display that
// draws a moving pattern; her capture thread sends the chunks over her
// voice-cast connection, the server relays them, Bob's session poll hands
// them to his channel client, and his decoder posts frames for Ann's member
// id. Then the window closes in the middle of the share.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/window_capture.h"
#include "tests/support/test_window.h"
#include "tests/support/xvfb_display.h"
#include "tests/voip_client/share_room_fixture.h"

namespace {

using share_room::TwoEndedHost;

test_support::RgbaImage imageOf(const FrameSlot& slot) {
  test_support::RgbaImage image;
  image.width = slot.width;
  image.height = slot.height;
  image.pixels = slot.pixels;
  return image;
}

class ScreenShareDevServer : public share_room::ShareRoomTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(display_.start(800, 600, error)) << error;
    ShareRoomTest::SetUp();
  }

  test_support::XvfbDisplay display_;
};

TEST_F(ScreenShareDevServer, WatcherDecodesTheSharedWindowAndFollowsItsClosing) {
  test_support::TestWindow window;
  test_support::TestWindow::Options options;
  options.width = 480;
  options.height = 270;
  options.pid = 1;  // a process of its own, so the window is listed
  options.titleText = "Slides";
  std::string error;
  ASSERT_TRUE(window.open(options, error)) << error;
  window.drawPattern(0);
  window.startAnimation(40);
  ASSERT_TRUE(StartSharing(window.id()));

  // A moving picture arrives at the planned size: 480 x 270, rounded down
  // to a multiple of 4 on each side.
  std::unique_ptr<FrameSlot> frame;
  ASSERT_TRUE(Frames(annId, 10, frame)) << "Bob decoded too few frames of Ann";
  EXPECT_EQ(frame->id, annId);
  EXPECT_EQ(frame->width, 480);
  EXPECT_EQ(frame->height, 268);

  // The picture stands still: Bob's frame matches what Ann's capture takes.
  window.stopAnimation();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(Frames(annId, 1, frame));
  test_support::RgbaImage captured;
  ASSERT_TRUE(platform::x11WindowCapture().getFrame(
      window.id(), 480, 268,
      [&](uint64_t, const uint8_t* pixels, int, int, int w, int h) {
        captured.width = w;
        captured.height = h;
        captured.pixels.assign(pixels, pixels + size_t(w) * h * 4);
        for (size_t i = 0; i < captured.pixels.size(); i += 4) {
          std::swap(captured.pixels[i], captured.pixels[i + 2]);  // B, G, R, A to R, G, B, A
        }
      },
      platform::CaptureLog::Loud));
  const test_support::RgbaImage received = imageOf(*frame);
  const double quality = test_support::psnr(captured, received);
  EXPECT_GT(quality, 30) << "PSNR " << quality << " dB";
  RecordProperty("psnr_db", std::to_string(quality));
  std::printf("received against captured: PSNR %.1f dB\n", quality);
  test_support::writePng(captured, test_support::artefactPath("share_captured.png"));
  test_support::writePng(received, test_support::artefactPath("share_received.png"));
  // Ann's preview is the encoder's own picture: the same as Bob's.
  PendingFrameMap pending = takePendingFrames();
  if (pending.count(TwoEndedHost::kPreviewId) != 0) {
    EXPECT_GT(test_support::psnr(imageOf(*pending.at(TwoEndedHost::kPreviewId)), received), 40);
  }

  // The window closes: the encoder is set up for the whole screen and no
  // more frames go out (a window was chosen, not the desktop); nothing
  // breaks on either side.
  window.close();
  ASSERT_TRUE(WaitFor([] { return screenShareCounters().pictureWidth.load() == 800; }, 20000));
  EXPECT_EQ(screenShareCounters().pictureHeight.load(), 600);
  // Within a bound, a half second passes in which Ann sends nothing and
  // Bob shows nothing new.
  bool quiet = false;
  for (int i = 0; i < 20 && !quiet; ++i) {
    takePendingFrames();
    const uint64_t sent = screenShareCounters().chunksSent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    quiet =
        takePendingFrames().count(annId) == 0 && screenShareCounters().chunksSent.load() == sent;
  }
  EXPECT_TRUE(quiet);
  EXPECT_TRUE(screenCaptureRunning.load());

  // The sharing window then falls back to the whole screen: shared again,
  // Bob gets the desktop at its size.
  stopScreenCapture();
  ASSERT_TRUE(StartSharing(0));
  ASSERT_TRUE(Frames(annId, 3, frame));
  EXPECT_EQ(frame->width, 800);
  EXPECT_EQ(frame->height, 600);
  EXPECT_EQ(LogLinesWith("channel: dropped"), 0);
}

}  // namespace
