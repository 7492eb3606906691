// The user list panel under a Dear ImGui context without a display: frames
// become textures of their members, textures live while their sharer talks
// and refreshes them, the Presentations window comes and goes with them,
// the cells follow the members' order and leave out who gets none, the own
// preview shows only in the own cell, and the pointer drives the mute toggle,
// the pop-up menus, the collapse arrow and the zoom button.
#include "app/ui/user_list_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/ui/panel_widgets.h"
#include "tests/app/panel_test_ui.h"
#include "voip_client/frame_handoff.h"
#include "voip_client/share_presets.h"
#include "voip_client/talk_control.h"

namespace {

using panel_test::PanelUi;

// A texture cache without a graphics context: ids counted up, sizes and
// update times kept as the renderer keeps them.
class FakeRender final : public PlatformRender {
 public:
  void init(int*, int, char**) override {}
  void onScaleChanged() override {}
  void frame_begin(int*) override {}
  void frame_end(int*) override {}
  void shutdown() override {}
  int32_t pixelOrder() const override { return kPixelOrderRgba; }
  void updateTexture(const std::string& name, const uint8_t*, int width, int height) override {
    ++uploads;
    auto it = cache.find(name);
    // A new size drops the old entry, so the branch below hands out a fresh id, as when bob's 352
    // x 198 upload is followed by 401 x 401 in the share indicator test. An upload of the same
    // size keeps the id and only moves lastUpdate.
    if (it != cache.end() && (it->second.width != width || it->second.height != height)) {
      deleteTexture(name);
      // The erase has invalidated the iterator. Setting it to end sends the code into the insert
      // below instead of through a dead entry.
      it = cache.end();
    }
    if (it == cache.end()) {
      // Counting up before use makes 101 the first id and leaves 0 free, which getTexture returns
      // for an unknown name.
      cache[name] = TextureEntry{++lastId, width, height, *now};
    } else {
      it->second.lastUpdate = *now;
    }
  }
  uint32_t getTexture(const std::string& name, int* width, int* height) override {
    const auto it = cache.find(name);
    // Width and height stay untouched for an unknown name, so a caller has to initialise them, as
    // TextureOf does.
    if (it == cache.end()) return 0;
    *width = it->second.width;
    *height = it->second.height;
    return it->second.id;
  }
  void deleteTexture(const std::string& name) override { cache.erase(name); }

  TextureCache cache;
  uint32_t lastId = 100;
  int uploads = 0;
  // Points at the host's clock, so a test that moves FakeHost::now ages the textures without
  // waiting. It has to be set before the first upload, because updateTexture dereferences it.
  const time_t* now = nullptr;
};

// Answers the panel from public fields that a test changes between frames, and records what the
// panel asks for as text in calls. A request has no effect on the fields: after "mute 3" the state
// of member 3 is what it was until the test sets it.
class FakeHost : public UserListHost {
 public:
  // The pointer refers to this object's own clock, so a copied host would still stamp its textures
  // from the first one; the fixture therefore holds a single host in place.
  FakeHost() { render_.now = &now; }

  std::vector<std::pair<int32_t, std::string>> members() override { return memberList; }
  std::unordered_map<int32_t, int32_t> voiceStates() override { return states; }
  bool ownTalking() override { return talking; }
  std::string ownName() override { return own; }
  std::string currentRoomName() override { return room; }
  std::map<std::string, ContactEntry> contacts() override { return contactTable; }
  time_t nowSeconds() override { return now; }
  PlatformRender* render() override { return &render_; }
  // Hands out the same map that render() writes to, so an upload or a deletion is visible here at
  // once, within the same frame.
  const TextureCache* textures() override { return &render_.cache; }
  void muteMember(int32_t id) override { calls.push_back("mute " + std::to_string(id)); }
  void unmuteMember(int32_t id) override { calls.push_back("unmute " + std::to_string(id)); }
  void addContact(const std::string& name, int32_t options) override {
    calls.push_back("add " + name + " " + std::to_string(options));
  }
  void deleteContact(int32_t number) override {
    calls.push_back("delete " + std::to_string(number));
  }
  void setContactBlocked(int32_t number) override {
    calls.push_back("block " + std::to_string(number));
  }

