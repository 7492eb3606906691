// Test windows on X11: one connection per window, drawn with XPutImage.
#include "tests/support/test_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace test_support {

// Opens test windows on the X server, paints them as whole pictures and counts the X errors that
// reach a handler of its own. Drawing goes from a colour or patternPixel into a pixel vector, is
// copied to shown and ends in putPixels, which returns once the server has processed it. Once a
// window is open, the threads that use its connection do so under the mutex kept here. close()
// joins those threads first and only then destroys the window and lets the connection go.
struct TestWindow::X {
  Display* display = nullptr;
  // The connection is used by the test thread, the animation and the event
  // pump; shown is the picture last drawn (width x height, 0x00RRGGBB).
  std::mutex mutex;
  std::vector<uint32_t> shown;
  ~X() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

namespace {

bool waitViewable(Display* display, Window window) {
  // Polls because the XSync after XMapWindow only proves that the server took the request; a
  // window manager may hold it back and map the window later.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void putPixels(Display* display, Window window, int width, int height,
               const std::vector<uint32_t>& pixels) {
  // XPutImage reads width * height pixels from the vector, so a shorter one, such as an empty one,
  // must not get through.
  if (pixels.size() < static_cast<size_t>(width) * height) return;
  XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                               DefaultDepth(display, DefaultScreen(display)), ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<uint32_t*>(pixels.data())), width,
                               height, 32, width * 4);
  GC gc = XCreateGC(display, window, 0, nullptr);
  XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(display, gc);
  // XDestroyImage frees data along with the image, but this memory belongs to the vector.
  image->data = nullptr;  // ours
  XDestroyImage(image);
  XSync(display, False);
}

}  // namespace

