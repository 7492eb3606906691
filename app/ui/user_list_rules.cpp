/*
 * Turns display sizes, member lists, voice states and the texture cache into the layouts, orders,
 * colours and menu items of the user list. No function keeps state between calls or changes its
 * inputs, so the caller carries out each result, such as deleting the textures scanTextures names.
 * A cell size is worked out first, because userGridLayout divides the usable width by it.
 * scanTextures and presentationTabs share isOwnName and isPresentationTexture, so both agree on
 * what counts as another member's presentation.
 */
#include "app/ui/user_list_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voip_client/share_presets.h"
#include "voip_client/talk_control.h"

// ===== grid =====

CellSize userCellSize(float displayWidth, float scrollbarSize, float uiScale) {
  // The minimum wins on narrow displays: 800 wide with a scroll bar of 14 at scale 1 gives 196.5,
  // so the cell is 240 x 135. The height comes from the unrounded width.
  const float c = std::max((displayWidth - scrollbarSize) * 0.25f, 240.0f * uiScale);
  return {std::floor(c + 0.5f), std::floor(c * 9.0f / 16.0f + 0.5f)};
}

GridLayout userGridLayout(const GridLayoutInput& in) {
  GridLayout out;
  const bool landscape = in.displayWidth > in.displayHeight;
  if (landscape) {
    out.usableWidth = in.displayWidth * in.sidePanelFraction;
  } else {
    out.usableWidth = in.displayWidth;
    if (in.sidePanelOpen) {
      const float gridHeight = in.displayHeight - (2.75f * in.lineHeight + 3.0f * in.spacingY);
      // Capped so that one row of cells still fits under the spacer. With height 1600, fraction
      // 0.5, line height 40, spacing 8, cell height 135, font size 25 and scale 1, gridHeight is
      // 1466, the smaller of 800 and 1331 is 800, and 750 remains.
      const float below =
          std::min(in.displayHeight * in.sidePanelFraction, gridHeight - in.cell.height) -
          2.0f * in.fontSize * in.uiScale;
      // A panel that leaves less room than that needs no spacer at all (a
      // negative item height would pull the grid upwards).
      out.spacerHeight = std::max(below, 0.0f);
    }
  }
  // The default cell has no width; dividing by it would give a value that cannot be cast to int.
  // For a portrait width of 1200 and cells of 297, 4.04 becomes 4 columns.
  if (in.cell.width > 0) {
    out.columns = static_cast<int>(std::floor(out.usableWidth / in.cell.width));
  }
  // An area narrower than one cell gives 0 columns above; callers can rely on at least 1.
  out.columns = std::max(out.columns, 1);
  return out;
}

// ===== members =====

std::string_view withoutStar(std::string_view name) {
  // Only one star goes, so "**Ann" becomes "*Ann" and "*" becomes empty. The view points into the
  // caller's string and must not outlive it.
  if (!name.empty() && name.front() == '*') name.remove_prefix(1);
  return name;
}

bool isOwnName(std::string_view name, std::string_view ownName) {
  constexpr size_t kCompared = 64;
  // Longer names that agree in their first 64 bytes count as the same. A leading star is not
  // skipped here.
  return name.substr(0, kCompared) == ownName.substr(0, kCompared);
}

// Adding 1 keeps rank 0 for talking alone: state 0 ranks 1, state 4 ranks 5. Members without a
// state come last as long as stored states stay below 99.
std::optional<int32_t> voiceRank(std::optional<int32_t> state) {
  if (!state) return 100;
  if (*state < 0) return std::nullopt;
  if (*state == VOICE_STATE_TALKING) return 0;
  return *state + 1;
}

std::vector<ListedMember> orderMembers(const std::vector<std::pair<int32_t, std::string>>& members,
                                       const std::unordered_map<int32_t, int32_t>& voiceStates) {
  struct Ranked {
    int32_t rank;
    ListedMember member;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(members.size());
  for (const auto& [id, name] : members) {
    if (name.empty()) continue;
    std::optional<int32_t> state;
    // Looked up with find so that a missing entry stays distinct from a stored state of 0.
    if (auto it = voiceStates.find(id); it != voiceStates.end()) state = it->second;
    const std::optional<int32_t> rank = voiceRank(state);
    if (!rank) continue;
    ranked.push_back({*rank, {id, name, state}});
  }
  // Names such as "*Ann" and "Ann" compare equal here, so only a stable sort keeps them in the
  // given order from one call to the next.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return withoutStar(a.member.name) < withoutStar(b.member.name);
  });
  std::vector<ListedMember> out;
  out.reserve(ranked.size());
  for (Ranked& r : ranked) out.push_back(std::move(r.member));
  return out;
}

