// The side panel: its widgets under a Dear ImGui context without a display,
// and its sends against the development server (the session driven turn by
// turn, the library on a manual clock): chat lines with the flood window
// and the echo rule, telegrams with the resend rule, the Messages tab's
// fetch and mark, contact requests, the privacy options and the rooms.
#include "app/ui/side_tabs.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/contact_operations.h"
#include "app/session_context.h"
#include "app/ui/panel_widgets.h"
#include "app/ui/side_tabs_actions.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"
#include "tests/app/panel_test_ui.h"
#include "tests/app/session_devserver_fixture.h"
#include "voip_client/channel_client.h"

namespace {

using panel_test::PanelUi;

// Applies one frame's intents as set.
void Apply(const std::function<void(SideTabsIntents&)>& set) {
  SideTabsIntents intents;
  set(intents);
  applySideTabsIntents(sideTabsState(), intents);
}

// ---- the panel under a context without a display ----------------------------

class SideTabsHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    sessionContext().reset();
    sideTabsState() = SideTabsState{};
    m_ui.body = [this] { panel_test::inHostWindow([this] { drawSideTabs(m_ui.ui, false); }); };
  }
  void TearDown() override { sessionContext().reset(); }

  static ImGuiWindow* Panel() { return ImGui::FindWindowByName("SidePanel"); }
  static ImGuiID InTab(const char* tab, const char* label) {
    return PanelUi::id(Panel(), {"Tab", tab, label});
  }
  void ShowTab(bool messages) {
    // Both requests at once show Messages, then Rooms.
    m_ui.ui.showRoomsTab = !messages;
    m_ui.ui.showMessagesTab = messages;
    m_ui.frames(3);
  }

  PanelUi m_ui;
};

TEST_F(SideTabsHeadless, StartsOpenOnTheRoomsTabAsTheProgramAsks) {
  // The program starts with a Rooms tab request (UiState's default).
  ASSERT_TRUE(m_ui.ui.showRoomsTab);
  m_ui.frames(3);
  ASSERT_NE(Panel(), nullptr);
  EXPECT_TRUE(m_ui.ui.sidePanelOpen);
  EXPECT_FLOAT_EQ(m_ui.ui.sidePanelFraction, 0.5f);
  EXPECT_FALSE(m_ui.ui.showRoomsTab);  // served
  EXPECT_FLOAT_EQ(Panel()->Pos.x, 600);
}

TEST_F(SideTabsHeadless, CollapsedUntilItsButtonIsPressed) {
  m_ui.ui.showRoomsTab = false;
  m_ui.frames(2);
  ImGuiWindow* container = ImGui::FindWindowByName("TabContainer");
  ASSERT_NE(container, nullptr);
  EXPECT_TRUE(container->Active);
  EXPECT_FALSE(m_ui.ui.sidePanelOpen);
  EXPECT_FLOAT_EQ(m_ui.ui.sidePanelFraction, 1.0f);
  // The button sits 50 units plus the spacing from the right edge.
  EXPECT_FLOAT_EQ(container->Pos.x, 1200 - 50 - 6);
  const ImVec2 button(container->Pos.x + container->Size.x / 2,
                      container->Pos.y + container->Size.y / 2);
  m_ui.click(button);
  EXPECT_TRUE(m_ui.ui.sidePanelOpen);
  EXPECT_FLOAT_EQ(m_ui.ui.sidePanelFraction, 0.5f);
  ASSERT_NE(Panel(), nullptr);
  EXPECT_TRUE(Panel()->Active);
  EXPECT_FALSE(container->Active);
}

