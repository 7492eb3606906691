// Sections:
//   host        the program's readings and actions
//   frames      frames to textures, the texture scan
//   header      the welcome line
//   grid        the member cells and their pop-up menus
//   panel       drawUserListPanel
//   intents     the one point per frame where they are applied
#include "app/ui/user_list_panel.h"

#include <imgui.h>

#include <cstdio>

#include "app/contact_operations.h"
#include "app/session_context.h"
#include "app/ui/panel_widgets.h"
#include "app/ui/presentations_window.h"
#include "app/ui/user_list_rules.h"
#include "voip_client/channel_client.h"
#include "voip_client/frame_handoff.h"

// ===== host =====

std::vector<std::pair<int32_t, std::string>> UserListHost::members() {
  return channelClient().members().members();
}

std::unordered_map<int32_t, int32_t> UserListHost::voiceStates() {
  return channelClient().voices().voiceStates();
}

bool UserListHost::ownTalking() {
  return channelClient().talk().ownTalking.load();
}

std::string UserListHost::ownName() {
  return sessionContext().ownNameCopy();
}

std::string UserListHost::currentRoomName() {
  return sessionContext().currentRoom();
}

std::map<std::string, ContactEntry> UserListHost::contacts() {
  return copyContactTable();
}

time_t UserListHost::nowSeconds() {
  return std::time(nullptr);
}

PlatformRender* UserListHost::render() {
  return applicationObject();
}

const TextureCache* UserListHost::textures() {
  SdlGlRender* app = applicationObject();
  // Null without an application object; drawUserListPanel then skips the texture scan and the
  // Presentations window.
  return app != nullptr ? &app->textures() : nullptr;
}

void UserListHost::muteMember(int32_t id) {
  muteChannelUser(id);
}

void UserListHost::unmuteMember(int32_t id) {
  unmuteChannelUser(id);
}

// The leading :: in the body picks the free function of the same name; without it the call would
// find this member again and recurse without end.
void UserListHost::addContact(const std::string& name, int32_t options) {
  ::addContact(name, options);
}

void UserListHost::deleteContact(int32_t number) {
  ::deleteContact(number);
}

void UserListHost::setContactBlocked(int32_t number) {
  ::setContactBlocked(number);
}

namespace {

UserListHost programHost;
// Not null at any time: setUserListHost puts &programHost in place of null, so userListHost can
// dereference it unchecked.
UserListHost* currentHost = &programHost;

const ImVec4 kBlack(0.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kOwnName(0.5f, 0.5f, 1.0f, 1.0f);
const ImVec4 kMenuTitle(0.5f, 0.5f, 0.5f, 1.0f);
constexpr ImU32 kNameShadow = IM_COL32(0x44, 0x44, 0x44, 0xFF);
constexpr const char* kContactGlyph = "\uF007";
constexpr const char* kShareGlyph = "\uF1E7";
// The share indicator is drawn this much smaller than the text around it.
constexpr float kShareShrink = 1.367f;
constexpr float kCellGap = 3.0f;  // units between the cells of a row

ImTextureID textureId(uint32_t id) {
  // The id is widened to pointer width first, since the cast to a pointer type needs an integer of
  // that size.
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id));
}

// What one frame of the panel works from.
struct Frame {
  // The references point at locals and arguments of drawUserListPanel, so a Frame must not outlive
  // that call. The draw functions write their requests into intents and change nothing through the
  // host.
  UiState& ui;
  UserListHost& host;
  UserListPanelState& state;
  UserListIntents& intents;
  PlatformRender* render;
  std::string ownName;
  float lineHeight;  // h: one framed line with its spacing
};

// ===== frames =====

// Uploads the newest frame of each member; frames of ids that are not (or
// no longer) members are dropped.
void uploadFrames(PlatformRender* render,
                  const std::vector<std::pair<int32_t, std::string>>& members) {
  // The map points at the strings inside members rather than copying them, so members must stay
  // unchanged until the uploads are done.
  std::unordered_map<int32_t, const std::string*> names;
  for (const auto& [id, name] : members) names.emplace(id, &name);
  PendingFrameMap frames;
  // Declared after frames, so the lock is released first on return and the pixel buffers are freed
  // outside the mutex.
  std::lock_guard lock(pendingFramesMutex());
  // The swap leaves the shared map empty, so a frame is taken out once. This comes before the
  // render check on purpose: without a renderer the frames are discarded instead of piling up.
  frames.swap(pendingFrames());
  if (render == nullptr) return;
  for (const auto& [id, slot] : frames) {
    const auto it = names.find(id);
    if (it == names.end() || slot == nullptr) continue;
    // The member's name is the texture's key; drawCell asks getTexture for the same name, leading
    // star included.
    render->updateTexture(*it->second, slot->pixels.data(), slot->width, slot->height);
  }
}

