// The X11 window list (window_list_x11.cpp), used by the X11 backend of
// platform/window_capture.h.
#pragma once

#include <vector>

#include "platform/window_capture.h"
#include "platform/x11_connection.h"

namespace platform {

// The shareable windows on c's screen: the window manager's
// _NET_CLIENT_LIST_STACKING (else _NET_CLIENT_LIST), or, when no window
// manager publishes one, the mapped top-level windows (the client inside each
// frame). Left out: windows not viewable, of the desktop's own types
// (desktop, dock, notification, tooltip, menus, combo, drag and drop) and
// the program's own. Sorted by owner name, process id, title and number.
// True unless the list cannot be read; windows that vanish while they are
// read are left out.
bool listX11Windows(X11Connection& c, std::vector<ListedWindow>& out);

}  // namespace platform