// The grip on the free edge drags it; the edges held to the display stay,
// and a panel dragged to 4 units or less collapses.
TEST_F(SideTabsHeadless, TheGripDragsTheFreeEdge) {
  struct Case {
    float width, height;
    ImVec2 to;         // where the pointer is let go, from where it took the grip
    float x, y, w, h;  // 0 for the axis held at the display's size
    bool open;
  };
  const Case cases[] = {
      {1200, 680, {-200, 40}, 400, 6, 794, 0, true},
      {1200, 680, {450, 0}, 0, 0, 0, 0, false},
      {680, 1200, {60, 300}, 6, 6, 0, 600 - 6 + 300, true},
      {680, 1200, {0, -450}, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    sideTabsState() = SideTabsState{};
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(c.width, c.height);
    m_ui.ui.showRoomsTab = true;
    m_ui.frames(3);
    ASSERT_TRUE(m_ui.ui.sidePanelOpen);
    ImGuiWindow* panel = Panel();
    const ImVec2 pos = panel->Pos;
    const ImVec2 size = panel->Size;
    // The middle of the grip, in the padding along the free edge.
    const bool landscape = c.width > c.height;
    const ImVec2 grip = landscape ? ImVec2(pos.x + 12, pos.y + size.y / 2)
                                  : ImVec2(pos.x + size.x / 2, pos.y + size.y - 12);
    m_ui.pointAt(grip);
    io.MouseDown[0] = true;
    m_ui.frame();
    for (int step = 1; step <= 5; ++step) {
      m_ui.pointAt(ImVec2(grip.x + c.to.x * step / 5, grip.y + c.to.y * step / 5));
    }
    io.MouseDown[0] = false;
    m_ui.frames(3);
    EXPECT_EQ(m_ui.ui.sidePanelOpen, c.open) << c.width;
    if (!c.open) {
      EXPECT_TRUE(ImGui::FindWindowByName("TabContainer")->Active);
      continue;
    }
    EXPECT_FLOAT_EQ(panel->Pos.x, c.x) << c.width;
    EXPECT_FLOAT_EQ(panel->Pos.y, c.y) << c.width;
    EXPECT_FLOAT_EQ(panel->Size.x, c.w != 0 ? c.w : size.x) << c.width;
    EXPECT_FLOAT_EQ(panel->Size.y, c.h != 0 ? c.h : size.y) << c.width;
    EXPECT_FLOAT_EQ(m_ui.ui.sidePanelFraction, landscape ? c.x / c.width : (6 + c.h) / c.height);
  }
}

// The panel has no resize grip of the library's: its bottom corner moves
// nothing.
TEST_F(SideTabsHeadless, TheBottomCornerMovesNothing) {
  m_ui.frames(3);
  ImGuiWindow* panel = Panel();
  const ImVec2 corner(panel->Pos.x + panel->Size.x - 3, panel->Pos.y + panel->Size.y - 3);
  ImGuiIO& io = ImGui::GetIO();
  m_ui.pointAt(corner);
  io.MouseDown[0] = true;
  m_ui.frame();
  m_ui.pointAt(ImVec2(corner.x - 200, corner.y));
  io.MouseDown[0] = false;
  m_ui.frames(2);
  EXPECT_FLOAT_EQ(panel->Pos.x, 600);
  EXPECT_FLOAT_EQ(panel->Size.x, 594);
}

// Regression: the mark of the Messages tab took the end of its label.
TEST_F(SideTabsHeadless, TheMessagesTabWidensForItsMark) {
  m_ui.frames(3);
  auto width = [] {
    ImGuiTabBar* bar = GImGui->TabBars.GetByKey(PanelUi::id(Panel(), {"Tab"}));
    const ImGuiTabItem* tab =
        ImGui::TabBarFindTabByID(bar, PanelUi::id(Panel(), {"Tab", "Messages"}));
    return tab != nullptr ? tab->Width : 0.0f;
  };
  const float plain = width();
  ASSERT_GT(plain, 0);
  sessionContext().journalComplete = true;
  sessionContext().newMessage = true;
  m_ui.frames(3);
  ASSERT_TRUE(m_ui.ui.messageMark);
  // As wide as the library makes a tab with a close button, where the mark goes.
  EXPECT_FLOAT_EQ(width(), ImGui::TabItemCalcSize("Messages", true).x);
  EXPECT_GT(width(), plain + ImGui::GetFontSize());
}

TEST_F(SideTabsHeadless, EnterOutsideARoomKeepsTheLineAndTheFocus) {
  m_ui.frames(3);
  ASSERT_TRUE(m_ui.clickItem("SidePanel", PanelUi::id(Panel(), {"Tab", "Chat"}), 40));
  ASSERT_TRUE(m_ui.clickItem("SidePanel", InTab("Chat", "##Chat"), 60));
  m_ui.type("hello there");
  EXPECT_STREQ(sideTabsState().chatInput, "hello there");
  m_ui.pressEnter();
  m_ui.frame();
  EXPECT_STREQ(sideTabsState().chatInput, "hello there");
  EXPECT_TRUE(sessionContext().copyChatLog().empty());
  EXPECT_EQ(PanelUi::activeId(), InTab("Chat", "##Chat"));
  // A line of only blanks clears the field, also outside a room.
  copyToField(sideTabsState().chatInput, SideTabsState::kChatField, " \t ");
  Apply([](SideTabsIntents& i) { i.chatEnter = true; });
  EXPECT_STREQ(sideTabsState().chatInput, "");
}

// The chat region follows the log while it is at its end, keeps the place a
// reader scrolled up to, and goes to the end after a line was sent.
TEST_F(SideTabsHeadless, ChatRegionFollowsItsEndUnlessScrolledUp) {
  auto append = [](int n) {
    sessionContext().withTables([&](SessionTables& t) {
      for (int i = 0; i < n; ++i)
        t.appendChatLine("ann:\tline " + std::to_string(t.chatLog.size()));
    });
  };
  append(100);
  m_ui.frames(3);
  ASSERT_TRUE(m_ui.clickItem("SidePanel", PanelUi::id(Panel(), {"Tab", "Chat"}), 40));
  m_ui.frames(3);
  ImGuiWindow* region = PanelUi::window("ChatScrollingRegion");
  ASSERT_NE(region, nullptr);
  ASSERT_GT(region->ScrollMax.y, 0);
  EXPECT_EQ(region->Scroll.y, region->ScrollMax.y);
  append(5);
  m_ui.frames(3);
  EXPECT_EQ(region->Scroll.y, region->ScrollMax.y);

  // The reader scrolls up with the wheel: new lines leave the place alone.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(region->Pos.x + 40, region->Pos.y + 40);
  io.MouseWheel = 5;
  m_ui.frame();
  io.MouseWheel = 0;
  m_ui.frames(2);
  const float place = region->Scroll.y;
  ASSERT_LT(place, region->ScrollMax.y);
  append(5);
  m_ui.frames(3);
  EXPECT_EQ(region->Scroll.y, place);

  // Just after a line was sent the region goes to its end.
  sideTabsState().chatScrollToEnd = true;
  m_ui.frames(3);
  EXPECT_EQ(region->Scroll.y, region->ScrollMax.y);
}

// Typed text stops before a character that would not fit its field whole.
TEST_F(SideTabsHeadless, TypedTextKeepsWholeCharacters) {
  const std::string euro = "\xE2\x82\xAC";
  m_ui.frames(3);
  ASSERT_TRUE(m_ui.clickItem("SidePanel", PanelUi::id(Panel(), {"Tab", "Chat"}), 40));
  ASSERT_TRUE(m_ui.clickItem("SidePanel", InTab("Chat", "##Chat"), 60));
  m_ui.type(std::string(998, 'a'));
  m_ui.type(euro);  // 1001 bytes: more than the field's 1000
  m_ui.type("b");
  m_ui.type(euro);
  EXPECT_EQ(std::string(sideTabsState().chatInput), std::string(998, 'a') + "b");

  openAddContactWindow();
  m_ui.frames(3);
  m_ui.type(std::string(78, 'n') + euro);  // 81 bytes: more than the field's 80
  EXPECT_EQ(std::string(sideTabsState().addContactName), std::string(78, 'n'));
}

TEST_F(SideTabsHeadless, AddContactWindowKeepsItsPlaceUntilARelayout) {
  bool relayout = false;
  m_ui.body = [&] { panel_test::inHostWindow([&] { drawSideTabs(m_ui.ui, relayout); }); };
  openAddContactWindow();
  m_ui.frames(2);
  ImGuiWindow* window = ImGui::FindWindowByName("Add Contact");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Pos.x, 30);
  EXPECT_FLOAT_EQ(window->Pos.y, 30);
  // The field has the focus: the name is typed straight away.
  m_ui.frame();
  EXPECT_EQ(PanelUi::activeId(), PanelUi::id(window, {"##NameAddCon"}));
  m_ui.type("bob");
  EXPECT_STREQ(sideTabsState().addContactName, "bob");
  ImGui::SetWindowPos("Add Contact", ImVec2(300, 200));
  m_ui.frames(2);
  EXPECT_FLOAT_EQ(window->Pos.x, 300);
  relayout = true;
  m_ui.frame();
  relayout = false;
  EXPECT_FLOAT_EQ(window->Pos.x, 30);
  EXPECT_FLOAT_EQ(window->Pos.y, 30);
  // Enter asks (nothing goes out without a connection), clears the field and
  // closes the window.
  m_ui.pressEnter();
  EXPECT_STREQ(sideTabsState().addContactName, "");
  EXPECT_FALSE(sideTabsState().addContactOpen);
  m_ui.frame();
  EXPECT_FALSE(window->Active);
}

