// Small pieces the panels share: scoped style pushes, lengths in scaled
// units, bounded copies into the fixed text fields that Dear ImGui edits,
// the scroll-follow rule of the log regions, and where named items were
// drawn.
//
// Threads: the user-interface thread only (Dear ImGui's current context),
// except copyToField, which touches no library state.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/ui/ui_state.h"

// A length given at scale 1, in pixels of the current user-interface scale.
inline float scaled(const UiState& ui, float units) {
  return units * ui.uiScale;
}
inline ImVec2 scaled(const UiState& ui, float x, float y) {
  return ImVec2(x * ui.uiScale, y * ui.uiScale);
}

// Copies text into a NUL-terminated field of fieldSize bytes: at most
// fieldSize - 1 bytes, cut before a UTF-8 character that would not fit
// whole. A field of size 0 is left alone.
void copyToField(char* field, size_t fieldSize, std::string_view text);

// Pops on destruction every colour and style variable pushed through it.
class ScopedStyle {
 public:
  ScopedStyle() = default;
  ~ScopedStyle();
  ScopedStyle(const ScopedStyle&) = delete;
  ScopedStyle& operator=(const ScopedStyle&) = delete;

  ScopedStyle& color(ImGuiCol slot, const ImVec4& value);
  ScopedStyle& var(ImGuiStyleVar slot, float value);
  ScopedStyle& var(ImGuiStyleVar slot, const ImVec2& value);

 private:
  int m_colors = 0;
  int m_vars = 0;
};

// Text in one colour, without format processing.
void coloredText(const ImVec4& color, std::string_view text);
// The same, wrapped at the end of the content region.
void coloredWrappedText(const ImVec4& color, std::string_view text);

// A full-width selectable row that shows text as it stands (in a label,
// "##" would hide the rest of a name that holds it); id names the row, and
// a selected row is its window's default focus. The last item is the text.
bool selectableText(const char* id, std::string_view text, bool selected);

// Keeps a scrolling region at its end when it was at the end in the last
// frame, or when force is set (just after the user sent something). Call it
// after the region's last item, inside the region.
void followTail(bool force);

// ---- where items were drawn -------------------------------------------------
// Tests that drive the whole program with real input (pointer and keys
// through the X server) find the items they click by name. Recording is off
// unless such a test turns it on; the panels name their items all the same.

struct ItemRect {
  ImVec2 min;  // screen coordinates of the window's user interface
  ImVec2 max;
};

void recordItemRects(bool on);
// Names the last item drawn (while recording).
void noteItemRect(std::string_view name);
// Where name was drawn in the last frame that drew it, and only when that
// was this frame or the one before; nullopt otherwise.
std::optional<ItemRect> itemRectOf(std::string_view name);
