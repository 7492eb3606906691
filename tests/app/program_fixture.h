// A whole program run inside the test process (appMain, the body of main):
// a private Xvfb with a window manager, the development server with demo
// accounts and the account requests on ephemeral ports, the settings file
// under a fresh XDG_DATA_HOME, SDL's dummy audio driver (through
// QV_TEST_AUDIO_DRIVER), and optionally a private session bus with an
// unlocked keyring.
//
// Input goes through xdotool (real X events that SDL reads like a user's),
// run beside the frame loop: a test lists steps, and the run's afterFrame
// hook performs one step at a time, each step ending when its condition
// holds or failing after its frame budget.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/session_context.h"
#include "app/ui/sdl_gl_render.h"
#include "devserver/account_requests.h"
#include "devserver/social_roles.h"
#include "tests/support/child_process.h"
#include "tests/support/dbus_session.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/keyring.h"
#include "tests/support/xvfb_display.h"

namespace program_test {

using test_support::ChildProcess;
using test_support::Rgba;
using test_support::RgbaImage;

// One step of a scripted run: act once, then wait (frame by frame) until
// done holds; at most frames passes.
struct Step {
  using Act = std::function<void(SdlGlRender&)>;
  using Done = std::function<bool(SdlGlRender&)>;
  Step(std::string what_, Act act_, Done done_ = nullptr, int frames_ = 300)
      : what(std::move(what_)), act(std::move(act_)), done(std::move(done_)), frames(frames_) {}

  std::string what;
  Act act;
  Done done;
  int frames;
};

class ProgramTest : public client_test::DevServerFixture {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    setenv("XDG_DATA_HOME", m_root.c_str(), 1);
    setenv("HOME", m_root.c_str(), 1);
    setenv("LP_NUM_THREADS", "2", 1);
    setenv("QV_TEST_AUDIO_DRIVER", "dummy", 1);
    // The program's log, kept to be searched.
    SDL_LogGetOutputFunction(&m_previousLog, &m_previousLogData);
    SDL_LogSetOutputFunction(
        [](void* self, int, SDL_LogPriority, const char* message) {
          static_cast<ProgramTest*>(self)->m_programLog.emplace_back(message);
        },
        this);
    std::string error;
    ASSERT_TRUE(m_display.start(1280, 800, error)) << error;
    ASSERT_TRUE(m_display.startWindowManager(error)) << error;
  }

  // True when text appears in the program's or the server's log.
  bool Logged(const std::string& text) {
    for (const std::string& line : m_programLog) {
      if (line.find(text) != std::string::npos) return true;
    }
    return LogLinesWith(text) > 0;
  }

  void TearDown() override {
    SDL_LogSetOutputFunction(m_previousLog, m_previousLogData);
    DevServerFixture::TearDown();
    m_bus.stop();
    m_display.stop();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }

  // No session bus: the null credential store.
  void WithoutKeyring() { test_support::useNoSessionBus(m_root); }
  void WithKeyring() {
    std::string error;
    ASSERT_TRUE(m_bus.start(error)) << error;
    ASSERT_TRUE(m_bus.startSecretService(error)) << error;
  }

  // The development server as make run starts it (demo accounts, two
  // worlds, every role) on ephemeral ports, with the account requests.
  void StartDemoServer(AccountRequestOptions accounts = {}) {
    DevServerOptions options;
    options.users = {{"ann", "ann-demo"}, {"bob", "bob-demo"}, {"cleo", "cleo-demo"}};
    options.worlds = {"RARidivur", "Lobby"};
    StartServer(options, [&] {
      m_social = installSocialRoles(*m_server, m_login);
      m_accounts = installAccountRequests(*m_server, m_login, accounts);
    });
    // appMain starts the library itself.
    qv_shutdown();
  }

  // Runs the program with steps; the result of appMain. Every step must
  // finish in its budget, or the run ends with a failure naming it.
  int RunProgram(std::vector<Step> steps, std::vector<std::string> extraArgs = {}) {
    std::vector<std::string> args = {"velmo-collab", "--auth-host", "127.0.0.1", "--auth-port",
                                     std::to_string(universePort())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    size_t index = 0;
    int frames = 0;
    bool acted = false;
    AppRunHooks hooks;
    hooks.afterFrame = [&](SdlGlRender& app) {
      if (index >= steps.size()) return false;
      Step& step = steps[index];
      if (!acted) {
        acted = true;
        frames = 0;
        if (step.act) step.act(app);
      }
      if (!m_input.running() && (!step.done || step.done(app))) {
        ++index;
        acted = false;
        return index < steps.size();
      }
      if (++frames > step.frames) {
        ADD_FAILURE() << "step \"" << step.what << "\" did not finish in " << step.frames
                      << " frames";
        return false;
      }
      return true;
    };
    return appMain(static_cast<int>(args.size()), argv.data(), &hooks);
  }

  // ---- input (xdotool, beside the loop) -----------------------------------------
  void Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::string error;
    EXPECT_TRUE(m_input.start(args, error)) << error;
  }
  // Clicks the middle of a rectangle of the window's user interface.
  void Click(SdlGlRender& app, const ImVec2 (&rect)[2]) {
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(app.ui.window, &x, &y);
    const int cx = x + static_cast<int>((rect[0].x + rect[1].x) / 2);
    const int cy = y + static_cast<int>((rect[0].y + rect[1].y) / 2);
    Xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy), "click", "1"});
  }
  // A step that waits until the rectangle that rect names is the same in
  // two frames running: a window placed from its size moves in the frame
  // after its content changed, and a click must not aim at where it was.
  static Step Settle(const std::string& what, std::function<const ImVec2*()> rect) {
    auto last = std::make_shared<std::array<float, 4>>();
    return Step("settle " + what, nullptr, [last, rect](SdlGlRender&) {
      const ImVec2* r = rect();
      const std::array<float, 4> now = {r[0].x, r[0].y, r[1].x, r[1].y};
      const bool same = now == *last && r[1].x > r[0].x;
      *last = now;
      return same;
    });
  }
  void Type(const std::string& text) { Xdotool({"type", "--delay", "15", text}); }
  void Key(const std::string& key) { Xdotool({"key", key}); }

  // ---- pictures -----------------------------------------------------------------
  RgbaImage Capture(const std::string& artefact) {
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(m_display.capture(image, error)) << error;
    test_support::writePng(image, test_support::artefactPath(artefact));
    return image;
  }
  // The window's origin on the screen.
  static ImVec2 Origin(SdlGlRender& app) {
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(app.ui.window, &x, &y);
    return ImVec2(static_cast<float>(x), static_cast<float>(y));
  }

  std::vector<std::string> m_programLog;
  SDL_LogOutputFunction m_previousLog = nullptr;
  void* m_previousLogData = nullptr;
  std::filesystem::path m_root;
  test_support::XvfbDisplay m_display;
  test_support::DbusSession m_bus;
  ChildProcess m_input;
  std::shared_ptr<SocialRoles> m_social;
  std::shared_ptr<AccountRequests> m_accounts;
};

}  // namespace program_test
