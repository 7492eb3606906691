// Window and screen images of the X11 backend on a private Xvfb: content,
// byte order and alpha, scaling, covered windows, vanished windows (which
// fail the image and nothing else), and several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "platform/window_capture.h"
#include "tests/support/desktop_fixture.h"
#include "tests/support/test_window.h"

namespace {

using platform::CaptureLog;
using test_support::Rgba;
using test_support::RgbaImage;
using test_support::TestWindow;

struct Taken {
  bool ok = false;
  int imageWidth = 0, imageHeight = 0, bitmapWidth = 0, bitmapHeight = 0;
  bool hadPixels = false;
  RgbaImage image;  // the bitmap, turned from B, G, R, A into R, G, B, A
  bool opaque = true;
};

Taken take(uint64_t window, int width, int height, CaptureLog log = CaptureLog::Loud) {
  Taken t;
  t.ok = platform::x11WindowCapture().getFrame(
      window, width, height,
      [&](uint64_t, const uint8_t* pixels, int iw, int ih, int bw, int bh) {
        t.imageWidth = iw;
        t.imageHeight = ih;
        t.bitmapWidth = bw;
        t.bitmapHeight = bh;
        t.hadPixels = pixels != nullptr;
        if (pixels == nullptr) return;
        t.image.width = bw;
        t.image.height = bh;
        t.image.pixels.resize(static_cast<size_t>(bw) * bh * 4);
        for (size_t i = 0; i < static_cast<size_t>(bw) * bh; ++i) {
          t.image.pixels[i * 4 + 0] = pixels[i * 4 + 2];
          t.image.pixels[i * 4 + 1] = pixels[i * 4 + 1];
          t.image.pixels[i * 4 + 2] = pixels[i * 4 + 0];
          t.image.pixels[i * 4 + 3] = pixels[i * 4 + 3];
          t.opaque = t.opaque && pixels[i * 4 + 3] == 255;
        }
      },
      log);
  return t;
}

// The server and the window manager work on their own time (a window just
// mapped, reparented or uncovered is repainted by its application after an
// Expose): takes images until one matches expected exactly, for at most two
// seconds. The last image taken.
Taken takeUntilEqual(uint64_t window, const RgbaImage& expected) {
  Taken t;
  for (int i = 0; i < 400; ++i) {
    t = take(window, expected.width, expected.height);
    if (t.ok && test_support::psnr(expected, t.image) == 99) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return t;
}

RgbaImage pattern(int width, int height, int phase) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba p = test_support::patternPixel(x, y, phase);
      uint8_t* out = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      out[3] = 255;
    }
  }
  return image;
}

RgbaImage crop(const RgbaImage& image, int x0, int y0, int width, int height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = &image.pixels[(static_cast<size_t>(y0 + y) * image.width + x0) * 4];
    out.pixels.insert(out.pixels.end(), row, row + width * 4);
  }
  return out;
}

class WindowCaptureX11 : public test_support::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    TestWindow::Options options;
    options.width = 320;
    options.height = 200;
    options.pid = 1;
    ASSERT_TRUE(window_.open(options, error)) << error;
    window_.drawPattern(7);
  }

  TestWindow window_;
};

TEST_P(WindowCaptureX11, SizeOnlyRequestsReportTheImageSizeAndNoPixels) {
  Taken w = take(window_.id(), -1, -1);
  ASSERT_TRUE(w.ok);
  EXPECT_FALSE(w.hadPixels);
  EXPECT_EQ(w.imageWidth, 320);
  EXPECT_EQ(w.imageHeight, 200);
  EXPECT_EQ(w.bitmapWidth, -1);
  EXPECT_EQ(w.bitmapHeight, -1);
  Taken screen = take(0, -1, -1);
  ASSERT_TRUE(screen.ok);
  EXPECT_EQ(screen.imageWidth, 640);
  EXPECT_EQ(screen.imageHeight, 480);
}

