// Sections: loop state and clock, screen share, events, scale, header,
// pass.
#include "app/run_frame.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>

#include "app/contact_operations.h"
#include "app/run_frame_rules.h"
#include "app/session_context.h"
#include "app/settings.h"
#include "app/ui/footer_settings.h"
#include "app/ui/login_window.h"
#include "app/ui/sdl_gl_render.h"
#include "app/ui/side_tabs.h"
#include "app/ui/user_list_panel.h"
#include "client/qv_api.h"
#include "voip_client/channel_client.h"
#include "voip_client/screen_capture.h"
#include "voip_client/voice_engine.h"

std::string statusLine;

namespace {

// ===== loop state and clock =====

struct LoopState {
  uint64_t shareCheckAtMs = 0;
  // Clamped values of the last check. The starting 0 lies outside the dimension's range of 1280 to
  // 4048, so the first check counts as a change.
  int32_t lastShareDimension = 0;
  int32_t lastShareFps = 0;
  bool releaseKeysPending = false;
  bool audioDevicesChanged = false;
  AwayTracker away;
  uint32_t hoverMark = 0;
  int64_t touchReleaseAt = 0;  // seconds
  uint32_t headerFrameCount = 0;
  int32_t headerIconIndex = 0;
  uint64_t paceBusyUntilMs = 0;
};
LoopState loop;

// Seconds x 1000 + microseconds / 1000 of the wall clock.
class WallFrameClock final : public FrameClock {
 public:
  uint64_t nowMs() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
  }
  void sleepMs(uint32_t ms) override { SDL_Delay(ms); }
};
WallFrameClock wallClock;
// Never null: setFrameClock puts the wall clock in place of a null argument.
FrameClock* frameClock = &wallClock;

constexpr ImGuiWindowFlags kFullWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
static_assert(kFullWindowFlags == 795567);
constexpr ImGuiWindowFlags kLogoFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
static_assert(kLogoFlags == 8623);

bool ownTalking() {
  return channelClient().talk().ownTalking.load();
}

int32_t roomShareValue(QvAttribute attribute) {
  std::lock_guard lock(qv_api_mutex());
  return qv_get_int(attribute);
}

// ===== screen share =====

void shareUpkeep(UiState& ui, uint64_t now) {
  // Runs on every pass while sharing is off or the user is silent, so stopScreenCapture is also
  // called with no capture running.
  if (!ui.screenShareEnabled || !ownTalking()) {
    stopScreenCapture();
    return;
  }
  if (now < loop.shareCheckAtMs) return;
  const int32_t dimension = roomShareValue(QV_WORLD_VOIPCAST_DIMENSION);
  const int32_t fps = roomShareValue(QV_WORLD_VOIPCAST_FPS);
  const int32_t clampedDimension = clampShareDimension(dimension);
  const int32_t clampedFps = clampShareFps(fps);
  // Only clamped values are compared: a dimension going from 1000 to 1200 stays 1280 and does not
  // restart the capture. A real change stops it here and the next block starts it in the same
  // pass, with the room's unclamped values.
  if (clampedDimension != loop.lastShareDimension || clampedFps != loop.lastShareFps) {
    loop.lastShareDimension = clampedDimension;
    loop.lastShareFps = clampedFps;
    if (screenCaptureRunning.load()) stopScreenCapture();
  }
  if (!screenCaptureRunning.load()) {
    startScreenCapture(ui.captureMode, ui.captureSource,
                       roomShareValue(QV_WORLD_VOIPCAST_DIMENSION),
                       roomShareValue(QV_WORLD_VOIPCAST_FPS));
  }
  loop.shareCheckAtMs = now + 62;
}

// ===== events =====

enum class Polling { Go, Stop, Quit };

