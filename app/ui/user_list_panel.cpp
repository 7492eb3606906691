#include "app/ui/user_list_panel.h"

// Drawn by the user list's own file once it exists; the main loop already
// calls it in its place.
void drawUserListPanel(UiState&, bool) {}