TEST_F(SideTabsHeadless, ATelegramWithoutAConnectionIsReportedAndKept) {
  SideTabsState& s = sideTabsState();
  copyToField(s.telegramRecipient, sizeof s.telegramRecipient, "alice");
  copyToField(s.telegramText, sizeof s.telegramText, "  see you\n");
  Apply([](SideTabsIntents& i) { i.telegramSend = true; });
  EXPECT_STREQ(s.telegramText, "see you");  // cleaned, moved to the front, kept
  EXPECT_TRUE(s.focusTelegramText);
  const std::deque<std::string> log = sessionContext().copyChatLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.back(), "\rCannot send private message - no connection");
  const PendingTelegram pending = sessionContext().pendingTelegramCopy();
  EXPECT_EQ(pending.peer, "");
  EXPECT_EQ(pending.status, 0);
  EXPECT_GT(pending.time, 0);
}

TEST_F(SideTabsHeadless, MessagesTabShowsLoadingUntilTheJournalIsRead) {
  ShowTab(true);
  EXPECT_EQ(PanelUi::window("GramsScrollingRegion"), nullptr);
  sessionContext().journalComplete = true;
  m_ui.frames(2);
  ASSERT_NE(PanelUi::window("GramsScrollingRegion"), nullptr);
  EXPECT_TRUE(PanelUi::window("GramsScrollingRegion")->Active);
}

