// drawFooterAndSettings: the bar at the bottom of a voice-ready session's
// screen (level meters; talk, headset, sharing, settings and messages
// buttons) with the Settings and Sharing popups. runFrame empties
// footerStatus before each call; the footer puts the text of its status line
// there.
#pragma once

#include <optional>
#include <string>

#include "app/ui/ui_state.h"

void drawFooterAndSettings(UiState& ui, std::optional<std::string>& footerStatus);
