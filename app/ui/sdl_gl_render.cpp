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
#include "voip_client/frame_handoff.h"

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

// Set by the constructor and cleared by the destructor, so applicationObject returns null outside
// the object's lifetime. Atomic, so threads other than the user-interface thread can read it.
std::atomic<SdlGlRender*> theApplication{nullptr};

// The window may be null, as when none could be created; SDL then shows the box without a parent.
void showRenderErrorBox(SDL_Window* window) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Platform render missing",
                           "Please update the GL/GLES driver to at least version 2\n"
                           "or update the app for your platform,",
                           window);
}

// Maps 0..1 to 0..255 by truncation, so 0.5 gives 127. The negated comparison also sends NaN to 0,
// which keeps the conversion to an integer defined.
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
  // SDL_CreateRenderer takes -1 as a request for the first driver that supports the wanted flags.
  return -1;
}

}  // namespace

// ===== application pointer =====

SdlGlRender* applicationObject() {
  return theApplication.load();
}

SdlGlRender::SdlGlRender() {
  m_textures.max_load_factor(1.0f);
  theApplication.store(this);
  // From now on the screen-share threads post frames for the user list, in
  // the order the textures take.
  attachFrameConsumer(pixelOrder());
}

SdlGlRender::~SdlGlRender() {
  // The order matters: the application is shut down while this object is still registered and
  // attached, then frames stop arriving, and only then does the pointer become null.
  shutdownApp(*this);
  detachFrameConsumer();
  theApplication.store(nullptr);
  m_textures.clear();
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
  // Major and minor form one number, so 3.2 becomes 32 and selects "#version 150".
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
  // Reads back the version just requested, so the step-down starts from 3.2.
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);

  SDL_DisplayMode mode{};
  const bool known = SDL_GetCurrentDisplayMode(0, &mode) == 0;
  const WindowSize size = initialWindowSize(known, mode.w, mode.h);

  // The window is created once and kept across attempts; normally only the context is tried again.
  for (;;) {
    if (ui.window == nullptr) {
      ui.window = SDL_CreateWindow(
          "Velmo::Zizive", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height,
          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    }
    // A context left from an earlier call is released before a new one is stored, and is made
    // non-current first.
    if (m_glContext != nullptr) {
      SDL_GL_MakeCurrent(ui.window, nullptr);
      SDL_GL_DeleteContext(m_glContext);
      m_glContext = nullptr;
    }
    if (ui.window != nullptr) m_glContext = SDL_GL_CreateContext(ui.window);
    if (ui.window != nullptr && m_glContext != nullptr) break;
    if (!stepDownGlVersion(major, minor)) {
      showRenderErrorBox(ui.window);
      return -97;
    }
    // GLX refuses a forward-compatible context below 3.0 (BadMatch), which
    // would end the step-down before any OpenGL 2 context could come up.
    if (major < 3) SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    // SDL uses these attributes only when it creates a context, so they must be set before the
    // next pass.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
  }

  if (SDL_GL_GetCurrentContext() == nullptr) SDL_GL_MakeCurrent(ui.window, m_glContext);
  if (ui.window == nullptr || SDL_GL_GetCurrentContext() == nullptr) {
    showRenderErrorBox(ui.window);
    return -1;
  }
  // The swap interval belongs to the current context, so it is set only after the check above.
  SDL_GL_SetSwapInterval(1);
  m_glMajor = major;
  m_glMinor = minor;
  return 0;
}