// ===== header =====

void drawHeader(const Frame& f) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetCursorPos(ImVec2(style.ItemSpacing.x, 2 * style.ItemSpacing.y));
  if (ImGui::BeginChild("UserlistHeader", ImVec2(display.x, f.lineHeight + style.ItemSpacing.y),
                        false)) {
    const std::string room = f.host.currentRoomName();
    ImGui::PushStyleColor(ImGuiCol_Text, kWhite);
    ImGui::Text("Welcome to %s, %s", room.c_str(), f.ownName.c_str());
    ImGui::PopStyleColor();
    ImGui::Separator();
  }
  // ImGui wants EndChild after each BeginChild, even one that returned false, so it stands outside
  // the if.
  ImGui::EndChild();
}

// ===== grid =====

// The pop-up menu of member m (its window open this frame).
void drawMemberMenu(const Frame& f, const ListedMember& m, bool own, const ContactEntry* contact) {
  const MemberMenu menu = memberMenu(own, contact);
  // No menu is shown in this case: the request is recorded and the pop-up closes itself.
  // selectedMemberId is cleared a frame later, when drawCell finds the pop-up no longer open.
  if (menu.privacyAtOnce) {
    f.intents.actions.push_back({MemberAction::OpenPrivacy, m.name, 0});
    ImGui::CloseCurrentPopup();
    return;
  }
  coloredText(kMenuTitle, m.name);
  ImGui::Separator();
  bool added = false;
  for (MemberMenuItem item : menu.items) {
    // Whoever was just added is not blocked in the same breath.
    if (item == MemberMenuItem::BlockContact && added) continue;
    if (!ImGui::Selectable(memberMenuLabel(item))) continue;
    // Starts as AddContact, which is why the AddToContacts case below sets no action. The number
    // stays 0 for somebody who is not a contact.
    MemberActionIntent intent{MemberAction::AddContact, m.name,
                              contact != nullptr ? contact->number : 0};
    switch (item) {
      case MemberMenuItem::AddToContacts:
        added = true;
        break;
      case MemberMenuItem::BlockContact:
        // A contact is blocked by number. A stranger has none, so that intent is applied by name,
        // as an add with options -1.
        intent.action =
            contact != nullptr ? MemberAction::BlockContact : MemberAction::BlockStranger;
        break;
      case MemberMenuItem::UnblockContact:
        intent.action = MemberAction::UnblockContact;
        break;
      case MemberMenuItem::MyPrivacy:
        intent.action = MemberAction::OpenPrivacy;
        break;
    }
    f.intents.actions.push_back(std::move(intent));
  }
}