// orderMembers does not apply this test, so its result can hold members that get no cell.
bool memberHasCell(int32_t id, std::string_view name) {
  return id != 0 && id != 1 && !(name.starts_with("["));
}

// ===== textures =====

TextureScan scanTextures(const TextureCache& cache, const TextureScanInput& in) {
  TextureScan scan;
  for (const auto& item : cache) {
    // Named, not bound: a structured binding cannot be captured by clang's lambdas.
    const auto& name = item.first;
    const auto& entry = item.second;
    // An entry updated at second 10 is fresh at 11 and stale at 12.
    const bool fresh = entry.lastUpdate + 1 >= in.nowSeconds;
    bool keep = false;
    const bool own = isOwnName(name, in.ownName);
    if (own) {
      keep = in.ownTalking && in.screenShareEnabled && fresh;
    } else {
      // The whole name must match, star included. With duplicate names only the first member's
      // state counts, and a texture whose name no member bears is removed.
      const auto member = std::find_if(in.members.begin(), in.members.end(),
                                       [&](const auto& m) { return m.second == name; });
      if (member != in.members.end()) {
        const auto state = in.voiceStates.find(member->first);
        keep = state != in.voiceStates.end() && state->second == VOICE_STATE_TALKING && fresh;
      }
    }
    if (!keep) {
      // Names are collected, not erased, since the cache is const and is being iterated.
      scan.remove.push_back(name);
    } else if (!own && isPresentationTexture(entry)) {
      scan.presentationsWanted = true;
    }
  }
  return scan;
}

std::vector<std::string> presentationTabs(const TextureCache& cache, std::string_view ownName) {
  std::vector<std::string> tabs;
  for (const auto& [name, entry] : cache) {
    // Freshness is not checked here, so a stale texture keeps its tab until the caller has deleted
    // what scanTextures listed.
    if (isPresentationTexture(entry) && !isOwnName(name, ownName)) tabs.push_back(name);
  }
  // The cache keeps no order of its own; by name the tabs stay put while the
  // sharers do.
  std::sort(tabs.begin(), tabs.end());
  return tabs;
}

// ===== presentations =====

ImVec2 presentationsWindowSize(ImVec2 display, float lineHeight, float spacingX, float spacingY,
                               float uiScale) {
  // A square display takes the portrait branch. For 1920 x 1080 with line height 40, both spacings
  // 8 and scale 1, the height is 994 and the width 1590.4, below the limit of 1904.
  if (display.x > display.y) {
    const float height = display.y - (2.0f * spacingY + 1.75f * lineHeight);
    const float width = std::min(display.x - (8.0f * uiScale + spacingX), height * 16.0f / 10.0f);
    return {width, height};
  }
  return {display.x, display.x * 11.0f / 16.0f};
}

namespace {

// Scroll position as a share of its range; 0 while nothing scrolls.
float scrollShare(float scroll, float max) {
  return max > 0 ? scroll / max : 0.0f;
}

}  // namespace

ImageRect fitCentred(ImVec2 pos, ImVec2 size, ImVec2 texture) {
  if (texture.x <= 0 || texture.y <= 0 || size.x <= 0 || size.y <= 0) return {pos, pos};
  // The smaller ratio lets both sides fit: a 1600 x 900 texture in an 800 x 600 box scales by 0.5
  // to 800 x 450, with 75 left above and below.
  const float fit = std::min(size.x / texture.x, size.y / texture.y);
  const ImVec2 image(texture.x * fit, texture.y * fit);
  const ImVec2 min(pos.x + (size.x - image.x) / 2, pos.y + (size.y - image.y) / 2);
  return {min, ImVec2(min.x + image.x, min.y + image.y)};
}

ImageRect screenImageRect(const ScreenImageInput& in) {
  if (!in.zoom) return fitCentred(in.childPos, in.childSize, in.texture);
  const float w = in.texture.x;
  const float h = in.texture.y;
  const ImVec2 child = in.childSize;
  if (w <= 0 || h <= 0 || child.x <= 0 || child.y <= 0) return {in.childPos, in.childPos};
  // Enlarged: 1.25 times what covers the texture when the child is smaller,
  // else by a third.
  const float grow =
      child.x < w || child.y < h ? std::max(w / child.x, h / child.y) * 1.25f : 4.0f / 3.0f;
  // Both sides grow alike. A 1600 x 900 texture in an 800 x 600 child gives grow 2.5, area 2000 x
  // 1500, fit 1.25 and an image of 2000 x 1125.
  const ImVec2 area(child.x * grow, child.y * grow);
  const float fit = std::min(area.x / w, area.y / h);
  const ImVec2 image(w * fit, h * fit);
  // The shift follows the display size, not the image size: half scrolled on a 1920 wide display
  // with fit 1.25, the image moves 768 to the left.
  const ImVec2 offset(in.display.x / fit * scrollShare(in.scroll.x, in.scrollMax.x),
                      in.display.y / fit * scrollShare(in.scroll.y, in.scrollMax.y));
  // The scroll bar size comes off the far corner only, so it shrinks the image without moving its
  // origin.
  return {ImVec2(in.childPos.x - offset.x, in.childPos.y - offset.y),
          ImVec2(in.childPos.x + image.x - offset.x - in.scrollbarSize,
                 in.childPos.y + image.y - offset.y - in.scrollbarSize)};
}

