// The X11 backend's connection per thread and its error trap.
//
// Sections:
//   error trap       process-wide handler, per-thread trap chain
//   connection       open, atoms, extensions, shared memory
#include "platform/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {

// ---- error trap ---------------------------------------------------------------

namespace {

// The innermost live trap of this thread. Xlib runs a connection's error
// handler on the thread that reads that connection's replies, and each of our
// connections is used by one thread only, so a thread-local chain finds the
// right trap.
thread_local X11ErrorTrap* innermostTrap = nullptr;

std::mutex handlerMutex;
int liveTraps = 0;                              // guarded by handlerMutex
XErrorHandler previousHandler = nullptr;        // guarded by handlerMutex
std::atomic<XErrorHandler> forwardTo{nullptr};  // read by the handler without the lock

}  // namespace

int trapHandler(Display* display, XErrorEvent* event) {
  for (X11ErrorTrap* trap = innermostTrap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ != display) continue;
    if (trap->errorCode_ == 0) trap->errorCode_ = event->error_code;
    return 0;
  }
  // Not ours: whoever handled errors before us decides (Xlib's default
  // prints and exits, as it would have without us).
  XErrorHandler next = forwardTo.load();
  return next != nullptr ? next(display, event) : 0;
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(innermostTrap) {
  {
    std::lock_guard lock(handlerMutex);
    if (liveTraps++ == 0) {
      previousHandler = XSetErrorHandler(trapHandler);
      // Another trap's restore may have raced with a foreign install; never
      // forward to ourselves.
      forwardTo.store(previousHandler == trapHandler ? nullptr : previousHandler);
    }
  }
  innermostTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
  // Errors of requests still in flight belong to this trap.
  XSync(display_, False);
  innermostTrap = outer_;
  std::lock_guard lock(handlerMutex);
  if (--liveTraps == 0) {
    XErrorHandler current = XSetErrorHandler(previousHandler);
    // Someone installed a handler of their own while we were in place: keep
    // theirs, it already chains to whatever it replaced.
    if (current != trapHandler) XSetErrorHandler(current);
    previousHandler = nullptr;
  }
}

bool X11ErrorTrap::failed() {
  XSync(display_, False);
  return errorCode_ != 0;
}

// ---- connection ---------------------------------------------------------------

void reportMissingExtension(const char* name, const char* consequence) {
  static std::mutex reportedMutex;
  static std::unordered_set<std::string> reported;
  std::lock_guard lock(reportedMutex);
  if (!reported.insert(name).second) return;
  std::fprintf(stderr, "window capture: X extension %s is missing: %s\n", name, consequence);
}

namespace {

struct ConnectionSlot {
  std::unique_ptr<X11Connection> connection;
};
thread_local ConnectionSlot threadSlot;
std::atomic<bool> openFailureReported{false};

// Xlib's I/O error handler is process-wide, and its default exits. For our
// own connections it returns, so Xlib goes on to the connection's exit
// handler (onConnectionLost); every other connection keeps the handler it had.
// The I/O error path runs on the thread that uses the connection.
std::atomic<XIOErrorHandler> previousIoHandler{nullptr};
thread_local Display* ownDisplay = nullptr;

int ioErrorHandler(Display* display) {
  if (display != nullptr && display == ownDisplay) return 0;
  XIOErrorHandler next = previousIoHandler.load();
  return next != nullptr ? next(display) : 0;
}

void installIoErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XIOErrorHandler previous = XSetIOErrorHandler(ioErrorHandler);
    previousIoHandler.store(previous == ioErrorHandler ? nullptr : previous);
  });
}

}  // namespace

