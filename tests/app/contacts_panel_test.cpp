// The contacts panel under a Dear ImGui context without a display: which
// rows and sections are drawn for the contact table, the rows' menus, one
// menu at a time, and what the entries do while no server is reachable.
// Against the development server: blocking, unblocking and removing.
#include "app/ui/contacts_panel.h"

#include <gtest/gtest.h>

#include "app/contact_operations.h"
#include "app/session_context.h"
#include "app/ui/side_tabs.h"
#include "tests/app/panel_test_ui.h"
#include "tests/app/session_devserver_fixture.h"

namespace {

using panel_test::PanelUi;

// Dear ImGui derives its ids from these texts. They must match the panel's own strings exactly, or
// the helpers below look for items that do not exist.
constexpr const char* kList = "ContactsList";
constexpr const char* kOffline = "Offline Contacts";
constexpr const char* kPending = "Confirm Pending";
constexpr const char* kBlocked = "Blocked Contacts";

// Replaces the whole table within one withTables call, so nobody sees it half filled. Both maps
// are written, as the number must lead back to the name.
void SetContacts(std::initializer_list<ContactEntry> contacts) {
  sessionContext().withTables([&](SessionTables& t) {
    t.clearContacts();
    for (const ContactEntry& c : contacts) {
      t.contacts[c.name] = c;
      t.contactNames[c.number] = c.name;
    }
  });
}

// In these tests states 1 and 3 count as online, 0 and 2 as offline. The options decide first:
// 0x8000 in the bits 0xC000 means blocked, otherwise 0x2000 in the bits 0x3000 means waiting.
ContactEntry Contact(std::string name, int32_t number, int32_t state, int32_t options,
                     std::string room = "") {
  ContactEntry c;
  c.name = std::move(name);
  c.number = number;
  c.state = state;
  c.options = options;
  c.room = std::move(room);
  return c;
}

// Null until the panel has drawn the list for the first time.
ImGuiWindow* List() {
  return PanelUi::window(kList);
}
// Whether the list was drawn in the last frame (a window, once made, stays).
bool ListDrawn() {
  return List() != nullptr && List()->Active;
}
// The row of an online contact, or of one inside section.
ImGuiID OnlineRow(const std::string& name) {
  // The text before "##" is part of the id too, so the icon has to be the one the panel draws.
  return PanelUi::id(List(), {"\uE90D##Sel" + name});
}
ImGuiID Row(const char* section, const std::string& name) {
  // A row inside a section is hashed below its tree node, so the same name in two sections gives
  // two different ids.
  return PanelUi::id(List(), {section, "##Sel" + name});
}
ImGuiID Node(const char* section) {
  return PanelUi::id(List(), {section});
}
ImGuiID OnlineMenu(const std::string& name) {
  return PanelUi::id(List(), {"##Pop" + name});
}
ImGuiID Menu(const char* section, const std::string& name) {
  return PanelUi::id(List(), {section, "##Pop" + name});
}
// Chooses label in the open popup popupId.
bool Choose(PanelUi& ui, ImGuiID popupId, const char* label) {
  const std::string name = PanelUi::popupWindow(popupId);
  ImGuiWindow* popup = PanelUi::window(name);
  // The popup has no window if it was never drawn. Returning false lets the caller's assertion
  // fail instead of reading a null window.
  if (popup == nullptr) return false;
  return ui.clickItem(name, PanelUi::id(popup, {label}));
}

class ContactsPanelHeadless : public ::testing::Test {
 protected:
  // The session context and the panel state are shared by the whole process, so a contact or a
  // selection from an earlier test would otherwise carry over.
  void SetUp() override {
    sessionContext().reset();
    contactsPanelState() = ContactsPanelState{};
    // Runs anew in every frame, so a change to the contact table shows up with the next frame
    // drawn.
    m_ui.body = [this] { panel_test::inHostWindow([this] { drawContactsPanel(m_ui.ui); }); };
    m_ui.frame();
  }
  void TearDown() override { sessionContext().reset(); }

