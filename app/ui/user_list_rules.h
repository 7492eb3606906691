// The user list panel's rules that need no window: the grid's cell size and
// columns, the order of the members and which of them get a cell, which
// shared-screen textures stay and which of them are presentations, the
// Presentations window's size and image rectangle, the icons of a cell and
// the items of a member's pop-up menu.
//
// Sections:
//   grid            cell size, columns
//   members         order, cells
//   textures        the texture scan, the presentation tabs
//   presentations   window size, image rectangle, zoom button
//   cell            contact icon, voice icon, share indicator
//   pop-up menu     items per contact state
//
// Pure functions; the panel (app/ui/user_list_panel.h) applies them.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/session_tables.h"
#include "app/ui/sdl_gl_render.h"

// ===== grid =====

struct CellSize {
  float width;
  float height;
};

// A cell is a quarter of the display width less the scroll bar, at least
// 240 units, at 16:9, each side rounded to whole pixels. (W = 1200, S = 14,
// u = 1: 297 x 167.)
CellSize userCellSize(float displayWidth, float scrollbarSize, float uiScale);

struct GridLayoutInput {
  float displayWidth = 0;
  float displayHeight = 0;
  float lineHeight = 0;  // font size + 2 frame padding y + item spacing y
  float spacingY = 0;
  float uiScale = 1;
  float fontSize = 25;  // UiState::fontSize, unscaled
  bool sidePanelOpen = false;
  float sidePanelFraction = 0;
  CellSize cell{0, 0};
};

struct GridLayout {
  // Height of the empty item that keeps the grid below an open side panel
  // in portrait (0 for none).
  float spacerHeight = 0;
  float usableWidth = 0;
  int columns = 1;
};

// Landscape (wider than high): the grid ends where the side panel begins.
// Portrait: the whole width, below the side panel when it is open.
GridLayout userGridLayout(const GridLayoutInput& in);

// ===== members =====

// A member as the grid lists it.
struct ListedMember {
  int32_t id = 0;
  std::string name;                   // as stored, with any leading '*'
  std::optional<int32_t> voiceState;  // none: no entry in the voice states
};

// The members in grid order: by voice state (talking first, then each state
// by its value, members without a state last), then by name without one
// leading '*' (bytewise, a prefix first), members equal in both in the order
// given. Members with an empty name or a negative state are left out.
std::vector<ListedMember> orderMembers(const std::vector<std::pair<int32_t, std::string>>& members,
                                       const std::unordered_map<int32_t, int32_t>& voiceStates);

// The rank that orders a voice state (nullopt: not listed).
std::optional<int32_t> voiceRank(std::optional<int32_t> state);

// Members whose name starts with '[' and the ids 0 and 1 are passed over
// without a cell.
bool memberHasCell(int32_t id, std::string_view name);

// The name less one leading '*' (how contacts and the order know it).
std::string_view withoutStar(std::string_view name);

// The own member: its name equals ownName over at most 64 bytes.
bool isOwnName(std::string_view name, std::string_view ownName);

// ===== textures =====

// The textures to delete and whether the Presentations window is wanted.
struct TextureScan {
  std::vector<std::string> remove;
  bool presentationsWanted = false;
};

struct TextureScanInput {
  std::string ownName;
  bool ownTalking = false;
  bool screenShareEnabled = false;
  std::vector<std::pair<int32_t, std::string>> members;
  std::unordered_map<int32_t, int32_t> voiceStates;
  time_t nowSeconds = 0;
};

// The own preview stays while the user talks with sharing on; another
// sharer's texture while the first member of that name talks. Either goes
// once its last update is two seconds old. A kept texture of another member
// larger than 400 on a side wants the Presentations window.
TextureScan scanTextures(const TextureCache& cache, const TextureScanInput& in);

// A texture big enough for a tab of the Presentations window.
inline bool isPresentationTexture(const TextureEntry& e) {
  return e.id != 0 && (e.width > 400 || e.height > 400);
}

// The Presentations window's tabs: every presentation texture but the own,
// by name.
std::vector<std::string> presentationTabs(const TextureCache& cache, std::string_view ownName);

// ===== presentations =====

// Landscape: the display's height less the header and footer lines, 16:10
// at most, within the width right of the left margin. Portrait: the whole
// width at 16:11.
ImVec2 presentationsWindowSize(ImVec2 display, float lineHeight, float spacingX, float spacingY,
                               float uiScale);

struct ImageRect {
  ImVec2 min;
  ImVec2 max;
};

// texture as large as it fits into the box of size at pos, aspect kept,
// centred (an empty rectangle at pos for an empty texture or box).
ImageRect fitCentred(ImVec2 pos, ImVec2 size, ImVec2 texture);

struct ScreenImageInput {
  ImVec2 childPos;   // screen position of the child region
  ImVec2 childSize;  // its size (A before zoom)
  ImVec2 texture;    // texture width and height
  bool zoom = false;
  ImVec2 display;           // W, H
  ImVec2 scroll;            // the child's scroll position
  ImVec2 scrollMax;         // and its largest
  float scrollbarSize = 0;  // S
};

// Where the texture is drawn. Without zoom it fits the child, centred. With
// zoom the area grows (to 1.25 times what covers the texture, or by 4/3) and
// moves with the scroll bars.
ImageRect screenImageRect(const ScreenImageInput& in);

// The zoom button's place: 50 units before the child's far corner (and the
// scroll bars with zoom).
ImVec2 zoomButtonPos(ImVec2 childPos, ImVec2 childSize, float uiScale, bool zoom,
                     float scrollbarSize);

// ===== cell =====

// The contact icon's colour for the member's contact entry (null: not a
// contact).
ImVec4 contactIconColor(const ContactEntry* contact);

struct Glyph {
  const char* text;
  ImVec4 color;
};

// The voice icon for voice state s.
Glyph voiceIcon(int32_t state);
// A click on another member's voice line unmutes a muted member and mutes
// any other.
inline bool clickUnmutes(int32_t state) {
  return state == 4 || state == 5;  // VOICE_STATE_MUTED, VOICE_STATE_MUTED_TALKING
}

// The share indicator: the own member while sharing presentations, anyone
// whose texture is at least 401 x 401.
bool showsShareIndicator(bool own, int32_t captureMode, int textureWidth, int textureHeight);
ImVec4 shareIndicatorColor(bool own, int32_t state);

// ===== pop-up menu =====

enum class MemberMenuItem { AddToContacts, BlockContact, UnblockContact, MyPrivacy };

struct MemberMenu {
  std::vector<MemberMenuItem> items;
  // The own member who is one of the contacts: the My Privacy window opens
  // and the pop-up closes at once.
  bool privacyAtOnce = false;
};

MemberMenu memberMenu(bool own, const ContactEntry* contact);
const char* memberMenuLabel(MemberMenuItem item);
