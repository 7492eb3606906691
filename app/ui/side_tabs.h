// The side panel of the main screen: the Chat, Messages, Contacts and Rooms
// tabs, and the windows that belong to them (Add Contact, the Contact
// Confirm popup, My Privacy).
//
// drawSideTabs runs once per frame while the session is voice ready. Its
// widgets only record what the user asked for (SideTabsIntents); the
// intents are applied at one point at the end of the frame, where the sends
// take qv_api_mutex for their build-and-send (app/ui/side_tabs_actions.h).
// The session tables are drawn from copies taken under their guard.
//
// Threads: the user-interface thread only.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/ui/side_tabs_rules.h"
#include "app/ui/ui_state.h"

// Draws the panel and its windows; relayout is true in a frame whose
// user-interface scale was recomputed, which puts the Add Contact window
// back at its place.
void drawSideTabs(UiState& ui, bool relayout);

// Shows the Add Contact window (the contacts panel's "Add new Contact").
void openAddContactWindow();

// ---- state across frames ----------------------------------------------------

enum class SideTab { Chat = 0, Messages = 1, Contacts = 2, Rooms = 3 };
inline constexpr size_t kSideTabCount = 4;

// The chat log as the Chat tab draws it: the lines of the last copy and one
// row per wrapped line of screen, so that a list clipper draws only the rows
// in view. Rebuilt when the lines, the wrap width or the font size change.
struct ChatLogView {
  struct Row {
    uint32_t line = 0;
    uint32_t begin = 0;  // byte range of the line's text on this row
    uint32_t end = 0;
    ChatLineKind kind = ChatLineKind::Chat;
  };

  std::deque<std::string> lines;
  std::vector<Row> rows;
  float wrapWidth = -1;
  float fontSize = 0;

  // font at fontSize pixels; a wrap width of 0 or less keeps lines whole.
  void update(std::deque<std::string> copy, const ImFont* font, float fontSize, float wrapWidth);
  std::string_view rowText(const Row& row) const;
};

struct SideTabsState {
  static constexpr size_t kAddContactField = 81;
  static constexpr size_t kChatField = chat_rules::kInputBytes + 1;

  bool addContactOpen = false;
  char addContactName[kAddContactField] = {};
  bool focusAddContactField = false;
  char chatInput[kChatField] = {};
  char telegramText[telegram_rules::kTextField] = {};
  char telegramRecipient[telegram_rules::kRecipientField] = {};
  bool focusTelegramText = false;  // give the text field the focus next frame

  SidePanelGeometry geometry;
  float gripHold = 0;  // where the pointer took hold of the grip, from the free edge
  std::array<bool, kSideTabCount> tabRequests{};

  ChatLogView chatLog;
  bool chatScrollToEnd = false;  // just sent: follow the log to its end
  bool focusChatInput = false;   // give the chat field the focus back next frame
  // Heights of the message boxes at boxWidth, by history key, so that boxes
  // out of view are skipped without laying out their text.
  std::unordered_map<int64_t, float> boxHeights;
  float boxWidth = -1;
};

// The panel's state (one for the process).
SideTabsState& sideTabsState();

// ---- intents ----------------------------------------------------------------

// What the widgets of one frame asked for.
struct SideTabsIntents {
  bool chatEnter = false;        // Enter in the chat field
  bool telegramSend = false;     // the Send button
  bool fetchTelegram = false;    // the Messages tab is shown with the mark set
  bool addContactEnter = false;  // Enter in the Add Contact window
  // A contact request answered in the Contact Confirm popup: number, accept.
  std::optional<std::pair<int32_t, bool>> requestAnswer;
  std::optional<PrivacyChoice> privacy;  // a My Privacy box toggled
  std::optional<std::string> joinRoom;   // a room's Join button
};

// Applies one frame's intents to the state and the session.
void applySideTabsIntents(SideTabsState& state, const SideTabsIntents& intents);
