// Sections: application pointer, pure helpers, init, frames, shut-down steps,
// texture cache.
#include "app/ui/sdl_gl_render.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl2.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <atomic>
#include <cstring>

#include "app/app_main.h"
#include "app/ui/common_ui.h"

namespace {

constexpr uint32_t kGlTexture2D = 0x0DE1;
constexpr uint32_t kGlTextureBinding2D = 0x8069;
constexpr uint32_t kGlTextureMinFilter = 0x2801;
constexpr uint32_t kGlTextureMagFilter = 0x2800;
constexpr uint32_t kGlTextureWrapS = 0x2802;
constexpr uint32_t kGlTextureWrapT = 0x2803;
constexpr int32_t kGlLinear = 0x2601;
constexpr int32_t kGlClampToEdge = 0x812F;
constexpr uint32_t kGlUnpackRowLength = 0x0CF2;
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kGlUnsignedByte = 0x1401;
constexpr uint32_t kGlColorBufferBit = 0x00004000;

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 680;

std::atomic<SdlGlRender*> theApplication{nullptr};

void showRenderErrorBox(SDL_Window* window) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Platform render missing",
                           "Please update the GL/GLES driver to at least version 2\n"
                           "or update the app for your platform,",
                           window);
}

uint8_t channel255(float value) {
  if (!(value > 0.0f)) return 0;
  return value >= 1.0f ? 255 : static_cast<uint8_t>(value * 255.0f);
}

// SDL's OpenGL renderer, which the OpenGL 2 back-end draws into.
int openGlRenderDriver() {
  const int count = SDL_GetNumRenderDrivers();
  for (int i = 0; i < count; ++i) {
    SDL_RendererInfo info{};
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name != nullptr &&
        std::strcmp(info.name, "opengl") == 0) {
      return i;
    }
  }
  return -1;
}

}  // namespace

// ===== application pointer =====

SdlGlRender* applicationObject() {
  return theApplication.load();
}

SdlGlRender::SdlGlRender() {
  textures_.max_load_factor(1.0f);
  theApplication.store(this);
}

SdlGlRender::~SdlGlRender() {
  shutdownApp(*this);
  theApplication.store(nullptr);
  textures_.clear();
}

// ===== pure helpers =====

WindowSize initialWindowSize(bool desktopKnown, int desktopWidth, int desktopHeight) {
  if (!desktopKnown) return {kDefaultWidth, kDefaultHeight};
  return {desktopWidth < kDefaultWidth ? desktopWidth - 40 : kDefaultWidth,
          desktopHeight < kDefaultHeight ? desktopHeight - 40 : kDefaultHeight};
}

bool stepDownGlVersion(int& major, int& minor) {
  if (minor > 0) {
    if (major <= 0 && minor - 1 < 2) return false;
    --minor;
  } else {
    --major;
    minor = 3;
  }
  return true;
}

const char* glslVersionLine(int major, int minor) {
  switch (major * 10 + minor) {
    case 20:
      return "";
    case 21:
      return "#version 120";
    case 30:
      return "#version 130";
    case 31:
      return "#version 140";
    case 32:
      return "#version 150";
    case 33:
      return "#version 330 core";
    case 40:
      return "#version 400 core";
    case 41:
      return "#version 410 core";
    case 42:
      return "#version 420 core";
    default:
      return "#version 430 core";
  }
}

// ===== init =====

int SdlGlRender::createWindowAndContext() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
  int major = 0;
  int minor = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);

  SDL_DisplayMode mode{};
  const bool known = SDL_GetCurrentDisplayMode(0, &mode) == 0;
  const WindowSize size = initialWindowSize(known, mode.w, mode.h);

  for (;;) {
    if (ui.window == nullptr) {
      ui.window = SDL_CreateWindow(
          "Velmo::Zizive", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height,
          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    }
    if (glContext_ != nullptr) {
      SDL_GL_MakeCurrent(ui.window, nullptr);
      SDL_GL_DeleteContext(glContext_);
      glContext_ = nullptr;
    }
    if (ui.window != nullptr) glContext_ = SDL_GL_CreateContext(ui.window);
    if (ui.window != nullptr && glContext_ != nullptr) break;
    if (!stepDownGlVersion(major, minor)) {
      showRenderErrorBox(ui.window);
      return -97;
    }
    // GLX refuses a forward-compatible context below 3.0 (BadMatch), which
    // would end the step-down before any OpenGL 2 context could come up.
    if (major < 3) SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  }

  if (SDL_GL_GetCurrentContext() == nullptr) SDL_GL_MakeCurrent(ui.window, glContext_);
  if (ui.window == nullptr || SDL_GL_GetCurrentContext() == nullptr) {
    showRenderErrorBox(ui.window);
    return -1;
  }
  SDL_GL_SetSwapInterval(1);
  glMajor_ = major;
  glMinor_ = minor;
  return 0;
}

