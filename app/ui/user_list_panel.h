// drawUserListPanel: the main panel of a voice-ready session (the shared
// screens' textures, the Presentations window, the welcome line and the grid
// of the channel's members). runFrame calls it once per frame; relayout is
// true in a frame whose user-interface scale was recomputed.
#pragma once

#include "app/ui/ui_state.h"

void drawUserListPanel(UiState& ui, bool relayout);