ImVec2 zoomButtonPos(ImVec2 childPos, ImVec2 childSize, float uiScale, bool zoom,
                     float scrollbarSize) {
  const float back = 50.0f * uiScale + (zoom ? scrollbarSize : 0.0f);
  return {childPos.x + childSize.x - back, childPos.y + childSize.y - back};
}

// ===== cell =====

namespace {

const ImVec4 kGrey(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 kNotContact(0.67f, 0.67f, 0.67f, 1.0f);
const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kBlockedIcon(0.5f, 0.0f, 0.0f, 1.0f);
const ImVec4 kAway(0.82f, 0.82f, 0.0f, 1.0f);
const ImVec4 kOnline(0.0f, 0.67f, 0.0f, 1.0f);
const ImVec4 kGreen(0.0f, 1.0f, 0.0f, 1.0f);
const ImVec4 kRed(1.0f, 0.0f, 0.0f, 1.0f);

// These code points lie in Unicode's private use area, so they show only in a font that supplies
// glyphs for them.
constexpr const char* kMicrophone = "\uF130";
constexpr const char* kMicrophoneOff = "\uF131";

}  // namespace

ImVec4 contactIconColor(const ContactEntry* contact) {
  using namespace contact_options;
  if (contact == nullptr) return kNotContact;
  // The order of the tests is the priority: a contact to be confirmed shows white even when
  // blocked, and a blocked one hides its state. States other than 1 and 3 look like no contact.
  if ((contact->options & kConfirmMask) == kConfirm) return kWhite;
  if ((contact->options & kBlockMask) == kBlocked) return kBlockedIcon;
  if (contact->state == 3) return kAway;
  if (contact->state == 1) return kOnline;
  return kNotContact;
}

Glyph voiceIcon(int32_t state) {
  if (state == VOICE_STATE_TALKING) return {kMicrophone, kGreen};
  // Shares clickUnmutes with the click handling, so the red icon appears just where a click would
  // unmute.
  if (clickUnmutes(state)) return {kMicrophoneOff, kRed};
  return {kMicrophone, kGrey};
}

bool showsShareIndicator(bool own, int32_t captureMode, int textureWidth, int textureHeight) {
  if (own && captureMode == SHARE_PRESENTATION) return true;
  // Both sides must reach 401, whereas isPresentationTexture needs only one above 400: 1280 x 400
  // is a presentation but shows no indicator by its size.
  return textureWidth >= 401 && textureHeight >= 401;
}

ImVec4 shareIndicatorColor(bool own, int32_t state) {
  if (state != VOICE_STATE_TALKING) return kGrey;
  return own ? kRed : kGreen;
}

// ===== pop-up menu =====

MemberMenu memberMenu(bool own, const ContactEntry* contact) {
  using namespace contact_options;
  MemberMenu menu;
  if (own) {
    if (contact != nullptr) {
      // The items stay empty in this case, so the caller has to look at the flag as well as the
      // list.
      menu.privacyAtOnce = true;
    } else {
      menu.items = {MemberMenuItem::MyPrivacy, MemberMenuItem::AddToContacts};
    }
  } else if (contact == nullptr) {
    menu.items = {MemberMenuItem::AddToContacts, MemberMenuItem::BlockContact};
  } else if ((contact->options & kBlockMask) == kBlocked) {
    menu.items = {MemberMenuItem::UnblockContact};
  } else {
    menu.items = {MemberMenuItem::BlockContact};
  }
  return menu;
}

const char* memberMenuLabel(MemberMenuItem item) {
  // Without a default, compilers can warn about an enumerator not handled here. MyPrivacy leaves
  // the switch so that every path ends in a return.
  switch (item) {
    case MemberMenuItem::AddToContacts:
      return "Add to Contacts";
    case MemberMenuItem::BlockContact:
      return "Block Contact";
    case MemberMenuItem::UnblockContact:
      return "Unblock Contact";
    case MemberMenuItem::MyPrivacy:
      break;
  }
  return "My Privacy";
}