  std::vector<std::pair<int32_t, std::string>> memberList;
  std::unordered_map<int32_t, int32_t> states;
  bool talking = false;
  std::string own = "ann";
  std::string room = "Lobby";
  std::map<std::string, ContactEntry> contactTable;
  time_t now = 1700000000;
  std::vector<std::string> calls;
  FakeRender render_;
};

// Four bytes per pixel, so 1280 x 720 gives 3,686,400 bytes. The cast comes first so that the
// whole product is computed as size_t. The grey content is arbitrary, as FakeRender ignores the
// pixels.
std::vector<uint8_t> Pixels(int width, int height) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 0x80);
}

// Runs the whole panel against FakeHost. A test changes host_ or panel_.ui, draws one or more
// frames and then reads ImGui's own windows, draw lists and popups, so it checks what was drawn
// and not what the panel meant to draw.
class UserListHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    setUserListHost(&host_);
    // The panel's state lives outside the fixture, so a collapsed window or a selected member from
    // an earlier test would carry over without this reset.
    userListPanelState() = UserListPanelState{};
    attachFrameConsumer(kFrameOrderRgba);
    // The waiting frames are shared between tests too. Taking them and dropping the result makes
    // each test start with none.
    takePendingFrames();
    panel_.ui.sidePanelFraction = 0.5f;  // the side panel open at half the display
    panel_.ui.sidePanelOpen = true;
    // Text drawn in the host window while logging reaches the clipboard when
    // the window ends.
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = &logged_;
    io.SetClipboardTextFn = [](void* text, const char* logged) {
      static_cast<std::string*>(text)->append(logged);
    };
    // Everything drawn in a frame goes through this body. Logging has to start inside the host
    // window and before the panel draws, otherwise the welcome line would be missing from the log.
    panel_.body = [this] {
      panel_test::inHostWindow([this] {
        if (logging_) ImGui::LogToClipboard();
        drawUserListPanel(panel_.ui, relayout_);
      });
      // Only the first frame of a test is drawn with the relayout flag set; the later ones show
      // the panel in its steady state.
      relayout_ = false;
    };
    // ann is the own member because her name equals FakeHost::own, not because of her id. Ids
    // start at 2 since 0 and 1 get no cell. bob is the one who talks, so he is the usual sharer in
    // the tests below.
    host_.memberList = {{2, "ann"}, {3, "bob"}, {4, "cleo"}};
    host_.states = {{2, VOICE_STATE_IDLE}, {3, VOICE_STATE_TALKING}, {4, VOICE_STATE_IDLE}};
  }
  void TearDown() override {
    // host_ dies with the fixture, so the panel must let go of it first. The frames still waiting
    // are dropped before the consumer is detached.
    setUserListHost(nullptr);
    takePendingFrames();
    detachFrameConsumer();
  }

  // ---- windows ----
  static ImGuiWindow* Presentations() { return ImGui::FindWindowByName("Presentations"); }
  static bool PresentationsDrawn() {
    ImGuiWindow* w = Presentations();
    // ImGui keeps a window in its list after the code stops drawing it, so finding it proves
    // nothing; Active tells whether the last frame drew it.
    return w != nullptr && w->Active;
  }
  // The child named name of parent drawn in the last frame, or null.
  static ImGuiWindow* Child(const ImGuiWindow* parent, const std::string& name) {
    if (parent == nullptr) return nullptr;
    // ImGui names a child window after its parent's name, a slash, the child's own name, an
    // underscore and an id. With both delimiters, "/3_" matches cell 3 but not cell 13.
    const std::string part = "/" + name + "_";
    for (ImGuiWindow* w : GImGui->Windows) {
      // The parent is compared as well because the windows inside a cell carry the cell's name in
      // their own path and would match the text alone.
      if (w->ParentWindow == parent && w->Active &&
          std::string_view(w->Name).find(part) != std::string_view::npos) {
        return w;
      }
    }
    return nullptr;
  }
  static ImGuiWindow* Grid() { return Child(ImGui::FindWindowByName("Host"), "Userlist"); }
  static ImGuiWindow* Cell(int32_t id) { return Child(Grid(), std::to_string(id)); }
  // Height of what a cell drew in the last frame.
  static float ContentHeight(int32_t id) {
    const ImGuiWindow* cell = Cell(id);
    // Measures from the first to the furthest cursor position, so it grows with the lines drawn
    // although the cell's own size is fixed. A cell that was not drawn gives 0, which is why the
    // indicator test first asserts that its measure is above 0.
    return cell != nullptr ? cell->DC.CursorMaxPos.y - cell->DC.CursorStartPos.y : 0;
  }
  // Whether a window's draw list draws texture id.
  static bool Draws(const ImGuiWindow* w, uint32_t id) {
    if (w == nullptr) return false;
    // ImGui starts a new draw command when the texture changes, so an image shows up as a command
    // with its id. Only this window's list is searched, not those of its children.
    for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer) {
      if (cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id))) return true;
    }
    return false;
  }
  uint32_t TextureOf(const std::string& name) {
    int w = 0;
    int h = 0;
    return host_.render_.getTexture(name, &w, &h);
  }
  // Clicks item label of a cell.
  bool ClickInCell(int32_t id, const std::string& label) {
    ImGuiWindow* cell = Cell(id);
    if (cell == nullptr) return false;
    return panel_.clickFound(cell->Name, PanelUi::id(cell, {label}));
  }
  static ImGuiWindow* OpenMenu() {
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : GImGui->Windows) {
      // The window list runs from back to front, so the last active popup found is the one on top.
      if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
    }
    return popup;
  }
  // Whether the open pop-up menu has item label.
  bool Offers(const char* label) {
    ImGuiWindow* popup = OpenMenu();
    return popup != nullptr && panel_.locate(popup->Name, PanelUi::id(popup, {label})).has_value();
  }
  // Chooses label in the open pop-up menu.
  bool Choose(const char* label) {
    ImGuiWindow* popup = OpenMenu();
    return popup != nullptr && panel_.clickItem(popup->Name, PanelUi::id(popup, {label}));
  }
  // The text of the host window in one frame.
  std::string Log() {
    // The clipboard callback appends, so text from an earlier call has to go first. One frame
    // suffices, since the log is handed over when the host window ends.
    logged_.clear();
    logging_ = true;
    panel_.frame();
    logging_ = false;
    return logged_;
  }

  FakeHost host_;
  PanelUi panel_;
  bool relayout_ = true;
  bool logging_ = false;
  std::string logged_;
};

