// The session thread: the program's one connection to the servers.
//
// It starts the client library, waits for credentials from the login
// window, creates and connects a client instance, logs in with the
// description of the machine, enters the current room, places the avatar,
// waits until the room's voice-cast connection is logged in (state 12,
// voice ready), and from then on keeps the world list and the telegram
// journal fresh. It is the only regular caller of qv_poll, so the
// client-event handlers (app/client_event_handlers.h) run on it. Each step
// is started by a turn and completed by a handler; no turn waits for a
// reply.
//
// Threads: the session thread runs sessionThreadMain; the user-interface
// thread starts and stops it (through the collab channel), reads the state
// and writes the credentials and flags; the lock order is in
// app/session_context.h. Time: the deadlines run on sessionNowMs (the
// client library's clock), the waits and the journal's wall clock on the
// session clock (app/session_clock.h), both injectable.
//
// A turn lasts about 256 ms below state 12 (a 240 ms wait, an 8 ms poll
// window, an 8 ms sleep) and about 16 ms from there on.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

// ---- thread ---------------------------------------------------------------------

// The body of the session thread: qv_init, turns until quitRequested, then
// qv_shutdown and state Stopped. Returns 0.
int32_t sessionThreadMain();

// Starts the session thread (a running one is stopped first). User-interface
// thread.
void startSessionThread();
// Stops it: state Idle, no reconnect, qv_shutdown, quitRequested, join.
// Without a thread: qv_shutdown and state Stopped. Harmless when repeated.
// Never on the session thread.
void stopSessionThread();

// One turn of the thread's loop (tests drive turns themselves, on a clock
// they move).
void sessionTurn();

// ---- connection -------------------------------------------------------------------

// Drops the current instance, installs every handler, resolves the
// authentication host (up to 10 attempts 50 ms apart) and creates a new
// instance whose universe connect is under way. 0, 500 when the host does
// not resolve, 444 before qv_init, or the connect's reason. Takes the
// session operation lock; never call it holding qv_api_mutex.
int32_t connectSession();

// ---- account requests ---------------------------------------------------------------

// The connection under the placeholder identity that the login window's
// account requests (new password, new account) are sent on. Puts the
// placeholder credentials in place (clearing a shown failure), asks for a
// connection when there is none and waits up to 5 s (50 waits of 100 ms)
// for state 2. Then, holding the session operation lock and qv_api_mutex,
// clears the password and runs request, which builds, sends and awaits its
// message; so the session thread's credential check, which drops the
// placeholder connection once the password is gone, cannot run before the
// request is done. Returns request's result, or without a connection 474
// while still connecting and 439 otherwise. User-interface thread; never
// holding qv_api_mutex.
int32_t runPlaceholderRequest(std::string_view placeholderPassword,
                              const std::function<int32_t()>& request);