// A fetch that cannot go out keeps the mark (newMessage stays set).
TEST_F(SideTabsHeadless, MessagesTabKeepsTheMarkWhenTheFetchFails) {
  sessionContext().journalComplete = true;
  sessionContext().newMessage = true;
  m_ui.frame();
  EXPECT_TRUE(m_ui.ui.messageMark);
  ShowTab(true);
  EXPECT_TRUE(sessionContext().newMessage.load());
  EXPECT_TRUE(m_ui.ui.messageMark);
}

// Regression: contact requests that the journal brought back were listed as
// messages, their control bytes and all.
TEST_F(SideTabsHeadless, MessagesTabLeavesOutContactRequestsOfTheJournal) {
  sessionContext().journalComplete = true;
  sessionContext().withTables([](SessionTables& t) {
    t.history[1000] = {1000, "cleo", "\x0a\x01(1002)cleo", 1, kHistorySent};
    t.history[2000] = {2000, "cleo", "see you", 2, kHistoryReceived};
    t.history[3000] = {3000, "dan", "\x0a\x01(1003)dan", 3, 7};
  });
  ShowTab(true);
  std::vector<int64_t> drawn;
  for (const auto& [key, height] : sideTabsState().boxHeights) drawn.push_back(key);
  EXPECT_EQ(drawn, std::vector<int64_t>{2000});
}

TEST_F(SideTabsHeadless, TelegramFieldShrinksTwoBytesAFrameToItsLimit) {
  ShowTab(true);
  sessionContext().journalComplete = true;
  copyToField(sideTabsState().telegramText, telegram_rules::kTextField, std::string(1010, 'x'));
  m_ui.frame();
  EXPECT_EQ(strlen(sideTabsState().telegramText), 1008u);
  m_ui.frames(10);
  EXPECT_EQ(strlen(sideTabsState().telegramText), 1000u);
}

TEST_F(SideTabsHeadless, ContactRequestAnswerThatFailsIsAskedAgain) {
  sessionContext().withTables([](SessionTables& t) { t.pendingRequests[1234] = "Jo Ann"; });
  m_ui.frames(2);
  ASSERT_EQ(PanelUi::openPopups().size(), 1u);
  const std::string name = PanelUi::popupWindow(PanelUi::openPopups()[0]);
  ImGuiWindow* popup = PanelUi::window(name);
  ASSERT_NE(popup, nullptr);
  EXPECT_FLOAT_EQ(popup->Pos.x, 600 - 200);
  EXPECT_FLOAT_EQ(popup->Pos.y, 340 - 60);
  EXPECT_FLOAT_EQ(popup->Size.x, 400);
  EXPECT_FLOAT_EQ(popup->Size.y, 120);
  // "Yes" cannot be sent without a connection: the request stays, and the
  // popup, closed by the button, asks again.
  ASSERT_TRUE(m_ui.clickFound(name, PanelUi::id(popup, {"Yes"})));
  EXPECT_EQ(sessionContext().copyPendingRequests().size(), 1u);
  EXPECT_EQ(PanelUi::openPopups().size(), 1u);
  // "No" for number 0 drops the request without asking the server.
  sessionContext().withTables([](SessionTables& t) {
    t.pendingRequests.clear();
    t.pendingRequests[0] = "nobody";
  });
  Apply([](SideTabsIntents& i) { i.requestAnswer = std::make_pair(0, false); });
  EXPECT_TRUE(sessionContext().copyPendingRequests().empty());
  m_ui.frames(2);
  EXPECT_TRUE(PanelUi::openPopups().empty());
}

TEST_F(SideTabsHeadless, RoomsTabListsTheChannelsRoomsAndJoinsOne) {
  {
    std::lock_guard lock(qv_api_mutex());
    channelClient().parseRoomList(
        "7=3|0|0~Lobby 0;8=5|16|0~Studio;9=1|0|0~Cafe Bar;10=2|0|0~Lobby 10;11=4|0|0~Adults;",
        CH_KIND_ROOM_LIST);
  }
  sessionContext().withTables([](SessionTables& t) {
    t.worldStatus = {{"Lobby", 1}, {"Studio", 0}, {"Adults", 1}};
    t.worldRating = {{"Lobby", 0}, {"Studio", 2}, {"Adults", 3}};
  });
  sessionContext().setCurrentRoom("Lobby");
  ShowTab(false);
  ImGuiWindow* list = PanelUi::window("GroupList");
  ASSERT_NE(list, nullptr);
  // Name order; Lobby 10 hidden by its flags, Adults by its rating.
  // Rows by their place, names drawn beside them: Cafe Bar, Lobby, Studio.
  const std::vector<ImGuiID> rows = {PanelUi::id(list, 0, "##room"), PanelUi::id(list, 1, "##room"),
                                     PanelUi::id(list, 2, "##room")};
  EXPECT_EQ(m_ui.hoveredDown("GroupList", 150), rows);

  // The current room opens nothing.
  ASSERT_TRUE(m_ui.clickItem("GroupList", rows[1], 150));
  EXPECT_TRUE(PanelUi::openPopups().empty());
  // Another room opens its popup, whose button makes it the room to enter.
  ASSERT_TRUE(m_ui.clickItem("GroupList", rows[0], 150));
  const std::vector<ImGuiID> open = PanelUi::openPopups();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0], PanelUi::id(list, 0, "##PopCafe Bar"));
  const std::string name = PanelUi::popupWindow(open[0]);
  ASSERT_TRUE(m_ui.clickItem(name, PanelUi::id(PanelUi::window(name), {"Join Cafe Bar"})));
  EXPECT_EQ(sessionContext().currentRoom(), "Cafe Bar");
  EXPECT_TRUE(sessionContext().enterRequested.load());
  EXPECT_TRUE(PanelUi::openPopups().empty());
}

