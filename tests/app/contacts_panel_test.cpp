// The contacts panel under a Dear ImGui context without a display: which
// rows and sections are drawn for the contact table, the rows' menus, one
// menu at a time, and what the entries do while no server is reachable.
// (With a server: tests/app/side_tabs_test.cpp.)
#include "app/ui/contacts_panel.h"

#include <gtest/gtest.h>

#include "app/contact_operations.h"
#include "app/session_context.h"
#include "app/ui/side_tabs.h"
#include "tests/app/panel_test_ui.h"

namespace {

using panel_test::PanelUi;

constexpr const char* kList = "ContactsList";
constexpr const char* kOffline = "Offline Contacts";
constexpr const char* kPending = "Confirm Pending";
constexpr const char* kBlocked = "Blocked Contacts";

void SetContacts(std::initializer_list<ContactEntry> contacts) {
  sessionContext().withTables([&](SessionTables& t) {
    t.clearContacts();
    for (const ContactEntry& c : contacts) {
      t.contacts[c.name] = c;
      t.contactNames[c.number] = c.name;
    }
  });
}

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

class ContactsPanelHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    sessionContext().reset();
    contactsPanelState() = ContactsPanelState{};
    ui_.body = [this] { panel_test::inHostWindow([this] { drawContactsPanel(ui_.ui); }); };
    ui_.frame();
  }
  void TearDown() override { sessionContext().reset(); }

  static ImGuiWindow* List() { return PanelUi::window(kList); }
  // The row of an online contact, or of one inside section.
  static ImGuiID OnlineRow(const std::string& name) {
    return PanelUi::id(List(), {"\uE90D##Sel" + name});
  }
  static ImGuiID Row(const char* section, const std::string& name) {
    return PanelUi::id(List(), {section, "##Sel" + name});
  }
  static ImGuiID Node(const char* section) { return PanelUi::id(List(), {section}); }
  static ImGuiID OnlineMenu(const std::string& name) {
    return PanelUi::id(List(), {"##Pop" + name});
  }
  static ImGuiID Menu(const char* section, const std::string& name) {
    return PanelUi::id(List(), {section, "##Pop" + name});
  }
  // Chooses label in the open popup popupId.
  bool Choose(ImGuiID popupId, const char* label) {
    char name[32];
    snprintf(name, sizeof name, "##Popup_%08x", popupId);
    ImGuiWindow* popup = PanelUi::window(name);
    if (popup == nullptr) return false;
    return ui_.clickItem(name, PanelUi::id(popup, {label}));
  }

  PanelUi ui_;
};

TEST_F(ContactsPanelHeadless, NothingIsDrawnForAnEmptyTable) {
  ui_.frames(2);
  EXPECT_EQ(List(), nullptr);
}

// Online contacts first without a heading; then the Offline node, always;
// Confirm Pending and Blocked only when they have rows.
TEST_F(ContactsPanelHeadless, SectionsShownForTheTable) {
  struct Case {
    const char* what;
    std::initializer_list<ContactEntry> contacts;
    std::vector<std::string> items;  // "row:name" for online rows, else node titles
  };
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
    ui_.frames(2);
    ASSERT_NE(List(), nullptr) << c.what;
    std::vector<ImGuiID> expected;
    for (const std::string& item : c.items) {
      expected.push_back(item.starts_with("row:") ? OnlineRow(item.substr(4)) : Node(item.c_str()));
    }
    EXPECT_EQ(ui_.hoveredDown(kList), expected) << c.what;
  }
}

TEST_F(ContactsPanelHeadless, EachContactIsListedInItsOneSection) {
  SetContacts({Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 2, 0x5005),
               Contact("cy", 3, 1, 0x2005), Contact("eve", 5, 1, 0xA005)});
  ui_.frames(2);
  ASSERT_TRUE(ui_.clickItem(kList, Node(kOffline)));
  ASSERT_TRUE(ui_.clickItem(kList, Node(kPending)));
  ASSERT_TRUE(ui_.clickItem(kList, Node(kBlocked)));
  const std::vector<ImGuiID> expected = {
      OnlineRow("ann"),    Node(kOffline), Row(kOffline, "bo"),  Node(kPending),
      Row(kPending, "cy"), Node(kBlocked), Row(kBlocked, "eve"),
  };
  EXPECT_EQ(ui_.hoveredDown(kList), expected);
}

TEST_F(ContactsPanelHeadless, ARowOpensItsMenuAndAnEntryClosesItAndClearsTheSelection) {
  SetContacts({Contact("ann", 1, 1, 0x5005, "Lobby"), Contact("bo", 2, 1, 0x5005)});
  ui_.frames(2);
  ASSERT_TRUE(ui_.clickItem(kList, OnlineRow("bo")));
  EXPECT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("bo")});
  EXPECT_EQ(contactsPanelState().selected, 2);

  // Invite only closes the menu.
  ASSERT_TRUE(Choose(OnlineMenu("bo"), "Invite"));
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_EQ(contactsPanelState().selected, 0);
  EXPECT_EQ(copyContactTable().size(), 2u);
  EXPECT_FALSE(sideTabsState().addContactOpen);

  ASSERT_TRUE(ui_.clickItem(kList, OnlineRow("ann")));
  ASSERT_TRUE(Choose(OnlineMenu("ann"), "Join"));
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_EQ(contactsPanelState().selected, 0);
  EXPECT_EQ(sessionContext().currentRoom(), "");

  ASSERT_TRUE(ui_.clickItem(kList, OnlineRow("ann")));
  ASSERT_TRUE(Choose(OnlineMenu("ann"), "Add new Contact"));
  EXPECT_TRUE(sideTabsState().addContactOpen);
  EXPECT_EQ(contactsPanelState().selected, 0);
}

