// The X11 backend of the window service: window images through Composite
// (the window's own off-screen pixmap, so covered windows come out whole),
// the screen from the root window, both read through MIT-SHM when the server
// shares memory with us, then scaled with libyuv's box filter.
//
// Sections:
//   pixels     reading a drawable into 32-bit pixels
//   backend    X11WindowCapture
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <libyuv/scale_argb.h>

#include <cstdio>
#include <cstring>

#include "platform/window_capture.h"
#include "platform/window_list_x11.h"
#include "platform/x11_connection.h"

namespace platform {

namespace {

// ---- pixels -----------------------------------------------------------------

// An image read from the server, released with the object.
class ServerImage {
 public:
  ServerImage() = default;
  ~ServerImage() {
    if (image_ != nullptr) XDestroyImage(image_);  // an XShm image leaves the segment alone
  }
  ServerImage(const ServerImage&) = delete;
  ServerImage& operator=(const ServerImage&) = delete;

  XImage* image_ = nullptr;
};

void report(CaptureLog log, const char* what, uint64_t window) {
  if (log == CaptureLog::Loud) {
    std::fprintf(stderr, "window capture: %s (window 0x%llx)\n", what,
                 static_cast<unsigned long long>(window));
  }
}

// Reads width x height pixels of drawable into out. False on any protocol
// error (the drawable went away) or a pixel layout other than 32-bit
// true colour.
bool readDrawable(X11Connection& c, Drawable drawable, Visual* visual, int depth, int width,
                  int height, ServerImage& out, CaptureLog log, uint64_t window) {
  Display* display = c.display();
  X11ErrorTrap trap(display);
  if (c.hasShm()) {
    XImage* image =
        XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                        &c.shmInfo(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image != nullptr) {
      const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
      if (c.ensureShm(bytes)) {
        image->data = c.shmInfo().shmaddr;
        out.image_ = image;
        if (XShmGetImage(display, drawable, image, 0, 0, AllPlanes) && !trap.failed()) return true;
        report(log, "the image could not be read", window);
        return false;
      }
      XDestroyImage(image);
    }
    trap.clear();
  }
  out.image_ = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (out.image_ == nullptr || trap.failed()) {
    report(log, "the image could not be read", window);
    return false;
  }
  return true;
}

enum class Channels { Bgra, Rgba, Unsupported };

// The masks come from the visual: an XShm image leaves its own unset.
Channels channelsOf(const XImage& image, const Visual& visual) {
  if (image.bits_per_pixel != 32 || image.byte_order != LSBFirst) return Channels::Unsupported;
  if (visual.red_mask == 0xFF0000 && visual.green_mask == 0xFF00 && visual.blue_mask == 0xFF) {
    return Channels::Bgra;
  }
  if (visual.red_mask == 0xFF && visual.green_mask == 0xFF00 && visual.blue_mask == 0xFF0000) {
    return Channels::Rgba;
  }
  return Channels::Unsupported;
}

// The scaled bitmap: box filter (every source pixel counts, which keeps thin
// text legible when a large window shrinks), B, G, R in memory, alpha opaque
// (a 24-bit visual leaves the fourth byte undefined, a 32-bit one may carry
// translucency the receivers cannot show).
void scaleInto(const XImage& image, Channels channels, int width, int height,
               std::vector<uint8_t>& bitmap) {
  bitmap.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  libyuv::ARGBScale(reinterpret_cast<const uint8_t*>(image.data), image.bytes_per_line, image.width,
                    image.height, bitmap.data(), width * 4, width, height, libyuv::kFilterBox);
  uint32_t* pixel = reinterpret_cast<uint32_t*>(bitmap.data());
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (channels == Channels::Rgba) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t p = pixel[i];
      pixel[i] = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | 0xFF000000u;
    }
  } else {
    for (size_t i = 0; i < count; ++i) pixel[i] |= 0xFF000000u;
  }
}

// ---- backend ----------------------------------------------------------------

