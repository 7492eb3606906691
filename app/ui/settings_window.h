// The Settings popup of the footer: the capture and playback devices (lists
// from SDL, refreshed while the popup is open), the input and output levels
// and the background colour, each change saved to the settings file.
//
// The widgets record the user's changes (SettingsIntents); the footer applies
// them at its one point per frame (applySettingsIntents), where devices are
// reopened and the file is written. A colour edit is saved once, in the first
// frame after its last change.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/ui/footer_host.h"
#include "app/ui/ui_state.h"

inline constexpr const char* kSettingsPopup = "Settings";

struct SettingsWindowState {
  int32_t captureDeviceChoice = 0;
  int32_t playbackDeviceChoice = 0;
  int32_t captureListAge = 0;  // frames since the list was rebuilt
  int32_t playbackListAge = 0;
  bool colorEditing = false;  // the colour changed and is not saved yet
};
SettingsWindowState& settingsWindowState();

struct SettingsIntents {
  std::optional<int32_t> captureDevice;  // the entry picked
  std::optional<int32_t> playbackDevice;
  std::optional<float> captureVolume;  // a slider moved to
  std::optional<float> playbackVolume;
  bool saveColor = false;
};

// Draws the popup while it is open (opened by the footer's Settings button
// in the same id scope).
void drawSettingsPopup(UiState& ui, FooterHost& host, SettingsIntents& intents);
void applySettingsIntents(UiState& ui, FooterHost& host, const SettingsIntents& intents);
