// The window and renderer: context versions, window size, the texture cache
// and what actually reaches the screen, on Mesa under a private Xvfb; also
// through the OpenGL 2 fallback, which a driver limited to OpenGL 2.1 forces.
#include "app/ui/sdl_gl_render.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/support/xvfb_display.h"

namespace {

using test_support::Rgba;
using test_support::RgbaImage;
using test_support::XvfbDisplay;

TEST(RenderHelpers, ContextVersionsStepDownTo02) {
  int major = 3;
  int minor = 2;
  std::vector<std::string> tried;
  do {
    tried.push_back(std::to_string(major) + "." + std::to_string(minor));
  } while (stepDownGlVersion(major, minor));
  const std::vector<std::string> expected = {"3.2", "3.1", "3.0", "2.3", "2.2", "2.1", "2.0",
                                             "1.3", "1.2", "1.1", "1.0", "0.3", "0.2"};
  EXPECT_EQ(tried, expected);
}

TEST(RenderHelpers, ShadingLanguageLineByVersion) {
  const std::pair<std::pair<int, int>, const char*> cases[] = {{{2, 0}, ""},
                                                               {{2, 1}, "#version 120"},
                                                               {{3, 0}, "#version 130"},
                                                               {{3, 1}, "#version 140"},
                                                               {{3, 2}, "#version 150"},
                                                               {{3, 3}, "#version 330 core"},
                                                               {{4, 0}, "#version 400 core"},
                                                               {{4, 1}, "#version 410 core"},
                                                               {{4, 2}, "#version 420 core"},
                                                               {{4, 6}, "#version 430 core"}};
  for (const auto& [version, line] : cases) {
    EXPECT_STREQ(glslVersionLine(version.first, version.second), line)
        << version.first << "." << version.second;
  }
}

TEST(RenderHelpers, WindowSizeFromTheDesktop) {
  EXPECT_EQ(initialWindowSize(true, 1280, 800).width, 1200);
  EXPECT_EQ(initialWindowSize(true, 1280, 800).height, 680);
  EXPECT_EQ(initialWindowSize(true, 1024, 600).width, 984);
  EXPECT_EQ(initialWindowSize(true, 1024, 600).height, 560);
  EXPECT_EQ(initialWindowSize(false, 0, 0).width, 1200);
  EXPECT_EQ(initialWindowSize(false, 0, 0).height, 680);
}

TEST(RenderWithoutWindow, FrameEndReportsMinusOneAndPixelOrderIsRgba) {
  SdlGlRender app;
  int error = 0;
  app.frame_end(&error);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(app.pixelOrder(), kPixelOrderRgba);
  EXPECT_EQ(applicationObject(), &app);
  int w = 7;
  int h = 8;
  EXPECT_EQ(app.getTexture("nobody", &w, &h), 0u);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 8);
}

// A private display and an initialised application object on it.
class RenderOnDisplay : public ::testing::Test {
 protected:
  void Start(int width, int height) {
    // Mesa's software renderer starts a thread per core; two keep a parallel
    // test run from starving its neighbours.
    setenv("LP_NUM_THREADS", "2", 0);
    std::string error;
    ASSERT_TRUE(m_display.start(width, height, error)) << error;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_app = std::make_unique<SdlGlRender>();
    int code = 1;
    m_app->init(&code, 0, nullptr);
    ASSERT_EQ(code, 0);
    ASSERT_NE(m_app->ui.window, nullptr);
    SDL_ShowWindow(m_app->ui.window);
  }

  void TearDown() override {
    m_app.reset();
    unsetenv("MESA_GL_VERSION_OVERRIDE");
  }

  void DrawFrame(const std::function<void()>& body) {
    int error = 0;
    m_app->frame_begin(&error);
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    body();
    ImGui::Render();
    m_app->frame_end(&error);
    ASSERT_EQ(error, 0);
  }

  RgbaImage Capture(const char* artefact) {
    // Let the X server take the last frame.
    SDL_PumpEvents();
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(m_display.capture(image, error)) << error;
    test_support::writePng(image, test_support::artefactPath(artefact));
    return image;
  }