TEST_P(WindowCaptureX11, WindowAtItsOwnSizeIsItsContentInBgraWithOpaqueAlpha) {
  Taken t = takeUntilEqual(window_.id(), pattern(320, 200, 7));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.bitmapWidth, 320);
  EXPECT_EQ(t.bitmapHeight, 200);
  EXPECT_TRUE(t.opaque);
  EXPECT_EQ(test_support::psnr(pattern(320, 200, 7), t.image), 99);
  test_support::writePng(t.image, test_support::artefactPath(GetParam() ? "window_capture_wm.png"
                                                                        : "window_capture.png"));
}

// What a window draws while another covers it is in its image: the image
// comes from the window's own pixmap (from the first image on), not from the
// screen.
TEST_P(WindowCaptureX11, CoveredWindowComesOutWhole) {
  ASSERT_TRUE(take(window_.id(), 320, 200).ok);
  TestWindow cover;
  TestWindow::Options options;
  options.x = 40;
  options.y = 40;
  options.width = 200;
  options.height = 120;
  options.pid = 1;
  std::string error;
  ASSERT_TRUE(cover.open(options, error)) << error;
  cover.fill({255, 0, 255});
  window_.drawPattern(8);
  Taken t = takeUntilEqual(window_.id(), pattern(320, 200, 8));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(test_support::psnr(pattern(320, 200, 8), t.image), 99);
}