TEST_F(SideTabsHeadless, ChatLogRowsWrapLinesAndKeepTheirKinds) {
  m_ui.frame();
  ChatLogView view;
  const std::string longLine = "Ann:\t" + std::string(60, 'w') + " " + std::string(60, 'v');
  std::deque<std::string> lines = {"\tWelcome", longLine, "whisper from Bo:\thi", "first\nsecond",
                                   ""};
  ImFont* font = m_ui.ui.mainFont;
  view.update(lines, font, font->FontSize, 400);
  ASSERT_GE(view.rows.size(), 7u);
  EXPECT_EQ(view.rowText(view.rows[0]), "Welcome");
  EXPECT_EQ(view.rows[0].kind, ChatLineKind::Notice);
  // The long line wraps; its rows put it back together without the blanks
  // it wrapped at.
  std::string joined;
  size_t i = 1;
  for (; i < view.rows.size() && view.rows[i].line == 1; ++i) {
    EXPECT_LE(
        font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, view.rowText(view.rows[i]).data(),
                            view.rowText(view.rows[i]).data() + view.rowText(view.rows[i]).size())
            .x,
        400.5f);
    joined += view.rowText(view.rows[i]);
  }
  EXPECT_GT(i, 2u);
  // The tab and the blank were the places it wrapped at.
  EXPECT_EQ(joined, "Ann:" + std::string(60, 'w') + std::string(60, 'v'));
  EXPECT_EQ(view.rows[i].kind, ChatLineKind::Whisper);
  EXPECT_EQ(view.rowText(view.rows[i]), "whisper from Bo:\thi");
  EXPECT_EQ(view.rowText(view.rows[i + 1]), "first");
  EXPECT_EQ(view.rowText(view.rows[i + 2]), "second");
  EXPECT_EQ(view.rows[i + 2].line, 3u);
  EXPECT_EQ(view.rowText(view.rows[i + 3]), "");
  EXPECT_EQ(view.rows.size(), i + 4);
  // The same lines at the same width keep the rows; another width rebuilds.
  const size_t before = view.rows.size();
  view.update(lines, font, font->FontSize, 400);
  EXPECT_EQ(view.rows.size(), before);
  view.update(lines, font, font->FontSize, 4000);
  EXPECT_EQ(view.rows.size(), 5u + 1);  // "first\nsecond" stays two rows

  // Narrower than a character: one whole character a row.
  ChatLogView narrow;
  narrow.update({"\xC3\xA9\xE2\x82\xAC"}, font, font->FontSize, 1);
  ASSERT_EQ(narrow.rows.size(), 2u);
  EXPECT_EQ(narrow.rowText(narrow.rows[0]), "\xC3\xA9");
  EXPECT_EQ(narrow.rowText(narrow.rows[1]), "\xE2\x82\xAC");
}

// ---- against the development server -----------------------------------------

struct ChatSeen {
  std::string text;
  std::optional<int32_t> type;     // tag 376
  std::optional<int32_t> targets;  // tag 394
};

class SideTabsAgainstDevServer : public session_test::SessionAgainstDevServer {
 protected:
  void SetUp() override {
    SessionAgainstDevServer::SetUp();
    sideTabsState() = SideTabsState{};
  }

  void BeforeStart() override {
    Wrap(ConnectionKind::World, MSG_CHAT, [this](const ProtocolMessage& m) {
      std::lock_guard lock(m_mutex);
      m_chats.push_back({std::string(m.GetString(TAG_CHAT_MESSAGE)), m.FindInt(TAG_CHAT_CHANNEL),
                         m.FindInt(TAG_CHAT_TARGET_TYPES)});
    });
    Wrap(ConnectionKind::Universe, MSG_TELEGRAM_SEND, [this](const ProtocolMessage& m) {
      std::lock_guard lock(m_mutex);
      m_telegrams.push_back(std::string(m.GetString(TAG_TELEGRAM_TO)) + ":" +
                            std::string(m.GetString(TAG_TELEGRAM_TEXT)));
    });
    Wrap(ConnectionKind::Universe, MSG_TELEGRAM_GET, [this](const ProtocolMessage&) {
      std::lock_guard lock(m_mutex);
      ++m_fetches;
    });
  }

