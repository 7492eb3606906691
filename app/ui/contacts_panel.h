// The Contacts tab of the side panel: the contacts who are online first,
// then the Offline Contacts, Confirm Pending and Blocked Contacts sections,
// each row with a context menu (app/ui/contacts_panel_rules.h says which
// entries and what they do).
//
// Drawn from a copy of the contact table, so no guard is held while
// drawing; the entry chosen in a frame is applied once, after the drawing.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

#include "app/ui/ui_state.h"

void drawContactsPanel(UiState& ui);

struct ContactsPanelState {
  // The contact whose menu is open (0: none); while one is, a click on
  // another row opens nothing.
  int32_t selected = 0;
};

// The panel's state (one for the process).
ContactsPanelState& contactsPanelState();
