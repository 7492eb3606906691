#include "tests/support/xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace test_support {

// Mesa's GLX and software driver stay loaded for the rest of the process:
// unloaded at exit, their allocations would reach the leak checker with
// stacks it can no longer name, and no suppression could match them.
void keepMesaLoaded() {
  static const bool kept = [] {
    dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    return true;
  }();
  (void)kept;
}

bool XvfbDisplay::start(int width, int height, std::string& error) {
  stop();
  keepMesaLoaded();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  ChildProcess::Options options;
  options.keepFd = fds[1];
  const bool started = server_.start(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
       "+extension", "Composite", "+extension", "GLX", "-noreset"},
      error, options);
  close(fds[1]);
  std::string number;
  const bool ready = started && readLineFrom(fds[0], number, std::chrono::seconds(20));
  close(fds[0]);
  if (!ready || number.empty()) {
    if (started) error = "Xvfb did not report a display";
    server_.stop();
    return false;
  }
  const char* old = std::getenv("DISPLAY");
  hadDisplay_ = old != nullptr;
  previousDisplay_ = old ? old : "";
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  return true;
}

namespace {

// Whether the window manager lists window among its clients
// (_NET_CLIENT_LIST): it adds a window once it manages it and drops it once
// it has handled the window's end.
bool listsClient(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) != Success) {
    return false;
  }
  bool listed = false;
  if (type == XA_WINDOW && format == 32 && data != nullptr) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && !listed; ++i) listed = windows[i] == window;
  }
  if (data != nullptr) XFree(data);
  return listed;
}

// openbox publishes its check window before it handles map requests, and
// drops the ones that arrive in between. So a probe window is mapped (again
// while it is not managed: a request openbox dropped is never answered)
// until openbox lists it, then destroyed, and openbox must drop it from its
// list too: the probe's id is handed to the next client once this
// connection closes, and a window manager still busy with the old window
// would treat the new one as it (moved, resized to the probe's size).
// Being mapped is no proof of being managed (a window maps by itself while
// nobody redirects it), and a list seen empty once may be one openbox has
// not yet written: only the probe's own entry, first there and then gone,
// tells that openbox has handled both.
bool waitUntilManaging(std::chrono::steady_clock::time_point end) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window probe =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
  bool managed = false;
  while (!managed && std::chrono::steady_clock::now() < end) {
    XMapWindow(display, probe);
    XSync(display, False);
    const auto again = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!managed && std::chrono::steady_clock::now() < again) {
      managed = listsClient(display, probe);
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  bool released = false;
  while (managed && !released && std::chrono::steady_clock::now() < end) {
    released = !listsClient(display, probe);
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XCloseDisplay(display);
  return managed && released;
}

}  // namespace

bool XvfbDisplay::startWindowManager(std::string& error) {
  if (name_.empty()) {
    error = "no display";
    return false;
  }
  if (!windowManager_.start({"openbox", "--sm-disable"}, error)) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    std::string out;
    if (runProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 &&
        out.find("window id") != std::string::npos) {
      if (waitUntilManaging(end)) return true;
      break;
    }
    if (!windowManager_.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error = "openbox did not take the screen";
  windowManager_.stop();
  return false;
}

void XvfbDisplay::stop() {
  windowManager_.stop();
  if (name_.empty()) return;
  server_.stop();
  if (hadDisplay_)
    setenv("DISPLAY", previousDisplay_.c_str(), 1);
  else
    unsetenv("DISPLAY");
  name_.clear();
}

bool XvfbDisplay::capture(RgbaImage& image, std::string& error) const {
  if (name_.empty()) {
    error = "no display";
    return false;
  }
  std::string dump;
  if (runProgram({"xwd", "-root", "-silent", "-display", name_}, &dump) != 0) {
    error = "xwd failed";
    return false;
  }
  return readXwd(std::vector<uint8_t>(dump.begin(), dump.end()), image, error);
}

}  // namespace test_support