  // Runs see on every message of type the role receives, before the role.
  void Wrap(ConnectionKind role, uint16_t type, std::function<void(const ProtocolMessage&)> see) {
    const MessageHandler* found = m_server->role(role).find(type);
    MessageHandler original = found != nullptr ? *found : MessageHandler{};
    m_server->role(role).on(type, [original, see](ServerSession& s, const ProtocolMessage& m) {
      see(m);
      if (original) original(s, m);
    });
  }

  std::vector<ChatSeen> Chats() {
    std::lock_guard lock(m_mutex);
    return m_chats;
  }
  std::vector<std::string> Telegrams() {
    std::lock_guard lock(m_mutex);
    return m_telegrams;
  }
  int Fetches() {
    std::lock_guard lock(m_mutex);
    return m_fetches;
  }
  bool WaitChats(size_t n) {
    return session_test::WaitUntil([&] { return Chats().size() >= n; }, std::chrono::seconds(10));
  }
  bool WaitTelegrams(size_t n) {
    return session_test::WaitUntil([&] { return Telegrams().size() >= n; },
                                   std::chrono::seconds(10));
  }

  void EnterChat(const std::string& text) {
    copyToField(sideTabsState().chatInput, SideTabsState::kChatField, text);
    Apply([](SideTabsIntents& i) { i.chatEnter = true; });
  }
  void PressSend(const std::string& recipient, const std::string& text) {
    SideTabsState& s = sideTabsState();
    copyToField(s.telegramRecipient, sizeof s.telegramRecipient, recipient);
    copyToField(s.telegramText, sizeof s.telegramText, text);
    Apply([](SideTabsIntents& i) { i.telegramSend = true; });
  }
  static size_t LinesEndingWith(const std::string& tail) {
    size_t n = 0;
    for (const std::string& line : sessionContext().copyChatLog()) n += line.ends_with(tail);
    return n;
  }
  void SetWorldAttribute(uint16_t tag, const char* value) {
    OnServer([&](SocialRoles& s) { s.login->world.world(kDefaultRoom)->attributes[tag] = value; });
  }

  std::mutex m_mutex;
  std::vector<ChatSeen> m_chats;
  std::vector<std::string> m_telegrams;
  int m_fetches = 0;
};

constexpr uint16_t kTagDisableChat = 40;
constexpr uint16_t kTagConferenceGlobal = 156;

TEST_F(SideTabsAgainstDevServer, ALineIsSentTrimmedAndEchoedAndTheFieldCleared) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  EnterChat(" hi");
  EXPECT_STREQ(sideTabsState().chatInput, "");
  EXPECT_TRUE(sideTabsState().chatScrollToEnd);
  ASSERT_TRUE(WaitChats(1));
  EXPECT_EQ(Chats()[0].text, "hi");
  // The room's default is a global conference with chat enabled.
  EXPECT_EQ(Chats()[0].type, 2);
  EXPECT_EQ(Chats()[0].targets, 0);
  EXPECT_EQ(sessionContext().copyChatLog().back(), "bob:\thi");

  // Blanks and tabs only: nothing sent, the field cleared.
  EnterChat(" \t \t");
  EXPECT_STREQ(sideTabsState().chatInput, "");
  EnterChat("next");
  ASSERT_TRUE(WaitChats(2));
  EXPECT_EQ(Chats()[1].text, "next");
}

TEST_F(SideTabsAgainstDevServer, TheHundredAndFirstLineOfASecondStaysInTheField) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  // The library's clock stands still between turns: every line below is
  // typed in the same millisecond.
  for (int i = 1; i <= 100; ++i) {
    EnterChat("line " + std::to_string(i));
    ASSERT_STREQ(sideTabsState().chatInput, "") << i;
  }
  EnterChat("line 101");
  EXPECT_STREQ(sideTabsState().chatInput, "line 101");
  EXPECT_EQ(LinesEndingWith("\tline 101"), 0u);
  Advance(1001);
  Apply([](SideTabsIntents& i) { i.chatEnter = true; });
  EXPECT_STREQ(sideTabsState().chatInput, "");
  ASSERT_TRUE(WaitChats(101));
  EXPECT_EQ(Chats().size(), 101u);
  EXPECT_EQ(Chats()[100].text, "line 101");
  EXPECT_EQ(LinesEndingWith("\tline 101"), 1u);
}

