// Sections: channel hooks, system facts, start, run, shut-down.
#include "app/app_main.h"

#include <SDL.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>

#include "app/run_frame.h"
#include "app/session_channel.h"
#include "app/session_context.h"
#include "app/session_settings.h"
#include "app/session_thread.h"
#include "app/settings.h"
#include "app/settings_command_line.h"
#include "app/system_info.h"
#include "app/ui/common_ui.h"
#include "app/ui/sdl_gl_render.h"
#include "voip_client/audio_device.h"
#include "voip_client/channel_client.h"
#include "voip_client/screen_capture.h"
#include "voip_client/video_decoder.h"

namespace {

// ===== channel hooks =====

// The session's hooks, and the saved devices and levels the voice engine
// starts with.
void registerChannelHost() {
  // The settings hook reads the saved globals when it is called, not here, so a device or level
  // changed after registration still reaches the engine.
  ChannelHost host;
  connectSessionToChannel(host);
  host.settings = [] {
    ChannelSettings s;
    s.playbackDevice = savedPlaybackDevice;
    s.captureDevice = savedCaptureDevice;
    s.playbackLevel = savedOutputLevel;
    s.captureLevel = savedInputLevel;
    return s;
  };
  setChannelHost(std::move(host));
}

// ===== system facts =====

// The facts only this thread may ask SDL for, once the window and its
// context exist; the session formats the login line from them.
void publishSystemFacts() {
  SystemFacts f;
  gatherCpuFacts(f);
  SDL_RendererInfo info{};
  // Index 0 is the first driver SDL lists, which need not be the one drawing this window. With no
  // driver or no name, the field keeps its default.
  if (SDL_GetNumRenderDrivers() > 0 && SDL_GetRenderDriverInfo(0, &info) == 0 &&
      info.name != nullptr) {
    f.renderDriverName = info.name;
  }
  // SDL answers this from the current OpenGL context, so it has to follow app.init.
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &f.glMajor);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &f.glMinor);
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0) {
    f.displayWidth = mode.w;
    f.displayHeight = mode.h;
    f.refreshRate = mode.refresh_rate;
  }
  SDL_GetDisplayDPI(0, &f.diagonalDpi, &f.horizontalDpi, &f.verticalDpi);
  setSystemFacts(f);
}

// Runs before SDL_Init, because SDL reads several of these hints only while a subsystem starts.
void setHints() {
  SDL_SetHint(SDL_HINT_XINPUT_ENABLED, "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  SDL_SetHint(SDL_HINT_ENABLE_STEAM_CONTROLLERS, "0");
  SDL_SetHint(SDL_HINT_TIMER_RESOLUTION, "1");
  SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Touches arrive as mouse events but mouse clicks do not arrive as touches, so one press is not
  // handled twice.
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
  SDL_SetHint(SDL_HINT_ANDROID_BLOCK_ON_PAUSE, "1");
  SDL_SetHint(SDL_HINT_WINDOWS_ENABLE_MESSAGELOOP, "0");
  // SDL picks the platform's audio driver (tests name a headless one).
  resetAudioDriverChoice();
}

}  // namespace

// ===== start =====

StartResult startApp(SdlGlRender& app, int argc, char** argv) {
  SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO);
  ProgramOptions options;
  std::string error;
  // Parsed before anything is loaded or started, so a help request or a bad option returns without
  // touching settings or SDL.
  switch (parseProgramOptions(argc, argv, &std::getenv, options, error)) {
    case ProgramOptionsResult::Help:
      std::fputs(programUsage(), stdout);
      return StartResult::Help;
    case ProgramOptionsResult::Error:
      std::fprintf(stderr, "velmo-collab: %s\n%s", error.c_str(), programUsage());
      return StartResult::BadCommandLine;
    case ProgramOptionsResult::Run:
      break;
  }
  programArguments.assign(argv, argv + argc);
  loadUserSettings(app.ui);
  setHints();

  // A copy of the current settings is changed and stored back, so the command line replaces the
  // host and port and leaves the other fields alone.
  SessionSettings session = sessionSettings();
  session.authHost = options.authHost;
  session.authPort = options.authPort;
  setSessionSettings(session);
  // The hooks must be in place before channelStart below.
  registerChannelHost();

  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Couldn't initialize SDL: %s", SDL_GetError());
    return StartResult::Failed;
  }
  int code = 0;
  app.init(&code, argc, argv);
  if (code != 0 || app.ui.window == nullptr) {
    SDL_Log("init failed with [%d]", code);
    return StartResult::Failed;
  }
  publishSystemFacts();
  // init_common_ui runs only when app.init left no ImGui context, and nonzero means success. After
  // a failure the channel and window calls still run; the Failed result then keeps appMain out of
  // its loop.
  const bool uiReady = app.ui.imguiContext != nullptr || init_common_ui(app.ui) != 0;
  if (!uiReady) SDL_Log("init_common_ui failed");
  channelStart();
  SDL_SetWindowMinimumSize(app.ui.window, 240, 240);
  SDL_ShowWindow(app.ui.window);
  return uiReady ? StartResult::Run : StartResult::Failed;
}

// ===== run =====

int appMain(int argc, char** argv, const AppRunHooks* hooks) {
  SdlGlRender app;
  const StartResult started = startApp(app, argc, argv);
  if (started == StartResult::Run) {
    while (runFrame(app) != 0) {
      if (hooks != nullptr && hooks->afterFrame && !hooks->afterFrame(app)) break;
    }
  }
  // Reached for every start result, even Help, where SDL was never initialized.
  shutdownApp(app);
  return started == StartResult::BadCommandLine ? 2 : 0;
}

// ===== shut-down =====

void shutdownApp(SdlGlRender& app) {
  SDL_Log("Shutting down.");
  // The channel stops first because its session thread and voice engine may still be working while
  // later steps destroy objects.
  channelStop();
  stopScreenCapture();
  destroyAllVideoDecoders();
  stopUserSettings();
  // A plain memset of a buffer that is not read again may be optimized away; explicit_bzero is
  // not.
  explicit_bzero(app.ui.passwordField, sizeof app.ui.passwordField);
  app.shutdown();
  app.shutdownPlatformBackend();
  app.destroyUi();
  app.destroyWindow();
  // Last, since the window and back-ends above are released through SDL.
  SDL_Quit();
}
