/*
 * Wraps Dear ImGui text rows, style pushes and scroll following for the panels, and keeps a table
 * of where named items were drawn. ScopedStyle counts its pushes so that its destructor pops
 * exactly as many. The table is one function-local object: recordItemRects switches it on or
 * empties it, noteItemRect stores the last item's rectangle with its frame number, and itemRectOf
 * refuses entries that have grown old.
 */
#include "app/ui/panel_widgets.h"

#include <cstring>
#include <map>
#include <string>

#include "app/utf8_text.h"

void copyToField(char* field, size_t fieldSize, std::string_view text) {
  if (fieldSize == 0) return;
  // One byte stays reserved for the terminator: a field of 8 bytes takes at most 7 bytes of text.
  const std::string_view kept = utf8Prefix(text, fieldSize - 1);
  std::memcpy(field, kept.data(), kept.size());
  field[kept.size()] = '\0';
}

ScopedStyle::~ScopedStyle() {
  if (m_colors > 0) ImGui::PopStyleColor(m_colors);
  if (m_vars > 0) ImGui::PopStyleVar(m_vars);
}

ScopedStyle& ScopedStyle::color(ImGuiCol slot, const ImVec4& value) {
  ImGui::PushStyleColor(slot, value);
  ++m_colors;
  return *this;
}

ScopedStyle& ScopedStyle::var(ImGuiStyleVar slot, float value) {
  ImGui::PushStyleVar(slot, value);
  ++m_vars;
  return *this;
}

ScopedStyle& ScopedStyle::var(ImGuiStyleVar slot, const ImVec2& value) {
  ImGui::PushStyleVar(slot, value);
  ++m_vars;
  return *this;
}

void coloredText(const ImVec4& color, std::string_view text) {
  ScopedStyle style;
  style.color(ImGuiCol_Text, color);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

void coloredWrappedText(const ImVec4& color, std::string_view text) {
  ScopedStyle style;
  style.color(ImGuiCol_Text, color);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
}

bool selectableText(const char* id, std::string_view text, bool selected) {
  const float x = ImGui::GetCursorPosX();
  const bool pressed = ImGui::Selectable(id, selected);
  // A list opened on a selected row starts there.
  if (selected) ImGui::SetItemDefaultFocus();
  // Goes back to the x saved before the row was drawn, so the text lies over the row instead of
  // after it.
  ImGui::SameLine(x);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  return pressed;
}

void followTail(bool force) {
  // The console example's rule: a reader who scrolled up keeps the place.
  if (force || ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
}

namespace {

struct NotedRect {
  ItemRect rect;
  int frame = 0;
};

struct ItemRects {
  bool on = false;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, NotedRect, std::less<>> rects;
};

ItemRects& itemRects() {
  static ItemRects rects;
  return rects;
}

}  // namespace

void recordItemRects(bool on) {
  itemRects().on = on;
  if (!on) itemRects().rects.clear();
}

void noteItemRect(std::string_view name) {
  ItemRects& r = itemRects();
  if (!r.on) return;
  NotedRect noted{{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, ImGui::GetFrameCount()};
  auto it = r.rects.find(name);
  if (it == r.rects.end()) {
    r.rects.emplace(std::string(name), noted);
  } else {
    it->second = noted;
  }
}

std::optional<ItemRect> itemRectOf(std::string_view name) {
  const ItemRects& r = itemRects();
  auto it = r.rects.find(name);
  // In frame 100 a rectangle noted in frame 99 still counts, while one from frame 98 does not.
  if (it == r.rects.end() || it->second.frame < ImGui::GetFrameCount() - 1) return std::nullopt;
  return it->second.rect;
}
