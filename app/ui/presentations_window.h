// The Presentations window of the user list panel: the large shared screens
// of other members, one tab each (the names in tabs), over the member grid.
// A collapse arrow folds it to its title bar, from which the user opens it
// again; a zoom button per screen toggles UiState::presentationZoom, the
// enlarged view with scroll bars.
//
// Threads: the user-interface thread, inside drawUserListPanel.
#pragma once

#include <string>
#include <vector>

#include "app/ui/platform_render.h"
#include "app/ui/ui_state.h"

// relayout: size and place the window again in this frame (else only when it
// appears again). collapsed is the panel's presentationsCollapsed, applied
// to the window and updated from it.
void drawPresentationsWindow(UiState& ui, bool relayout, bool& collapsed,
                             const std::vector<std::string>& tabs, PlatformRender& render);
