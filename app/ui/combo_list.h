// A combo box over a list of texts that come from outside (device names,
// window titles): each entry is shown as it stands, never read for an id
// suffix or a format, and identified by its position.
//
// Threads: the user-interface thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Shows entry shown (nothing when it is out of range) and offers the first
// count entries; the position the user picked in this frame (possibly the one
// shown), or nullopt. With itemName, the combo and each entry are named for
// tests that click them (app/ui/panel_widgets.h): itemName and
// itemName/<entry's text>.
std::optional<size_t> comboList(const char* label, const std::vector<std::string>& entries,
                                size_t count, std::optional<size_t> shown,
                                const char* itemName = nullptr);
