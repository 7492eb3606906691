// The desktop's window service for screen sharing: the list of shareable
// windows, and images of one window or of the whole screen drawn into a
// 32-bit bitmap of a requested size.
//
// Sections:
//   ListedWindow    one window of a listing
//   WindowCapture   the service interface and its backends
//
// Backends: X11 (window_capture_x11.cpp, window_list_x11.cpp) when a display
// can be opened, else the null backend (window_capture_null.cpp), which lists
// nothing and takes no image. Tests may install their own.
//
// Threads: any thread may call the service. The X11 backend opens one private
// X connection per calling thread on first use and closes it when that thread
// ends, so listings and images on different threads never share a
// connection. Nothing here takes a lock of the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// ---- ListedWindow ---------------------------------------------------------

// One window of a listing. The backend leaves out what makes no sense to
// share (the desktop, docks and panels, notifications, tooltips, menus, the
// program's own windows, windows not on screen); the caller applies its own
// rules on top.
struct ListedWindow {
  uint64_t windowNumber = 0;  // the backend's window id; never 0 (0 is the whole screen)
  int32_t ownerPid = 0;       // 0 when the window does not name its process
  bool hasWindowName = false;
  std::string windowName;  // UTF-8 title, when hasWindowName
  std::string ownerName;   // UTF-8 name of the owning application; "" when unknown
};

// ---- WindowCapture --------------------------------------------------------

// How loudly a failure is reported on standard error: per-frame failures of
// the capture loop are quiet, a step the user started is loud.
enum class CaptureLog { Quiet, Loud };

// Receives one image: the window number asked for, the bitmap (bytes B, G,
// R, A in memory, alpha 255, rows of bitmapWidth x 4 bytes, valid only during
// the call; null for a size-only request), the size of the window or screen
// image itself, and the bitmap's size (-1, -1 for a size-only request).
using WindowImageFn =
    std::function<void(uint64_t windowNumber, const uint8_t* pixels, int imageWidth,
                       int imageHeight, int bitmapWidth, int bitmapHeight)>;
using ListedWindowFn = std::function<void(const ListedWindow&)>;

// Largest bitmap side the service draws; a request above it fails.
inline constexpr int kMaxBitmapSide = 16384;
// Smallest bitmap side: smaller requests are raised to it.
inline constexpr int kMinBitmapSide = 16;

class WindowCapture {
 public:
  virtual ~WindowCapture() = default;

  // Calls fn once per shareable window on screen, in an order of the
  // backend's own. False when the window list cannot be read at all (no
  // display); fn is then not called.
  virtual bool listWindows(const ListedWindowFn& fn, CaptureLog log) = 0;

  // Takes an image of window windowNumber (0 = the whole screen).
  // width and height both -1: only the size is reported (fn gets no pixels
  // and bitmap size -1 x -1). Otherwise the image is scaled (box filter) to a
  // bitmap of max(width, 16) x max(height, 16) pixels. True when fn was
  // called; false, without calling fn, when there is no such window any more,
  // it is not on screen, its image is empty, the bitmap would exceed
  // kMaxBitmapSide, or the display fails. A window that vanishes in the middle
  // is a failed image, never a program exit.
  virtual bool getFrame(uint64_t windowNumber, int width, int height, const WindowImageFn& fn,
                        CaptureLog log) = 0;
};

// The process's service: the X11 backend when the calling thread can open
// the display, else the null backend. Never null.
WindowCapture& windowCapture();

// Installs a service in place of the default (tests); null restores the
// default. Swap it only while no other thread uses the service.
void setWindowCapture(WindowCapture* capture);

// The backends themselves.
WindowCapture& x11WindowCapture();
WindowCapture& nullWindowCapture();
// True when the calling thread has (or can open) an X connection; the first
// failure of the process is reported.
bool x11DisplayAvailable();

}  // namespace platform
