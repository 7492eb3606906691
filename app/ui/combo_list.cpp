#include "app/ui/combo_list.h"

#include <imgui.h>

#include <algorithm>

std::optional<size_t> comboList(const char* label, const std::vector<std::string>& entries,
                                size_t count, std::optional<size_t> shown) {
  count = std::min(count, entries.size());
  const bool showing = shown && *shown < entries.size();
  std::optional<size_t> picked;
  if (!ImGui::BeginCombo(label, showing ? entries[*shown].c_str() : "")) return picked;
  for (size_t i = 0; i < count; ++i) {
    const std::string& text = entries[i];
    ImGui::PushID(static_cast<int>(i));
    // An empty label spans the row; the text goes over it unparsed.
    const float height = ImGui::GetTextLineHeight();
    if (ImGui::Selectable("##entry", showing && *shown == i, 0, ImVec2(0, height))) picked = i;
    if (showing && *shown == i) ImGui::SetItemDefaultFocus();
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopID();
  }
  ImGui::EndCombo();
  return picked;
}
