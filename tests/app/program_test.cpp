// The whole program under a private Xvfb with Mesa: it starts, draws the
// login window, logs in to the development server through the window
// (typed with xdotool), shows the main screen, and stops; also through the
// OpenGL 2 fallback. Screenshots are kept as artefacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/settings_format.h"
#include "app/ui/login_window.h"
#include "app/ui/panel_widgets.h"
#include "tests/app/program_fixture.h"

namespace program_test {
namespace {

const Rgba kBackground{69, 90, 141, 255};
// A button: (0.5, 0.65, 1.0) at 0.9 over the background.
const Rgba kButton{122, 158, 244, 255};
const Rgba kField{255, 255, 255, 255};
// The title box's text colour.
const Rgba kTitle{158, 166, 255, 255};
// The welcome line's text.
const Rgba kWhite{255, 255, 255, 255};

std::string settingsFileText(const std::filesystem::path& root) {
  std::ifstream in(root / "Velmo3D" / "collab" / "velmo3d_user_settings.ini");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LoginThroughTheWindow : public ProgramTest {
 protected:
  // Types the demo account into the window, logs in and waits for the main
  // screen; screenshots before and after. gl2 names the artefacts.
  void LogInAndCheck(const std::string& tag) {
    StartDemoServer();
    ImVec2 loginButton[2];
    ImVec2 origin;
    RgbaImage before;
    RgbaImage after;
    std::vector<Step> steps = {
        {"window shown and the login window drawn", nullptr,
         [](SdlGlRender& app) {
           return app.frameCounter > 10 && loginWindowState().loginButton[1].x > 0;
         }},
        {"focus on the window",
         [&](SdlGlRender&) {
           Xdotool({"search", "--sync", "--name", "Velmo::Zizive", "windowactivate", "--sync"});
         }},
        {"screenshot of the login window",
         [&](SdlGlRender& app) {
           origin = Origin(app);
           loginButton[0] = loginWindowState().loginButton[0];
           loginButton[1] = loginWindowState().loginButton[1];
           before = Capture("login_window" + tag + ".png");
         }},
        {"name typed", [&](SdlGlRender&) { Type("ann"); },
         [](SdlGlRender& app) { return std::string(app.ui.loginNameField) == "ann"; }},
        {"enter moves to the password", [&](SdlGlRender&) { Key("Return"); }},
        {"password typed", [&](SdlGlRender&) { Type("ann-demo"); },
         [](SdlGlRender& app) { return std::string(app.ui.passwordField) == "ann-demo"; }},
        {"enter logs in", [&](SdlGlRender&) { Key("Return"); }},
        {"the main screen", nullptr, [](SdlGlRender& app) { return app.stateSnapshot == 12; }, 600},
        {"a few frames of it", nullptr, [](SdlGlRender& app) { return app.ui.settingsSaved; }},
        {"the main loop draws the user list, the side tabs and the footer",
         [](SdlGlRender&) { recordItemRects(true); },
         [](SdlGlRender&) {
           return itemRectOf("userlist/ann/select") && itemRectOf("tab:Chat") &&
                  itemRectOf("footer/settings");
         }},
        {"screenshot of the main screen",
         [&](SdlGlRender&) { after = Capture("main_screen" + tag + ".png"); }},
    };
    EXPECT_EQ(RunProgram(steps), 0);
    recordItemRects(false);

    // The login button was where the window drew it, in the button colour;
    // the main screen has none there, and the title box in its corner.
    const int bx = static_cast<int>(origin.x + loginButton[0].x) + 4;
    const int by = static_cast<int>(origin.y + loginButton[0].y) + 4;
    const int bw = static_cast<int>(loginButton[1].x - loginButton[0].x) - 8;
    const int bh = static_cast<int>(loginButton[1].y - loginButton[0].y) - 8;
    ASSERT_GT(bw, 40);
    EXPECT_GT(before.boxShare(bx, by, bw, bh, kButton, 12), 0.5);
    EXPECT_LT(after.boxShare(bx, by, bw, bh, kButton, 12), 0.05);
    const int right = static_cast<int>(origin.x) + 1200;
    const int bottom = static_cast<int>(origin.y) + 680;
    EXPECT_TRUE(after.boxHas(right - 255, bottom - 35, 250, 33, kTitle, 40));
    EXPECT_TRUE(before.boxHas(right - 255, bottom - 35, 250, 33, kTitle, 40));
    // The welcome line above the user list, white on the background; the
    // login window leaves that corner empty.
    const int wx = static_cast<int>(origin.x) + 5;
    const int wy = static_cast<int>(origin.y) + 25;
    EXPECT_TRUE(after.boxHas(wx, wy, 300, 40, kWhite, 10));
    EXPECT_FALSE(before.boxHas(wx, wy, 300, 40, kWhite, 10));
    // The background left of the side panel, which opens at half the width.
    EXPECT_GT(after.boxShare(static_cast<int>(origin.x) + 300, static_cast<int>(origin.y) + 300,
                             200, 100, kBackground, 60),
              0.5);

    // The session's save: the name in the file, the password in the keyring.
    const std::string text = settingsFileText(m_root);
    EXPECT_NE(text.find("name=" + scrambleHex("ann", 64) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("auth=\n"), std::string::npos);
    EXPECT_EQ(text.find("ann-demo"), std::string::npos);
    // The run said what it did, and never the password.
    EXPECT_TRUE(Logged("Shutting down."));
    EXPECT_FALSE(Logged("ann-demo"));
  }
};

TEST_F(LoginThroughTheWindow, TypedNameAndPasswordReachTheMainScreen) {
  WithKeyring();
  LogInAndCheck("");
  EXPECT_EQ(test_support::keyringHolds("velmo3d-collab"), "ann-demo");
}

TEST_F(LoginThroughTheWindow, TheSameThroughTheOpenGl2Fallback) {
  WithoutKeyring();
  setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
  LogInAndCheck("_opengl2");
  EXPECT_TRUE(Logged("Failed to initialize OpenGL3 loader! -> trying OpenGL2."));
  unsetenv("MESA_GL_VERSION_OVERRIDE");
}

}  // namespace
}  // namespace program_test
