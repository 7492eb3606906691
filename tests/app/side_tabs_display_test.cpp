// The side panel drawn for real: the program's window and renderer on a
// private Xvfb (Mesa), each tab filled from the session tables, checked by
// pixel probes on the screen and kept as screenshots.
#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/session_context.h"
#include "app/ui/sdl_gl_render.h"
#include "app/ui/side_tabs.h"
#include "client/qv_api.h"
#include "tests/support/xvfb_display.h"
#include "voip_client/channel_client.h"

namespace {

using test_support::Rgba;
using test_support::RgbaImage;

// The panel's colours as they reach the screen (0 to 1 times 255).
const Rgba kWhisper{128, 128, 255, 255};
// This green marks notices in the chat log as well as rooms and contacts online, so a probe for it
// has to be limited to the box of the window under test.
const Rgba kNotice{0, 168, 0, 255};
const Rgba kAlert{255, 0, 0, 255};
const Rgba kReceivedHeader{204, 0, 0, 255};
const Rgba kAway{209, 209, 0, 255};
// Black at a quarter over the panel's background (226, 228, 232).
const Rgba kGrip{170, 171, 174, 255};

// Each test gets its own X display, window and renderer. SetUp fills the session tables before the
// first frame, Frame draws one frame by hand, ShowTab switches through the shared request flags,
// and Capture reads the display itself, so the probes see what reached the screen.
class SideTabsOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument, 0, keeps a value already set in the environment. Mesa's software renderer
    // reads the variable when it starts, so it has to be set before init.
    setenv("LP_NUM_THREADS", "2", 0);
    // The session context outlives the fixture, so entries left by an earlier test are cleared
    // before FillTables runs.
    sessionContext().reset();
    std::string error;
    // SDL connects to the X server inside SDL_Init, so the private display has to be running
    // first.
    ASSERT_TRUE(m_display.start(1280, 800, error)) << error;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_app = std::make_unique<SdlGlRender>();
    // Starting at 1 makes an init that never writes its result fail the assertion below.
    int code = 1;
    m_app->init(&code, 0, nullptr);
    ASSERT_EQ(code, 0);
    SDL_ShowWindow(m_app->ui.window);
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(8, 6);
    style.FramePadding = ImVec2(8, 8);
    style.FrameRounding = 4;
    FillTables();
  }
  // gtest calls this even when an ASSERT in SetUp failed, so m_app may still be null here; reset
  // accepts that.
  void TearDown() override {
    m_app.reset();
    sessionContext().reset();
  }

  static void FillTables() {
    SessionContext& s = sessionContext();
    s.journalComplete = true;
    s.setCurrentRoom("Lobby");
    s.withTables([](SessionTables& t) {
      // The start of a line picks its kind: a tab makes a notice, "whisper from" a whisper and a
      // carriage return an alert. Each colour probed on the Chat tab thus has a line that produces
      // it.
      t.chatLog = {"\tWelcome to RARidivur.", "ann:\thello everyone",
                   "whisper from cleo:\tpsst, over here", "\rCannot send private message to dan",
                   "bob:\tand a line long enough to wrap inside the chat region of the side "
                   "panel, so that its second row shows below the first one"};
      // The key is the send time in milliseconds and the fourth field the same time in seconds:
      // 1704164645 * 1000. One received and one sent entry give the two header colours.
      t.history[1704164645000] = {1704164645000, "ann", "Did you see the new room?", 1704164645,
                                  kHistoryReceived};
      t.history[1704164700000] = {1704164700000, "ann", "Not yet, on my way.", 1704164700,
                                  kHistorySent};
      // Fills both tables together, so that the number-to-name lookup agrees with the entries
      // keyed by name.
      auto add = [&](const char* name, int32_t number, int32_t state, int32_t options,
                     const char* room) {
        t.contacts[name] = ContactEntry{name, number, state, room, options, 0};
        t.contactNames[number] = name;
      };
      // 0x5005 is confirmed and not blocked, so the state decides: ann (1) and cleo (3) are
      // online, dan (0) is offline. eve (0x2005) waits and fay (0x9005) is blocked although both
      // have state 1. Every section therefore has a row.
      add("ann", 1, 1, 0x5005, "Lobby");
      add("cleo", 3, 3, 0x5005, "RARidivur");
      add("dan", 4, 0, 0x5005, "");
      add("eve", 5, 1, 0x2005, "");
      add("fay", 6, 1, 0x9005, "");
      t.worldStatus = {{"Lobby", 1}, {"RARidivur", 1}, {"Studio", 0}};
      t.worldRating = {{"Lobby", 0}, {"RARidivur", 1}, {"Studio", 2}};
    });
    // The room list is changed under the API mutex, which is taken after withTables has returned
    // and held to the end of the function.
    std::lock_guard lock(qv_api_mutex());
    channelClient().parseRoomList(
        "7=3|0|0~Lobby;8=5|16|0~Studio;9=2|0|0~RARidivur;11=1|0|0~Cafe Bar;", CH_KIND_ROOM_LIST);
  }

  // The order is ImGui's: backend frame, NewFrame, windows, Render, then the renderer's frame_end.
  // A failed ASSERT in here leaves this call but not the test that made it.
  void Frame() {
    int error = 0;
    m_app->frame_begin(&error);
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("FullWindow", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // The flag is true for the first frame of a fixture only; later frames must not repeat the
    // start request.
    drawSideTabs(m_app->ui, m_first);
    m_first = false;
    ImGui::End();
    ImGui::Render();
    m_app->frame_end(&error);
    ASSERT_EQ(error, 0);
    SDL_PumpEvents();
  }
  // ImGui sizes windows from what it measured a frame earlier, so a newly chosen tab needs a few
  // frames before its layout can be probed.
  void ShowTab(SideTab tab) {
    sideTabsState().tabRequests[static_cast<size_t>(tab)] = true;
    for (int i = 0; i < 4; ++i) Frame();
  }

  // ASSERT macros need a void function, so a failed capture is recorded with EXPECT and the image
  // is returned regardless.
  RgbaImage Capture(const char* artefact) {
    SDL_PumpEvents();
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(m_display.capture(image, error)) << error;
    test_support::writePng(image, test_support::artefactPath(artefact));
    return image;
  }
  // A window's rectangle on the screen.
  struct Box {
    int x, y, w, h;
  };
  // Child windows carry composed names, hence the search by fragment. Active leaves out windows of
  // tabs that are no longer drawn. ImGui positions count from the SDL window's corner, so its
  // screen position is added.
  Box ScreenBox(const char* fragment) {
    int wx = 0;
    int wy = 0;
    SDL_GetWindowPosition(m_app->ui.window, &wx, &wy);
    for (ImGuiWindow* w : GImGui->Windows) {
      if (std::string_view(w->Name).find(fragment) != std::string_view::npos && w->Active) {
        return {wx + static_cast<int>(w->Pos.x), wy + static_cast<int>(w->Pos.y),
                static_cast<int>(w->Size.x), static_cast<int>(w->Size.y)};
      }
    }
    ADD_FAILURE() << "no window " << fragment;
    return {0, 0, 0, 0};
  }
  static bool Has(const RgbaImage& image, const Box& b, Rgba colour) {
    return image.boxHas(b.x, b.y, b.w, b.h, colour, 24);
  }

  // Declared before m_app and so destroyed after it: the window closes while its X server still
  // runs.
  test_support::XvfbDisplay m_display;
  std::unique_ptr<SdlGlRender> m_app;
  bool m_first = true;
};