  // Pixels given R, G, B, A in memory come out in those colours (what
  // pixelOrder promises the decoder threads), and the rest of the window in
  // the background colour.
  void ExpectTextureAndBackgroundOnScreen(const char* artefact) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) {
        const uint8_t left = x < 16 ? 255 : 0;
        pixels.insert(pixels.end(), {left, 0, static_cast<uint8_t>(255 - left), 255});
      }
    }
    m_app->updateTexture("share", pixels.data(), 32, 16);
    const uint32_t id = m_app->getTexture("share", nullptr, nullptr);
    ASSERT_NE(id, 0u);
    DrawFrame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImGui::GetWindowDrawList()->AddImage(
          reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id)), ImVec2(100, 100),
          ImVec2(420, 260));
      ImGui::End();
    });
    const RgbaImage image = Capture(artefact);
    // The window is centred on the 1280 x 800 screen: (40, 60) to (1240, 740).
    const Rgba red{255, 0, 0, 255};
    const Rgba blue{0, 0, 255, 255};
    const Rgba background{69, 90, 141, 255};
    EXPECT_GT(image.boxShare(40 + 110, 60 + 110, 140, 140, red, 8), 0.95);
    EXPECT_GT(image.boxShare(40 + 270, 60 + 110, 140, 140, blue, 8), 0.95);
    EXPECT_GT(image.boxShare(40 + 600, 60 + 400, 400, 200, background, 3), 0.99);
  }

  XvfbDisplay m_display;
  std::unique_ptr<SdlGlRender> m_app;
};

TEST_F(RenderOnDisplay, Desktop1280x800GivesA1200x680WindowOnOpenGl3) {
  Start(1280, 800);
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(m_app->ui.window, &w, &h);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(h, 680);
  EXPECT_FALSE(m_app->openGl2Fallback());
  EXPECT_EQ(m_app->glMajor(), 3);
  EXPECT_EQ(m_app->glMinor(), 2);
  EXPECT_EQ(m_app->glslLine(), "#version 150");
  EXPECT_STREQ(SDL_GetWindowTitle(m_app->ui.window), "Velmo::Zizive");
}

TEST_F(RenderOnDisplay, Desktop1024x600GivesA984x560Window) {
  Start(1024, 600);
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(m_app->ui.window, &w, &h);
  EXPECT_EQ(w, 984);
  EXPECT_EQ(h, 560);
}

TEST_F(RenderOnDisplay, TextureCacheKeepsTheIdForTheSameSizeAndRenewsItForAnother) {
  Start(1280, 800);
  std::vector<uint8_t> pixels(64 * 32 * 4, 200);
  m_app->updateTexture("ann", pixels.data(), 64, 32);
  int w = 0;
  int h = 0;
  const uint32_t first = m_app->getTexture("ann", &w, &h);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  const time_t firstTime = m_app->textures().at("ann").lastUpdate;
  EXPECT_GE(firstTime, std::time(nullptr) - 1);

  m_app->updateTexture("ann", pixels.data(), 64, 32);
  EXPECT_EQ(m_app->getTexture("ann", &w, &h), first);
  EXPECT_GE(m_app->textures().at("ann").lastUpdate, firstTime);

  // A second texture holds the old name while the first is renewed, so the
  // renewed one cannot come back under its old id by chance.
  m_app->updateTexture("bob", pixels.data(), 8, 8);
  std::vector<uint8_t> bigger(128 * 64 * 4, 10);
  m_app->updateTexture("ann", bigger.data(), 128, 64);
  const uint32_t renewed = m_app->getTexture("ann", &w, &h);
  EXPECT_NE(renewed, 0u);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(m_app->textures().size(), 2u);

  m_app->deleteTexture("ann");
  m_app->deleteTexture("ann");
  EXPECT_EQ(m_app->getTexture("ann", &w, &h), 0u);
  EXPECT_EQ(m_app->textures().size(), 1u);
}

TEST_F(RenderOnDisplay, TextureInPixelOrderAndBackgroundReachTheScreen) {
  Start(1280, 800);
  ExpectTextureAndBackgroundOnScreen("render_opengl3.png");
}

TEST_F(RenderOnDisplay, DriverWithOnlyOpenGl21TakesTheOpenGl2Fallback) {
  // Mesa then offers no 3.2 core context; the version steps down to 2.1,
  // whose entry points cannot report a version, and SDL's renderer takes over.
  setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
  Start(1280, 800);
  EXPECT_TRUE(m_app->openGl2Fallback());
  EXPECT_EQ(m_app->glContext(), nullptr);
  ExpectTextureAndBackgroundOnScreen("render_opengl2.png");
}

TEST_F(RenderOnDisplay, ShutDownStepsAreHarmlessTwice) {
  Start(1280, 800);
  std::vector<uint8_t> pixels(4 * 4 * 4, 1);
  m_app->updateTexture("x", pixels.data(), 4, 4);
  for (int round = 0; round < 2; ++round) {
    m_app->shutdown();
    m_app->shutdownPlatformBackend();
    m_app->destroyUi();
    m_app->destroyWindow();
  }
  EXPECT_EQ(m_app->ui.window, nullptr);
  EXPECT_EQ(m_app->ui.imguiContext, nullptr);
  EXPECT_TRUE(m_app->textures().empty());
  int error = 0;
  m_app->frame_end(&error);
  EXPECT_EQ(error, -1);
}

}  // namespace