// ---- frames and textures -------------------------------------------------------------

TEST_F(UserListHeadless, FramesBecomeTexturesOfTheirMembersAndOthersAreDropped) {
  // Both frames are taken from the queue, but only id 3 has a name in the member list; the texture
  // is stored under that name, not under the id.
  const std::vector<uint8_t> big = Pixels(1280, 720);
  postDecodedFrame(3, 1280, 720, big.data());
  postDecodedFrame(9, 1280, 720, big.data());  // not a member
  panel_.frame();
  EXPECT_TRUE(pendingFrames().empty());
  ASSERT_EQ(host_.render_.cache.size(), 1u);
  const TextureEntry& bob = host_.render_.cache.at("bob");
  EXPECT_EQ(bob.width, 1280);
  EXPECT_EQ(bob.height, 720);
  // Nothing new waits: nothing is uploaded.
  panel_.frame();
  EXPECT_EQ(host_.render_.uploads, 1);
}

// The id is read while the texture exists, because after the deletion TextureOf gives 0 and there
// would be nothing to look for in the cell's draw list. One frame after the talk ends, the
// texture, the window and the image in the cell are all gone.
TEST_F(UserListHeadless, APresentationShowsWhileItsSharerTalksAndGoesWhenTheTalkEnds) {
  const std::vector<uint8_t> big = Pixels(1280, 720);
  postDecodedFrame(3, 1280, 720, big.data());
  panel_.frames(2);
  EXPECT_TRUE(PresentationsDrawn());
  const uint32_t texture = TextureOf("bob");
  ASSERT_NE(texture, 0u);
  EXPECT_TRUE(Draws(Cell(3), texture));

  host_.states[3] = VOICE_STATE_IDLE;
  panel_.frame();
  EXPECT_EQ(TextureOf("bob"), 0u);
  EXPECT_FALSE(PresentationsDrawn());
  EXPECT_FALSE(Draws(Cell(3), texture));
}

