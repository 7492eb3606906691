// Choice of the window service's backend.
#include "platform/window_capture.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<WindowCapture*> installed{nullptr};
}  // namespace

WindowCapture& windowCapture() {
  if (WindowCapture* capture = installed.load()) return *capture;
  // Per thread: each thread opens its own display, so one that cannot (no
  // DISPLAY) gets the null backend without hiding X11 from the others.
  return x11DisplayAvailable() ? x11WindowCapture() : nullWindowCapture();
}

void setWindowCapture(WindowCapture* capture) {
  installed.store(capture);
}

}  // namespace platform
