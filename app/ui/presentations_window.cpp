/*
 * Draws a translucent window with a tab per shared screen and, in the selected tab, a black child
 * window holding the picture with a zoom button over it. drawPresentationsWindow first queues
 * collapse state, size and position, which Dear ImGui applies at the next Begin, then corrects the
 * position and lays out the tabs. drawScreen looks up the tab's texture by name in each frame it
 * is drawn. Two states outlive the frame: the caller's collapsed flag and
 * UiState::presentationZoom, which the tabs share.
 */
#include "app/ui/presentations_window.h"

#include <imgui.h>

#include <cmath>
#include <cstdint>

#include "app/ui/panel_widgets.h"
#include "app/ui/user_list_rules.h"

namespace {

const ImVec4 kBlack(0.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 kZoomGlyph(0.75f, 0.75f, 0.75f, 1.0f);
constexpr float kOpacity = 0.85f;
constexpr float kMargin = 8.0f;     // units from the display's left and top edges
constexpr float kTabBarAt = 65.0f;  // units from the window's left edge
constexpr const char* kZoomIn = "\uF00E##zoom";
constexpr const char* kZoomOut = "\uF010##zoom";

// ImTextureID is a pointer type here, so the 32-bit id is widened to pointer size before the cast.
ImTextureID textureId(uint32_t id) {
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id));
}

// The shared screen of one tab, filling the rest of the window.
void drawScreen(UiState& ui, const std::string& name, PlatformRender& render) {
  int width = 0;
  int height = 0;
  const uint32_t texture = render.getTexture(name, &width, &height);
  // Read once, so that flags, geometry and glyph agree within this frame even though the button
  // below flips the stored value.
  const bool zoom = ui.presentationZoom;
  const ImVec2 windowSize = ImGui::GetWindowSize();
  // Content one percent larger than the window leaves something to scroll on both axes: 800 x 600
  // gives 808 x 606.
  if (zoom) ImGui::SetNextWindowContentSize(ImVec2(windowSize.x * 1.01f, windowSize.y * 1.01f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(100, 100), windowSize);
  ScopedStyle style;
  style.color(ImGuiCol_ChildBg, kBlack);
  const ImGuiWindowFlags flags =
      zoom ? ImGuiWindowFlags_AlwaysHorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar
           : ImGuiWindowFlags_NoScrollbar;
  const std::string child = "##childScreen" + name;
  if (ImGui::BeginChild(child.c_str(), ImVec2(0, 0), false, flags)) {
    const ImGuiStyle& s = ImGui::GetStyle();
    ScreenImageInput in;
    in.childPos = ImGui::GetWindowPos();
    in.childSize = ImGui::GetWindowSize();
    in.texture = ImVec2(static_cast<float>(width), static_cast<float>(height));
    in.zoom = zoom;
    in.display = ImGui::GetIO().DisplaySize;
    in.scroll = ImVec2(ImGui::GetScrollX(), ImGui::GetScrollY());
    in.scrollMax = ImVec2(ImGui::GetScrollMaxX(), ImGui::GetScrollMaxY());
    in.scrollbarSize = s.ScrollbarSize;
    // Without a cached texture the black background and the zoom button still appear.
    if (texture != 0) {
      const ImageRect rect = screenImageRect(in);
      ImGui::GetWindowDrawList()->AddImage(textureId(texture), rect.min, rect.max, ImVec2(0, 0),
                                           ImVec2(1, 1), IM_COL32_WHITE);
    }
    // AddImage does not move the cursor, so the button is placed explicitly, and after the picture
    // so that it is drawn on top.
    ImGui::SetCursorScreenPos(
        zoomButtonPos(in.childPos, in.childSize, ui.uiScale, zoom, s.ScrollbarSize));
    ScopedStyle glyph;
    glyph.color(ImGuiCol_Text, kZoomGlyph);
    if (ImGui::Button(zoom ? kZoomOut : kZoomIn)) ui.presentationZoom = !zoom;
    noteItemRect("presentations/zoom");
  }
  ImGui::EndChild();
}

}  // namespace

void drawPresentationsWindow(UiState& ui, bool relayout, bool& collapsed,
                             const std::vector<std::string>& tabs, PlatformRender& render) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float u = ui.uiScale;
  // The height of one framed row with its gap: font size 13, padding 3 and spacing 4 give 13 + 6 +
  // 4 = 23.
  const float lineHeight = ImGui::GetFontSize() + 2 * style.FramePadding.y + style.ItemSpacing.y;
  const ImVec2 size = presentationsWindowSize(io.DisplaySize, lineHeight, style.ItemSpacing.x,
                                              style.ItemSpacing.y, u);
  const ImGuiCond placing = relayout ? ImGuiCond_Always : ImGuiCond_Appearing;
  // The caller's flag wins before Begin; it is read back afterwards because the user can also open
  // or fold the window by its title bar.
  ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
  ImGui::SetNextWindowSize(size, placing);
  ImGui::SetNextWindowPos(ImVec2(kMargin * u, kMargin * u), placing, ImVec2(0, 0));
  ImGui::SetNextWindowSizeConstraints(ImVec2(200, 200), io.DisplaySize);
  ImGui::SetNextWindowBgAlpha(kOpacity);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, kOpacity);

  // Expanded it has no title bar and stays put; collapsed, its title bar is
  // what the user opens it again by.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (!collapsed) flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove;
  const bool open = ImGui::Begin("Presentations", nullptr, flags);
  collapsed = ImGui::IsWindowCollapsed();

  // Keeps the window at or right of the left margin and not above the display. At scale 1.5 the
  // margin is 12 pixels, so an x of 5 becomes 12.
  ImVec2 pos = ImGui::GetWindowPos();
  bool moved = false;
  if (pos.x < kMargin * u) {
    pos.x = kMargin * u;
    moved = true;
  }
  if (pos.y < 0) {
    pos.y = 0;
    moved = true;
  }
  if (moved) ImGui::SetWindowPos(ImVec2(std::trunc(pos.x), std::trunc(pos.y)));

  if (open && !collapsed) {
    // Takes effect through SetNextWindowCollapsed in the next frame; the rest of this frame is
    // still drawn expanded.
    if (ImGui::ArrowButton("ScreenContainer", ImGuiDir_Down)) collapsed = true;
    noteItemRect("presentations/collapse");
    ImGui::SameLine(kTabBarAt * u);
    // The tabs sit tight: no touch padding while the bar is laid out.
    ImGuiStyle& mutableStyle = ImGui::GetStyle();
    // The style is shared by the whole context, so the old padding is put back after the tab bar.
    const ImVec2 touchPadding = mutableStyle.TouchExtraPadding;
    mutableStyle.TouchExtraPadding = ImVec2(0, 0);
    if (ImGui::BeginTabBar("##captureTabbar")) {
      for (const std::string& name : tabs) {
        // The sharer's name labels the tab; the id stays the whole name's.
        ImGui::PushID(name.c_str());
        if (ImGui::BeginTabItem(name.c_str(), nullptr, ImGuiTabItemFlags_NoTooltip)) {
          drawScreen(ui, name, render);
          ImGui::EndTabItem();
        }
        ImGui::PopID();
      }
      ImGui::EndTabBar();
    }
    mutableStyle.TouchExtraPadding = touchPadding;
  }
  // End and the pop must run even when Begin returned false, or the window and style stacks would
  // stay unbalanced.
  ImGui::End();
  ImGui::PopStyleVar();
}
