// A private X display for one test process: Xvfb on a free display number
// (chosen by the server itself through -displayfd), DISPLAY set to it for this
// process and everything it starts. Optionally a window manager (openbox), so
// that a test sees the stacking list a desktop would publish.
#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/rgba_image.h"

namespace test_support {

// Keeps Mesa's GLX and software driver loaded to the end of the process, so
// the leak checker can name the stacks of what they keep (a process that
// draws on a display it did not start calls it itself).
void keepMesaLoaded();

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay() { stop(); }

  // Starts Xvfb with one screen of width x height at 24 bits (GLX through
  // Mesa's software renderer, Composite, XShm). False and error on failure.
  bool start(int width, int height, std::string& error);
  // Starts openbox and waits until it owns the screen (_NET_SUPPORTING_WM_CHECK)
  // and manages the windows it is asked to map.
  bool startWindowManager(std::string& error);
  void stopWindowManager() { windowManager_.stop(); }
  void stop();

  const std::string& name() const { return name_; }  // ":N"

  // The whole screen, read with xwd (not with the project's own X11 capture
  // code, so a fault there cannot hide a drawing fault). False on failure.
  bool capture(RgbaImage& image, std::string& error) const;

 private:
  ChildProcess server_;
  ChildProcess windowManager_;
  std::string name_;
  std::string previousDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace test_support