// The content of member m's cell (the cell's child is current and visible).
void drawCell(const Frame& f, const ListedMember& m, const CellSize& cell,
              const std::map<std::string, ContactEntry>& contacts) {
  // Only this lookup drops the star; the pop-up ids, the texture key and the recorded intents keep
  // m.name as it is.
  const auto found = contacts.find(std::string(withoutStar(m.name)));
  // Points into the map that drawGrid holds for the whole loop; null means the member is not a
  // contact.
  const ContactEntry* contact = found != contacts.end() ? &found->second : nullptr;
  const bool own = isOwnName(m.name, f.ownName);
  ImDrawList* draw = ImGui::GetWindowDrawList();

  // The member's shared screen as the background.
  int width = 0;
  int height = 0;
  // Without a renderer or a texture the size stays 0 x 0. It is used again at the end of the cell
  // to decide on the share indicator.
  const uint32_t texture = f.render != nullptr ? f.render->getTexture(m.name, &width, &height) : 0;
  if (texture != 0 && width > 0 && height > 0) {
    const ImageRect rect =
        fitCentred(ImGui::GetWindowPos(), ImVec2(cell.width, cell.height),
                   ImVec2(static_cast<float>(width), static_cast<float>(height)));
    draw->AddImage(textureId(texture), rect.min, rect.max, ImVec2(0, 0), ImVec2(1, 1),
                   IM_COL32_WHITE);
  }

  // The first line opens the member's menu.
  const std::string popup = "##UsrPop" + m.name;
  const std::string select = "##Sel" + m.name;
  // The Selectable comes first in the condition so that it is drawn even while another member's
  // menu is open; the test for 0 then only stops the click from opening a second one. Overlap is
  // allowed because the icon and the name are laid over the same line.
  if (ImGui::Selectable(select.c_str(), f.state.selectedMemberId == m.id,
                        ImGuiSelectableFlags_AllowItemOverlap) &&
      f.state.selectedMemberId == 0) {
    f.state.selectedMemberId = m.id;
    ImGui::OpenPopup(popup.c_str());
  }
  noteItemRect("userlist/" + m.name + "/select");
  // Must follow OpenPopup: a menu opened just above already counts as open here, so the else
  // branch does not clear the fresh selection. Once ImGui has closed the pop-up, by a choice or a
  // click elsewhere, that branch frees the other cells to open theirs.
  if (ImGui::BeginPopup(popup.c_str())) {
    drawMemberMenu(f, m, own, contact);
    ImGui::EndPopup();
  } else if (f.state.selectedMemberId == m.id) {
    f.state.selectedMemberId = 0;
  }

  ImGui::SameLine(0, 0);
  coloredText(contactIconColor(contact), kContactGlyph);

  if (f.ui.monoFont != nullptr) ImGui::PushFont(f.ui.monoFont);
  ImGui::SameLine();
  // Taken after SameLine, so it is exactly where the name will go. The shadow is drawn first, one
  // pixel right and down, and the name then covers it.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  draw->AddText(ImVec2(at.x + 1, at.y + 1), kNameShadow, m.name.data(),
                m.name.data() + m.name.size());
  coloredText(own ? kOwnName : kWhite, m.name);
  if (f.ui.monoFont != nullptr) ImGui::PopFont();

  // A member without a voice state gets no mute toggle, voice icon or share indicator.
  if (!m.voiceState) return;
  const int32_t s = *m.voiceState;
  if (!own) {
    if (ImGui::Selectable("##dummyMute", false, ImGuiSelectableFlags_AllowItemOverlap)) {
      // Holds one request per frame. The direction comes from the state drawn in this frame, so
      // the click does what the visible icon suggests.
      f.intents.voiceToggle = std::make_pair(m.id, clickUnmutes(s));
    }
    noteItemRect("userlist/" + m.name + "/mute");
    ImGui::SameLine(0, 0);
  }
  const Glyph voice = voiceIcon(s);
  coloredText(voice.color, voice.text);
  noteItemRect("userlist/" + m.name + "/voice");
  if (showsShareIndicator(own, f.ui.captureMode, width, height)) {
    // Smaller than the text: the font's nominal size grows for this glyph
    // while the text size stays.
    ImFont* font = ImGui::GetFont();
    // ImGui scales glyphs by text size over nominal size, so a nominal size 1.367 times larger
    // gives 1 / 1.367, about 73%: beside 25-pixel text the glyph is about 18 pixels high.
    const float nominal = font->FontSize;
    font->FontSize = nominal * kShareShrink;
    coloredText(shareIndicatorColor(own, s), kShareGlyph);
    // The font object is shared by all text that uses it; left enlarged, it would shrink later
    // text and shrink it further with each indicator drawn.
    font->FontSize = nominal;
  }
}