bool TestWindow::open(const Options& options, std::string& error) {
  // Makes reopening possible: the old threads are joined before x_ and events_ are assigned again.
  close();
  x_ = std::make_shared<X>();
  x_->display = XOpenDisplay(nullptr);
  if (x_->display == nullptr) {
    error = "cannot open the display";
    return false;
  }
  Display* display = x_->display;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(display, screen);
  const Window window =
      XCreateWindow(display, RootWindow(display, screen), options.x, options.y,
                    static_cast<unsigned>(options.width), static_cast<unsigned>(options.height), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (options.title == Title::NetWmName) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(options.titleText.data()),
                    static_cast<int>(options.titleText.size()));
  } else if (options.title == Title::WmNameOnly) {
    XStoreName(display, window, options.titleText.c_str());
  }
  if (!options.className.empty()) {
    XClassHint hint{};
    std::string name = "testapp";
    std::string className = options.className;
    hint.res_name = name.data();
    hint.res_class = className.data();
    XSetClassHint(display, window, &hint);
  }
  if (options.pid != 0) {
    // Xlib takes format 32 property data as an array of long, 8 bytes each on 64-bit Linux, so the
    // 32-bit pid has to be widened first.
    const unsigned long pid = static_cast<unsigned long>(options.pid);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (!options.windowType.empty()) {
    const Atom type =
        XInternAtom(display, ("_NET_WM_WINDOW_TYPE_" + options.windowType).c_str(), False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
  }
  XMapWindow(display, window);
  XSync(display, False);
  // Set before the wait, so that close() finds the window and destroys it if it never becomes
  // viewable.
  window_ = window;
  width_ = options.width;
  height_ = options.height;
  if (!waitViewable(display, window)) {
    error = "the window did not become viewable";
    close();
    return false;
  }
  pumping_.store(true);
  events_ = std::thread([this, x = x_] {
    while (pumping_.load()) {
      {
        std::lock_guard lock(x->mutex);
        bool exposed = false;
        while (XPending(x->display) > 0) {
          XEvent event;
          XNextEvent(x->display, &event);
          exposed = exposed || event.type == Expose;
        }
        if (exposed) putPixels(x->display, static_cast<Window>(window_), width_, height_, x->shown);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  return true;
}

void TestWindow::close() {
  stopAnimation();
  pumping_.store(false);
  if (events_.joinable()) events_.join();
  // Both threads have been joined, so the connection is used here without the lock. After a failed
  // XOpenDisplay window_ is 0, which keeps the null display out of these calls.
  if (x_ && window_ != 0) {
    XDestroyWindow(x_->display, static_cast<Window>(window_));
    XSync(x_->display, False);
  }
  window_ = 0;
  x_.reset();
}

void TestWindow::unmap() {
  if (!x_ || window_ == 0) return;
  std::lock_guard lock(x_->mutex);
  XUnmapWindow(x_->display, static_cast<Window>(window_));
  XSync(x_->display, False);
}

void TestWindow::fill(Rgba colour) {
  if (!x_ || window_ == 0) return;
  std::lock_guard lock(x_->mutex);
  // Packs to 0x00RRGGBB: red 255, green 128, blue 0 becomes 0xFF8000.
  const uint32_t pixel = (uint32_t(colour.r) << 16) | (uint32_t(colour.g) << 8) | colour.b;
  x_->shown.assign(static_cast<size_t>(width_) * height_, pixel);
  putPixels(x_->display, static_cast<Window>(window_), width_, height_, x_->shown);
}

void TestWindow::drawPattern(int phase) {
  if (!x_ || window_ == 0) return;
  std::lock_guard lock(x_->mutex);
  std::vector<uint32_t> fresh;
  std::vector<uint32_t>* pixels = &fresh;
  // With cycle_ 3, phases 0 to 2 come from cache_, while phase 3 or -1 is computed afresh into the
  // local vector.
  const bool cached = cycle_ > 0 && phase >= 0 && phase < cycle_;
  if (cached) {
    if (cache_.size() < static_cast<size_t>(cycle_)) cache_.resize(cycle_);
    pixels = &cache_[phase];
  }
  // True for an uncached picture, and for a cached one only the first time its phase comes up.
  if (pixels->empty()) {
    pixels->resize(static_cast<size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Rgba p = patternPixel(x, y, phase);
        (*pixels)[static_cast<size_t>(y) * width_ + x] =
            (uint32_t(p.r) << 16) | (uint32_t(p.g) << 8) | p.b;
      }
    }
  }
  x_->shown = *pixels;
  putPixels(x_->display, static_cast<Window>(window_), width_, height_, x_->shown);
  // Stored after putPixels has synchronised, so stopAnimation never reports a phase the server has
  // not yet received.
  phase_.store(phase);
}

void TestWindow::startAnimation(int periodMs, int cycle) {
  // Assigning to a thread that is still joinable would end the process, and cycle_ is a plain int
  // that must not change while the animation reads it.
  stopAnimation();
  cycle_ = cycle;
  animating_.store(true);
  animation_ = std::thread([this, periodMs] {
    int phase = phase_.load();
    while (animating_.load()) {
      // Goes on from the last phase drawn: from 4, a cycle of 3 continues with (4 + 1) % 3 = 2,
      // and without a cycle 5 follows.
      phase = cycle_ > 0 ? (phase + 1) % cycle_ : phase + 1;
      drawPattern(phase);
      std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
  });
}

int TestWindow::stopAnimation() {
  animating_.store(false);
  // May block for about one period, as the loop looks at the flag only after its sleep.
  if (animation_.joinable()) animation_.join();
  return phase_.load();
}

namespace {
std::atomic<int> foreignErrors{0};
XErrorHandler foreignPrevious = nullptr;
int foreignHandler(Display*, XErrorEvent*) {
  // Counting and returning lets the process go on, where Xlib's default handler would exit.
  foreignErrors.fetch_add(1);
  return 0;
}
}  // namespace

ForeignXErrorHandler::ForeignXErrorHandler() {
  foreignErrors.store(0);
  // The previous handler is kept in one variable for the process, so only one object may exist at
  // a time: a second would save foreignHandler itself as the one to restore.
  foreignPrevious = XSetErrorHandler(foreignHandler);
}

ForeignXErrorHandler::~ForeignXErrorHandler() {
  XSetErrorHandler(foreignPrevious);
}

bool ForeignXErrorHandler::installed() const {
  // Xlib tells the current handler only by replacing it, so the answer comes from a swap, which
  // leaves foreignHandler installed whatever the result.
  XErrorHandler current = XSetErrorHandler(foreignHandler);
  return current == foreignHandler;
}

int ForeignXErrorHandler::errors() const {
  return foreignErrors.load();
}

void ForeignXErrorHandler::provokeError() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XWindowAttributes attributes{};
  // This request waits for a reply, so the error has been handled by the time it returns. Xlib has
  // one error handler per process, which is why an error on this separate connection counts too.
  XGetWindowAttributes(display, 0x1FFFFFF0, &attributes);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace test_support
