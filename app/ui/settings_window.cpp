// Sections:
//   devices   one direction's list, combo and change
//   popup     drawSettingsPopup
//   intents   applySettingsIntents
#include "app/ui/settings_window.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/ui/combo_list.h"
#include "app/ui/footer_rules.h"
#include "voip_client/audio_device.h"
#include "voip_client/voice_engine.h"

namespace {

const ImVec4 kPopupBg(1.0f, 1.0f, 1.0f, 0.75f);
// Dear ImGui's colour-edit flags NoAlpha, NoInputs, NoTooltip, NoSidePreview
// and NoDragDrop.
constexpr ImGuiColorEditFlags kColorFlags =
    ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoTooltip |
    ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoDragDrop;
static_assert(kColorFlags == 866);
// Frames between two listings of the devices while the popup is open.
constexpr int32_t kListFrames = 101;

// ===== devices =====

// One direction of the popup: its list, choice, saved device and texts.
struct DeviceSide {
  bool capture;
  std::vector<std::string>& names;  // the engine's list, shared with voiceStart
  int32_t& choice;
  int32_t& age;
  std::string& saved;
  const char* defaultName;
  const char* combo;
  const char* selectedLog;
  const char* itemName;  // for tests that click it
};

DeviceSide captureSide(SettingsWindowState& s) {
  return {true,
          captureDeviceNames,
          s.captureDeviceChoice,
          s.captureListAge,
          savedCaptureDevice,
          kDefaultInputName,
          "##AudioCapDevices",
          "*SELECTED Capture device #%d: '%s'\n",
          "settings/capture"};
}

DeviceSide playbackSide(SettingsWindowState& s) {
  return {false,
          playbackDeviceNames,
          s.playbackDeviceChoice,
          s.playbackListAge,
          savedPlaybackDevice,
          kDefaultOutputName,
          "##AudioPlayDevices",
          "*SELECTED Playback device #%d: '%s'\n",
          "settings/playback"};
}

// The list (rebuilt when empty, and every 101 frames), the choice it shows
// and the combo; the entry picked when it differs from the one shown.
std::optional<int32_t> deviceCombo(FooterHost& host, const DeviceSide& side) {
  bool rebuild = side.names.empty();
  if (!rebuild && ++side.age >= kListFrames) {
    side.age = 0;
    rebuild = true;
  }
  if (rebuild) {
    side.names = deviceList(
        host.deviceCount(side.capture), [&](int i) { return host.deviceName(i, side.capture); },
        side.defaultName);
  }
  side.choice = resolveDeviceChoice(side.choice, side.names, kOfferedDevices, side.saved);
  std::optional<size_t> shown;
  if (side.choice >= 0) shown = static_cast<size_t>(side.choice);
  const std::optional<size_t> picked =
      comboList(side.combo, side.names, kOfferedDevices, shown, side.itemName);
  if (!picked || (shown && *picked == *shown)) return std::nullopt;
  return static_cast<int32_t>(*picked);
}

// Opens entry k of a direction and, when that could be done, saves it.
void changeDevice(UiState& ui, FooterHost& host, const DeviceSide& side, int32_t k) {
  if (k < 0 || static_cast<size_t>(k) >= side.names.size()) return;
  side.choice = k;
  const std::string entry = side.names[static_cast<size_t>(k)];
  const bool captureWasOn = side.capture && (host.read().voiceFlags & VOICE_FLAG_CAPTURE) != 0;
  if (side.capture) host.setCaptureEnabled(false);
  bool done = false;
  if (isDefaultEntry(entry)) {
    host.selectDevice(side.capture, "");
    host.openDevice(side.capture);
    done = true;
  } else {
    const int count = host.deviceCount(side.capture);
    for (int i = 0; i < count && !done; ++i) {
      const char* name = host.deviceName(i, side.capture);
      if (name == nullptr || entry != name) continue;
      host.selectDevice(side.capture, entry);
      SDL_Log(side.selectedLog, i, entry.c_str());
      host.openDevice(side.capture);
      done = true;
    }
  }
  if (captureWasOn) host.setCaptureEnabled(true);
  // A device SDL no longer lists is neither opened nor saved.
  if (!done) return;
  side.saved = entry;
  host.saveSettings(ui);
}

// A level slider over an engine volume; the value it was moved to.
std::optional<float> levelSlider(const char* label, const char* format,
                                 std::atomic<float>& volume) {
  float value = volume.load();
  if (!ImGui::SliderFloat(label, &value, 0.0f, 1.0f, format)) return std::nullopt;
  return value;
}

}  // namespace

SettingsWindowState& settingsWindowState() {
  static SettingsWindowState state;
  return state;
}

// ===== popup =====

void drawSettingsPopup(UiState& ui, FooterHost& host, SettingsIntents& intents) {
  SettingsWindowState& state = settingsWindowState();
  ImGui::PushStyleColor(ImGuiCol_PopupBg, kPopupBg);
  const bool open = ImGui::BeginPopup(kSettingsPopup);
  ImGui::PopStyleColor();
  if (!open) return;

  intents.captureDevice = deviceCombo(host, captureSide(state));
  intents.captureVolume = levelSlider("##Capture Vol", "In Volume %.1f", captureVolume);
  ImGui::Separator();
  intents.playbackDevice = deviceCombo(host, playbackSide(state));
  intents.playbackVolume = levelSlider("##Playback Vol", "Out Volume %.1f", playbackVolume);
  ImGui::Separator();

  if (ImGui::ColorEdit3("Background Color", ui.backgroundColor, kColorFlags)) {
    state.colorEditing = true;
  } else if (state.colorEditing) {
    // The edit is over: one save for the whole drag.
    state.colorEditing = false;
    intents.saveColor = true;
  }
  ImGui::EndPopup();
}

// ===== intents =====

void applySettingsIntents(UiState& ui, FooterHost& host, const SettingsIntents& intents) {
  SettingsWindowState& state = settingsWindowState();
  if (intents.captureDevice) changeDevice(ui, host, captureSide(state), *intents.captureDevice);
  if (intents.captureVolume) {
    captureVolume = *intents.captureVolume;
    savedInputLevel = std::clamp(*intents.captureVolume, 0.0f, 1.0f);
    host.saveSettings(ui);
  }
  if (intents.playbackDevice) {
    // Playback keeps playing across its change.
    changeDevice(ui, host, playbackSide(state), *intents.playbackDevice);
  }
  if (intents.playbackVolume) {
    playbackVolume = *intents.playbackVolume;
    savedOutputLevel = std::clamp(*intents.playbackVolume, 0.0f, 1.0f);
    host.saveSettings(ui);
  }
  if (intents.saveColor) host.saveSettings(ui);
}