TEST_F(ContactsPanelHeadless, ClickingASecondRowWhileAMenuIsOpenOpensNoSecondMenu) {
  SetContacts(
      {Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 1, 0x5005), Contact("cy", 3, 1, 0x5005)});
  ui_.frames(2);
  const std::optional<ImVec2> ann = ui_.locate(kList, OnlineRow("ann"));
  ASSERT_TRUE(ann);
  ASSERT_TRUE(ui_.clickItem(kList, OnlineRow("cy")));
  ASSERT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("cy")});

  // ann's row lies above the menu, which opened below the pointer.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = *ann;
  io.MouseDown[0] = true;
  for (int i = 0; i < 6; ++i) {
    ui_.frame();
    io.MouseDown[0] = false;
    const std::vector<ImGuiID> open = PanelUi::openPopups();
    EXPECT_LE(open.size(), 1u);
    for (ImGuiID popup : open) EXPECT_NE(popup, OnlineMenu("ann")) << "frame " << i;
  }
  EXPECT_TRUE(PanelUi::openPopups().empty());
  EXPECT_EQ(contactsPanelState().selected, 0);

  // With no menu open the next click opens one.
  ASSERT_TRUE(ui_.clickItem(kList, OnlineRow("ann")));
  EXPECT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("ann")});
}

// Regression: a contact whose menu was open and who then left the table
// kept the selection, and with it every other row's menu shut.
TEST_F(ContactsPanelHeadless, SelectionOfAContactThatLeftTheTableDoesNotBlockOtherMenus) {
  SetContacts({Contact("ann", 1, 1, 0x5005), Contact("bo", 2, 1, 0x5005)});
  ui_.frames(2);
  ASSERT_TRUE(ui_.clickItem(kList, OnlineRow("bo")));
  ASSERT_EQ(contactsPanelState().selected, 2);
  SetContacts({Contact("ann", 1, 1, 0x5005)});
  ui_.frames(2);
  EXPECT_EQ(contactsPanelState().selected, 0);
  ASSERT_TRUE(ui_.clickItem(kList, OnlineRow("ann")));
  EXPECT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{OnlineMenu("ann")});
  EXPECT_EQ(contactsPanelState().selected, 1);
}

TEST_F(ContactsPanelHeadless, EntriesOfEachSectionsMenu) {
  SetContacts(
      {Contact("ann", 1, 0, 0x5005), Contact("bo", 2, 0, 0x2005), Contact("eve", 5, 0, 0x9005)});
  ui_.frames(2);
  ASSERT_TRUE(ui_.clickItem(kList, Node(kOffline)));
  ASSERT_TRUE(ui_.clickItem(kList, Node(kPending)));
  ASSERT_TRUE(ui_.clickItem(kList, Node(kBlocked)));
  struct Case {
    const char* section;
    const char* name;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {kOffline, "ann", {"Remove Contact", "Block Contact", "Add new Contact"}},
      {kPending, "bo", {"Remove Contact", "Block Contact"}},
      {kBlocked, "eve", {"Unblock Contact"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ui_.clickItem(kList, Row(c.section, c.name))) << c.name;
    const ImGuiID menu = Menu(c.section, c.name);
    ASSERT_EQ(PanelUi::openPopups(), std::vector<ImGuiID>{menu}) << c.name;
    char name[32];
    snprintf(name, sizeof name, "##Popup_%08x", menu);
    ImGuiWindow* popup = PanelUi::window(name);
    ASSERT_NE(popup, nullptr);
    std::vector<ImGuiID> expected;
    for (const std::string& entry : c.entries) expected.push_back(PanelUi::id(popup, {entry}));
    EXPECT_EQ(ui_.hoveredDown(name), expected) << c.name;
    // Pointing around closed nothing; a click outside the menu closes it.
    ui_.click(ImVec2(1190, 670));
    EXPECT_TRUE(PanelUi::openPopups().empty());
  }
}

// Without a logged-in universe connection the entries give no feedback and
// change nothing.
TEST_F(ContactsPanelHeadless, RemoveAndUnblockWithoutAConnectionLeaveTheRow) {
  SetContacts({Contact("ann", 1, 0, 0x5005), Contact("eve", 5, 0, 0x9005)});
  ui_.frames(2);
  ASSERT_TRUE(ui_.clickItem(kList, Node(kOffline)));
  ASSERT_TRUE(ui_.clickItem(kList, Node(kBlocked)));
  ASSERT_TRUE(ui_.clickItem(kList, Row(kOffline, "ann")));
  ASSERT_TRUE(Choose(Menu(kOffline, "ann"), "Remove Contact"));
  ASSERT_TRUE(ui_.clickItem(kList, Row(kBlocked, "eve")));
  ASSERT_TRUE(Choose(Menu(kBlocked, "eve"), "Unblock Contact"));
  EXPECT_EQ(copyContactTable().size(), 2u);
  EXPECT_EQ(contactsPanelState().selected, 0);
}

}  // namespace