  PanelUi m_ui;
};

TEST_F(ContactsPanelHeadless, NothingIsDrawnForAnEmptyTable) {
  m_ui.frames(2);
  EXPECT_FALSE(ListDrawn());
}

// Online contacts first without a heading; then the Offline node, always;
// Confirm Pending and Blocked only when they have rows.
TEST_F(ContactsPanelHeadless, SectionsShownForTheTable) {
  struct Case {
    const char* what;
    std::initializer_list<ContactEntry> contacts;
    std::vector<std::string> items;  // "row:name" for online rows, else node titles
  };
  // In the third case 0xA005 has the waiting bit 0x2000 as well as 0x8000, and blocked wins: there
  // is no Confirm Pending heading. In the second, bo is online by state but waiting by options, so
  // he gets no online row.
  const Case cases[] = {
      {"online and offline only",
       {Contact("cy", 3, 3, 0x5005), Contact("ann", 1, 1, 0x5005), Contact("dora", 4, 2, 0x5005)},
       {"row:ann", "row:cy", kOffline}},
      {"a waiting contact",
       {Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 1, 0x2005)},
       {"row:ann", kOffline, kPending}},
      {"a blocked contact that is also waiting",
       {Contact("ann", 1, 0, 0x5005), Contact("eve", 5, 1, 0xA005)},
       {kOffline, kBlocked}},
      {"everything",
       {Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 0, 0x2005), Contact("eve", 5, 3, 0x9005),
        Contact("cy", 3, 3, 0x4005)},
       {"row:ann", "row:cy", kOffline, kPending, kBlocked}},
  };
  for (const Case& c : cases) {
    SetContacts(c.contacts);
    m_ui.frames(2);
    ASSERT_TRUE(ListDrawn()) << c.what;
    std::vector<ImGuiID> expected;
    for (const std::string& item : c.items) {
      // Rows in closed sections are not drawn, so for those only the heading's id is expected.
      expected.push_back(item.starts_with("row:") ? OnlineRow(item.substr(4)) : Node(item.c_str()));
    }
    // Compares the complete list from top to bottom, so a wrong order or an extra item fails too.
    EXPECT_EQ(m_ui.hoveredDown(kList), expected) << c.what;
  }
}

TEST_F(ContactsPanelHeadless, EachContactIsListedInItsOneSection) {
  SetContacts({Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 2, 0x5005),
               Contact("cy", 3, 1, 0x2005), Contact("eve", 5, 1, 0xA005)});
  m_ui.frames(2);
  // The sections start closed, and their rows exist only after the heading has been clicked.
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kOffline)));
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kPending)));
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kBlocked)));
  // cy and eve are both online by state, yet neither appears among the online rows: cy is listed
  // as waiting, and eve, waiting and blocked, is listed once as blocked.
  const std::vector<ImGuiID> expected = {
      OnlineRow("ann"),    Node(kOffline), Row(kOffline, "bo"),  Node(kPending),
      Row(kPending, "cy"), Node(kBlocked), Row(kBlocked, "eve"),
  };
  EXPECT_EQ(m_ui.hoveredDown(kList), expected);
}

TEST_F(ContactsPanelHeadless, ARowOpensItsMenuAndAnEntryClosesItAndClearsTheSelection) {
  SetContacts({Contact("ann", 1, 1, 0x5005, "Lobby"), Contact("bo", 2, 1, 0x5005)});
  m_ui.frames(2);
  ASSERT_TRUE(m_ui.clickItem(kList, OnlineRow("bo")));
  EXPECT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("bo")});
  // Holds the number of the contact whose menu is open, and 0 when there is none.
  EXPECT_EQ(contactsPanelState().selected, 2);

  // Invite only closes the menu.
  ASSERT_TRUE(Choose(m_ui, OnlineMenu("bo"), "Invite"));
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_EQ(contactsPanelState().selected, 0);
  EXPECT_EQ(copyContactTable().size(), 2u);
  EXPECT_FALSE(sideTabsState().addContactOpen);

  ASSERT_TRUE(m_ui.clickItem(kList, OnlineRow("ann")));
  ASSERT_TRUE(Choose(m_ui, OnlineMenu("ann"), "Join"));
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_EQ(contactsPanelState().selected, 0);
  // Without a connection Join leaves the room as it was, although ann's entry names one.
  EXPECT_EQ(sessionContext().currentRoom(), "");

  ASSERT_TRUE(m_ui.clickItem(kList, OnlineRow("ann")));
  ASSERT_TRUE(Choose(m_ui, OnlineMenu("ann"), "Add new Contact"));
  // This entry acts through the side tabs' shared state and leaves the contact table alone.
  EXPECT_TRUE(sideTabsState().addContactOpen);
  EXPECT_EQ(contactsPanelState().selected, 0);
}

