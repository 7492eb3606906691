// The X11 backend's private pieces: one X connection per thread, and the
// error trap that keeps a vanished window from ending the program.
//
// Sections:
//   X11ErrorTrap    scoped capture of protocol errors on one connection
//   X11Connection   a thread's display, its atoms, extensions and scratch
//
// Only platform/*_x11.cpp include this header.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

// ---- X11ErrorTrap -----------------------------------------------------------

// While a trap lives, protocol errors of its connection on this thread are
// recorded instead of reaching Xlib's default handler (which prints and exits
// on BadWindow). The process-wide handler is installed by the first live trap
// and the previous one put back by the last; errors of other connections
// (the renderer's, for one) go on to that previous handler. Traps nest.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits for every request sent so far (XSync) and tells whether any
  // failed since the trap was set or last cleared.
  bool failed();
  // The error code of the first failure (BadWindow, BadMatch, ...), 0 if none.
  int errorCode() const { return errorCode_; }
  void clear() { errorCode_ = 0; }

 private:
  friend int trapHandler(Display*, XErrorEvent*);
  Display* display_;
  X11ErrorTrap* outer_;
  int errorCode_ = 0;
};

// ---- X11Connection --------------------------------------------------------

struct X11Atoms {
  Atom netClientListStacking, netClientList, netWmName, utf8String, netWmPid, wmState;
  Atom netWmWindowType;
  // Window types that are parts of the desktop, not windows to share.
  std::vector<Atom> skippedTypes;
};

// A thread's connection with what the window list and images need. Move-free:
// it lives in a thread-local slot from its first use to the thread's end.
// Its extension setup and its close take turns with those of the other
// threads' connections (the extension library's own records are unguarded).
class X11Connection {
 public:
  // The calling thread's connection, opened on first use; null when the
  // display cannot be opened (reported once per process when loud). A failed
  // open is tried again on the next call, and so is a connection the server
  // dropped: a lost display ends that connection, never the program.
  static X11Connection* forThisThread(bool loud);

  explicit X11Connection(Display* display);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return root_; }
  const X11Atoms& atoms() const { return atoms_; }
  // Composite 0.2 or later (window pixmaps); without it only the whole screen
  // can be taken.
  bool hasComposite() const { return composite_; }
  bool hasShm() const { return shm_; }
  // After XShm failed to attach (a server on another host): images come
  // through XGetImage from then on.
  void dropShm();

  // Shared-memory scratch of at least bytes; false when it cannot be made
  // (the caller then uses XGetImage). The segment is reused between images.
  bool ensureShm(size_t bytes);
  XShmSegmentInfo& shmInfo() { return shmInfo_; }

  // Redirection into an off-screen pixmap, once per window and connection.
  bool isRedirected(Window window) const { return redirected_.count(window) != 0; }
  void markRedirected(Window window);
  void forgetWindow(Window window) { redirected_.erase(window); }

  // Bitmap scratch reused from image to image.
  std::vector<uint8_t>& bitmap() { return bitmap_; }

  // Host name of this machine, for telling local windows' process ids from
  // remote ones.
  const std::string& hostName() const { return hostName_; }

 private:
  void releaseShm();
  static void onConnectionLost(Display* display, void* self);

  Display* display_;
  bool lost_ = false;  // set by Xlib's I/O error path on the owning thread
  Window root_;
  X11Atoms atoms_{};
  bool composite_ = false;
  bool shm_ = false;
  XShmSegmentInfo shmInfo_{};
  size_t shmSize_ = 0;
  bool shmAttached_ = false;
  std::unordered_set<Window> redirected_;
  std::vector<uint8_t> bitmap_;
  std::string hostName_;
};

// Says once per process that an extension is missing and what that costs.
void reportMissingExtension(const char* name, const char* consequence);

}  // namespace platform
