// The null window service: where no display can be opened, sharing finds
// no window to list and no image to take, and says so by failing.
#include "platform/window_capture.h"

namespace platform {

namespace {

class NullWindowCapture final : public WindowCapture {
 public:
  bool listWindows(const ListedWindowFn&, CaptureLog) override { return false; }
  bool getFrame(uint64_t, int, int, const WindowImageFn&, CaptureLog) override { return false; }
};

}  // namespace

WindowCapture& nullWindowCapture() {
  static NullWindowCapture backend;
  return backend;
}

}  // namespace platform
