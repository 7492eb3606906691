// SdlGlRender: the application object. One SDL window with an OpenGL
// context, Dear ImGui on top through its SDL2 and OpenGL back-ends, and a
// cache of named textures (the members' shared screens).
//
// Graphics context: OpenGL 3.2 core first; when that cannot be made the
// version steps down (3.1, 3.0, 2.3 ... 0.2) until a context comes up. A
// context whose entry points do not load, or one below version 2, is
// replaced by SDL's OpenGL renderer and drawn through the OpenGL 2 back-end
// ("OpenGL 2 fallback"); the fallback is recognised afterwards by
// ui.renderer being set.
//
// Lifetime: main builds one (the process-wide application pointer then
// names it), init makes the window, context and user interface, and
// shutdownApp (app/app_main.h) takes them down in order; the destructor runs
// shutdownApp again, which finds nothing left to do.
//
// Threads: the user-interface thread only, except pixelOrder and
// applicationObject (any thread).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

#include "app/ui/gl_functions.h"
#include "app/ui/platform_render.h"
#include "app/ui/ui_state.h"

struct TextureEntry {
  uint32_t id = 0;  // OpenGL texture name
  int32_t width = 0;
  int32_t height = 0;
  time_t lastUpdate = 0;  // seconds
};

using TextureCache = std::unordered_map<std::string, TextureEntry>;

struct WindowSize {
  int width;
  int height;
};
// The first window's size: 1200 x 680, less where the desktop is smaller
// (its size less 40 on that axis); 1200 x 680 when the desktop size is not
// known.
WindowSize initialWindowSize(bool desktopKnown, int desktopWidth, int desktopHeight);
// The next context version to try after major.minor failed; false when none
// is left (below 0.2).
bool stepDownGlVersion(int& major, int& minor);
// The shading-language line for a context version; "" for 2.0 (none).
const char* glslVersionLine(int major, int minor);

class SdlGlRender final : public PlatformRender {
 public:
  SdlGlRender();
  ~SdlGlRender();
  SdlGlRender(const SdlGlRender&) = delete;
  SdlGlRender& operator=(const SdlGlRender&) = delete;

  // ---- PlatformRender ----------------------------------------------------------
  void init(int* error, int argc, char** argv) override;
  void onScaleChanged() override {}
  void frame_begin(int* error) override;
  void frame_end(int* error) override;
  void shutdown() override;
  int32_t pixelOrder() const override { return kPixelOrderRgba; }
  void updateTexture(const std::string& name, const uint8_t* pixels, int width,
                     int height) override;
  uint32_t getTexture(const std::string& name, int* width, int* height) override;
  void deleteTexture(const std::string& name) override;

  // ---- shut-down steps (shutdownApp) -----------------------------------------------
  // Dear ImGui's SDL2 back-end; nothing when it is not running.
  void shutdownPlatformBackend();
  // The Dear ImGui context; nothing when there is none.
  void destroyUi();
  // The SDL renderer, the OpenGL context and the window, with the texture
  // cache (its names die with the context).
  void destroyWindow();

  // ---- state of the main loop (app/run_frame.h) --------------------------------------
  int32_t stateSnapshot = 0;  // SessionState copy for the status line
  bool redrawPending = true;
  bool inputSeen = false;
  uint32_t frameCounter = 0;
  UiState ui;

  // ---- queries -----------------------------------------------------------------------
  const TextureCache& textures() const { return m_textures; }
  bool openGl2Fallback() const { return ui.renderer != nullptr; }
  void* glContext() const { return m_glContext; }
  // The context version asked for and obtained (before any fallback).
  int glMajor() const { return m_glMajor; }
  int glMinor() const { return m_glMinor; }
  const std::string& glslLine() const { return m_glsl; }

 private:
  // Steps 1 to 4 of init: the window and a context; 0, -1 or -97.
  int createWindowAndContext();
  // Step 6: SDL's OpenGL renderer in place of the context; 0 or -1.
  int startOpenGl2Fallback();
  void clearOnce();
  // Binds the texture, sets its sampling, runs upload, restores the binding.
  template <typename Upload>
  void withTexture(uint32_t id, Upload upload);

  void* m_glContext = nullptr;  // SDL_GLContext; null on the fallback
  int m_glMajor = 0;
  int m_glMinor = 0;
  std::string m_glsl;
  GlFunctions m_gl;
  bool m_platformBackend = false;
  bool m_rendererBackend = false;
  TextureCache m_textures;
};

// The application object while one exists, else null.
SdlGlRender* applicationObject();
