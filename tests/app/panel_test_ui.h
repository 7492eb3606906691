// Panels under a Dear ImGui context without a back-end or a window: the
// program's fonts and style (init_common_ui), a display size, and input fed
// straight into the library, so panel behaviours run without a display.
//
// Items are found the way a user finds them, by pointing: locate() moves
// the pointer down a column of a window, one frame per step, until the item
// with the wanted id is hovered. Ids are the library's hashes of the labels
// along the id stack (id()).
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/common_ui.h"
#include "app/ui/ui_state.h"

namespace panel_test {

class PanelUi {
 public:
  static constexpr int kEnterKey = 13;

  explicit PanelUi(float width = 1200, float height = 680) {
    init_common_ui(ui);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 30;
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    // The main loop's metrics at scale 1 (item spacing, frame padding).
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8, 6);
    style.FramePadding = ImVec2(8, 8);
    style.WindowRounding = 0;
    style.PopupRounding = 0;
  }
  ~PanelUi() {
    ImGui::DestroyContext(ui.imguiContext);
    ui.imguiContext = nullptr;
  }
  PanelUi(const PanelUi&) = delete;
  PanelUi& operator=(const PanelUi&) = delete;

  UiState ui;
  // What every frame draws; frames without a body of their own draw it.
  std::function<void()> body;

  // One frame of body.
  void frame() {
    ImGui::NewFrame();
    if (body) body();
    ImGui::Render();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  // ---- pointer and keys -----------------------------------------------------
  void pointAt(ImVec2 at) {
    ImGui::GetIO().MousePos = at;
    frame();
  }
  // Press and release at a place, a frame each, and a frame to settle.
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    frame();
  }
  void type(std::string_view text) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
  }
  void pressEnter() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[kEnterKey] = true;
    frame();
    io.KeysDown[kEnterKey] = false;
    frame();
  }

  // ---- windows and ids ------------------------------------------------------
  // The first window whose name contains fragment (child windows are named
  // after their parent and themselves), or null.
  static ImGuiWindow* window(std::string_view fragment) {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).find(fragment) != std::string_view::npos) return w;
    }
    return nullptr;
  }
  // The id of the item labelled by the last of path, inside the id scopes
  // named by the others, in window w.
  static ImGuiID id(const ImGuiWindow* w, std::initializer_list<std::string_view> path) {
    ImGuiID seed = w->ID;
    for (std::string_view label : path) {
      seed = ImHashStr(label.data(), label.size(), seed);
    }
    return seed;
  }
  // The same, with an integer scope (PushID(int)) first.
  static ImGuiID id(const ImGuiWindow* w, int scope, std::string_view label) {
    const ImGuiID seed = ImHashData(&scope, sizeof scope, w->ID);
    return ImHashStr(label.data(), label.size(), seed);
  }

  // Points down window fragment's inner column at x offset dx (from its
  // left edge) in steps of 2 pixels, and returns where item target is
  // hovered first; nullopt when it never is.
  std::optional<ImVec2> locate(std::string_view fragment, ImGuiID target, float dx = 30) {
    ImGuiWindow* w = window(fragment);
    if (w == nullptr) return std::nullopt;
    const ImRect box = w->InnerClipRect;
    for (float y = box.Min.y + 1; y < box.Max.y; y += 2) {
      pointAt(ImVec2(box.Min.x + dx, y));
      if (GImGui->HoveredId == target) {
        // The middle of the item's height: two pixels further lie within it.
        return ImVec2(box.Min.x + dx, y + 2);
      }
    }
    return std::nullopt;
  }
  // Points over the whole of window fragment, row by row in steps of 4
  // pixels, until item target is hovered (for items beside others).
  std::optional<ImVec2> find(std::string_view fragment, ImGuiID target) {
    ImGuiWindow* w = window(fragment);
    if (w == nullptr) return std::nullopt;
    const ImRect box = w->InnerClipRect;
    for (float y = box.Min.y + 1; y < box.Max.y; y += 4) {
      for (float x = box.Min.x + 1; x < box.Max.x; x += 4) {
        pointAt(ImVec2(x, y));
        if (GImGui->HoveredId == target) return ImVec2(x + 2, y + 2);
      }
    }
    return std::nullopt;
  }
  bool clickFound(std::string_view fragment, ImGuiID target) {
    const std::optional<ImVec2> at = find(fragment, target);
    if (!at) return false;
    click(*at);
    return true;
  }
  // The name of the window of popup id.
  static std::string popupWindow(ImGuiID id) {
    char name[32];
    snprintf(name, sizeof name, "##Popup_%08x", id);
    return name;
  }

  // Every item hovered pointing down window fragment's column, in order,
  // each once.
  std::vector<ImGuiID> hoveredDown(std::string_view fragment, float dx = 30) {
    std::vector<ImGuiID> seen;
    ImGuiWindow* w = window(fragment);
    if (w == nullptr) return seen;
    const ImRect box = w->InnerClipRect;
    for (float y = box.Min.y + 1; y < box.Max.y; y += 2) {
      pointAt(ImVec2(box.Min.x + dx, y));
      const ImGuiID hovered = GImGui->HoveredId;
      if (hovered != 0 && (seen.empty() || seen.back() != hovered)) seen.push_back(hovered);
    }
    return seen;
  }
  // Clicks the item when it can be found; false otherwise.
  bool clickItem(std::string_view fragment, ImGuiID target, float dx = 30) {
    const std::optional<ImVec2> at = locate(fragment, target, dx);
    if (!at) return false;
    click(*at);
    return true;
  }

  // The ids of the popups open now, outermost first.
  static std::vector<ImGuiID> openPopups() {
    std::vector<ImGuiID> ids;
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) ids.push_back(popup.PopupId);
    return ids;
  }
  static ImGuiID activeId() { return GImGui->ActiveId; }
};

// A window over the whole display for a panel that draws into the current
// window, as the main loop's full-screen window does.
inline void inHostWindow(const std::function<void()>& draw) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  draw();
  ImGui::End();
}

}  // namespace panel_test