TEST_P(WindowCaptureX11, ScaledImagesUseEveryPixelAndSmallRequestsGrowToSixteen) {
  ASSERT_TRUE(takeUntilEqual(window_.id(), pattern(320, 200, 7)).ok);
  // Halving with a box filter: each bitmap pixel is the mean of a 2 x 2 box.
  Taken half = take(window_.id(), 160, 100);
  ASSERT_TRUE(half.ok);
  const RgbaImage full = pattern(320, 200, 7);
  RgbaImage expected;
  expected.width = 160;
  expected.height = 100;
  expected.pixels.resize(160 * 100 * 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx)
            sum += full.pixels[((2 * y + dy) * 320 + 2 * x + dx) * 4 + c];
        expected.pixels[(y * 160 + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
  EXPECT_GT(test_support::psnr(expected, half.image), 45);

  Taken tiny = take(window_.id(), 10, 10);
  ASSERT_TRUE(tiny.ok);
  EXPECT_EQ(tiny.bitmapWidth, 16);
  EXPECT_EQ(tiny.bitmapHeight, 16);
  EXPECT_EQ(tiny.imageWidth, 320);

  EXPECT_FALSE(take(window_.id(), platform::kMaxBitmapSide + 1, 100).ok);
}

// Where in screen the window's image stands exactly; false when nowhere.
bool findIn(const RgbaImage& screen, const RgbaImage& window) {
  auto same = [](test_support::Rgba a, test_support::Rgba b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
  };
  const int w = window.width, h = window.height;
  for (int y = 0; y + h <= screen.height; ++y) {
    for (int x = 0; x + w <= screen.width; ++x) {
      // Corners first: a cheap test before the whole comparison.
      if (!same(screen.at(x, y), window.at(0, 0)) ||
          !same(screen.at(x + w - 1, y + h - 1), window.at(w - 1, h - 1)) ||
          !same(screen.at(x + w - 1, y), window.at(w - 1, 0))) {
        continue;
      }
      if (test_support::psnr(window, crop(screen, x, y, w, h)) == 99) return true;
    }
  }
  return false;
}

TEST_P(WindowCaptureX11, WholeScreenShowsTheWindowWhereItIs) {
  const RgbaImage expected = pattern(320, 200, 7);
  ASSERT_TRUE(takeUntilEqual(window_.id(), expected).ok);
  // Where the window manager put it (a frame moves it), the window shows,
  // once the server has painted it on the screen.
  Taken t;
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    t = take(0, 640, 480);
    ASSERT_TRUE(t.ok);
    found = findIn(t.image, expected);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(t.opaque);
  test_support::writePng(t.image, test_support::artefactPath(GetParam() ? "screen_capture_wm.png"
                                                                        : "screen_capture.png"));
}

TEST_P(WindowCaptureX11, VanishedOrUnknownWindowIsAFailedImageAndTheErrorHandlerIsPutBack) {
  test_support::ForeignXErrorHandler foreign;
  const uint64_t gone = window_.id();
  ASSERT_TRUE(take(gone, 320, 200).ok);  // redirected and known to the connection
  window_.close();
  EXPECT_FALSE(take(gone, 320, 200, CaptureLog::Quiet).ok);
  EXPECT_FALSE(take(gone, -1, -1, CaptureLog::Quiet).ok);
  EXPECT_FALSE(take(0x1FFFFFF0, 64, 64, CaptureLog::Quiet).ok);
  EXPECT_FALSE(take(uint64_t{1} << 40, 64, 64, CaptureLog::Quiet).ok);
  // Our errors never reached the other handler, which is in place again and
  // still gets the errors of its own connections.
  EXPECT_EQ(foreign.errors(), 0);
  EXPECT_TRUE(foreign.installed());
  foreign.provokeError();
  EXPECT_EQ(foreign.errors(), 1);
  // The screen can still be taken on the same connection.
  EXPECT_TRUE(take(0, 64, 48).ok);
}

TEST_P(WindowCaptureX11, UnmappedWindowGivesNoImage) {
  window_.unmap();
  EXPECT_FALSE(take(window_.id(), 320, 200, CaptureLog::Quiet).ok);
}

// Two threads list and take images while a third opens and closes windows:
// each thread has its own connection, a window that goes away in the middle
// only fails that image, and nothing crashes or races.
TEST_P(WindowCaptureX11, ThreadsListAndCaptureWhileWindowsComeAndGo) {
  std::atomic<uint64_t> current{0};
  std::atomic<bool> stop{false};
  std::atomic<int> images{0}, lists{0};
  auto worker = [&] {
    while (!stop.load()) {
      platform::x11WindowCapture().listWindows([&](const platform::ListedWindow&) {},
                                               CaptureLog::Quiet);
      lists.fetch_add(1);
      if (platform::x11WindowCapture().getFrame(
              current.load(), 100, 60, [&](uint64_t, const uint8_t*, int, int, int, int) {},
              CaptureLog::Quiet)) {
        images.fetch_add(1);
      }
    }
  };
  std::thread a(worker), b(worker);
  for (int i = 0; i < 20; ++i) {
    TestWindow churn;
    TestWindow::Options options;
    options.width = 100 + i;
    options.height = 60;
    options.pid = 1;
    std::string error;
    ASSERT_TRUE(churn.open(options, error)) << error;
    churn.drawPattern(i);
    current.store(churn.id());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  a.join();
  b.join();
  EXPECT_GT(lists.load(), 0);
  EXPECT_GT(images.load(), 0);
}

// Xlib's extension library keeps process-wide records of every display that
// uses an extension, made when the first display comes and freed when the
// last one goes, without a lock of its own around either step. Threads that
// open their connections together and end together (their connections
// closing as they end) must not make those records twice nor free them twice.
TEST_P(WindowCaptureX11, ConnectionsOpenedAndClosedOnManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    std::barrier ready(kThreads), done(kThreads);
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ready.arrive_and_wait();
        if (platform::x11DisplayAvailable()) opened.fetch_add(1);
        done.arrive_and_wait();
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(opened.load(), kThreads) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowCaptureX11, ::testing::Values(false, true),
                         test_support::desktopName);

TEST(WindowCaptureNull, TakesNothing) {
  int calls = 0;
  EXPECT_FALSE(platform::nullWindowCapture().getFrame(
      0, 64, 64, [&](uint64_t, const uint8_t*, int, int, int, int) { ++calls; },
      CaptureLog::Quiet));
  EXPECT_EQ(calls, 0);
}

}  // namespace
