// The Sharing popup of the footer: screen sharing on or off, the source (the
// automatic choice, the whole desktop or one of the listed windows) and the
// share type (thumbnail or presentation).
//
// The widgets record the user's changes (SharingIntents); the footer applies
// them at its one point per frame (applySharingIntents). A change of source
// or type stops a running capture, which the main loop starts again in the
// new form while the user talks.
//
// Threads: the user-interface thread; the window list is this thread's own
// listing (voip_client/capture_windows.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/footer_host.h"
#include "app/ui/ui_state.h"
#include "voip_client/capture_windows.h"

inline constexpr const char* kSharingPopup = "SettingsSharing";

struct SharingWindowState {
  std::string shareSourceLabel;  // text of the chosen source entry
  CaptureWindowMap shareWindowList;
  uint64_t shareListRefreshAt = 0;  // wall-clock ms of the next listing
  int32_t shareModeChoice = 0;      // entry of the share type list, as captureMode
};
SharingWindowState& sharingWindowState();

struct SharingIntents {
  bool stopCapture = false;           // sharing switched off
  std::optional<size_t> sourceEntry;  // a new source choice
  std::optional<int32_t> shareMode;   // a new share type
};

void drawSharingPopup(UiState& ui, FooterHost& host, SharingIntents& intents);
void applySharingIntents(UiState& ui, FooterHost& host, const SharingIntents& intents);
