/*
 * Draws a combo box from plain strings and reports the position clicked in this frame, leaving it
 * to the caller to store the choice and pass it back as shown.
 */
#include "app/ui/combo_list.h"

#include <imgui.h>

#include <algorithm>

#include "app/ui/panel_widgets.h"

std::optional<size_t> comboList(const char* label, const std::vector<std::string>& entries,
                                size_t count, std::optional<size_t> shown, const char* itemName) {
  count = std::min(count, entries.size());
  // Checked against all entries, not count, so the preview can show an entry that is not offered.
  const bool showing = shown && *shown < entries.size();
  std::optional<size_t> picked;
  const bool open = ImGui::BeginCombo(label, showing ? entries[*shown].c_str() : "");
  if (itemName != nullptr) noteItemRect(itemName);
  if (!open) return picked;
  for (size_t i = 0; i < count; ++i) {
    // Every entry has the label "##entry"; the pushed position keeps their ids apart, even for
    // equal texts.
    ImGui::PushID(static_cast<int>(i));
    if (selectableText("##entry", entries[i], showing && *shown == i)) picked = i;
    if (itemName != nullptr) noteItemRect(std::string(itemName) + "/" + entries[i]);
    ImGui::PopID();
  }
  ImGui::EndCombo();
  return picked;
}