// The clock moves in whole seconds: at an age of 1 the texture stays, at 2 it is deleted, and the
// window goes in that same frame because bob's was the only presentation.
TEST_F(UserListHeadless, ATextureNotRefreshedForTwoSecondsIsDeleted) {
  const std::vector<uint8_t> big = Pixels(1280, 720);
  postDecodedFrame(3, 1280, 720, big.data());
  panel_.frame();
  host_.now += 1;
  panel_.frame();
  EXPECT_NE(TextureOf("bob"), 0u);
  EXPECT_TRUE(PresentationsDrawn());
  host_.now += 1;
  panel_.frame();
  EXPECT_EQ(TextureOf("bob"), 0u);
  EXPECT_FALSE(PresentationsDrawn());
}

// Neither 352 nor 196 is above 400, so the texture is kept and drawn in bob's cell without asking
// for the Presentations window.
TEST_F(UserListHeadless, AThumbnailShowsInTheCellOnly) {
  const std::vector<uint8_t> small = Pixels(352, 196);
  postDecodedFrame(3, 352, 196, small.data());
  panel_.frames(2);
  EXPECT_FALSE(PresentationsDrawn());
  EXPECT_TRUE(Draws(Cell(3), TextureOf("bob")));
}

TEST_F(UserListHeadless, TheOwnPreviewShowsOnlyInTheOwnCellWhileTalkingAndSharing) {
  // ann's voice state stays idle throughout; whether her preview is kept depends on ownTalking and
  // on the share switch, not on the state map.
  host_.talking = true;
  const std::vector<uint8_t> big = Pixels(1280, 720);
  postDecodedFrame(2, 1280, 720, big.data());
  panel_.frames(2);
  const uint32_t own = TextureOf("ann");
  ASSERT_NE(own, 0u);
  EXPECT_FALSE(PresentationsDrawn());
  EXPECT_TRUE(Draws(Cell(2), own));
  EXPECT_FALSE(Draws(Cell(3), own));

  panel_.ui.screenShareEnabled = false;
  panel_.frame();
  EXPECT_EQ(TextureOf("ann"), 0u);

  // The preview was deleted above, so a new frame is posted to bring it back before the second
  // condition, the end of the own talk, is tried alone.
  panel_.ui.screenShareEnabled = true;
  postDecodedFrame(2, 1280, 720, big.data());
  panel_.frame();
  EXPECT_NE(TextureOf("ann"), 0u);
  host_.talking = false;
  panel_.frame();
  EXPECT_EQ(TextureOf("ann"), 0u);
}

TEST_F(UserListHeadless, PresentationTabsAreTheOtherSharersByName) {
  // cleo has to talk as well, or her texture would be deleted and only one tab would be left. Her
  // frame is posted first, so the expected order cannot come from the order of arrival.
  host_.states[4] = VOICE_STATE_TALKING;
  const std::vector<uint8_t> big = Pixels(1280, 720);
  postDecodedFrame(4, 1280, 720, big.data());
  postDecodedFrame(3, 1280, 720, big.data());
  panel_.frames(2);
  ASSERT_TRUE(PresentationsDrawn());
  ImGuiTabBar* bar = nullptr;
  // The pool of tab bars can have empty slots, for which TryGetMapData gives null; the loop keeps
  // the last bar it finds.
  for (int i = 0; i < GImGui->TabBars.GetMapSize(); ++i) {
    if (ImGuiTabBar* b = GImGui->TabBars.TryGetMapData(i)) bar = b;
  }
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->Tabs.Size, 2);
  EXPECT_STREQ(bar->GetTabName(&bar->Tabs[0]), "bob");
  EXPECT_STREQ(bar->GetTabName(&bar->Tabs[1]), "cleo");
}

// ---- Presentations window --------------------------------------------------------------