// Replaces the first context with one owned by an SDL renderer. On success ui.renderer is set and
// m_glContext stays null; the other methods test ui.renderer to choose between the OpenGL 2 and
// OpenGL 3 paths. On failure the renderer is destroyed again and -1 returned, with the window
// kept.
int SdlGlRender::startOpenGl2Fallback() {
  SDL_Log("Failed to initialize OpenGL3 loader! -> trying OpenGL2.");
  if (m_glContext != nullptr) {
    SDL_GL_MakeCurrent(ui.window, nullptr);
    SDL_GL_DeleteContext(m_glContext);
    m_glContext = nullptr;
  }
  // The loaded functions belonged to the deleted context, so the table is emptied and loaded again
  // once the renderer has its own.
  m_gl = GlFunctions();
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
  // A renderer alone is not enough: the back-end and the texture cache call OpenGL directly, so a
  // context must be current and its functions loaded. The tests run in that order because loading
  // needs the context.
  if (ui.renderer == nullptr || SDL_GL_GetCurrentContext() == nullptr || !m_gl.load()) {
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

// Works in dependent stages: window and context, OpenGL functions, user interface, back-ends,
// first clear. Each failure returns at once with error set and leaves what was already made; the
// shut-down steps test for what exists before releasing it.
void SdlGlRender::init(int* error, int, char**) {
  *error = createWindowAndContext();
  if (*error != 0) return;

  bool openGl3 = false;
  // A context that only came up below 2.0 skips the loader and goes straight to the OpenGL 2
  // fallback.
  if (m_glMajor >= 2) {
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &m_glMajor);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &m_glMinor);
    m_glsl = glslVersionLine(m_glMajor, m_glMinor);
    SDL_Log("GL Version: %d.%d GLSL %s", m_glMajor, m_glMinor, m_glsl.c_str());
    int major = 0;
    int minor = 0;
    if (m_gl.load()) m_gl.version(major, minor);
    // Both numbers stay 0 when loading fails, so this is false and the fallback is taken.
    openGl3 = major > 0 || minor > 1;
  }
  if (!openGl3) {
    *error = startOpenGl2Fallback();
    if (*error != 0) return;
  }

  // Comes before the back-ends, which attach to the current Dear ImGui context. Here 0 means
  // failure, unlike the two calls above.
  if (init_common_ui(ui) == 0) {
    *error = -96;
    return;
  }

  // Passes the current context rather than m_glContext, which is null when the SDL renderer owns
  // the context.
  m_platformBackend = ImGui_ImplSDL2_InitForOpenGL(ui.window, SDL_GL_GetCurrentContext());
  if (ui.renderer != nullptr) {
    m_rendererBackend = ImGui_ImplOpenGL2_Init();
  } else {
    m_rendererBackend = ImGui_ImplOpenGL3_Init(m_glsl.empty() ? "#version 150" : m_glsl.c_str());
  }
  // One back-end may have started while the other failed; separate flags let each be shut down on
  // its own.
  if (!m_platformBackend || !m_rendererBackend) {
    *error = -1;
    return;
  }
  clearOnce();
  *error = 0;
}

// Presents one frame of plain background, so the window shows its colour before the main loop
// draws anything.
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
  // The drawable size is in pixels and can exceed the window size on high-density displays: a 1200
  // x 680 window at factor 2 needs a 2400 x 1360 viewport.
  SDL_GL_GetDrawableSize(ui.window, &w, &h);
  m_gl.viewport(0, 0, w, h);
  m_gl.clearColor(c[0], c[1], c[2], c[3]);
  m_gl.clear(kGlColorBufferBit);
  SDL_GL_SwapWindow(ui.window);
}

// ===== frames =====

void SdlGlRender::frame_begin(int*) {
  if (!m_rendererBackend) return;
  if (ui.renderer != nullptr) {
    ImGui_ImplOpenGL2_NewFrame();
  } else {
    ImGui_ImplOpenGL3_NewFrame();
  }
}

// The caller must have run ImGui::Render for this frame, since GetDrawData returns its result. On
// success error is not written, so an earlier value stays.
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
    if (m_rendererBackend) ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(ui.renderer);
    return;
  }
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(ui.window, &w, &h);
  m_gl.viewport(0, 0, w, h);
  m_gl.clearColor(c[0], c[1], c[2], c[3]);
  m_gl.clear(kGlColorBufferBit);
  if (m_rendererBackend) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(ui.window);
}

// ===== shut-down steps =====

void SdlGlRender::shutdown() {
  if (ui.window == nullptr || !m_rendererBackend) return;
  if (ui.renderer != nullptr) {
    ImGui_ImplOpenGL2_Shutdown();
  } else {
    ImGui_ImplOpenGL3_Shutdown();
  }
  m_rendererBackend = false;
}

