// runFrame: one pass of the user-interface loop, which main calls until it
// returns 0.
//
// A pass keeps the screen share in step with the room, drains SDL's event
// queue, tracks activity for the automatic away state, draws one frame (the
// full-window background with its header icons and title box, then the
// login window or, once the session is voice-ready, the main panels) and
// sleeps so that passes come about every 33 ms (66 ms while the window is
// hidden or minimised, 200 ms while it is not shown at all).
//
// Threads: the user-interface thread only. It reads the session state, the
// own talk flag and the screen-share flags (atomics of other threads) once
// each where used, and takes qv_api_mutex only inside the calls it makes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SdlGlRender;

// The status text of the last drawn pass; the login window shows it.
extern std::string statusLine;

// The loop's time: wall-clock milliseconds and its sleeps (tests and the
// benchmark install their own; null restores the wall clock and SDL_Delay).
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual uint64_t nowMs() = 0;
  virtual void sleepMs(uint32_t ms) = 0;
};
void setFrameClock(FrameClock* clock);

// 0: leave the loop (quit, window closed, or the renderer failed); 1: go on.
int32_t runFrame(SdlGlRender& app);

// Reopens the voice devices now open (after a device came or went, or a
// change of the headset mode): the own talk is stopped and started again
// around it, and the saved levels are applied again.
void reopenVoiceDevices();

// The main loop's statics back to their start (tests that run several
// programs in one process).
void resetFrameLoop();