int SdlGlRender::startOpenGl2Fallback() {
  SDL_Log("Failed to initialize OpenGL3 loader! -> trying OpenGL2.");
  if (glContext_ != nullptr) {
    SDL_GL_MakeCurrent(ui.window, nullptr);
    SDL_GL_DeleteContext(glContext_);
    glContext_ = nullptr;
  }
  gl_ = GlFunctions();
  // A legacy context: the core profile and forward-compatible flag of the
  // first attempt do not apply below version 3 and make GLX refuse it.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  ui.renderer = SDL_CreateRenderer(ui.window, openGlRenderDriver(),
                                   SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (ui.renderer == nullptr || SDL_GL_GetCurrentContext() == nullptr || !gl_.load()) {
    if (ui.renderer != nullptr) SDL_DestroyRenderer(ui.renderer);
    ui.renderer = nullptr;
    showRenderErrorBox(ui.window);
    return -1;
  }
  int major = 0;
  int minor = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
  SDL_Log("GL2 Render Context Version: %d.%d", major, minor);
  SDL_GL_SetSwapInterval(1);
  return 0;
}

void SdlGlRender::init(int* error, int, char**) {
  *error = createWindowAndContext();
  if (*error != 0) return;

  bool openGl3 = false;
  if (glMajor_ >= 2) {
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &glMajor_);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &glMinor_);
    glsl_ = glslVersionLine(glMajor_, glMinor_);
    SDL_Log("GL Version: %d.%d GLSL %s", glMajor_, glMinor_, glsl_.c_str());
    int major = 0;
    int minor = 0;
    if (gl_.load()) gl_.version(major, minor);
    openGl3 = major > 0 || minor > 1;
  }
  if (!openGl3) {
    *error = startOpenGl2Fallback();
    if (*error != 0) return;
  }

  if (init_common_ui(ui) == 0) {
    *error = -96;
    return;
  }

  platformBackend_ = ImGui_ImplSDL2_InitForOpenGL(ui.window, SDL_GL_GetCurrentContext());
  if (ui.renderer != nullptr) {
    rendererBackend_ = ImGui_ImplOpenGL2_Init();
  } else {
    rendererBackend_ = ImGui_ImplOpenGL3_Init(glsl_.empty() ? "#version 150" : glsl_.c_str());
  }
  if (!platformBackend_ || !rendererBackend_) {
    *error = -1;
    return;
  }
  clearOnce();
  *error = 0;
}

void SdlGlRender::clearOnce() {
  const float* c = ui.backgroundColor;
  if (ui.renderer != nullptr) {
    SDL_SetRenderDrawColor(ui.renderer, channel255(c[0]), channel255(c[1]), channel255(c[2]),
                           channel255(c[3]));
    SDL_RenderClear(ui.renderer);
    SDL_RenderPresent(ui.renderer);
    return;
  }
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(ui.window, &w, &h);
  gl_.viewport(0, 0, w, h);
  gl_.clearColor(c[0], c[1], c[2], c[3]);
  gl_.clear(kGlColorBufferBit);
  SDL_GL_SwapWindow(ui.window);
}

// ===== frames =====

void SdlGlRender::frame_begin(int*) {
  if (!rendererBackend_) return;
  if (ui.renderer != nullptr) {
    ImGui_ImplOpenGL2_NewFrame();
  } else {
    ImGui_ImplOpenGL3_NewFrame();
  }
}