void SdlGlRender::shutdownPlatformBackend() {
  if (!m_platformBackend) return;
  ImGui_ImplSDL2_Shutdown();
  m_platformBackend = false;
}

// The font pointers are cleared along with the context so that they do not outlive it.
void SdlGlRender::destroyUi() {
  if (ui.imguiContext == nullptr) return;
  ImGui::DestroyContext(ui.imguiContext);
  ui.imguiContext = nullptr;
  ui.mainFont = nullptr;
  ui.monoFont = nullptr;
}

void SdlGlRender::destroyWindow() {
  // The context takes the cached textures with it.
  m_textures.clear();
  // The renderer and the context both depend on the window, so they go first. Each pointer is
  // nulled after release, which makes a repeated call harmless.
  if (ui.renderer != nullptr) {
    SDL_DestroyRenderer(ui.renderer);
    ui.renderer = nullptr;
  }
  if (m_glContext != nullptr) {
    SDL_GL_MakeCurrent(ui.window, nullptr);
    SDL_GL_DeleteContext(m_glContext);
    m_glContext = nullptr;
  }
  m_gl = GlFunctions();
  if (ui.window != nullptr) {
    SDL_DestroyWindow(ui.window);
    ui.window = nullptr;
  }
}

// ===== texture cache =====

template <typename Upload>
void SdlGlRender::withTexture(uint32_t id, Upload upload) {
  int32_t previous = 0;
  m_gl.getIntegerv(kGlTextureBinding2D, &previous);
  m_gl.bindTexture(kGlTexture2D, id);
  m_gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlLinear);
  m_gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlLinear);
  m_gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
  m_gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  // Row length 0 means rows follow each other without padding.
  m_gl.pixelStorei(kGlUnpackRowLength, 0);
  upload();
  m_gl.bindTexture(kGlTexture2D, static_cast<uint32_t>(previous));
}

void SdlGlRender::updateTexture(const std::string& name, const uint8_t* pixels, int width,
                                int height) {
  // With four bytes per pixel and no padding, pixels must hold width * height * 4 bytes: 640 x 480
  // needs 1,228,800.
  if (!m_gl.loaded() || pixels == nullptr || width <= 0 || height <= 0) return;
  auto it = m_textures.find(name);
  // An unchanged size reuses the storage and keeps the id. Any other size makes a new texture, so
  // callers should fetch the id again through getTexture instead of keeping it.
  if (it != m_textures.end() && it->second.width == width && it->second.height == height) {
    it->second.lastUpdate = std::time(nullptr);
    withTexture(it->second.id, [&] {
      m_gl.texSubImage2D(kGlTexture2D, 0, 0, 0, width, height, kGlRgba, kGlUnsignedByte, pixels);
    });
    return;
  }
  // This erases the entry and invalidates the iterator, so the new entry below is stored by name.
  if (it != m_textures.end()) deleteTexture(name);
  uint32_t id = 0;
  m_gl.genTextures(1, &id);
  m_textures[name] = TextureEntry{id, width, height, std::time(nullptr)};
  withTexture(id, [&] {
    m_gl.texImage2D(kGlTexture2D, 0, static_cast<int32_t>(kGlRgba), width, height, 0, kGlRgba,
                    kGlUnsignedByte, pixels);
  });
}

uint32_t SdlGlRender::getTexture(const std::string& name, int* width, int* height) {
  auto it = m_textures.find(name);
  if (it == m_textures.end()) return 0;
  // Either size pointer may be null when the caller does not need that value.
  if (width != nullptr) *width = it->second.width;
  if (height != nullptr) *height = it->second.height;
  return it->second.id;
}

void SdlGlRender::deleteTexture(const std::string& name) {
  auto it = m_textures.find(name);
  if (it == m_textures.end()) return;
  // The id is read from the entry, so the texture is deleted before the entry is erased. The entry
  // goes even when no OpenGL functions are loaded.
  if (m_gl.loaded()) m_gl.deleteTextures(1, &it->second.id);
  m_textures.erase(it);
}