// Go keeps polling, Stop ends it so a frame is drawn with this event before later ones are taken
// from SDL's queue, and Quit ends the loop. ImGui sees each event first; one it uses counts as
// Stop unless a case returns earlier.
Polling handleEvent(SdlGlRender& app, const SDL_Event& e, bool& hidden) {
  const bool used = ImGui_ImplSDL2_ProcessEvent(&e);
  ImGuiIO& io = ImGui::GetIO();
  bool counted = used;
  switch (e.type) {
    case SDL_QUIT:
      SDL_Log("SDL_PollEvent SDL_QUIT");
      return Polling::Quit;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          SDL_Log("SDL_PollEvent SDL_WINDOWEVENT_CLOSE");
          return Polling::Quit;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
          app.redrawPending = true;
          return Polling::Stop;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
          app.redrawPending = true;
          hidden = true;
          return Polling::Stop;
        default:
          break;
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      app.inputSeen = true;
      break;
    case SDL_KEYDOWN: {
      app.inputSeen = true;
      const SDL_Keycode key = e.key.keysym.sym;
      // The release is faked at the start of the next pass; the Stop below lets this pass draw
      // with the key held.
      if (key == SDLK_BACKSPACE) loop.releaseKeysPending = true;
      if (key == SDLK_BACKSPACE || key == SDLK_TAB || key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        return Polling::Stop;
      }
      break;
    }
    case SDL_MOUSEMOTION:
      // Touch-style drag scrolling with the left button.
      if (io.MouseDown[0] && io.MouseDelta.y != 0.0f) {
        io.MouseWheel += dragWheelStep(io.MouseDelta.y, app.ui.uiScale);
        // Ends polling, so a pass adds at most one step. MouseDelta changes only in
        // ImGui::NewFrame, and further motion events would add the same delta again.
        counted = true;
      }
      break;
    case SDL_AUDIODEVICEADDED:
    case SDL_AUDIODEVICEREMOVED:
      loop.audioDevicesChanged = true;
      break;
    default:
      break;
  }
  // A device change before state 8 stays pending, and several of them lead to one reopening. The
  // test uses the state of the last pass and runs only for events that did not return above.
  if (loop.audioDevicesChanged && app.stateSnapshot >= 8) {
    loop.audioDevicesChanged = false;
    reopenVoiceDevices();
  }
  return counted ? Polling::Stop : Polling::Go;
}

// ===== scale =====

void applyScale(SdlGlRender& app) {
  UiState& ui = app.ui;
  ImGuiIO& io = ImGui::GetIO();
  const float w = io.DisplaySize.x;
  const float h = io.DisplaySize.y;
  const bool positive = w > 0.0f && h > 0.0f;
  // A zero width or height keeps the old scale; a display of 0 x 0 would otherwise scale fonts and
  // spacing to nothing.
  if (!((app.redrawPending && positive) ||
        (!app.redrawPending && w != 1200.0f && h != 680.0f && positive))) {
    return;
  }
  ui.uiScale = uiScaleFor(w, h);
  const float s = ui.uiScale;
  io.FontGlobalScale = s;
  io.ConfigWindowsMoveFromTitleBarOnly = true;
  ImGuiStyle& style = ImGui::GetStyle();
  const bool touch = SDL_GetNumTouchDevices() >= 1;
  // ScaleAllSizes multiplies the current sizes, so a second call would compound the scale. Raising
  // redrawPending makes the block below run in this same pass.
  if (!ui.styleScaled) {
    ui.styleScaled = true;
    app.redrawPending = true;
    style.ScaleAllSizes(s);
    style.WindowRounding = 0.0f;
    style.PopupRounding = 0.0f;
    const ImVec4 button(0.5f, 0.65f, 1.0f, 0.9f);
    style.Colors[ImGuiCol_Button] = button;
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(button.x, button.y, button.z, button.w * 0.67f);
    style.Colors[ImGuiCol_ButtonActive] = ImVec4(0.4f, 0.5f, 0.9f, 1.0f);
    style.Colors[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.5f, 0.65f, 1.0f, 0.5f);
    style.Colors[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    if (touch) io.ConfigFlags |= ImGuiConfigFlags_IsTouchScreen;
  }
  // Computed from fixed base sizes, so repeated resizing adds no error: at scale 1.5 the scrollbar
  // is 42 wide and the item spacing 12 x 9, or 12 x 18 with a touch device.
  if (app.redrawPending) {
    const auto round = [](float x) { return std::floor(x + 0.5f); };
    style.ItemSpacing = ImVec2(round(8 * s), round((touch ? 12 : 6) * s));
    style.ScrollbarSize = round(28 * s);
    style.TouchExtraPadding = ImVec2(round(4 * s), round(4 * s));
    style.FrameRounding = round(4 * s);
    style.FramePadding = ImVec2(round(8 * s), round(8 * s));
    app.onScaleChanged();
  }
}

// ===== header =====

void drawHeader(UiState& ui) {
  static constexpr const char* kIcons[4] = {"\uF1D9", "\uF1AD", "\uF1AE", "\uF186"};
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetWindowFontScale(2.0f);
  ++loop.headerFrameCount;
  // The phase runs from 0 to 509. The icon changes at 255, where g is 0 and the alpha is at its
  // lowest, 0.1, which makes the switch least visible; at phase 0 g is 0.5 and the alpha 0.225.
  const uint32_t phase = loop.headerFrameCount % 510;
  if (phase == 255) loop.headerIconIndex = (loop.headerIconIndex + 1) % 4;
  const float g = std::fabs(255.0f - static_cast<float>(phase)) / 510.0f;
  const ImVec4 colour(0.66f - g, 0.66f - g, g / 10.0f, 0.1f + 0.25f * g);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 5; ++column) {
      ImGui::SetCursorPos(ImVec2(display.x / 13.5f + column * display.x / 5.0f,
                                 display.y / 12.0f + row * display.y / 4.0f));
      ImGui::TextColored(colour, "%s", kIcons[loop.headerIconIndex]);
    }
  }
  // The font scale belongs to the window, so without this whatever is drawn later into it would
  // keep double size.
  ImGui::SetWindowFontScale(1.0f);

  const float s = ui.uiScale;
  ImGui::SetNextWindowPos(ImVec2(display.x - 255.0f * s, display.y - 35.0f * s));
  ImGui::SetNextWindowSize(ImVec2(255.0f * s, 35.0f * s));
  if (ImGui::Begin("Logo", nullptr, kLogoFlags)) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.62f, 0.65f, 1.0f, 1.0f));
    if (ui.monoFont != nullptr) ImGui::PushFont(ui.monoFont);
    ImGui::TextUnformatted("Velmo::Zizive");
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6.0f * s);
    ImGui::TextUnformatted("0.120");
    if (ui.monoFont != nullptr) ImGui::PopFont();
    ImGui::PopStyleColor();
  }
  ImGui::End();
}