TEST_F(ContactsPanelHeadless, ClickingASecondRowWhileAMenuIsOpenOpensNoSecondMenu) {
  SetContacts(
      {Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 1, 0x5005), Contact("cy", 3, 1, 0x5005)});
  m_ui.frames(2);
  // Located before any menu opens, since an open popup keeps the rows behind it from being
  // hovered.
  const std::optional<ImVec2> ann = m_ui.locate(kList, OnlineRow("ann"));
  ASSERT_TRUE(ann);
  ASSERT_TRUE(m_ui.clickItem(kList, OnlineRow("cy")));
  ASSERT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("cy")});

  // ann's row lies above the menu, which opened below the pointer.
  ImGuiIO& io = ImGui::GetIO();
  // The mouse is driven by hand instead of through clickItem, so that the open popups can be
  // checked after every single frame of the click.
  io.MousePos = *ann;
  io.MouseDown[0] = true;
  for (int i = 0; i < 6; ++i) {
    m_ui.frame();
    // Pressed for the first frame only; the second frame sees the release.
    io.MouseDown[0] = false;
    const std::vector<ImGuiID> open = PanelUi::openPopups();
    // The click may close cy's menu but must not open ann's in its place, not even for one frame.
    EXPECT_LE(open.size(), 1u);
    for (ImGuiID popup : open) EXPECT_NE(popup, OnlineMenu("ann")) << "frame " << i;
  }
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_EQ(contactsPanelState().selected, 0);

  // With no menu open the next click opens one.
  ASSERT_TRUE(m_ui.clickItem(kList, OnlineRow("ann")));
  EXPECT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("ann")});
}

// Regression: a contact whose menu was open and who then left the table
// kept the selection, and with it every other row's menu shut.
TEST_F(ContactsPanelHeadless, SelectionOfAContactThatLeftTheTableDoesNotBlockOtherMenus) {
  SetContacts({Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 1, 0x5005)});
  m_ui.frames(2);
  ASSERT_TRUE(m_ui.clickItem(kList, OnlineRow("bo")));
  ASSERT_EQ(contactsPanelState().selected, 2);
  // bo's row is no longer drawn, so his menu gets no further chance to clear the selection when it
  // closes.
  SetContacts({Contact("ann", 1, 1, 0x5005)});
  m_ui.frames(2);
  // Drawing the panel clears the stale number by itself, before another row is clicked.
  EXPECT_EQ(contactsPanelState().selected, 0);
  ASSERT_TRUE(m_ui.clickItem(kList, OnlineRow("ann")));
  EXPECT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("ann")});
  EXPECT_EQ(contactsPanelState().selected, 1);
}

TEST_F(ContactsPanelHeadless, EntriesOfEachSectionsMenu) {
  SetContacts(
      {Contact("ann", 1, 0, 0x5005), Contact("bo", 2, 0, 0x2005), Contact("eve", 5, 0, 0x9005)});
  m_ui.frames(2);
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kOffline)));
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kPending)));
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kBlocked)));
  struct Case {
    const char* section;
    const char* name;
    std::vector<std::string> entries;
  };
  // The menus differ by section: a waiting contact has no entry for adding a new one, and a
  // blocked contact can only be unblocked.
  const Case cases[] = {
      {kOffline, "ann", {"Remove Contact", "Block Contact", "Add new Contact"}},
      {kPending, "bo", {"Remove Contact", "Block Contact"}},
      {kBlocked, "eve", {"Unblock Contact"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(m_ui.clickItem(kList, Row(c.section, c.name))) << c.name;
    const ImGuiID menu = Menu(c.section, c.name);
    ASSERT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{menu}) << c.name;
    const std::string name = PanelUi::popupWindow(menu);
    ImGuiWindow* popup = PanelUi::window(name);
    ASSERT_NE(popup, nullptr);
    std::vector<ImGuiID> expected;
    for (const std::string& entry : c.entries) expected.push_back(PanelUi::id(popup, {entry}));
    // The ids are compared in order and in full, so an additional entry would fail as well.
    EXPECT_EQ(m_ui.hoveredDown(name), expected) << c.name;
    // Pointing around closed nothing; a click outside the menu closes it.
    m_ui.click(ImVec2(1190, 670));
    // The next case depends on this: with a menu still open, its click would only close that menu.
    EXPECT_TRUE(PanelUi::openPopups().empty());
  }
}

// Without a logged-in universe connection the entries give no feedback and
// change nothing.
TEST_F(ContactsPanelHeadless, RemoveAndUnblockWithoutAConnectionLeaveTheRow) {
  SetContacts({Contact("ann", 1, 0, 0x5005), Contact("eve", 5, 0, 0x9005)});
  m_ui.frames(2);
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kOffline)));
  ASSERT_TRUE(m_ui.clickItem(kList, Node(kBlocked)));
  ASSERT_TRUE(m_ui.clickItem(kList, Row(kOffline, "ann")));
  ASSERT_TRUE(Choose(m_ui, Menu(kOffline, "ann"), "Remove Contact"));
  ASSERT_TRUE(m_ui.clickItem(kList, Row(kBlocked, "eve")));
  ASSERT_TRUE(Choose(m_ui, Menu(kBlocked, "eve"), "Unblock Contact"));
  EXPECT_EQ(copyContactTable().size(), 2u);
  // The entries still close the menu and clear the selection, even though nothing else happens.
  EXPECT_EQ(contactsPanelState().selected, 0);
}

