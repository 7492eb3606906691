// Start and shut down the whole program ten times in one process: every
// run leaves no thread behind (the sanitizer build also finds any leak at
// exit), and a second shut-down finds nothing to do.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/app_main.h"
#include "app/run_frame.h"
#include "app/ui/sdl_gl_render.h"
#include "tests/app/program_fixture.h"

namespace program_test {
namespace {

// The names of this process's threads that can still run code. A thread
// that was joined is already past the start of its exit in the kernel (its
// stat flags hold PF_EXITING), but it stays listed until the kernel has
// finished the exit, which on a loaded machine can take longer than any
// wait: so such a thread is not counted. A thread left running is.
std::multiset<std::string> threadNames() {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  std::multiset<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    // The name is in parentheses and may hold spaces: the fields after the
    // last ')' are state, ppid, pgrp, session, tty_nr, tpgid, flags.
    std::ifstream statFile(task + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;  // gone meanwhile
    std::istringstream fields(stat.substr(close + 1));
    std::string skip;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i) fields >> skip;
    if (!(fields >> flags) || (flags & kExiting) != 0) continue;
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  closedir(dir);
  return names;
}

std::string describe(const std::multiset<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += "[" + n + "] ";
  return out;
}

class StartStop : public ProgramTest {};

// The wall clock, with the loop's sleeps noted and cut to 1 ms, and the
// number of frames drawn when the first hidden pass slept.
class NotingClock final : public FrameClock {
 public:
  uint64_t nowMs() override { return static_cast<uint64_t>(SDL_GetTicks64()); }
  void sleepMs(uint32_t ms) override {
    if (ms == 200 && firstHiddenFrame < 0) firstHiddenFrame = ImGui::GetFrameCount();
    sleeps.push_back(ms);
    SDL_Delay(1);
  }
  int count(uint32_t ms) const {
    return static_cast<int>(std::count(sleeps.begin(), sleeps.end(), ms));
  }
  std::vector<uint32_t> sleeps;
  int firstHiddenFrame = -1;
};

TEST_F(StartStop, TenRunsInOneProcessLeaveNoThreadBehind) {
  WithoutKeyring();
  StartDemoServer();
  // The server's own thread and the sanitizer's belong to the test.
  const std::multiset<std::string> before = threadNames();
  for (int run = 0; run < 10; ++run) {
    std::vector<Step> steps = {
        {"a few frames", nullptr, [](SdlGlRender& app) { return app.frameCounter >= 5; }},
        {"the window and the session thread are up", nullptr, [](SdlGlRender& app) {
           return app.ui.window != nullptr && sessionContext().sessionThread.joinable();
         }}};
    EXPECT_EQ(RunProgram(steps), 0) << "run " << run;
    EXPECT_EQ(applicationObject(), nullptr) << "run " << run;
    // A thread that ends by itself (not joined) may still be running its
    // last lines for a moment.
    std::multiset<std::string> after = threadNames();
    for (int wait = 0; wait < 200 && after != before; ++wait) {
      SDL_Delay(10);
      after = threadNames();
    }
    EXPECT_EQ(after, before) << "run " << run << ": before " << describe(before) << ", after "
                             << describe(after);
    if (after != before) break;
  }
}

TEST_F(StartStop, ClosingTheWindowEndsTheLoopFromThePassThatReadsIt) {
  WithoutKeyring();
  StartDemoServer();
  uint32_t closedAt = 0;
  std::vector<Step> steps = {
      {"a few frames", nullptr, [](SdlGlRender& app) { return app.frameCounter >= 5; }},
      {"the window closes",
       [&](SdlGlRender& app) {
         SDL_Event close{};
         close.type = SDL_WINDOWEVENT;
         close.window.event = SDL_WINDOWEVENT_CLOSE;
         close.window.windowID = SDL_GetWindowID(app.ui.window);
         SDL_PushEvent(&close);
         closedAt = app.frameCounter;
       },
       // Never reached: the next pass ends the loop itself.
       [](SdlGlRender&) { return false; }, 5}};
  EXPECT_EQ(RunProgram(steps), 0);
  EXPECT_GT(closedAt, 0u);
  EXPECT_TRUE(Logged("SDL_PollEvent SDL_WINDOWEVENT_CLOSE"));
  EXPECT_TRUE(Logged("Shutting down."));
}

TEST_F(StartStop, MinimisedWindowDrawsNothingAndSleeps200MsAPassUntilRestored) {
  WithoutKeyring();
  StartDemoServer();
  NotingClock clock;
  int drawnAtRestore = 0;
  std::vector<Step> steps = {
      {"past the first 120 passes", nullptr,
       [](SdlGlRender& app) { return app.frameCounter >= 125; }},
      // The window manager takes the window away a few passes later.
      {"minimised",
       [&](SdlGlRender& app) {
         setFrameClock(&clock);
         SDL_MinimizeWindow(app.ui.window);
       },
       [&](SdlGlRender&) { return clock.count(200) >= 5; }},
      {"restored",
       [&](SdlGlRender& app) {
         drawnAtRestore = ImGui::GetFrameCount();
         SDL_RestoreWindow(app.ui.window);
       },
       [&](SdlGlRender&) { return ImGui::GetFrameCount() > drawnAtRestore + 5; }},
  };
  EXPECT_EQ(RunProgram(steps), 0);
  setFrameClock(nullptr);
  // From the first hidden pass until the restore nothing was drawn.
  EXPECT_EQ(drawnAtRestore, clock.firstHiddenFrame);
  // Drawn passes never sleep as long as a hidden one.
  for (uint32_t ms : clock.sleeps) EXPECT_TRUE(ms <= 60 || ms == 200) << ms;
}

}  // namespace
}  // namespace program_test