TEST_F(SideTabsAgainstDevServer, ChatTypeAndTheEchoFollowTheRoom) {
  struct Case {
    const char* conference;
    const char* disabled;
    int32_t type;
    bool echoed;
  };
  const Case cases[] = {
      {"N", "N", 1, true},
      {"Y", "N", 2, true},
      {"Y", "Y", 1, false},  // disabled chat: still sent, but not echoed
      {"N", "Y", 1, false},
  };
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  size_t sent = 0;
  for (const Case& c : cases) {
    // The room's attributes come with the next enter.
    SetWorldAttribute(kTagConferenceGlobal, c.conference);
    SetWorldAttribute(kTagDisableChat, c.disabled);
    joinRoom(kDefaultRoom);
    ASSERT_TRUE(
        TurnUntil([] { return sessionContext().state.load() != SessionState::VoiceReady; }));
    ASSERT_TRUE(ReachVoiceReady()) << c.conference << c.disabled;
    const std::string text = std::string("case ") + c.conference + c.disabled;
    EnterChat(text);
    EXPECT_STREQ(sideTabsState().chatInput, "");
    ASSERT_TRUE(WaitChats(++sent));
    EXPECT_EQ(Chats().back().text, text);
    EXPECT_EQ(Chats().back().type, c.type) << text;
    EXPECT_EQ(LinesEndingWith("\t" + text), c.echoed ? 1u : 0u) << text;
  }
}

TEST_F(SideTabsAgainstDevServer, TelegramRecipientLengthAndThreeSecondsBetweenSends) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  const size_t logBefore = sessionContext().copyChatLog().size();
  const PendingTelegram idle = sessionContext().pendingTelegramCopy();

  // A recipient of two characters: nothing is sent and nothing reported.
  PressSend("al", "hello");
  EXPECT_STREQ(sideTabsState().telegramText, "hello");
  EXPECT_EQ(sessionContext().copyChatLog().size(), logBefore);
  EXPECT_EQ(sessionContext().pendingTelegramCopy(), idle);

  // Two presses within 3 s send one telegram.
  PressSend("alice", "hello\n");
  EXPECT_STREQ(sideTabsState().telegramText, "");
  PressSend("alice", "again");
  EXPECT_STREQ(sideTabsState().telegramText, "again");
  ASSERT_TRUE(WaitTelegrams(1));
  EXPECT_EQ(Telegrams(), std::vector<std::string>{"alice:hello"});
  EXPECT_EQ(sessionContext().pendingTelegramCopy().status, 2);

  // The result comes back (the pending telegram is reset at that second);
  // 3 s after it the next one goes.
  ASSERT_TRUE(TurnUntil([] { return sessionContext().pendingTelegramCopy().status == 0; }));
  int entries = 0;
  for (const auto& [key, entry] : sessionContext().copyHistory()) {
    entries += entry.peer == "alice" && entry.text == "hello" && entry.status == kHistorySent;
  }
  EXPECT_EQ(entries, 1);
  m_sessionClock.AdvanceWall(2);
  PressSend("alice", "again");
  EXPECT_STREQ(sideTabsState().telegramText, "again");
  m_sessionClock.AdvanceWall(1);
  PressSend("alice", "again");
  EXPECT_STREQ(sideTabsState().telegramText, "");
  ASSERT_TRUE(WaitTelegrams(2));
  EXPECT_EQ(Telegrams()[1], "alice:again");
  // alice is offline: both wait for her on the server.
  size_t waiting = 0;
  OnServer([&](SocialRoles& s) { waiting = s.telegrams.waiting(1001); });
  EXPECT_EQ(waiting, 2u);
}

TEST_F(SideTabsAgainstDevServer, OpeningTheMessagesTabFetchesTheWaitingTelegramAndClearsTheMark) {
  OnServer([](SocialRoles& s) { s.telegrams.deliver(1000, 1001, "hello alice"); });
  LogIn("alice", "wonderland");
  ASSERT_TRUE(ReachVoiceReady());
  ASSERT_TRUE(TurnUntil([] {
    return sessionContext().journalComplete.load() && sessionContext().newMessage.load();
  }));

  PanelUi ui;
  ui.ui.showRoomsTab = false;
  ui.body = [&] { panel_test::inHostWindow([&] { drawSideTabs(ui.ui, false); }); };
  ui.frame();
  EXPECT_TRUE(ui.ui.messageMark);
  const int fetchesBefore = Fetches();
  ui.ui.showMessagesTab = true;
  ui.frames(3);
  EXPECT_FALSE(sessionContext().newMessage.load());
  EXPECT_FALSE(ui.ui.messageMark);
  EXPECT_FALSE(ui.ui.showMessagesTab);
  ASSERT_TRUE(session_test::WaitUntil([&] { return Fetches() > fetchesBefore; }));
  // The telegram arrives and is recorded once, received from bob.
  auto fromBob = [] {
    int n = 0;
    for (const auto& [key, entry] : sessionContext().copyHistory()) {
      n += entry.peer == "bob" && entry.text == "hello alice" && entry.status == kHistoryReceived;
    }
    return n;
  };
  ASSERT_TRUE(TurnUntil([&] { return fromBob() == 1; }));
  ui.frames(2);
  EXPECT_NE(PanelUi::window("GramsScrollingRegion"), nullptr);
  EXPECT_EQ(fromBob(), 1);
}

