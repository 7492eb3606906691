// drawFooterAndSettings: the bar at the bottom of a voice-ready session's
// screen: the level meters of capture and playback; the talk, headset or
// freehand, sharing, settings and (while a telegram waits) messages
// buttons; the status line; and the Settings and Sharing popups opened from
// it (app/ui/settings_window.h, app/ui/sharing_window.h).
//
// runFrame empties footerStatus before each call; the footer puts the text
// of its status line there and shows it in the same frame.
//
// The widgets record what the user asked for (FooterIntents); everything is
// applied at one point, at the end of the call, through the FooterHost
// (app/ui/footer_host.h).
//
// Threads: the user-interface thread.
#pragma once

#include <optional>
#include <string>

#include "app/ui/footer_host.h"
#include "app/ui/settings_window.h"
#include "app/ui/sharing_window.h"
#include "app/ui/ui_state.h"

void drawFooterAndSettings(UiState& ui, std::optional<std::string>& footerStatus);

struct FooterIntents {
  bool startTalking = false;
  bool stopTalking = false;
  bool toggleFreehand = false;
  SettingsIntents settings;
  SharingIntents sharing;
};

void applyFooterIntents(UiState& ui, FooterHost& host, const FooterIntents& intents);