void SdlGlRender::frame_end(int* error) {
  if (ui.window == nullptr) {
    *error = -1;
    return;
  }
  const float* c = ui.backgroundColor;
  if (ui.renderer != nullptr) {
    SDL_SetRenderDrawColor(ui.renderer, channel255(c[0]), channel255(c[1]), channel255(c[2]),
                           channel255(c[3]));
    SDL_RenderClear(ui.renderer);
    // SDL batches its own drawing until present; the clear must happen
    // before the user interface is drawn, not after.
    SDL_RenderFlush(ui.renderer);
    if (rendererBackend_) ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(ui.renderer);
    return;
  }
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(ui.window, &w, &h);
  gl_.viewport(0, 0, w, h);
  gl_.clearColor(c[0], c[1], c[2], c[3]);
  gl_.clear(kGlColorBufferBit);
  if (rendererBackend_) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(ui.window);
}

// ===== shut-down steps =====

void SdlGlRender::shutdown() {
  if (ui.window == nullptr || !rendererBackend_) return;
  if (ui.renderer != nullptr) {
    ImGui_ImplOpenGL2_Shutdown();
  } else {
    ImGui_ImplOpenGL3_Shutdown();
  }
  rendererBackend_ = false;
}

void SdlGlRender::shutdownPlatformBackend() {
  if (!platformBackend_) return;
  ImGui_ImplSDL2_Shutdown();
  platformBackend_ = false;
}

void SdlGlRender::destroyUi() {
  if (ui.imguiContext == nullptr) return;
  ImGui::DestroyContext(ui.imguiContext);
  ui.imguiContext = nullptr;
  ui.mainFont = nullptr;
  ui.monoFont = nullptr;
}

void SdlGlRender::destroyWindow() {
  // The context takes the cached textures with it.
  textures_.clear();
  if (ui.renderer != nullptr) {
    SDL_DestroyRenderer(ui.renderer);
    ui.renderer = nullptr;
  }
  if (glContext_ != nullptr) {
    SDL_GL_MakeCurrent(ui.window, nullptr);
    SDL_GL_DeleteContext(glContext_);
    glContext_ = nullptr;
  }
  gl_ = GlFunctions();
  if (ui.window != nullptr) {
    SDL_DestroyWindow(ui.window);
    ui.window = nullptr;
  }
}

// ===== texture cache =====

template <typename Upload>
void SdlGlRender::withTexture(uint32_t id, Upload upload) {
  int32_t previous = 0;
  gl_.getIntegerv(kGlTextureBinding2D, &previous);
  gl_.bindTexture(kGlTexture2D, id);
  gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlLinear);
  gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlLinear);
  gl_.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
  gl_.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  gl_.pixelStorei(kGlUnpackRowLength, 0);
  upload();
  gl_.bindTexture(kGlTexture2D, static_cast<uint32_t>(previous));
}

void SdlGlRender::updateTexture(const std::string& name, const uint8_t* pixels, int width,
                                int height) {
  if (!gl_.loaded() || pixels == nullptr || width <= 0 || height <= 0) return;
  auto it = textures_.find(name);
  if (it != textures_.end() && it->second.width == width && it->second.height == height) {
    it->second.lastUpdate = std::time(nullptr);
    withTexture(it->second.id, [&] {
      gl_.texSubImage2D(kGlTexture2D, 0, 0, 0, width, height, kGlRgba, kGlUnsignedByte, pixels);
    });
    return;
  }
  if (it != textures_.end()) deleteTexture(name);
  uint32_t id = 0;
  gl_.genTextures(1, &id);
  textures_[name] = TextureEntry{id, width, height, std::time(nullptr)};
  withTexture(id, [&] {
    gl_.texImage2D(kGlTexture2D, 0, static_cast<int32_t>(kGlRgba), width, height, 0, kGlRgba,
                   kGlUnsignedByte, pixels);
  });
}

uint32_t SdlGlRender::getTexture(const std::string& name, int* width, int* height) {
  auto it = textures_.find(name);
  if (it == textures_.end()) return 0;
  if (width != nullptr) *width = it->second.width;
  if (height != nullptr) *height = it->second.height;
  return it->second.id;
}

void SdlGlRender::deleteTexture(const std::string& name) {
  auto it = textures_.find(name);
  if (it == textures_.end()) return;
  if (gl_.loaded()) gl_.deleteTextures(1, &it->second.id);
  textures_.erase(it);
}
