// drawSideTabs: the side panel of a voice-ready session with its Chat,
// Messages, Contacts and Rooms tabs and their small windows. runFrame calls
// it once per frame; relayout is true in a frame whose user-interface scale
// was recomputed.
#pragma once

#include "app/ui/ui_state.h"

void drawSideTabs(UiState& ui, bool relayout);
