// The program's start and stop.
//
// Start order (appMain): the application object; the settings file (and
// the credential store); SDL's hints and audio driver; SDL with timer,
// audio and video; the window, graphics context and user interface; the
// system facts for the login line; the collab channel (which starts the
// session thread and the voice engine); the window's minimum size and the
// window shown; then runFrame until it returns 0.
//
// Stop order (shutdownApp): "Shutting down." in the log; the channel (the
// session thread, the client library, the voice link and the voice engine);
// the screen capture; every video decoder; the credential writer; the
// renderer back-end, Dear ImGui's SDL2 back-end and context; the window with
// its OpenGL context or SDL renderer; SDL. Every step does nothing when its
// object is already gone, so the application object's destructor runs it
// again harmlessly.
//
// Threads: the user-interface thread (the process's first one).
#pragma once

#include <functional>

class SdlGlRender;

// What a test needs to drive a whole program run in its own process.
struct AppRunHooks {
  // After every pass that returned 1; false ends the loop as a quit would.
  std::function<bool(SdlGlRender&)> afterFrame;
};

// main's body: 0 after a run (whatever ended it), 2 for a bad command line.
int appMain(int argc, char** argv, const AppRunHooks* hooks = nullptr);

enum class StartResult {
  Run,             // the loop may run
  Help,            // the usage was printed
  BadCommandLine,  // the error and the usage were printed
  Failed,          // SDL, the window or the user interface did not come up (logged)
};
// Everything appMain does before its loop, on app (tests and the benchmark
// drive the loop themselves; shutdownApp undoes it whatever the result).
StartResult startApp(SdlGlRender& app, int argc, char** argv);

void shutdownApp(SdlGlRender& app);