void updateTouch(int64_t nowSeconds) {
  ImGuiIO& io = ImGui::GetIO();
  const bool touch = SDL_GetNumTouchDevices() >= 1;
  if (touch) {
    io.ConfigFlags |= ImGuiConfigFlags_IsTouchScreen;
  } else {
    io.ConfigFlags &= ~ImGuiConfigFlags_IsTouchScreen;
  }
  if (!touch) return;
  bool down = false;
  for (bool b : io.MouseDown) down = down || b;
  if (down) {
    // Whole seconds: a last touch in second 10 stores 11, and the position is cleared from second
    // 12 on, in every pass until the next touch.
    loop.touchReleaseAt = nowSeconds + 1;
  } else if (loop.touchReleaseAt != 0 && nowSeconds > loop.touchReleaseAt) {
    // A finger that left the screen leaves no hover behind.
    io.MousePos = ImVec2(0, 0);
  }
}

}  // namespace

void setFrameClock(FrameClock* clock) {
  frameClock = clock != nullptr ? clock : &wallClock;
}

void resetFrameLoop() {
  loop = LoopState();
  statusLine.clear();
}

void reopenVoiceDevices() {
  const bool talking = ownTalking();
  if (talking) stopTalking();
  if (voiceRunning.load()) {
    const std::string playback = selectedPlaybackDevice;
    const std::string capture = selectedCaptureDevice;
    voiceStart(playback.c_str(), capture.c_str(), true);
  }
  if (talking) startTalking();
  captureVolume = savedInputLevel;
  playbackVolume = savedOutputLevel;
}

// ===== pass =====