// ---- against the development server -----------------------------------------

class ContactsPanelAgainstDevServer : public session_test::SessionAgainstDevServer {
 protected:
  // The base class starts the server side first. The user interface is left to StartUi, which the
  // tests call once the contact has reached the table.
  void SetUp() override {
    SessionAgainstDevServer::SetUp();
    contactsPanelState() = ContactsPanelState{};
  }

  // The body looks up m_ui again in every frame, so the object must stay in place until the last
  // frame is drawn.
  void StartUi() {
    m_ui = std::make_unique<PanelUi>();
    m_ui->body = [this] { panel_test::inHostWindow([this] { drawContactsPanel(m_ui->ui); }); };
    m_ui->frames(2);
  }
  // Gives -1 for a contact that is not in the table. All bits of -1 are set, so it satisfies
  // neither wait below: masked with 0x3000 it gives 0x3000 and not 0x2000, masked with 0xC000 it
  // gives 0xC000 and not 0x8000.
  static int32_t OptionsOf(const std::string& name) {
    const auto table = copyContactTable();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second.options;
  }
  // Copies the server's record out inside OnServer, so the test never holds a reference into the
  // server's data. In these tests 1000 is bob and 1001 is alice.
  std::optional<DevContact> OnServerEntry(int32_t owner, int32_t other) {
    std::optional<DevContact> entry;
    OnServer([&](SocialRoles& s) { entry = s.contacts.contact(owner, other); });
    return entry;
  }

  std::unique_ptr<PanelUi> m_ui;
};

TEST_F(ContactsPanelAgainstDevServer, BlockThenUnblockRemovesTheRowFromEverySection) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  ASSERT_EQ(addContact("alice", 0), 0);
  // The contact reaches the local table through the server, not by the call itself, so the user
  // interface starts only after it has arrived as waiting.
  ASSERT_TRUE(TurnUntil([] { return (OptionsOf("alice") & 0x3000) == 0x2000; }));
  StartUi();
  ASSERT_TRUE(m_ui->clickItem(kList, Node(kPending)));
  ASSERT_TRUE(m_ui->clickItem(kList, Row(kPending, "alice")));
  ASSERT_TRUE(Choose(*m_ui, Menu(kPending, "alice"), "Block Contact"));
  // The block shows when the server's record of it comes back: waiting and
  // blocked, listed as blocked only.
  ASSERT_TRUE(TurnUntil([] { return (OptionsOf("alice") & 0xC000) == 0x8000; }));
  m_ui->frames(2);
  // The Confirm Pending heading, open until now, has gone together with its only row.
  EXPECT_EQ(m_ui->hoveredDown(kList), (std::vector<ImGuiID>{Node(kOffline), Node(kBlocked)}));

  ASSERT_TRUE(m_ui->clickItem(kList, Node(kBlocked)));
  ASSERT_TRUE(m_ui->clickItem(kList, Row(kBlocked, "alice")));
  ASSERT_TRUE(Choose(*m_ui, Menu(kBlocked, "alice"), "Unblock Contact"));
  // Gone from the table at once, and from every section.
  EXPECT_EQ(OptionsOf("alice"), -1);
  // With the last contact gone the table is empty, and then not even the Offline heading is drawn.
  EXPECT_FALSE(ListDrawn());
  // The server handles the removal later than the local table does, so this has to be waited for.
  ASSERT_TRUE(session_test::WaitUntil([&] { return !OnServerEntry(1000, 1001).has_value(); }));
  // Further turns let any late message from the server come in. It must not bring the row back.
  Turns(20);
  m_ui->frames(2);
  EXPECT_TRUE(copyContactTable().empty());
  EXPECT_FALSE(ListDrawn());
}

TEST_F(ContactsPanelAgainstDevServer, RemoveContactTakesTheContactAwayOnBothSides) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  ASSERT_EQ(addContact("alice", 0), 0);
  ASSERT_TRUE(TurnUntil([] { return OptionsOf("alice") != -1; }));
  // Makes sure that the record exists, or its absence at the end would prove nothing.
  ASSERT_TRUE(OnServerEntry(1000, 1001).has_value());
  StartUi();
  ASSERT_TRUE(m_ui->clickItem(kList, Node(kPending)));
  ASSERT_TRUE(m_ui->clickItem(kList, Row(kPending, "alice")));
  ASSERT_TRUE(Choose(*m_ui, Menu(kPending, "alice"), "Remove Contact"));
  // The local entry is gone right after the click; the server's record follows below.
  EXPECT_EQ(OptionsOf("alice"), -1);
  ASSERT_TRUE(session_test::WaitUntil([&] { return !OnServerEntry(1000, 1001).has_value(); }));
}

}  // namespace
