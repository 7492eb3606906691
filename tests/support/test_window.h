// Windows with known titles, classes and content for the window-list,
// capture and sharing tests, on the display named by DISPLAY (a private
// XvfbDisplay). Each window has its own X connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rgba_image.h"

namespace test_support {

// The pattern the test windows draw: smooth waves in each colour that move
// with phase, so a shared copy can be compared pixel by pixel (a lossy codec
// keeps smooth content well) and a stale frame tells from a fresh one.
Rgba patternPixel(int x, int y, int phase);

class TestWindow {
 public:
  enum class Title { NetWmName, WmNameOnly, Absent };

  struct Options {
    int x = 10, y = 10, width = 320, height = 200;
    Title title = Title::NetWmName;
    std::string titleText = "Test window";
    std::string className = "TestApp";  // WM_CLASS class; "" leaves WM_CLASS unset
    int32_t pid = 0;                    // _NET_WM_PID; 0 leaves it unset
    std::string windowType;             // "DOCK", "MENU", ...; "" leaves it unset
  };

  TestWindow() = default;
  ~TestWindow() { close(); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Creates, names and maps the window and waits until it is viewable
  // (black until drawn). False and error on failure.
  bool open(const Options& options, std::string& error);
  // Destroys the window; waits until the server has done so.
  void close();

  uint64_t id() const { return window_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Unmaps the window (as a minimised one is) and waits until the server has.
  void unmap();

  void fill(Rgba colour);
  // Draws patternPixel(x, y, phase) over the whole window and waits until the
  // server has it.
  void drawPattern(int phase);
  // Redraws the pattern every periodMs with a growing phase on a thread of
  // its own, until stopAnimation (which returns the last phase drawn). With
  // cycle > 0 the phase runs 0..cycle-1 again and again, each picture
  // computed once (cheap drawing for large windows).
  void startAnimation(int periodMs, int cycle = 0);
  int stopAnimation();

 private:
  struct X;
  std::shared_ptr<X> x_;
  uint64_t window_ = 0;
  int width_ = 0, height_ = 0;
  std::thread animation_;
  std::atomic<bool> animating_{false};
  // Repaints the last picture when the server asks (Expose), as an
  // application does: a window manager that maps, reparents or uncovers
  // the window may leave it blank until then.
  std::thread events_;
  std::atomic<bool> pumping_{false};
  std::atomic<int> phase_{0};
  int cycle_ = 0;
  std::vector<std::vector<uint32_t>> cache_;  // by phase, when cycling
};

// An X error handler of someone else's (a toolkit's), installed for the
// object's life: it counts the errors that reach it.
class ForeignXErrorHandler {
 public:
  ForeignXErrorHandler();
  ~ForeignXErrorHandler();
  // Whether it is still the process's handler.
  bool installed() const;
  int errors() const;
  // Makes one request that fails (BadWindow) on a connection of its own and
  // waits for the error to be handled.
  void provokeError();
};

// Waits (at most five seconds) until process pid runs under name (a child
// just started still runs as its parent until its exec is through).
bool waitForProcessName(int32_t pid, const std::string& name);

// Peak signal-to-noise ratio in dB of b against a over the colour channels
// of images of the same size; 99 for identical images, 0 for a size mismatch.
double psnr(const RgbaImage& a, const RgbaImage& b);

}  // namespace test_support