int32_t runFrame(SdlGlRender& app) {
  UiState& ui = app.ui;
  const uint64_t now = frameClock->nowMs();

  // Before the window test below, so the share also follows the room while the window is
  // minimised.
  shareUpkeep(ui, now);

  // Done before polling, so a Backspace pressed again in this pass counts as a new press.
  if (loop.releaseKeysPending) {
    loop.releaseKeysPending = false;
    // SDL queues a key-up for every key it holds down; the back-end hears
    // of Backspace at once, so the next frame sees no held key.
    SDL_ResetKeyboard();
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    up.key.keysym.sym = SDLK_BACKSPACE;
    up.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    ImGui_ImplSDL2_ProcessEvent(&up);
  }

  bool hidden = false;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    const Polling p = handleEvent(app, event, hidden);
    if (p == Polling::Quit) return 0;
    if (p == Polling::Stop) break;
  }

  // hidden starts false in each pass, so a pass is skipped only when it polled a hide or minimise
  // event itself, and not among the first 120.
  const bool skip = app.frameCounter >= 120 && hidden;
  ++app.frameCounter;
  ui.frameStartMs = now;

  if (ui.autoAway) {
    // awayCheck changes ui.away itself and reports only transitions, so setAwayState is called
    // once per change.
    switch (awayCheck(loop.away, now, ui.away, app.inputSeen, ownTalking())) {
      case AwaySend::Back:
        setAwayState(false);
        break;
      case AwaySend::Away:
        setAwayState(true);
        break;
      case AwaySend::None:
        break;
    }
  } else {
    // Input seen while automatic away is off must not end an away state after it is switched on.
    app.inputSeen = false;
  }

  ImGuiContext* context = ImGui::GetCurrentContext();
  if (ui.hintDeadlineMs != 0 && ui.hintDeadlineMs < static_cast<int64_t>(now) &&
      context->HoveredIdPreviousFrame != loop.hoverMark) {
    loop.hoverMark = context->HoveredIdPreviousFrame;
    ui.hintDeadlineMs = 0;
  }

  const uint32_t flags = ui.window != nullptr ? SDL_GetWindowFlags(ui.window) : 0;
  // Nothing can be drawn, but the session goes on: the state is refreshed and the channel is
  // served from here. redrawPending makes the first visible pass work out the scale anew. A null
  // ui.window gives flags of 0 and also ends here.
  if ((flags & SDL_WINDOW_MINIMIZED) != 0 || SDL_GL_GetCurrentContext() == nullptr ||
      (flags & SDL_WINDOW_SHOWN) == 0) {
    SessionState snapshot{};
    sessionStatusText(snapshot);
    app.stateSnapshot = static_cast<int32_t>(snapshot);
    if (app.stateSnapshot >= 8) channelTick();
    frameClock->sleepMs(200);
    app.redrawPending = true;
    app.inputSeen = false;
    return 1;
  }

  if (!skip) {
    int error = 0;
    app.frame_begin(&error);
    if (error != 0) {
      SDL_Log("frame_begin [%d]", error);
      return 0;
    }
    // The back-end supplies the display size and mouse first, updateTouch may then alter the mouse
    // before ImGui::NewFrame reads it, and applyScale sets the sizes before any window begins.
    ImGui_ImplSDL2_NewFrame();
    updateTouch(static_cast<int64_t>(now / 1000));
    ImGui::NewFrame();
    applyScale(app);

    ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput && !SDL_IsTextInputActive()) {
      SDL_StartTextInput();
    } else if (!io.WantTextInput && SDL_IsTextInputActive()) {
      SDL_StopTextInput();
    }

    const float* bg = ui.backgroundColor;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(bg[0], bg[1], bg[2], bg[3]));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("FullWindow", nullptr, kFullWindowFlags);
    ImGui::PopStyleColor();
    drawHeader(ui);

    SessionState snapshot{};
    // Text and state come from one call, so the login window shows the text that belongs to the
    // state chosen here.
    statusLine = sessionStatusText(snapshot);
    app.stateSnapshot = static_cast<int32_t>(snapshot);
    if (snapshot == SessionState::VoiceReady) {
      channelTick();
      // Once per login: the else branch clears the flag, so the next time voice becomes ready the
      // name is stored again.
      if (!ui.settingsSaved) {
        ui.settingsSaved = true;
        std::string own = sessionContext().ownNameCopy();
        // One leading '*' is dropped, so "*guest" is stored as "guest"; longer names are cut to
        // leave room for the terminator.
        if (!own.empty() && own.front() == '*') own.erase(0, 1);
        const size_t n = std::min(own.size(), sizeof ui.loginNameField - 1);
        std::memcpy(ui.loginNameField, own.data(), n);
        ui.loginNameField[n] = '\0';
        saveUserSettings(ui);
      }
      drawUserListPanel(ui, app.redrawPending);
      drawSideTabs(ui, app.redrawPending);
      std::optional<std::string> footerStatus;
      drawFooterAndSettings(ui, footerStatus);
    } else {
      drawLoginWindow(app);
      ui.settingsSaved = false;
    }

    ImGui::End();
    ImGui::Render();
    app.frame_end(&error);
    if (error != 0) {
      SDL_Log("frame_end [%d]", error);
      return 0;
    }
    app.redrawPending = false;
  }

  // The cast through uint32_t makes a clock set back negative: from 1000 to 900 gives -100, which
  // paceDelay turns into a sleep of 60, or 10 inside its busy window.
  const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(frameClock->nowMs() - now));
  frameClock->sleepMs(paceDelay(skip, elapsed, now, loop.paceBusyUntilMs));
  return 1;
}
