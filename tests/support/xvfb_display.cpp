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

// The number of windows the window manager lists as its clients; -1 when
// it lists none at all.
long managedCount(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) != Success) {
    return -1;
  }
  if (data != nullptr) XFree(data);
  return type == XA_WINDOW ? static_cast<long>(count) : -1;
}

// openbox publishes its check window before it handles map requests, and
// drops the ones that arrive in between: such a window never appears. Maps
// probe windows until the window manager shows one, then waits until it has
// let the probe go again: the probe's id is handed to the next client once
// this connection closes, and a window manager still busy with the old
// window would treat the new one as it (moved, resized to the probe's size).
bool waitUntilManaging(std::chrono::steady_clock::time_point end) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool managing = false;
  while (!managing && std::chrono::steady_clock::now() < end) {
    const Window probe =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    for (int i = 0; i < 20 && !managing; ++i) {
      XWindowAttributes attributes{};
      managing =
          XGetWindowAttributes(display, probe, &attributes) && attributes.map_state == IsViewable;
      if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
  }
  while (managing && managedCount(display) > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool released = managedCount(display) <= 0;
  XCloseDisplay(display);
  return managing && released;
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