TEST_F(UserListHeadless, CollapseArrowFoldsTheWindowToItsTitleBarAndItOpensAgain) {
  // Rectangles of the window's buttons are recorded only while this is on. It is a global switch,
  // so the test turns it off again at its end.
  recordItemRects(true);
  const std::vector<uint8_t> big = Pixels(1280, 720);
  postDecodedFrame(3, 1280, 720, big.data());
  panel_.frames(2);
  ImGuiWindow* w = Presentations();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoTitleBar);
  // Placed at the margin, at the size of the display's rule.
  EXPECT_EQ(w->Pos.x, 8);
  EXPECT_EQ(w->Pos.y, 8);
  // The rule gives 680 - 94.25 = 585.75 and the window has whole pixels, hence 585.
  EXPECT_EQ(w->Size.y, std::floor(680 - (12 + 1.75f * 47)));

  const std::optional<ItemRect> arrow = itemRectOf("presentations/collapse");
  ASSERT_TRUE(arrow);
  panel_.click(ImVec2((arrow->min.x + arrow->max.x) / 2, (arrow->min.y + arrow->max.y) / 2));
  EXPECT_TRUE(userListPanelState().presentationsCollapsed);
  EXPECT_TRUE(w->Collapsed);
  // Folded, the window needs ImGui's title bar, as that is all that remains to be seen and holds
  // the arrow that opens it; unfolded, the panel's own arrow takes over.
  EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoTitleBar);

  // The title bar's own arrow opens it again, without a title bar.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImRect title = w->TitleBarRect();
  // ImGui draws the arrow after the frame padding and one font size wide, so half a font size
  // further in is its middle.
  panel_.click(ImVec2(title.Min.x + style.FramePadding.x + ImGui::GetFontSize() / 2,
                      title.Min.y + style.FramePadding.y + ImGui::GetFontSize() / 2));
  // ImGui applies a title bar toggle when the window next begins, so one more frame is drawn
  // before the panel's state is compared with it.
  panel_.frame();
  EXPECT_FALSE(userListPanelState().presentationsCollapsed);
  EXPECT_FALSE(w->Collapsed);
  EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoTitleBar);
  recordItemRects(false);
}

TEST_F(UserListHeadless, ZoomButtonTogglesTheEnlargedViewWithScrollBars) {
  recordItemRects(true);
  const std::vector<uint8_t> big = Pixels(1280, 720);
  postDecodedFrame(3, 1280, 720, big.data());
  panel_.frames(2);
  std::optional<ItemRect> zoom = itemRectOf("presentations/zoom");
  ASSERT_TRUE(zoom);
  panel_.click(ImVec2((zoom->min.x + zoom->max.x) / 2, (zoom->min.y + zoom->max.y) / 2));
  EXPECT_TRUE(panel_.ui.presentationZoom);
  // The image's child window has the sharer's name in its own, so it has to be looked up as bob's.
  ImGuiWindow* screen = Child(Presentations(), "##childScreenbob");
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->ScrollbarX);
  EXPECT_TRUE(screen->ScrollbarY);
  // The button moves inwards by the scroll bars' size while zoomed, so its rectangle is read
  // again; a click at the old place could miss it.
  zoom = itemRectOf("presentations/zoom");
  ASSERT_TRUE(zoom);
  panel_.click(ImVec2((zoom->min.x + zoom->max.x) / 2, (zoom->min.y + zoom->max.y) / 2));
  EXPECT_FALSE(panel_.ui.presentationZoom);
  recordItemRects(false);
}

// ---- grid --------------------------------------------------------------------------------

TEST_F(UserListHeadless, CellsFollowTheOrderInColumnsAndSomeMembersGetNone) {
  // Members 0 and 1 fall out by id, "[bot]" by its bracket and 7 by its empty name. The remaining
  // four are listed in another order than they are drawn in, so the positions below prove the
  // sorting.
  host_.memberList = {{0, "zero"}, {1, "one"},   {2, "ann"}, {3, "bob"},
                      {4, "cleo"}, {5, "[bot]"}, {6, "dan"}, {7, ""}};
  host_.states = {{2, VOICE_STATE_MUTED}, {3, VOICE_STATE_IDLE}, {4, VOICE_STATE_TALKING}};
  panel_.frames(2);
  for (int32_t id : {0, 1, 5, 7}) EXPECT_EQ(Cell(id), nullptr) << id;
  // cleo talks, bob is idle, ann muted, dan without a state: two columns
  // (600 / 297), the cells 3 units apart.
  ImGuiWindow* cleo = Cell(4);
  ImGuiWindow* bob = Cell(3);
  ImGuiWindow* ann = Cell(2);
  ImGuiWindow* dan = Cell(6);
  ASSERT_TRUE(cleo && bob && ann && dan);
  // A quarter of 1200 less the 14-pixel scroll bar is 296.5, rounded to 297; 9/16 of that is
  // 167.06, so 167.
  EXPECT_EQ(cleo->Size.x, 297);
  EXPECT_EQ(cleo->Size.y, 167);
  EXPECT_EQ(bob->Pos.y, cleo->Pos.y);
  EXPECT_EQ(bob->Pos.x, cleo->Pos.x + 297 + 3);
  EXPECT_EQ(ann->Pos.x, cleo->Pos.x);
  EXPECT_GT(ann->Pos.y, cleo->Pos.y);
  EXPECT_EQ(dan->Pos.y, ann->Pos.y);
  EXPECT_GT(dan->Pos.x, ann->Pos.x);
}

