// The session thread's waits and the wall clock of the telegram journal.
//
// The session deadlines and the world-list timer run on sessionNowMs, the
// client library's milliseconds since qv_init on its injectable clock
// (client/clock.h). What the library's clock does not cover comes from here:
// the whole seconds of the wall clock (the journal's ranges are the
// server's send times) and the thread's own sleeps between turns. Tests
// install a clock whose sleeps are short and whose time only moves when the
// test moves it.
#pragma once

#include <cstdint>

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  // Whole seconds of the wall clock.
  virtual int64_t wallSeconds() = 0;
  // Blocks the session thread for about ms milliseconds, or less once
  // wake() was called.
  virtual void sleepMs(int32_t ms) = 0;
  // Ends the current and every later sleep early (the thread is stopping).
  virtual void wake() {}
  // Sleeps block again (the thread is starting).
  virtual void rearm() {}
};

// The clock in use.
SessionClock& sessionClock();
// Installs a clock; null restores the default. Only while no session thread
// runs; the clock must outlive its use.
void setSessionClock(SessionClock* clock);
