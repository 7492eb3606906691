// The X11 window list: the window manager's client list, or the mapped
// top-level windows when no window manager publishes one.
//
// Sections:
//   properties   bounded property reads
//   windows      which windows, and their title, process and owner
//   listing      listX11Windows
#include "platform/window_list_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <tuple>

namespace platform {

namespace {

// ---- properties ---------------------------------------------------------------

// Upper bounds of what a property read takes, in 32-bit units: far above any
// real client list or title, so a hostile client cannot make us copy more.
constexpr long kMaxListItems = 65536;
constexpr long kMaxTextUnits = 4096;  // 16 KiB of title

// Reads a property of type type and format (8 or 32) of at most maxUnits
// 32-bit units and hands its items to take; false when it is absent or of
// another type or format.
template <typename Take>
bool readProperty(Display* display, Window window, Atom property, Atom type, int format,
                  long maxUnits, Take take) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, maxUnits, False, type, &actualType,
                         &actualFormat, &count, &after, &data) != Success) {
    return false;
  }
  const bool ok = data != nullptr && actualType == type && actualFormat == format;
  if (ok) take(data, count);
  if (data != nullptr) XFree(data);
  return ok;
}

// A property of 32-bit items (CARDINAL, WINDOW, ATOM).
bool readLongs(Display* display, Window window, Atom property, Atom type,
               std::vector<unsigned long>& out) {
  out.clear();
  return readProperty(display, window, property, type, 32, kMaxListItems,
                      [&](const unsigned char* data, unsigned long count) {
                        // Format-32 items come as longs whatever the width of long.
                        const auto* items = reinterpret_cast<const unsigned long*>(data);
                        out.assign(items, items + count);
                      });
}

bool readUtf8(Display* display, Window window, Atom property, Atom utf8, std::string& out) {
  return readProperty(display, window, property, utf8, 8, kMaxTextUnits,
                      [&](const unsigned char* data, unsigned long count) {
                        out.assign(reinterpret_cast<const char*>(data), count);
                      });
}

std::string latin1ToUtf8(const unsigned char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    if (text[i] < 0x80) {
      out.push_back(static_cast<char>(text[i]));
    } else {
      out.push_back(static_cast<char>(0xC0 | (text[i] >> 6)));
      out.push_back(static_cast<char>(0x80 | (text[i] & 0x3F)));
    }
  }
  return out;
}

// WM_NAME in whichever encoding it came: STRING is Latin-1, UTF8_STRING as
// is, compound text through Xlib's converter.
bool readWmName(Display* display, Window window, Atom utf8, std::string& out) {
  XTextProperty text{};
  if (!XGetWMName(display, window, &text) || text.value == nullptr) return false;
  bool ok = false;
  if (text.format == 8 && text.encoding == XA_STRING) {
    out = latin1ToUtf8(text.value, text.nitems);
    ok = true;
  } else if (text.format == 8 && text.encoding == utf8) {
    out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    ok = true;
  } else {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && count > 0 &&
        list != nullptr) {
      out = list[0];
      ok = true;
    }
    if (list != nullptr) XFreeStringList(list);
  }
  XFree(text.value);
  return ok;
}

// ---- windows ------------------------------------------------------------------

bool hasWmState(const X11Connection& c, Window window) {
  std::vector<unsigned long> state;
  return readLongs(c.display(), window, c.atoms().wmState, c.atoms().wmState, state);
}

// The client window inside a frame that a window manager without a client
// list put around it: the first window with WM_STATE within two levels, else
// the window itself.
Window clientOf(const X11Connection& c, Window top) {
  if (hasWmState(c, top)) return top;
  std::vector<Window> level{top};
  for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      Window rootOut = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(c.display(), w, &rootOut, &parent, &children, &count)) continue;
      for (unsigned int i = 0; i < count; ++i) {
        if (hasWmState(c, children[i])) {
          const Window found = children[i];
          XFree(children);
          return found;
        }
        next.push_back(children[i]);
      }
      if (children != nullptr) XFree(children);
    }
    level.swap(next);
  }
  return top;
}

