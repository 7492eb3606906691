// The user list panel's rules without a window: cell size and columns, the
// members' order and who gets a cell, which textures stay and which want
// the Presentations window, the window's size and image rectangle, the
// cell's icons and the pop-up menu per contact state.
#include "app/ui/user_list_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voip_client/share_presets.h"
#include "voip_client/talk_control.h"

namespace {

// ---- grid ------------------------------------------------------------------------

TEST(UserGrid, CellIsAQuarterOfTheWidthAtLeast240UnitsAt16To9) {
  // Width and height are both rounded to whole units. In the 800-wide rows a quarter would be only
  // 193 or 186, so the floor of 240 times the scale applies, and the height follows from the width
  // that results.
  struct Case {
    float width, scrollbar, scale;
    float cellWidth, cellHeight;
  } cases[] = {
      {1200, 14, 1, 297, 167},  // (1200 - 14) / 4 = 296.5
      {1200, 28, 1, 293, 165},  // the main loop's scroll bar
      {800, 28, 1, 240, 135},   // narrow: the 240-unit floor
      {800, 56, 2, 480, 270},   // the floor scales
      {2400, 56, 2, 586, 330},  // 586 x 9 / 16 = 329.6
  };
  for (const Case& c : cases) {
    const CellSize cell = userCellSize(c.width, c.scrollbar, c.scale);
    EXPECT_EQ(cell.width, c.cellWidth) << c.width << " " << c.scrollbar;
    EXPECT_EQ(cell.height, c.cellHeight) << c.width << " " << c.scrollbar;
  }
}

TEST(UserGrid, ColumnsFillTheWidthLeftOfTheSidePanelInLandscape) {
  // The grid gets the fraction of the width that the side panel leaves and takes as many whole
  // cells as fit: 600 / 297 = 2.02 gives 2, 1200 / 297 = 4.04 gives 4. At 240 or 0 units the
  // quotient is below 1 and the result is held at 1, so later divisions by the column count stay
  // valid.
  struct Case {
    float width, height, fraction;
    int columns;
  } cases[] = {
      {1200, 680, 0.5f, 2},  // 600 / 297
      {1200, 680, 1.0f, 4},  // side panel collapsed: the whole width
      {1200, 680, 0.2f, 1},  // less than a cell: still one column
      {1200, 680, 0.0f, 1},
  };
  for (const Case& c : cases) {
    GridLayoutInput in;
    in.displayWidth = c.width;
    in.displayHeight = c.height;
    in.lineHeight = 47;
    in.spacingY = 6;
    in.sidePanelOpen = c.fraction < 1;
    in.sidePanelFraction = c.fraction;
    in.cell = userCellSize(c.width, 14, 1);
    const GridLayout layout = userGridLayout(in);
    EXPECT_EQ(layout.columns, c.columns) << c.fraction;
    // In landscape the panel sits beside the grid, so no room has to be kept free above the cells.
    EXPECT_EQ(layout.spacerHeight, 0) << c.fraction;
  }
}

TEST(UserGrid, PortraitUsesTheWholeWidthBelowAnOpenSidePanel) {
  // With the display higher than wide, the fraction is taken of the height and becomes a spacer
  // above the grid: 1200 x 0.3 = 360, less two font heights of 25. At 0.9 the 1080 wanted exceed
  // the 917.75 of room, so the room is used instead. At 0 the sum would be -50 and is held at 0.
  struct Case {
    float height;
    bool open;
    float fraction;
    float spacer;
  } cases[] = {
      // 1200 - (2.75 x 47 + 18) - 135 = 917.75 of room; less 2 x 25 x 1.
      {1200, true, 0.3f, 360 - 50},
      {1200, true, 0.9f, 917.75f - 50},  // the grid keeps one cell's height
      {1200, false, 0.3f, 0},
      {700, true, 0.0f, 0},  // a spacer would be negative: none
  };
  for (const Case& c : cases) {
    GridLayoutInput in;
    in.displayWidth = 680;
    in.displayHeight = c.height;
    in.lineHeight = 47;
    in.spacingY = 6;
    in.fontSize = 25;
    in.sidePanelOpen = c.open;
    in.sidePanelFraction = c.fraction;
    in.cell = userCellSize(680, 14, 1);  // 240 x 135
    const GridLayout layout = userGridLayout(in);
    EXPECT_FLOAT_EQ(layout.spacerHeight, c.spacer) << c.height << " " << c.fraction;
    // The side panel takes no width in portrait, open or not: 680 / 240 = 2.83 gives two columns
    // in all four cases.
    EXPECT_EQ(layout.usableWidth, 680);
    EXPECT_EQ(layout.columns, 2);
  }
}

// ---- members -----------------------------------------------------------------------

std::vector<int32_t> OrderedIds(const std::vector<std::pair<int32_t, std::string>>& members,
                                const std::unordered_map<int32_t, int32_t>& states) {
  std::vector<int32_t> ids;
  for (const ListedMember& m : orderMembers(members, states)) ids.push_back(m.id);
  return ids;
}

// The members are given in the order of their names, so any other order in the result can come
// only from the states. Talking is lifted to the front, and gus, who is missing from the map, goes
// behind even the highest state.
TEST(MemberOrder, TalkingThenEachStateByValueThenWithoutStateLast) {
  const std::vector<std::pair<int32_t, std::string>> members = {
      {2, "ann"}, {3, "bob"}, {4, "cleo"}, {5, "dan"}, {6, "eve"}, {7, "fay"}, {8, "gus"},
  };
  const std::unordered_map<int32_t, int32_t> states = {
      {2, VOICE_STATE_MUTED},   {3, VOICE_STATE_NO_RIGHT},      {4, VOICE_STATE_IDLE},
      {5, VOICE_STATE_TALKING}, {6, VOICE_STATE_MUTED_TALKING}, {7, VOICE_STATE_PRIVATE},
  };
  // dan talks; cleo idle; bob without speaking right; ann muted; eve muted
  // and talking; fay in a private call; gus has no state.
  EXPECT_EQ(OrderedIds(members, states), (std::vector<int32_t>{5, 4, 3, 2, 6, 7, 8}));
}

// The empty state map gives all members the same rank, so the names alone decide. One star is
// removed for the comparison: "**ann" keeps its second and sorts first, because a star comes
// before the letters in byte order.
TEST(MemberOrder, NamesWithoutOneLeadingStarBytewiseAPrefixFirst) {
  const std::vector<std::pair<int32_t, std::string>> members = {
      {2, "bob"}, {3, "*anna"}, {4, "ann"}, {5, "Zed"}, {6, "**ann"}, {7, "bobby"},
  };
  // "*anna" orders as "anna", "**ann" as "*ann"; upper case before lower.
  EXPECT_EQ(OrderedIds(members, {}), (std::vector<int32_t>{6, 5, 4, 3, 2, 7}));
}

// "*ann" and "ann" compare as equal, so the sort has to be stable. Id 9 staying in front of 3 and
// 4 shows that the id does not break the tie.
TEST(MemberOrder, EqualRankAndNameKeepTheGivenOrderAndAllAreListed) {
  const std::vector<std::pair<int32_t, std::string>> members = {
      {9, "*ann"},
      {3, "ann"},
      {4, "ann"},
  };
  EXPECT_EQ(OrderedIds(members, {}), (std::vector<int32_t>{9, 3, 4}));
}

// bob is left out for his negative state and member 2 for the empty name. cleo has no state at
// all, which is not the same as a negative one, and stays.
TEST(MemberOrder, EmptyNamesAndNegativeStatesAreNotListed) {
  const std::vector<std::pair<int32_t, std::string>> members = {
      {2, ""},
      {3, "bob"},
      {4, "cleo"},
  };
  EXPECT_EQ(OrderedIds(members, {{3, -2}}), (std::vector<int32_t>{4}));
}

// Only a bracket at the start of the name counts, so "a[bot]" has a cell. Ids 0 and 1 are tried
// with an ordinary name to show that the id alone rules them out.
TEST(MemberCells, BracketNamesAndIdsZeroAndOneGetNoCell) {
  struct Case {
    int32_t id;
    const char* name;
    bool cell;
  } cases[] = {
      {2, "ann", true},    {0, "ann", false},   {1, "ann", false},
      {5, "[bot]", false}, {5, "a[bot]", true}, {100001, "*ann", true},
  };
  for (const Case& c : cases) EXPECT_EQ(memberHasCell(c.id, c.name), c.cell) << c.id << c.name;
}

// With 64 equal bytes the differing 65th is ignored, while a difference at the 64th still counts.
// Unlike the sorting, this comparison does not drop a leading star, so "*ann" is another member
// than "ann".
TEST(OwnMember, NameComparedOverAtMost64Bytes) {
  const std::string base(64, 'a');
  EXPECT_TRUE(isOwnName("ann", "ann"));
  EXPECT_FALSE(isOwnName("*ann", "ann"));
  EXPECT_FALSE(isOwnName("anne", "ann"));
  EXPECT_TRUE(isOwnName(base + "x", base + "y"));
  EXPECT_FALSE(isOwnName(std::string(63, 'a') + "x", std::string(63, 'a') + "y"));
}

// ---- textures ----------------------------------------------------------------------

constexpr time_t kNow = 1700000000;

// Age is in seconds before kNow, the time at which Scene lets the scan take place, so the results
// do not depend on the real clock. The default id of 7 stands for an uploaded texture; a case
// passes 0 for one without an id.
TextureEntry Entry(int width, int height, time_t age = 0, uint32_t id = 7) {
  return TextureEntry{id, width, height, kNow - age};
}

// By default the own member ann talks and shares, so a case names only what it changes. dan is not
// among the members and serves as the sharer who has left.
TextureScanInput Scene(std::unordered_map<int32_t, int32_t> states, bool ownTalking = true,
                       bool sharing = true) {
  TextureScanInput in;
  in.ownName = "ann";
  in.ownTalking = ownTalking;
  in.screenShareEnabled = sharing;
  in.members = {{2, "ann"}, {3, "bob"}, {4, "cleo"}};
  in.voiceStates = std::move(states);
  in.nowSeconds = kNow;
  return in;
}

// kept means that the scan does not ask for the texture's removal; wanted means that it calls for
// the Presentations window. A texture can be kept without being wanted, as thumbnails and the own
// preview are.
struct ScanCase {
  const char* what;
  const char* name;
  TextureEntry entry;
  TextureScanInput scene;
  bool kept;
  bool wanted;
};

TEST(TextureScan, WhichTexturesStayAndWhichWantThePresentationsWindow) {
  const std::unordered_map<int32_t, int32_t> bobTalks = {{3, VOICE_STATE_TALKING}};
  // The cases for bob change one condition at a time from the first, which meets them all: a
  // member, in the talking state, less than two seconds old, with an id and one side above 400.
  // Those for ann run without a voice state, since the own talk is given separately.
  const ScanCase cases[] = {
      {"a talking sharer, fresh", "bob", Entry(1280, 720), Scene(bobTalks), true, true},
      {"refreshed a second ago", "bob", Entry(1280, 720, 1), Scene(bobTalks), true, true},
      {"two seconds stale", "bob", Entry(1280, 720, 2), Scene(bobTalks), false, false},
      {"the sharer stopped talking", "bob", Entry(1280, 720), Scene({{3, VOICE_STATE_IDLE}}), false,
       false},
      {"muted while talking", "bob", Entry(1280, 720), Scene({{3, VOICE_STATE_MUTED_TALKING}}),
       false, false},
      {"the sharer has no voice state", "bob", Entry(1280, 720), Scene({}), false, false},
      {"the sharer left", "dan", Entry(1280, 720), Scene(bobTalks), false, false},
      {"a thumbnail stays in its cell only", "bob", Entry(352, 198), Scene(bobTalks), true, false},
      {"one side above 400 is a presentation", "bob", Entry(401, 300), Scene(bobTalks), true, true},
      {"400 x 400 is not", "bob", Entry(400, 400), Scene(bobTalks), true, false},
      {"a texture without an id wants nothing", "bob", Entry(1280, 720, 0, 0), Scene(bobTalks),
       true, false},
      {"the own preview while talking and sharing", "ann", Entry(1280, 720), Scene({}), true,
       false},
      {"the own preview after the talk", "ann", Entry(1280, 720), Scene({}, false), false, false},
      {"the own preview with sharing off", "ann", Entry(1280, 720), Scene({}, true, false), false,
       false},
      {"the own preview two seconds stale", "ann", Entry(1280, 720, 2), Scene({}), false, false},
  };
  for (const ScanCase& c : cases) {
    TextureCache cache;
    // The cache holds just the texture of the case, so an empty removal list is the same as this
    // texture being kept.
    cache[c.name] = c.entry;
    const TextureScan scan = scanTextures(cache, c.scene);
    EXPECT_EQ(scan.remove.empty(), c.kept) << c.what;
    EXPECT_EQ(scan.presentationsWanted, c.wanted) << c.what;
  }
}

TEST(TextureScan, EveryTextureNotKeptIsRemovedInOneScan) {
  TextureCache cache;
  cache["bob"] = Entry(1280, 720);
  cache["cleo"] = Entry(1280, 720, 3);
  cache["dan"] = Entry(640, 480);
  cache["ann"] = Entry(1280, 720);
  // Each removal has its own reason: ann's own talk is over, cleo's texture is three seconds old
  // and dan is not a member. bob's is kept, and it alone is enough to want the window.
  TextureScan scan = scanTextures(cache, Scene({{3, VOICE_STATE_TALKING}, {4, 1}}, false));
  // Sorting makes the comparison independent of the order in which the scan walks the cache.
  std::sort(scan.remove.begin(), scan.remove.end());
  EXPECT_EQ(scan.remove, (std::vector<std::string>{"ann", "cleo", "dan"}));
  EXPECT_TRUE(scan.presentationsWanted);
}

// The function gets only the cache and the own name, no voice states and no clock, so it relies on
// scanTextures having had the stale textures removed. bob's 300 x 500 counts through its height
// alone, dan's sides are both too small and eve's texture has no id. cleo is inserted first, yet
// bob's tab leads.
TEST(PresentationTabs, OtherMembersPresentationsByNameNeverTheOwn) {
  TextureCache cache;
  cache["cleo"] = Entry(1920, 1080);
  cache["ann"] = Entry(1920, 1080);  // own
  cache["bob"] = Entry(300, 500);
  cache["dan"] = Entry(352, 198);  // thumbnail
  cache["eve"] = Entry(1920, 1080, 0, 0);
  EXPECT_EQ(presentationTabs(cache, "ann"), (std::vector<std::string>{"bob", "cleo"}));
}

// ---- presentations -----------------------------------------------------------------

TEST(PresentationsWindow, LandscapeAtMost16To10BelowTheHeaderPortraitAt16To11) {
  // h = 25 + 16 + 6 = 47: 680 - (12 + 82.25) high, 585.75 x 1.6 wide.
  ImVec2 size = presentationsWindowSize(ImVec2(1200, 680), 47, 8, 6, 1);
  EXPECT_FLOAT_EQ(size.y, 585.75f);
  EXPECT_FLOAT_EQ(size.x, 937.2f);
  // A wide display: the width left of the margin decides.
  size = presentationsWindowSize(ImVec2(900, 800), 47, 8, 6, 1);
  // Of 800 units 705.75 are left below the header, which would ask for a width of 1129.2. Only 900
  // less a margin of 8 on both sides is there, so 884 wins.
  EXPECT_FLOAT_EQ(size.x, 900 - 16);
  size = presentationsWindowSize(ImVec2(680, 1200), 47, 8, 6, 1);
  EXPECT_FLOAT_EQ(size.x, 680);
  // In portrait the window takes the full width without a margin, and the height follows from it:
  // 680 x 11 / 16 = 467.5.
  EXPECT_FLOAT_EQ(size.y, 467.5f);
}

// The tolerance absorbs float rounding from scale factors such as 2000 / 900, which have no exact
// value.
void ExpectRect(const ImageRect& r, ImVec2 min, ImVec2 max, const char* what) {
  EXPECT_NEAR(r.min.x, min.x, 0.01) << what;
  EXPECT_NEAR(r.min.y, min.y, 0.01) << what;
  EXPECT_NEAR(r.max.x, max.x, 0.01) << what;
  EXPECT_NEAR(r.max.y, max.y, 0.01) << what;
}

// The steps build on one input: zoom, scroll position and scroll range stay as set until a later
// step changes them, so the order of the checks matters.
TEST(PresentationsWindow, ImageFitsCentredWithoutZoomAndGrowsWithZoom) {
  ScreenImageInput in;
  in.childPos = ImVec2(10, 20);
  in.childSize = ImVec2(800, 500);
  in.texture = ImVec2(1600, 900);
  in.display = ImVec2(1200, 680);
  in.scrollbarSize = 28;
  // Half size: 800 x 450, 25 pixels above and below.
  ExpectRect(screenImageRect(in), ImVec2(10, 45), ImVec2(810, 495), "fit");

  in.zoom = true;
  in.scrollMax = ImVec2(100, 50);
  // Smaller than the texture: 2.5 times the child (2 x 1.25), fit 1.25,
  // the image 2000 x 1125 from the child's corner, less the scroll bars.
  ExpectRect(screenImageRect(in), ImVec2(10, 20), ImVec2(10 + 2000 - 28, 20 + 1125 - 28),
             "zoom at the start");
  // Scrolled to the end: moved by the display over the fit.
  in.scroll = in.scrollMax;
  // The offset at the end of the range is 1200 / 1.25 = 960 across and 680 / 1.25 = 544 down. It
  // moves both corners alike, so the image keeps its size while scrolling.
  ExpectRect(screenImageRect(in), ImVec2(10 - 960, 20 - 544),
             ImVec2(10 + 2000 - 960 - 28, 20 + 1125 - 544 - 28), "zoom at the end");
  // Nothing to scroll: no offset (and no division by zero).
  in.scrollMax = ImVec2(0, 0);
  // The scroll position is still 100, 50 from the step before; with a range of zero it is ignored
  // and the image starts at the child's corner.
  ExpectRect(screenImageRect(in), ImVec2(10, 20), ImVec2(10 + 2000 - 28, 20 + 1125 - 28),
             "zoom without a scroll range");

  // A texture smaller than the child grows by a third: 1066.7 x 666.7 at
  // fit 2.222, so 888.9 x 666.7.
  in.texture = ImVec2(400, 300);
  // 800 x 4 / 3 over 400 would allow 2.67, but 500 x 4 / 3 over 300 only 2.22, so the height
  // limits the fit. 2000 / 900 is that same 2.22 written as a fraction.
  ExpectRect(screenImageRect(in), ImVec2(10, 20),
             ImVec2(10 + 400 * 2000.0f / 900 - 28, 20 + 300 * 2000.0f / 900 - 28), "zoom in");
}

// The distance of 50 grows with the scale, to 100 at a scale of 2, whereas the scroll bar's 28 is
// taken off as it is, and only with zoom on. The button thus stays clear of the bars.
TEST(PresentationsWindow, ZoomButtonSits50UnitsBeforeTheFarCorner) {
  const ImVec2 plain = zoomButtonPos(ImVec2(10, 20), ImVec2(800, 500), 1, false, 28);
  EXPECT_FLOAT_EQ(plain.x, 760);
  EXPECT_FLOAT_EQ(plain.y, 470);
  const ImVec2 zoomed = zoomButtonPos(ImVec2(10, 20), ImVec2(800, 500), 2, true, 28);
  EXPECT_FLOAT_EQ(zoomed.x, 810 - 100 - 28);
  EXPECT_FLOAT_EQ(zoomed.y, 520 - 100 - 28);
}

// ---- cell ----------------------------------------------------------------------------

ContactEntry Contact(int32_t state, int32_t options, int32_t number = 40) {
  ContactEntry c;
  c.name = "bob";
  c.number = number;
  c.state = state;
  c.options = options;
  return c;
}

void ExpectColor(const ImVec4& c, const ImVec4& expected, const std::string& what) {
  EXPECT_FLOAT_EQ(c.x, expected.x) << what;
  EXPECT_FLOAT_EQ(c.y, expected.y) << what;
  EXPECT_FLOAT_EQ(c.z, expected.z) << what;
  EXPECT_FLOAT_EQ(c.w, expected.w) << what;
}

// Several conditions can hold at once, so their order matters. The waiting and the blocked contact
// have the same state 1 as the online one and still get their own colours, which means that the
// options are looked at before the state. A state such as 5 that matches none of the colours falls
// back to grey.
TEST(CellIcons, ContactIconColourByContactState) {
  const ImVec4 grey(0.67f, 0.67f, 0.67f, 1);
  struct Case {
    const char* what;
    std::optional<ContactEntry> contact;
    ImVec4 color;
  } cases[] = {
      {"not a contact", std::nullopt, grey},
      {"waiting for confirmation", Contact(1, 0x2005), ImVec4(1, 1, 1, 1)},
      {"waiting comes before blocked", Contact(1, 0xA005), ImVec4(1, 1, 1, 1)},
      {"blocked", Contact(1, 0x9005), ImVec4(0.5f, 0, 0, 1)},
      {"online, away", Contact(3, 0x5005), ImVec4(0.82f, 0.82f, 0, 1)},
      {"online", Contact(1, 0x5005), ImVec4(0, 0.67f, 0, 1)},
      {"offline", Contact(0, 0x5005), grey},
      {"removed", Contact(5, 0x5005), grey},
  };
  // A null pointer is how the rule is told that the member is not a contact.
  for (const Case& c : cases) {
    ExpectColor(contactIconColor(c.contact ? &*c.contact : nullptr), c.color, c.what);
  }
}

// Two glyphs cover six states: the second is for the two muted ones, and among the others only
// talking is set apart, by its green. clickUnmutes has to agree with the glyph, because the panel
// uses the same line for muting and unmuting.
TEST(CellIcons, VoiceIconByState) {
  struct Case {
    int32_t state;
    const char* glyph;
    ImVec4 color;
    bool unmutes;
  } cases[] = {
      {VOICE_STATE_TALKING, "\uF130", ImVec4(0, 1, 0, 1), false},
      {VOICE_STATE_MUTED, "\uF131", ImVec4(1, 0, 0, 1), true},
      {VOICE_STATE_MUTED_TALKING, "\uF131", ImVec4(1, 0, 0, 1), true},
      {VOICE_STATE_IDLE, "\uF130", ImVec4(0.5f, 0.5f, 0.5f, 1), false},
      {VOICE_STATE_NO_RIGHT, "\uF130", ImVec4(0.5f, 0.5f, 0.5f, 1), false},
      {VOICE_STATE_PRIVATE, "\uF130", ImVec4(0.5f, 0.5f, 0.5f, 1), false},
  };
  for (const Case& c : cases) {
    const Glyph g = voiceIcon(c.state);
    EXPECT_STREQ(g.text, c.glyph) << c.state;
    ExpectColor(g.color, c.color, std::to_string(c.state));
    EXPECT_EQ(clickUnmutes(c.state), c.unmutes) << c.state;
  }
}

// Here both sides must exceed 400, so 401 x 400 shows nothing, while the Presentations window is
// content with one such side. The capture mode is the own one and is disregarded for others: a
// mode of SHARE_PRESENTATION without a texture shows nothing in their cells.
TEST(CellIcons, ShareIndicatorNeedsAtLeast401By401OrTheOwnPresentation) {
  struct Case {
    bool own;
    int32_t mode;
    int width, height;
    bool shown;
  } cases[] = {
      {true, SHARE_PRESENTATION, 0, 0, true},    {true, SHARE_THUMBNAIL, 0, 0, false},
      {true, SHARE_THUMBNAIL, 1280, 720, true},  {false, SHARE_PRESENTATION, 0, 0, false},
      {false, SHARE_THUMBNAIL, 401, 401, true},  {false, SHARE_THUMBNAIL, 401, 400, false},
      {false, SHARE_THUMBNAIL, 352, 198, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(showsShareIndicator(c.own, c.mode, c.width, c.height), c.shown)
        << c.own << " " << c.mode << " " << c.width << "x" << c.height;
  }
  // Talking is red for the own share and green for another member's; in the other states tried
  // here both fall back to the same grey.
  ExpectColor(shareIndicatorColor(true, VOICE_STATE_TALKING), ImVec4(1, 0, 0, 1), "own talking");
  ExpectColor(shareIndicatorColor(false, VOICE_STATE_TALKING), ImVec4(0, 1, 0, 1), "talking");
  ExpectColor(shareIndicatorColor(true, VOICE_STATE_IDLE), ImVec4(0.5f, 0.5f, 0.5f, 1), "own");
  ExpectColor(shareIndicatorColor(false, VOICE_STATE_MUTED), ImVec4(0.5f, 0.5f, 0.5f, 1), "muted");
}

// ---- pop-up menu ---------------------------------------------------------------------

TEST(MemberMenu, ItemsPerContactState) {
  using Item = MemberMenuItem;
  // The items are compared in the order of the menu. privacyAtOnce goes with an empty list: the
  // panel then opens the privacy window on the click instead of showing a menu without items.
  struct Case {
    const char* what;
    bool own;
    std::optional<ContactEntry> contact;
    std::vector<Item> items;
    bool privacyAtOnce;
  } cases[] = {
      {"another member, not a contact",
       false,
       std::nullopt,
       {Item::AddToContacts, Item::BlockContact},
       false},
      {"a blocked contact", false, Contact(1, 0x9005), {Item::UnblockContact}, false},
      {"an online contact", false, Contact(1, 0x5005), {Item::BlockContact}, false},
      {"a contact waiting for confirmation",
       false,
       Contact(0, 0x2005),
       {Item::BlockContact},
       false},
      {"the own member among the contacts", true, Contact(1, 0x5005), {}, true},
      {"the own member otherwise",
       true,
       std::nullopt,
       {Item::MyPrivacy, Item::AddToContacts},
       false},
  };
  for (const Case& c : cases) {
    const MemberMenu menu = memberMenu(c.own, c.contact ? &*c.contact : nullptr);
    EXPECT_EQ(menu.items, c.items) << c.what;
    EXPECT_EQ(menu.privacyAtOnce, c.privacyAtOnce) << c.what;
  }
  // The labels are also what the panel's tests click on: ImGui derives an item's id from its
  // label, so a changed text changes the id as well.
  EXPECT_STREQ(memberMenuLabel(Item::AddToContacts), "Add to Contacts");
  EXPECT_STREQ(memberMenuLabel(Item::BlockContact), "Block Contact");
  EXPECT_STREQ(memberMenuLabel(Item::UnblockContact), "Unblock Contact");
  EXPECT_STREQ(memberMenuLabel(Item::MyPrivacy), "My Privacy");
}

}  // namespace
