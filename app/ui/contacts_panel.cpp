/*
 * Draws the contact list from a fresh copy of the contact table in each frame and carries out at
 * most one menu choice. Rows share a RowPass: drawRow opens a contact's menu, drawMenu records the
 * chosen entry in it, and drawContactsPanel applies that entry after the last row. The number of
 * the contact whose menu is open lasts from frame to frame in ContactsPanelState, and it has to
 * return to 0 before another row can open its menu.
 */
#include "app/ui/contacts_panel.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/contact_operations.h"
#include "app/ui/contacts_panel_rules.h"
#include "app/ui/panel_widgets.h"

namespace {

const ImVec4 kOnlineColor(0.0f, 0.66f, 0.0f, 1.0f);
const ImVec4 kAwayColor(0.82f, 0.82f, 0.0f, 1.0f);
const ImVec4 kTitleColor(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 kInviteJoinColor(0.82f, 0.82f, 0.0f, 1.0f);
constexpr const char* kPersonGlyph = "\uE90D";

// What the rows of one frame share.
struct RowPass {
  // state outlives the frame; the other members start anew with each one.
  ContactsPanelState& state;
  float nameColumn;
  float roomColumn;
  std::optional<ContactAction> action;
  bool selectedDrawn = false;
};

void drawMenu(RowPass& pass, const ContactEntry& contact, ContactSection section,
              const std::string& popup) {
  ContactsPanelState& s = pass.state;
  // BeginPopup also returns false once the user has closed the menu by clicking elsewhere.
  // Clearing the selection then is what lets the next row open. Rows that are not selected pass
  // here in every frame and change nothing.
  if (!ImGui::BeginPopup(popup.c_str())) {
    if (s.selected == contact.number) s.selected = 0;
    return;
  }
  coloredText(kTitleColor, contact.name);
  ImGui::Separator();
  for (const ContactMenuItem& item : contactMenu(section)) {
    if (item.separator) {
      ImGui::Separator();
      continue;
    }
    ScopedStyle style;
    if (item.entry == ContactMenuEntry::Invite || item.entry == ContactMenuEntry::Join) {
      style.color(ImGuiCol_Text, kInviteJoinColor);
    }
    // A chosen entry closes the menu (it is a popup's item).
    if (ImGui::MenuItem(item.label)) {
      // Only noted here, because the remaining rows are still to be drawn.
      pass.action = ContactAction{item.entry, contact.number};
      s.selected = 0;
    }
    noteItemRect(std::string("contact:menu:") + item.label);
  }
  ImGui::EndPopup();
}

void drawRow(RowPass& pass, const ContactEntry& contact, ContactSection section) {
  ContactsPanelState& s = pass.state;
  const bool online = section == ContactSection::Online;
  // ImGui hides what follows "##" but uses it for the id, so rows that show the same glyph, or
  // none, stay distinct by name.
  const std::string label = (online ? kPersonGlyph : "") + std::string("##Sel") + contact.name;
  const std::string popup = "##Pop" + contact.name;
  {
    ScopedStyle style;
    if (online) style.color(ImGuiCol_Text, contact.state == 3 ? kAwayColor : kOnlineColor);
    // The click counts only while no menu is open. OpenPopup and the BeginPopup in drawMenu must
    // see the same name and id stack, so both run within this row.
    if (ImGui::Selectable(label.c_str(), s.selected == contact.number) && s.selected == 0) {
      s.selected = contact.number;
      ImGui::OpenPopup(popup.c_str());
    }
  }
  noteItemRect("contact:" + contact.name);
  ImGui::SameLine(pass.nameColumn);
  ImGui::TextUnformatted(contact.name.c_str());
  if (online) {
    ImGui::SameLine(pass.roomColumn);
    ImGui::TextUnformatted(contact.room.c_str());
  }
  drawMenu(pass, contact, section, popup);
  // Has to come after drawMenu, which may just have cleared the selection.
  if (s.selected == contact.number) pass.selectedDrawn = true;
}

void drawSection(RowPass& pass, const ContactSections& sections, ContactSection section,
                 const char* title) {
  const bool open = ImGui::TreeNode(title);
  noteItemRect(std::string("contacts:") + title);
  // A folded section draws no rows and must not call TreePop, which belongs to an open node.
  if (!open) return;
  ImGui::Separator();
  for (const ContactEntry& contact : sections.of(section)) drawRow(pass, contact, section);
  ImGui::TreePop();
}

}  // namespace

ContactsPanelState& contactsPanelState() {
  static ContactsPanelState state;
  return state;
}

void drawContactsPanel(UiState& ui) {
  ContactsPanelState& s = contactsPanelState();
  const ContactSections sections = contactSections(copyContactTable());
  RowPass pass{s, scaled(ui, 50), 0.0f, std::nullopt, false};
  const bool empty = sections.online.empty() && sections.offline.empty() &&
                     sections.waiting.empty() && sections.blocked.empty();
  if (!empty) {
    ImGui::BeginChild("ContactsList");
    // Measured inside the child, whose width it depends on. With scaled values of 50 and 160, a
    // width of 600 puts the room at 275, while 300 would give 125 and is raised to 160.
    pass.roomColumn = std::max((ImGui::GetWindowWidth() - scaled(ui, 50)) / 2, scaled(ui, 160));
    for (const ContactEntry& contact : sections.online) {
      drawRow(pass, contact, ContactSection::Online);
    }
    // Shown even without offline contacts, unlike the two sections below.
    drawSection(pass, sections, ContactSection::Offline, "Offline Contacts");
    if (!sections.waiting.empty()) {
      drawSection(pass, sections, ContactSection::Waiting, "Confirm Pending");
    }
    if (!sections.blocked.empty()) {
      drawSection(pass, sections, ContactSection::Blocked, "Blocked Contacts");
    }
    ImGui::EndChild();
  }
  // A selection whose row went (the contact left the table, or its section
  // is folded) has no menu left to clear it, and would keep every other
  // row's menu from opening.
  if (!pass.selectedDrawn) s.selected = 0;
  // The rows were drawn from a copy, so a change to the table shows from the next frame on.
  if (pass.action) applyContactAction(*pass.action);
}