class X11WindowCapture final : public WindowCapture {
 public:
  bool listWindows(const ListedWindowFn& fn, CaptureLog log) override {
    X11Connection* c = X11Connection::forThisThread(log == CaptureLog::Loud);
    if (c == nullptr) return false;
    std::vector<ListedWindow> windows;
    if (!listX11Windows(*c, windows)) return false;
    for (const ListedWindow& window : windows) fn(window);
    return true;
  }

  bool getFrame(uint64_t windowNumber, int width, int height, const WindowImageFn& fn,
                CaptureLog log) override {
    X11Connection* c = X11Connection::forThisThread(log == CaptureLog::Loud);
    if (c == nullptr) return false;
    const bool sizeOnly = width == -1 && height == -1;
    const int bitmapWidth = std::max(width, kMinBitmapSide);
    const int bitmapHeight = std::max(height, kMinBitmapSide);
    if (!sizeOnly && (bitmapWidth > kMaxBitmapSide || bitmapHeight > kMaxBitmapSide)) {
      report(log, "the requested bitmap is too large", windowNumber);
      return false;
    }
    // Window ids are 29 bits; anything wider names no window.
    if (windowNumber > 0x1FFFFFFF) {
      report(log, "no such window", windowNumber);
      return false;
    }
    const Window window = windowNumber == 0 ? c->root() : static_cast<Window>(windowNumber);

    XWindowAttributes attributes{};
    {
      X11ErrorTrap trap(c->display());
      if (!XGetWindowAttributes(c->display(), window, &attributes) || trap.failed()) {
        c->forgetWindow(window);
        report(log, "the window is gone", windowNumber);
        return false;
      }
    }
    if (windowNumber != 0 &&
        (attributes.map_state != IsViewable || attributes.c_class == InputOnly)) {
      report(log, "the window is not on screen", windowNumber);
      return false;
    }
    if (attributes.width < 1 || attributes.height < 1) return false;
    if (sizeOnly) {
      fn(windowNumber, nullptr, attributes.width, attributes.height, -1, -1);
      return true;
    }

    Pixmap pixmap = None;
    Drawable drawable = window;
    if (windowNumber != 0) {
      if (!c->hasComposite()) {
        report(log, "window images need the Composite extension", windowNumber);
        return false;
      }
      X11ErrorTrap trap(c->display());
      if (!c->isRedirected(window)) {
        XCompositeRedirectWindow(c->display(), window, CompositeRedirectAutomatic);
        if (trap.failed()) {
          report(log, "the window cannot be redirected", windowNumber);
          return false;
        }
        c->markRedirected(window);
      }
      pixmap = XCompositeNameWindowPixmap(c->display(), window);
      if (trap.failed() || pixmap == None) {
        c->forgetWindow(window);
        report(log, "the window has no image", windowNumber);
        return false;
      }
      drawable = pixmap;
    }

    bool ok = false;
    {
      ServerImage image;
      if (readDrawable(*c, drawable, attributes.visual, attributes.depth, attributes.width,
                       attributes.height, image, log, windowNumber)) {
        const Channels channels = channelsOf(*image.image_, *attributes.visual);
        if (channels == Channels::Unsupported) {
          report(log, "the window's pixel format is not 32-bit true colour", windowNumber);
        } else {
          scaleInto(*image.image_, channels, bitmapWidth, bitmapHeight, c->bitmap());
          ok = true;
        }
      }
    }
    if (pixmap != None) {
      X11ErrorTrap trap(c->display());
      XFreePixmap(c->display(), pixmap);
    }
    if (!ok) return false;
    fn(windowNumber, c->bitmap().data(), attributes.width, attributes.height, bitmapWidth,
       bitmapHeight);
    return true;
  }
};

}  // namespace

WindowCapture& x11WindowCapture() {
  static X11WindowCapture backend;
  return backend;
}

bool x11DisplayAvailable() {
  return X11Connection::forThisThread(true) != nullptr;
}

}  // namespace platform