TEST_F(SideTabsAgainstDevServer, AContactRequestAnsweredYesIsConfirmedWithTheServer) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  // alice's request arrives as the server sends it: a telegram of its own form.
  OnServer(
      [](SocialRoles& s) { s.telegrams.deliver(1001, 1000, std::string("\x0a\x01(1001)alice")); });
  ASSERT_TRUE(TurnUntil([] {
    return sessionContext().journalComplete.load() && sessionContext().newMessage.load();
  }));

  // It is fetched, as any waiting telegram, when the Messages tab is shown.
  PanelUi ui;
  ui.ui.showRoomsTab = false;
  ui.ui.showMessagesTab = true;
  ui.body = [&] { panel_test::inHostWindow([&] { drawSideTabs(ui.ui, false); }); };
  ui.frames(3);
  ASSERT_TRUE(TurnUntil([] { return !sessionContext().copyPendingRequests().empty(); }));
  EXPECT_EQ(sessionContext().copyPendingRequests().at(1001), "alice");
  ui.frames(2);
  ASSERT_EQ(PanelUi::openPopups().size(), 1u);
  const std::string name = PanelUi::popupWindow(PanelUi::openPopups()[0]);
  ImGuiWindow* popup = PanelUi::window(name);
  ASSERT_NE(popup, nullptr);
  const int confirmsBefore = Received(ConnectionKind::Universe, MSG_CONTACT_CONFIRM);
  ASSERT_TRUE(ui.clickFound(name, PanelUi::id(popup, {"Yes"})));
  EXPECT_TRUE(sessionContext().copyPendingRequests().empty());
  ui.frames(2);
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_TRUE(session_test::WaitUntil([&] {
    return Received(ConnectionKind::Universe, MSG_CONTACT_CONFIRM) == confirmsBefore + 1;
  }));
}

TEST_F(SideTabsAgainstDevServer, PrivacyBoxesSendTheOwnOptions) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  ASSERT_TRUE(TurnUntil([] { return sessionContext().ownContactOptions.load() != 0; }));
  const int32_t before = sessionContext().ownContactOptions.load();
  ASSERT_EQ(before & 0x300F, 0x2005);
  auto onServer = [&] {
    int32_t options = 0;
    OnServer([&](SocialRoles& s) { options = s.contacts.ownOptions(1000); });
    return options;
  };
  // The server settles on the own options first (the session may send the
  // default).
  ASSERT_TRUE(session_test::WaitUntil([&] { return onServer() == before; }));
  const int changesBefore = Received(ConnectionKind::Universe, MSG_CONTACT_CHANGE);

  PanelUi ui;
  ui.ui.showRoomsTab = false;
  ui.ui.privacyOpen = true;
  ui.body = [&] { panel_test::inHostWindow([&] { drawSideTabs(ui.ui, false); }); };
  ui.frames(2);
  ImGuiWindow* privacy = ImGui::FindWindowByName("My Privacy##");
  ASSERT_NE(privacy, nullptr);
  ASSERT_TRUE(ui.clickItem("My Privacy##", PanelUi::id(privacy, {"Hide my status"}), 10));
  EXPECT_EQ(sessionContext().ownContactOptions.load(), (before & ~0x3) | 0x2);
  ASSERT_TRUE(ui.clickItem("My Privacy##", PanelUi::id(privacy, {"Auto AFK"}), 10));
  EXPECT_FALSE(ui.ui.autoAway);
  EXPECT_EQ(sessionContext().ownContactOptions.load(), (before & ~0x3) | 0x2);
  ASSERT_TRUE(session_test::WaitUntil(
      [&] { return Received(ConnectionKind::Universe, MSG_CONTACT_CHANGE) == changesBefore + 2; }));
  EXPECT_EQ(onServer(), (before & ~0x3) | 0x2);
}

TEST_F(SideTabsAgainstDevServer, AddContactWindowAsksForNamesLongerThanTwoBytes) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  SideTabsState& s = sideTabsState();
  for (const char* name : {"al", "*alice"}) {
    openAddContactWindow();
    copyToField(s.addContactName, sizeof s.addContactName, name);
    Apply([](SideTabsIntents& i) { i.addContactEnter = true; });
    EXPECT_FALSE(s.addContactOpen);
    EXPECT_STREQ(s.addContactName, "");
  }
  // Only alice was asked for; she is listed as waiting for her answer.
  ASSERT_TRUE(TurnUntil([] { return copyContactTable().count("alice") == 1; }));
  EXPECT_EQ(copyContactTable().size(), 1u);
  EXPECT_EQ(copyContactTable().at("alice").options & 0x3000, 0x2000);
}

}  // namespace