// Mapped top-level windows that are not override-redirect (menus, tooltips
// and the like place themselves), bottom to top.
std::vector<Window> walkTopLevels(const X11Connection& c) {
  std::vector<Window> out;
  Window rootOut = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(c.display(), c.root(), &rootOut, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(c.display(), children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.override_redirect ||
        attributes.c_class == InputOnly) {
      continue;
    }
    out.push_back(clientOf(c, children[i]));
  }
  if (children != nullptr) XFree(children);
  return out;
}

bool isDesktopPart(const X11Connection& c, Window window) {
  std::vector<unsigned long> types;
  if (!readLongs(c.display(), window, c.atoms().netWmWindowType, XA_ATOM, types)) return false;
  const std::vector<Atom>& skipped = c.atoms().skippedTypes;
  return std::any_of(types.begin(), types.end(), [&](unsigned long type) {
    return std::find(skipped.begin(), skipped.end(), static_cast<Atom>(type)) != skipped.end();
  });
}

// The machine the window's client says it runs on; "" when it does not say.
std::string clientMachine(Display* display, Window window) {
  XTextProperty text{};
  if (!XGetWMClientMachine(display, window, &text) || text.value == nullptr) return {};
  std::string out = text.format == 8 ? latin1ToUtf8(text.value, text.nitems) : std::string();
  XFree(text.value);
  return out;
}

std::string processName(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Fills entry for one window; false when it is not to be listed.
bool describe(const X11Connection& c, Window window, ListedWindow& entry) {
  Display* display = c.display();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) return false;
  if (isDesktopPart(c, window)) return false;

  entry = {};
  entry.windowNumber = window;
  std::vector<unsigned long> pid;
  if (readLongs(display, window, c.atoms().netWmPid, XA_CARDINAL, pid) && !pid.empty() &&
      pid[0] <= 0x7FFFFFFF) {
    entry.ownerPid = static_cast<int32_t>(pid[0]);
  }
  // A process id means something here only for a client of this machine.
  const std::string machine = clientMachine(display, window);
  const bool local = machine.empty() || machine == c.hostName();
  if (local && entry.ownerPid != 0 && entry.ownerPid == static_cast<int32_t>(getpid())) {
    return false;  // the program's own windows
  }

  entry.hasWindowName =
      readUtf8(display, window, c.atoms().netWmName, c.atoms().utf8String, entry.windowName) ||
      readWmName(display, window, c.atoms().utf8String, entry.windowName);
  if (!entry.hasWindowName) entry.windowName.clear();

  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    if (hint.res_class != nullptr)
      entry.ownerName = latin1ToUtf8(reinterpret_cast<const unsigned char*>(hint.res_class),
                                     std::string(hint.res_class).size());
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  if (entry.ownerName.empty() && local && entry.ownerPid > 0)
    entry.ownerName = processName(entry.ownerPid);
  return true;
}

}  // namespace

// ---- listing ------------------------------------------------------------------

bool listX11Windows(X11Connection& c, std::vector<ListedWindow>& out) {
  out.clear();
  std::vector<Window> windows;
  {
    X11ErrorTrap trap(c.display());
    std::vector<unsigned long> list;
    if (readLongs(c.display(), c.root(), c.atoms().netClientListStacking, XA_WINDOW, list) ||
        readLongs(c.display(), c.root(), c.atoms().netClientList, XA_WINDOW, list)) {
      windows.assign(list.begin(), list.end());
    } else {
      windows = walkTopLevels(c);
    }
  }
  for (Window window : windows) {
    if (window == 0) continue;
    // Each window on its own trap: one that is destroyed while we read it
    // drops out of this listing and nothing else.
    X11ErrorTrap trap(c.display());
    ListedWindow entry;
    if (describe(c, window, entry) && !trap.failed()) out.push_back(std::move(entry));
  }
  // A stable order for equal screens: owner, process, title, number.
  std::sort(out.begin(), out.end(), [](const ListedWindow& a, const ListedWindow& b) {
    return std::tie(a.ownerName, a.ownerPid, a.windowName, a.windowNumber) <
           std::tie(b.ownerName, b.ownerPid, b.windowName, b.windowNumber);
  });
  return true;
}

}  // namespace platform
