// UiState: the application object's user-interface part, handed to every
// panel (draw...(UiState&, ...)) and to the settings writer.
//
// Threads: the user-interface thread only. Nothing here is shared with the
// session, voice or capture threads; they publish through their own atomics
// and guarded tables.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct ImGuiContext;
struct ImFont;

struct UiState {
  SDL_Window* window = nullptr;      // null until PlatformRender::init
  SDL_Renderer* renderer = nullptr;  // set only by the OpenGL 2 fallback
  ImGuiContext* imguiContext = nullptr;
  ImFont* mainFont = nullptr;  // text with the icon glyphs merged in
  ImFont* monoFont = nullptr;
  float fontSize = 25.0f;  // pixels at scale 1; every font derives from it
  float uiScale = 1.0f;
  // RGBA, 0 to 1.
  float backgroundColor[4] = {0.274f, 0.353f, 0.553f, 1.0f};
  bool styleScaled = false;
  char loginNameField[64] = {};
  char passwordField[64] = {};  // secret: never logged
  bool settingsSaved = false;
  uint64_t frameStartMs = 0;  // wall clock at the start of the pass
  int64_t hintDeadlineMs = 0;

  bool away = true;
  bool autoAway = true;
  bool privacyOpen = false;
  bool messageMark = false;
  bool showMessagesTab = false;
  bool showRoomsTab = true;
  bool screenShareEnabled = true;

  bool sidePanelOpen = false;
  float sidePanelFraction = 0.0f;
  bool presentationZoom = false;  // the Presentations window's enlarged view

  uint64_t captureSource = 0;  // window number of the share source, 0 = whole screen
  int32_t captureMode = 0;     // ShareMode; 0 = SHARE_THUMBNAIL
};