TEST_F(SideTabsOnDisplay, EachTabDrawsItsTable) {
  // The program's start request opens the panel on the Rooms tab.
  for (int i = 0; i < 4; ++i) Frame();
  ASSERT_TRUE(m_app->ui.sidePanelOpen);
  RgbaImage rooms = Capture("side_tabs_rooms.png");
  const Box list = ScreenBox("GroupList");
  EXPECT_TRUE(Has(rooms, list, kNotice)) << "green globes of the rooms online";
  const Box panel = ScreenBox("SidePanel");
  // The grip along the panel's left edge, inside its padding.
  EXPECT_GT(rooms.boxShare(panel.x + 8, panel.y + 100, 6, 100, kGrip, 6), 0.95);

  ShowTab(SideTab::Chat);
  RgbaImage chat = Capture("side_tabs_chat.png");
  const Box log = ScreenBox("ChatScrollingRegion");
  EXPECT_TRUE(Has(chat, log, kNotice)) << "the welcome notice";
  EXPECT_TRUE(Has(chat, log, kWhisper)) << "the whisper";
  EXPECT_TRUE(Has(chat, log, kAlert)) << "the send failure";

  ShowTab(SideTab::Messages);
  RgbaImage messages = Capture("side_tabs_messages.png");
  const Box grams = ScreenBox("GramsScrollingRegion");
  EXPECT_TRUE(Has(messages, grams, kReceivedHeader)) << "a received telegram's header";
  EXPECT_TRUE(Has(messages, grams, kWhisper)) << "a sent telegram's header";

  ShowTab(SideTab::Contacts);
  // Every section unfolded, as a user opens them: each shows its row below
  // its title.
  ImGuiWindow* people = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (std::string_view(w->Name).find("ContactsList") != std::string_view::npos) people = w;
  }
  ASSERT_NE(people, nullptr);
  const float folded = people->ContentSize.y;
  for (const char* section : {"Offline Contacts", "Confirm Pending", "Blocked Contacts"}) {
    // ImGui keeps a header's open state in the window's storage under the title hashed with the
    // window's ID; 1 means open. A changed title would miss its entry and leave the section
    // folded.
    people->StateStorage.SetInt(ImHashStr(section, 0, people->ID), 1);
  }
  for (int i = 0; i < 3; ++i) Frame();
  // dan, eve and fay each add a row, so the content has to grow by more than two text lines.
  EXPECT_GT(people->ContentSize.y, folded + 2 * ImGui::GetTextLineHeight());
  RgbaImage contacts = Capture("side_tabs_contacts.png");
  const Box rows = ScreenBox("ContactsList");
  EXPECT_TRUE(Has(contacts, rows, kNotice)) << "an online contact";
  EXPECT_TRUE(Has(contacts, rows, kAway)) << "a contact online in state 3";
}

TEST_F(SideTabsOnDisplay, ContactConfirmPopupSitsInTheMiddle) {
  // A pending request together with newMessage brings up the popup without any tab being
  // requested.
  sessionContext().withTables([](SessionTables& t) { t.pendingRequests[1234] = "Jo Ann"; });
  sessionContext().newMessage = true;
  for (int i = 0; i < 4; ++i) Frame();
  RgbaImage image = Capture("side_tabs_contact_confirm.png");
  // 400 x 120 around the window's middle, (640, 400) on the screen.
  const Rgba popupBg{230, 230, 230, 255};
  // The popup spans 440 to 840 across and 340 to 460 down. The probe covers 450 to 830 and 345 to
  // 355, a strip just inside the top edge.
  EXPECT_GT(image.boxShare(640 - 190, 400 - 55, 380, 10, popupBg, 3), 0.9);
  EXPECT_TRUE(m_app->ui.messageMark);
}

}  // namespace
