#include "app/ui/side_tabs.h"

// Drawn by the side tabs' own file once it exists; the main loop already
// calls it in its place.
void drawSideTabs(UiState&, bool) {}