TEST_F(UserListHeadless, CellsOutOfViewDrawNothingUntilScrolledIn) {
  host_.memberList.clear();
  host_.states.clear();
  // Adding 100 gives all names three digits, "m102" to "m141", so sorting by name keeps the order
  // of the ids. Without it "m10" would come before "m2".
  for (int32_t id = 2; id < 42; ++id)
    host_.memberList.emplace_back(id, "m" + std::to_string(100 + id));
  panel_.frames(2);
  // Two columns of 167-pixel cells, 6 apart, in a grid 680 - (2.75 x 47 +
  // 18) high: four rows show, the last in part.
  EXPECT_NE(Cell(2), nullptr);
  EXPECT_NE(Cell(7), nullptr);
  EXPECT_EQ(Cell(12), nullptr);
  EXPECT_EQ(Cell(41), nullptr);
  // ImGui applies a new scroll position when the window next begins, so frames have to follow
  // before the cells are looked up. Members 40 and 41 form the last of 20 rows.
  ImGui::SetScrollY(Grid(), Grid()->ScrollMax.y);
  panel_.frames(2);
  EXPECT_EQ(Cell(2), nullptr);
  EXPECT_NE(Cell(41), nullptr);
}

TEST_F(UserListHeadless, WelcomeLineNamesTheRoomAndTheOwnName) {
  EXPECT_NE(Log().find("Welcome to Lobby, ann"), std::string::npos) << logged_;
  host_.memberList.clear();
  // Log returns a copy, so this text stays valid when logged_ is used again. With no members the
  // welcome line and the grid are still drawn, but the grid has no cells.
  const std::string empty = Log();
  EXPECT_NE(empty.find("Welcome to Lobby, ann"), std::string::npos);
  EXPECT_EQ(Grid()->DC.ChildWindows.Size, 0);
}

// The indicator is a line of its own below the voice icon: bob's and ann's
// cells grow by it, cleo's (idle, no screen) is the measure.
TEST_F(UserListHeadless, ShareIndicatorForTheOwnPresentationAndScreensOfAtLeast401By401) {
  panel_.frames(2);
  const float plain = ContentHeight(4);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(ContentHeight(2), plain);
  EXPECT_EQ(ContentHeight(3), plain);

  // The own indicator follows the capture mode alone: no texture has been uploaded for ann, yet
  // her cell grows.
  panel_.ui.captureMode = SHARE_PRESENTATION;
  panel_.frame();
  EXPECT_GT(ContentHeight(2), plain);  // the own cell
  EXPECT_EQ(ContentHeight(3), plain);

  panel_.ui.captureMode = SHARE_THUMBNAIL;
  const std::vector<uint8_t> thumbnail = Pixels(352, 198);
  postDecodedFrame(3, 352, 198, thumbnail.data());
  panel_.frame();
  EXPECT_EQ(ContentHeight(2), plain);
  EXPECT_EQ(ContentHeight(3), plain);
  // 401 x 401 is the smallest size that counts, one pixel above the limit on both sides. bob talks
  // all along, so his texture survives the frame and can be measured.
  const std::vector<uint8_t> square = Pixels(401, 401);
  postDecodedFrame(3, 401, 401, square.data());
  panel_.frame();
  EXPECT_GT(ContentHeight(3), plain);
}