namespace {

// Records of connections whose server went away, kept rather than freed.
std::mutex lostDisplaysMutex;
std::vector<Display*> lostDisplays;

// libXext enters every display that first uses one of its extensions
// (MIT-SHM here) in the records of its Generic Event support: a list made
// when the first display enters and freed when the last one is closed, both
// decided outside the library's lock. Two threads that set up or close
// their connections at the same moment would make the list twice (one is
// lost) or free it twice. Our connections take turns for both steps.
std::mutex extensionRecordsMutex;

// Whether the server has hung up on the connection (it went away while we
// were not looking).
bool serverGone(Display* display) {
  pollfd p{ConnectionNumber(display), POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return true;
  char byte;
  return recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

X11Connection* X11Connection::forThisThread(bool loud) {
  // A server that went away since the last call is noticed here, before
  // Xlib's I/O error path (which leaves the display's lock in disorder).
  if (threadSlot.connection && !threadSlot.connection->lost_ &&
      serverGone(threadSlot.connection->display_)) {
    threadSlot.connection->lost_ = true;
  }
  if (threadSlot.connection && threadSlot.connection->lost_) threadSlot.connection.reset();
  if (threadSlot.connection) return threadSlot.connection.get();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (loud && !openFailureReported.exchange(true)) {
      const char* name = XDisplayName(nullptr);
      std::fprintf(stderr, "window capture: cannot open X display \"%s\"\n",
                   name != nullptr ? name : "");
    }
    return nullptr;
  }
  installIoErrorHandler();
  threadSlot.connection = std::make_unique<X11Connection>(display);
  ownDisplay = display;
  return threadSlot.connection.get();
}

void X11Connection::onConnectionLost(Display*, void* self) {
  // Instead of Xlib's exit(): the connection is dead, the next use opens a
  // new one.
  static_cast<X11Connection*>(self)->lost_ = true;
}

X11Connection::X11Connection(Display* display)
    : display_(display), root_(DefaultRootWindow(display)) {
  XSetIOErrorExitHandler(display_, onConnectionLost, this);
  auto atom = [&](const char* name) { return XInternAtom(display_, name, False); };
  atoms_.netClientListStacking = atom("_NET_CLIENT_LIST_STACKING");
  atoms_.netClientList = atom("_NET_CLIENT_LIST");
  atoms_.netWmName = atom("_NET_WM_NAME");
  atoms_.utf8String = atom("UTF8_STRING");
  atoms_.netWmPid = atom("_NET_WM_PID");
  atoms_.wmState = atom("WM_STATE");
  atoms_.netWmWindowType = atom("_NET_WM_WINDOW_TYPE");
  for (const char* type :
       {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
    atoms_.skippedTypes.push_back(atom(type));
  }

  {
    std::lock_guard lock(extensionRecordsMutex);
    int eventBase = 0, errorBase = 0;
    if (XCompositeQueryExtension(display_, &eventBase, &errorBase)) {
      int major = 0, minor = 2;
      composite_ = XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
    }
    shm_ = XShmQueryExtension(display_);
  }
  if (!composite_) reportMissingExtension("Composite", "only the whole screen can be shared");
  if (!shm_) reportMissingExtension("MIT-SHM", "images are copied through the X protocol (slower)");

  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) hostName_ = host;
}

X11Connection::~X11Connection() {
  if (!lost_ && serverGone(display_)) lost_ = true;
  if (lost_) {
    // Closing a dead connection would only run Xlib's I/O error path again,
    // which leaves the display's lock in disorder; the socket goes, the
    // little memory of the record stays.
    if (shmAttached_) shmdt(shmInfo_.shmaddr);
    close(ConnectionNumber(display_));
    std::lock_guard lock(lostDisplaysMutex);
    lostDisplays.push_back(display_);
  } else {
    releaseShm();
    std::lock_guard lock(extensionRecordsMutex);
    XCloseDisplay(display_);
  }
  if (ownDisplay == display_) ownDisplay = nullptr;
}

void X11Connection::markRedirected(Window window) {
  // Ids of destroyed windows are never told to us; keep the set bounded.
  if (redirected_.size() >= 4096) redirected_.clear();
  redirected_.insert(window);
}

void X11Connection::dropShm() {
  releaseShm();
  if (shm_) {
    shm_ = false;
    std::fprintf(stderr, "window capture: MIT-SHM does not attach; copying images instead\n");
  }
}

bool X11Connection::ensureShm(size_t bytes) {
  if (!shm_) return false;
  if (shmAttached_ && shmSize_ >= bytes) return true;
  releaseShm();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  shmInfo_ = {};
  shmInfo_.shmid = id;
  shmInfo_.shmaddr = static_cast<char*>(address);
  shmInfo_.readOnly = False;
  bool attached = false;
  {
    X11ErrorTrap trap(display_);
    attached = XShmAttach(display_, &shmInfo_) && !trap.failed();
  }
  // Marked for removal at once: it goes when both sides have detached, also
  // if this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(address);
    shmInfo_ = {};
    dropShm();
    return false;
  }
  shmAttached_ = true;
  shmSize_ = bytes;
  return true;
}

void X11Connection::releaseShm() {
  if (!shmAttached_) return;
  {
    X11ErrorTrap trap(display_);
    XShmDetach(display_, &shmInfo_);
  }
  shmdt(shmInfo_.shmaddr);
  shmInfo_ = {};
  shmAttached_ = false;
  shmSize_ = 0;
}

}  // namespace platform
