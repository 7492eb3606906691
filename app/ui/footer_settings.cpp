#include "app/ui/footer_settings.h"

// Drawn by the footer's own file once it exists; the main loop already calls
// it in its place.
void drawFooterAndSettings(UiState&, std::optional<std::string>&) {}