TEST_F(UserListHeadless, TheVoiceLineMutesAndUnmutesOtherMembersOnly) {
  panel_.frames(2);
  ASSERT_TRUE(ClickInCell(3, "##dummyMute"));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"mute 3"}));
  // The fake host only recorded the request, so the test sets the state the click would lead to.
  // Both muted states turn the next click into an unmute.
  host_.states[3] = VOICE_STATE_MUTED;
  panel_.frame();
  ASSERT_TRUE(ClickInCell(3, "##dummyMute"));
  host_.states[3] = VOICE_STATE_MUTED_TALKING;
  panel_.frame();
  ASSERT_TRUE(ClickInCell(3, "##dummyMute"));
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"mute 3", "unmute 3", "unmute 3"}));
  // The own cell has no toggle.
  EXPECT_FALSE(ClickInCell(2, "##dummyMute"));
}

// One click on a member's cell followed by one menu choice. An empty contact means that the
// member's name is not in the contact table, and calls is the complete list of requests expected,
// in order.
struct MenuCase {
  const char* what;
  int32_t member;
  std::optional<ContactEntry> contact;
  const char* item;
  std::vector<std::string> calls;
};

ContactEntry Contact(const char* name, int32_t number, int32_t options) {
  ContactEntry c;
  c.name = name;
  c.number = number;
  c.state = 1;
  c.options = options;
  return c;
}

// Blocking a stranger adds a contact with options -1, as there is none to change yet. For an
// existing contact the request carries the contact number 40, not the member id 3, and unblocking
// deletes the contact.
TEST_F(UserListHeadless, PopUpItemsDoWhatTheContactStateCallsFor) {
  const MenuCase cases[] = {
      {"add a stranger", 3, std::nullopt, "Add to Contacts", {"add bob 0"}},
      {"block a stranger", 3, std::nullopt, "Block Contact", {"add bob -1"}},
      {"unblock a blocked contact",
       3,
       Contact("bob", 40, 0x9005),
       "Unblock Contact",
       {"delete 40"}},
      {"block a contact", 3, Contact("bob", 40, 0x5005), "Block Contact", {"block 40"}},
      {"the own member adds itself", 2, std::nullopt, "Add to Contacts", {"add ann 0"}},
  };
  for (const MenuCase& c : cases) {
    // All cases share one fixture, so the requests and the contact of the previous case are
    // cleared before the next frames are drawn.
    host_.calls.clear();
    host_.contactTable.clear();
    if (c.contact) host_.contactTable[c.contact->name] = *c.contact;
    panel_.frames(2);
    const std::string name = c.member == 2 ? "ann" : "bob";
    ASSERT_TRUE(ClickInCell(c.member, "##Sel" + name)) << c.what;
    EXPECT_EQ(userListPanelState().selectedMemberId, c.member) << c.what;
    ASSERT_TRUE(Choose(c.item)) << c.what;
    EXPECT_EQ(host_.calls, c.calls) << c.what;
    // The selection is given up only in the frame after the choice, once the panel sees that its
    // menu has closed.
    panel_.frame();
    EXPECT_EQ(userListPanelState().selectedMemberId, 0) << c.what;
    EXPECT_TRUE(PanelUi::openPopups().empty()) << c.what;
  }
}

// With the own name among the contacts there is nothing to choose, so the click opens the privacy
// window itself: no popup appears and the host gets no request.
TEST_F(UserListHeadless, TheOwnCellOpensMyPrivacyDirectlyWhenTheOwnNameIsAContact) {
  host_.contactTable["ann"] = Contact("ann", 12, 0x5005);
  panel_.frames(2);
  ASSERT_TRUE(ClickInCell(2, "##Selann"));
  EXPECT_TRUE(panel_.ui.privacyOpen);
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_TRUE(host_.calls.empty());
}

// The contact table is empty here, so the menu does open. It offers no blocking of oneself, and
// choosing "My Privacy" only sets a flag in the panel's settings without a request to the host.
TEST_F(UserListHeadless, TheOwnCellsMenuOffersMyPrivacyOtherwise) {
  panel_.frames(2);
  ASSERT_TRUE(ClickInCell(2, "##Selann"));
  EXPECT_FALSE(Offers("Block Contact"));
  EXPECT_TRUE(Offers("Add to Contacts"));
  ASSERT_TRUE(Choose("My Privacy"));
  EXPECT_TRUE(panel_.ui.privacyOpen);
  EXPECT_TRUE(host_.calls.empty());
}

}  // namespace
