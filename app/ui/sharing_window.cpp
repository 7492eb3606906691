#include "app/ui/sharing_window.h"

#include <imgui.h>

#include <vector>

#include "app/ui/combo_list.h"
#include "app/ui/footer_rules.h"
#include "app/ui/panel_widgets.h"
#include "voip_client/share_presets.h"

namespace {

const ImVec4 kPopupBg(1.0f, 1.0f, 1.0f, 0.75f);
constexpr uint64_t kListRefreshMs = 1000;

}  // namespace

SharingWindowState& sharingWindowState() {
  static SharingWindowState state;
  return state;
}

void drawSharingPopup(UiState& ui, FooterHost& host, SharingIntents& intents) {
  SharingWindowState& state = sharingWindowState();
  ImGui::PushStyleColor(ImGuiCol_PopupBg, kPopupBg);
  const bool open = ImGui::BeginPopup(kSharingPopup);
  ImGui::PopStyleColor();
  if (!open) return;

  ImGui::Separator();
  if (ui.monoFont != nullptr) ImGui::PushFont(ui.monoFont);
  ImGui::TextUnformatted("Sharing");
  if (ui.monoFont != nullptr) ImGui::PopFont();
  ImGui::Separator();

  if (ImGui::Checkbox("Enable Screen Capture", &ui.screenShareEnabled) && !ui.screenShareEnabled) {
    // Ticked again, the main loop starts the capture once the user talks.
    intents.stopCapture = true;
  }

  if (ui.frameStartMs > state.shareListRefreshAt) {
    state.shareListRefreshAt = ui.frameStartMs + kListRefreshMs;
    host.listCaptureWindows(&state.shareWindowList);
  }
  const std::vector<std::string> entries = shareSourceEntries(state.shareWindowList);
  const std::optional<size_t> shown = shownShareEntry(entries, state.shareSourceLabel);
  // A label that names no entry (the first opening, a window gone from the
  // list) shows the automatic source and takes it as chosen.
  if (!shown) intents.sourceEntry = 0;
  const std::optional<size_t> picked =
      comboList("Screen", entries, kShareSourceLimit, shown.value_or(0), "sharing/source");
  if (picked && picked != shown.value_or(0)) intents.sourceEntry = *picked;

  ImGui::Separator();
  ImGui::TextUnformatted("Share Capture as");
  const std::vector<std::string> types(std::begin(kShareTypeEntries), std::end(kShareTypeEntries));
  const std::optional<size_t> type =
      comboList("##CaptureType", types, types.size(), static_cast<size_t>(state.shareModeChoice),
                "sharing/type");
  if (type && static_cast<int32_t>(*type) != state.shareModeChoice) {
    intents.shareMode = static_cast<int32_t>(*type);
  }
  ImGui::NewLine();
  ImGui::Separator();
  ImGui::EndPopup();
}

void applySharingIntents(UiState& ui, FooterHost& host, const SharingIntents& intents) {
  SharingWindowState& state = sharingWindowState();
  if (intents.stopCapture) host.stopScreenCapture();
  if (intents.sourceEntry) {
    const size_t k = *intents.sourceEntry;
    const std::vector<std::string> entries = shareSourceEntries(state.shareWindowList);
    if (k < entries.size()) {
      ui.captureSource = 0;
      state.shareSourceLabel = entries[k];
      // A window gone since the listing leaves the whole screen chosen.
      for (const auto& [number, source] : state.shareWindowList) {
        if (k < 2) break;
        if (source.listLabel == entries[k] && source.windowNumber != 0 &&
            !host.isWindowGone(static_cast<uint64_t>(source.windowNumber))) {
          ui.captureSource = static_cast<uint64_t>(source.windowNumber);
          break;
        }
      }
      // A running capture starts again on the new source (the automatic one
      // and "Desktop" are the whole screen).
      host.stopScreenCapture();
    }
  }
  if (intents.shareMode) {
    state.shareModeChoice = *intents.shareMode;
    ui.captureMode =
        *intents.shareMode == SHARE_PRESENTATION ? SHARE_PRESENTATION : SHARE_THUMBNAIL;
    host.stopScreenCapture();
  }
}