void drawGrid(const Frame& f, bool anyMembers) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // With a display 1000 high, h = 40 and spacing 8 this gives 1000 - (110 + 24) = 866. The grid
  // starts at 48 and ends at 914, which leaves 1.75 lines and two spacings, 86 pixels, below it.
  const float gridHeight = display.y - (2.75f * f.lineHeight + 3 * style.ItemSpacing.y);
  ImGui::SetCursorPos(ImVec2(style.ItemSpacing.x, f.lineHeight + style.ItemSpacing.y));
  const bool visible = ImGui::BeginChild(
      "Userlist", ImVec2(display.x, gridHeight), false,
      ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  if (visible && anyMembers) {
    const std::unordered_map<int32_t, int32_t> voiceStates = f.host.voiceStates();
    // Copied once per frame, outside the loop, because drawCell keeps pointers into it while a
    // cell is drawn.
    const std::map<std::string, ContactEntry> contacts = f.host.contacts();
    const float u = f.ui.uiScale;
    const CellSize cell = userCellSize(display.x, style.ScrollbarSize, u);
    GridLayoutInput in;
    in.displayWidth = display.x;
    in.displayHeight = display.y;
    in.lineHeight = f.lineHeight;
    in.spacingY = style.ItemSpacing.y;
    in.uiScale = u;
    in.fontSize = f.ui.fontSize;
    in.sidePanelOpen = f.ui.sidePanelOpen;
    in.sidePanelFraction = f.ui.sidePanelFraction;
    in.cell = cell;
    const GridLayout layout = userGridLayout(in);
    if (layout.spacerHeight > 0) ImGui::Dummy(ImVec2(0, layout.spacerHeight));

    // Counts only members that get a cell, so those skipped leave no gap. With 3 columns, k = 0, 3
    // and 6 start a row and the others continue it. Cells out of view count too, or the visible
    // ones would change columns while scrolling.
    int k = 0;
    for (const ListedMember& m : orderMembers(f.host.members(), voiceStates)) {
      if (!memberHasCell(m.id, m.name)) continue;
      if (k % layout.columns != 0) ImGui::SameLine(0, kCellGap * u);
      const ImVec2 size(cell.width, cell.height);
      ++k;
      // A cell scrolled out of view keeps its place and draws nothing; not
      // even its window is made.
      if (!ImGui::IsRectVisible(size)) {
        ImGui::Dummy(size);
        continue;
      }
      char childName[16];
      // The longest 32-bit id, -2147483648, takes 11 characters and a NUL, so 16 bytes suffice.
      std::snprintf(childName, sizeof childName, "%d", m.id);
      // Pushed before BeginChild, which paints the background in this colour, and popped after
      // EndChild so that push and pop balance whether or not the cell is drawn.
      ImGui::PushStyleColor(ImGuiCol_ChildBg, kBlack);
      if (ImGui::BeginChild(childName, size, true,
                            ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                ImGuiWindowFlags_NoSavedSettings)) {
        drawCell(f, m, cell, contacts);
      }
      ImGui::EndChild();
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndChild();
}

}  // namespace

void setUserListHost(UserListHost* host) {
  // The host is borrowed, not owned: it must live until another one, or null, is set.
  currentHost = host != nullptr ? host : &programHost;
}

UserListHost& userListHost() {
  return *currentHost;
}

UserListPanelState& userListPanelState() {
  static UserListPanelState state;
  return state;
}

// ===== panel =====

void drawUserListPanel(UiState& ui, bool relayout) {
  UserListHost& host = userListHost();
  UserListPanelState& state = userListPanelState();
  UserListIntents intents;
  const ImGuiStyle& style = ImGui::GetStyle();
  Frame f{ui,
          host,
          state,
          intents,
          host.render(),
          host.ownName(),
          ImGui::GetFontSize() + 2 * style.FramePadding.y + style.ItemSpacing.y};

  // One reading serves the uploads, the texture scan and the test for an empty channel; drawGrid
  // takes its own reading of the members.
  const std::vector<std::pair<int32_t, std::string>> members = host.members();
  const std::unordered_map<int32_t, int32_t> voiceStates = host.voiceStates();
  // Uploading comes before the scan and the drawing, so frames that arrived since the last pass
  // are judged and shown in this one.
  uploadFrames(f.render, members);

  const TextureCache* cache = host.textures();
  bool presentations = false;
  if (f.render != nullptr && cache != nullptr) {
    TextureScanInput in;
    in.ownName = f.ownName;
    in.ownTalking = host.ownTalking();
    in.screenShareEnabled = ui.screenShareEnabled;
    in.members = members;
    in.voiceStates = voiceStates;
    in.nowSeconds = host.nowSeconds();
    const TextureScan scan = scanTextures(*cache, in);
    // The scan only names what to delete. Deleting here, before the tabs and the cells are built,
    // keeps both from drawing a texture that is gone.
    for (const std::string& name : scan.remove) f.render->deleteTexture(name);
    presentations = scan.presentationsWanted;
  }
  // True only if the branch above ran, so cache and f.render are known to be non-null where they
  // are dereferenced here.
  if (presentations) {
    drawPresentationsWindow(ui, relayout, state.presentationsCollapsed,
                            presentationTabs(*cache, f.ownName), *f.render);
  }

  drawHeader(f);
  drawGrid(f, !members.empty());
  applyUserListIntents(ui, host, intents);
}

// ===== intents =====

void applyUserListIntents(UiState& ui, UserListHost& host, const UserListIntents& intents) {
  if (intents.voiceToggle) {
    const auto [id, unmute] = *intents.voiceToggle;
    if (unmute) {
      host.unmuteMember(id);
    } else {
      host.muteMember(id);
    }
  }
  // Applied in the order recorded. Adding and blocking a stranger go by name, changes to an
  // existing contact by its number.
  for (const MemberActionIntent& a : intents.actions) {
    switch (a.action) {
      case MemberAction::AddContact:
        host.addContact(a.name, 0);
        break;
      case MemberAction::BlockStranger:
        host.addContact(a.name, -1);
        break;
      case MemberAction::BlockContact:
        host.setContactBlocked(a.number);
        break;
      case MemberAction::UnblockContact:
        // Unblocking removes the contact entry; nothing here adds the person back as an ordinary
        // contact.
        host.deleteContact(a.number);
        break;
      case MemberAction::OpenPrivacy:
        ui.privacyOpen = true;
        break;
    }
  }
}
