// Sections:
//   colours and sizes
//   ChatLogView
//   windows        Add Contact, Contact Confirm, My Privacy
//   tabs           Chat, Messages, Rooms
//   panel          collapsed button, expanded window, tab bar, grip
//   intents        the one point per frame where they are applied
#include "app/ui/side_tabs.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "app/client_event_handlers.h"
#include "app/contact_operations.h"
#include "app/session_context.h"
#include "app/ui/contacts_panel.h"
#include "app/ui/contacts_panel_rules.h"
#include "app/ui/panel_widgets.h"
#include "app/ui/side_tabs_actions.h"
#include "voip_client/channel_client.h"

// ---- colours and sizes ------------------------------------------------------

namespace {

// The first three colours are handed out by address in chatLineColor, so they must stay objects
// that live as long as the program.
const ImVec4 kWhisperColor(0.5f, 0.5f, 1.0f, 1.0f);
const ImVec4 kNoticeColor(0.0f, 0.66f, 0.0f, 1.0f);
const ImVec4 kAlertColor(1.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 kLoadingColor(0.66f, 0.0f, 0.0f, 1.0f);
const ImVec4 kSentHeaderColor(0.5f, 0.5f, 1.0f, 1.0f);
const ImVec4 kReceivedHeaderColor(0.8f, 0.0f, 0.0f, 1.0f);
const ImVec4 kSendReady(0.0f, 0.75f, 0.0f, 0.333f);
const ImVec4 kSendReadyHovered(0.0f, 0.75f, 0.0f, 0.5f);
const ImVec4 kSendIdle(0.0f, 0.0f, 0.0f, 0.15f);
const ImVec4 kConfirmPopupBg(0.9f, 0.9f, 0.9f, 1.0f);
const ImVec4 kConfirmButton(0.0f, 0.0f, 0.5f, 0.25f);
const ImVec4 kConfirmButtonHovered(0.0f, 0.0f, 1.0f, 0.5f);
const ImVec4 kGlobeOnline(0.0f, 0.66f, 0.0f, 1.0f);
const ImVec4 kGlobeOther(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 kRatingColor(0.5f, 0.5f, 0.5f, 1.0f);
const ImVec4 kNoRatingColor(0.25f, 0.25f, 0.25f, 1.0f);
const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kTransparent(0.0f, 0.0f, 0.0f, 0.0f);
const ImVec4 kCollapsedBg(0.0f, 0.0f, 0.0f, 0.5f);

// Both glyphs are private-use code points, so they show as icons only where the current font
// carries them.
constexpr const char* kMenuGlyph = "\uF0C9";
constexpr const char* kGlobeGlyph = "\uF0AC";
// The "mod" mark is drawn this much smaller than the rating beside it.
constexpr float kModeratedShrink = 1.667f;
constexpr float kPanelBgAlpha = 0.92f;
// A telegram box's header and text sit this far inside it; sent ones are
// indented, received ones end short of the right edge, by kBoxOffset.
constexpr float kBoxInset = 4.0f;
constexpr float kBoxTextIndent = 30.0f;
constexpr float kBoxOffset = 30.0f;
constexpr float kBoxRounding = 4.0f;
constexpr float kGripThickness = 8.0f;
constexpr float kGripRounding = 3.5f;
constexpr ImU32 kGripColor = IM_COL32(0, 0, 0, 0x40);

// Null stands for ordinary chat and tells drawChatTab to keep the style's own text colour.
const ImVec4* chatLineColor(ChatLineKind kind) {
  switch (kind) {
    case ChatLineKind::Whisper:
      return &kWhisperColor;
    case ChatLineKind::Notice:
      return &kNoticeColor;
    case ChatLineKind::Alert:
      return &kAlertColor;
    case ChatLineKind::Chat:
      break;
  }
  return nullptr;
}

// The enumerator's value is the index into tabRequests, so that array needs a place for each tab
// and the values must start at zero without gaps.
size_t tabIndex(SideTab tab) {
  return static_cast<size_t>(tab);
}

}  // namespace

SideTabsState& sideTabsState() {
  static SideTabsState state;
  return state;
}

// Only raises the flag. The window is drawn by the next drawAddContactWindow, which also gives its
// field the keyboard.
void openAddContactWindow() {
  sideTabsState().addContactOpen = true;
}

// ---- ChatLogView ------------------------------------------------------------

void ChatLogView::update(std::deque<std::string> copy, const ImFont* font, float size,
                         float width) {
  // Wrapping a long log is costly and this runs in each frame the Chat tab is drawn, so the rows
  // are kept until the text, the font size or the width changes.
  if (copy == lines && size == fontSize && width == wrapWidth) return;
  lines = std::move(copy);
  fontSize = size;
  wrapWidth = width;
  rows.clear();
  // The wrap function wants a factor on the font's own size, not a size: a font of 20 shown at 30
  // gives 1.5. Without a usable font the factor is 1 and the lines are split at line feeds only.
  const float scale = font != nullptr && font->FontSize > 0 ? size / font->FontSize : 1.0f;
  for (uint32_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const ChatLineKind kind = chatLineKind(line);
    const std::string_view shown = chatLineShown(line);
    // Row offsets are counted from the start of the stored line, not of the shown part, because
    // rowText cuts them out of lines again. This needs chatLineShown to return a view into that
    // same line.
    const char* const base = line.data();
    const char* s = shown.data();
    const char* const end = shown.data() + shown.size();
    // One row at least, and one per piece between line feeds, each wrapped
    // where the font would wrap it.
    while (true) {
      const char* pieceEnd = static_cast<const char*>(std::memchr(s, '\n', end - s));
      if (pieceEnd == nullptr) pieceEnd = end;
      // An empty piece still gets a row. "a\n\nb" gives the ranges 0-1, 2-2 and 3-4, so the blank
      // line keeps its height; a line feed at the very end likewise adds one empty row.
      if (s == pieceEnd) rows.push_back({i, uint32_t(s - base), uint32_t(s - base), kind});
      while (s < pieceEnd) {
        const char* eol = pieceEnd;
        if (font != nullptr && width > 0) {
          eol = font->CalcWordWrapPositionA(scale, s, pieceEnd, width);
          // Too narrow for even one character: take one whole character.
          if (eol <= s) {
            unsigned int c = 0;
            // The step is at least one byte, so the loop moves on even where the decoder reports
            // no length. Taking the whole character keeps a UTF-8 sequence from being split
            // between two rows.
            eol = s + std::max(1, ImTextCharFromUtf8(&c, s, pieceEnd));
          }
        }
        // The end is exclusive. "hello world" broken after "hello" gives the ranges 0-5 and 6-11;
        // the blank at 5 belongs to neither row.
        rows.push_back({i, uint32_t(s - base), uint32_t(eol - base), kind});
        s = eol;
        // A wrap swallows the blanks it wrapped at, as the font's own
        // wrapping does.
        while (s < pieceEnd && (*s == ' ' || *s == '\t')) ++s;
      }
      if (pieceEnd == end) break;
      s = pieceEnd + 1;
    }
  }
}

// The view points into lines, so it holds only until the next update that replaces them.
std::string_view ChatLogView::rowText(const Row& row) const {
  return std::string_view(lines[row.line]).substr(row.begin, row.end - row.begin);
}

// ---- windows ----------------------------------------------------------------

namespace {

void drawAddContactWindow(const UiState& ui, SideTabsState& s, bool relayout,
                          SideTabsIntents& intents) {
  if (!s.addContactOpen) return;
  // A relayout puts the window back at its place; otherwise the position counts only the first
  // time, and the user may move the window afterwards.
  ImGui::SetNextWindowPos(scaled(ui, 30, 30), relayout ? ImGuiCond_Always : ImGuiCond_FirstUseEver);
  // The title bar's close button clears addContactOpen directly, without an intent. End below is
  // outside the condition because the library wants it after Begin whatever Begin returned.
  if (ImGui::Begin("Add Contact", &s.addContactOpen,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextUnformatted("Enter name to add to Contacts :");
    // The field takes the keyboard once the window stands (a focus asked
    // for while an auto-sized window first lays itself out is lost).
    if (ImGui::IsWindowAppearing()) {
      s.focusAddContactField = true;
    } else if (s.focusAddContactField) {
      // The focus goes to the next widget submitted, so this call has to stay directly before the
      // field.
      ImGui::SetKeyboardFocusHere();
      s.focusAddContactField = false;
    }
    // With this flag the call returns true on Enter and not on each edit. The name stays in the
    // buffer, where applySideTabsIntents reads it at the end of the frame.
    if (ImGui::InputText("##NameAddCon", s.addContactName, sizeof s.addContactName,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
      intents.addContactEnter = true;
    }
    noteItemRect("addcontact:field");
  }
  ImGui::End();
}

void drawContactConfirm(const UiState& ui, SideTabsIntents& intents) {
  constexpr const char* kPopup = "Contact Confirm";
  // The requests are worked on as a copy for this frame, so the name and number used below stay
  // valid whatever happens to the session's own table.
  const std::map<int32_t, std::string> pending = sessionContext().copyPendingRequests();
  // Reopens the popup while requests wait, so a click outside it does not dismiss the question,
  // and the next request is asked after the one before has been answered.
  if (!pending.empty() && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
  const ImVec2 center(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f);
  // Half of the 400 by 120 size set below is taken off the display's centre, so the two must be
  // changed together.
  ImGui::SetNextWindowPos(ImVec2(center.x - scaled(ui, 200), center.y - scaled(ui, 60)));
  ImGui::SetNextWindowSize(scaled(ui, 400, 120));
  ScopedStyle popupStyle;
  popupStyle.color(ImGuiCol_PopupBg, kConfirmPopupBg);
  // EndPopup belongs only to a BeginPopup that returned true; the pushed colour is popped by
  // popupStyle on either way out.
  if (!ImGui::BeginPopup(kPopup, ImGuiWindowFlags_NoSavedSettings)) return;
  if (pending.empty()) {
    // Answered elsewhere meanwhile.
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  // One request is asked at a time, the lowest number first, since the map is ordered by it.
  const auto& [number, name] = *pending.begin();
  const std::string question = name + " wants to add you to Contacts.\nDo you want to allow this?";
  ImGui::TextUnformatted(question.c_str());
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - scaled(ui, 150));
  {
    ScopedStyle buttons;
    buttons.color(ImGuiCol_Button, kConfirmButton)
        .color(ImGuiCol_ButtonHovered, kConfirmButtonHovered);
    if (ImGui::Button("No")) {
      // The answer is only noted here, with the request's number; applySideTabsIntents gives it
      // after the windows are drawn.
      intents.requestAnswer = std::make_pair(number, false);
      ImGui::CloseCurrentPopup();
    }
    noteItemRect("confirm:no");
    ImGui::SameLine();
    if (ImGui::Button("Yes")) {
      intents.requestAnswer = std::make_pair(number, true);
      ImGui::CloseCurrentPopup();
    }
    noteItemRect("confirm:yes");
  }
  // The buttons' colours are popped before the popup ends.
  ImGui::EndPopup();
}

void drawPrivacyWindow(UiState& ui, SideTabsIntents& intents) {
  if (!ui.privacyOpen) return;
  if (ImGui::Begin("My Privacy##", &ui.privacyOpen,
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
    // The boxes are filled anew from the session's options in each frame, so a tick lasts only if
    // the change made through the intent reaches those options.
    PrivacyChoice choice = privacyOf(sessionContext().ownContactOptions.load());
    bool toggled = ImGui::Checkbox("Hide my status", &choice.hideStatus);
    // The checkbox stands left of the "or" on purpose: with toggled first, short-circuiting would
    // skip the call and the box would vanish for the frame in which an earlier one was clicked.
    toggled = ImGui::Checkbox("Hide my Room", &choice.hideRoom) || toggled;
    toggled = ImGui::Checkbox("Confirm Add Contacts", &choice.confirmAdds) || toggled;
    // Auto AFK is the program's own setting; the options go out with it too.
    toggled = ImGui::Checkbox("Auto AFK", &ui.autoAway) || toggled;
    // The three options go out together as one choice, even when a single box changed.
    if (toggled) intents.privacy = choice;
  }
  ImGui::End();
}

// ---- tabs -------------------------------------------------------------------

void drawChatTab(const UiState& ui, SideTabsState& s, SideTabsIntents& intents) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The height kept free for the input field below. A negative child height means "all but this
  // much": with a frame height plus spacing of 24 and a spacing of 4 it is 1.5 * 24 + 2 * 4 = 44.
  const float footer = 1.5f * ImGui::GetFrameHeightWithSpacing() + 2 * style.ItemSpacing.y;
  ImGui::BeginChild("ChatScrollingRegion", ImVec2(0, -footer), false);
  // Called inside the child region so that the wrap width is the region's own, less its scroll bar
  // when there is one.
  s.chatLog.update(sessionContext().copyChatLog(), ImGui::GetFont(), ImGui::GetFontSize(),
                   ImGui::GetContentRegionAvail().x);
  // The clipper works out the visible range from one row height, which is why the log is wrapped
  // into single-line rows beforehand instead of being drawn as wrapped text.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(s.chatLog.rows.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const ChatLogView::Row& row = s.chatLog.rows[i];
      const std::string_view text = s.chatLog.rowText(row);
      if (const ImVec4* color = chatLineColor(row.kind)) {
        coloredText(*color, text);
      } else {
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
      }
    }
  }
  clipper.End();
  // The request set after a sent line is used up here, once. While another tab is shown it stays
  // set until this one is drawn again.
  followTail(s.chatScrollToEnd);
  s.chatScrollToEnd = false;
  ImGui::EndChild();

  const ImVec2 size(ImGui::GetContentRegionAvail().x - scaled(ui, 40),
                    1.5f * ImGui::GetFrameHeight());
  if (s.focusChatInput) {
    ImGui::SetKeyboardFocusHere();
    s.focusChatInput = false;
  }
  // Enter sends and Ctrl+Enter breaks the line. The text itself is not copied into the intent;
  // applySideTabsIntents reads it from chatInput.
  if (ImGui::InputTextMultiline(
          "##Chat", s.chatInput, sizeof s.chatInput, size,
          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CtrlEnterForNewLine)) {
    intents.chatEnter = true;
    // Enter lets go of the field; the user goes on typing in it.
    s.focusChatInput = true;
  }
  noteItemRect("chat:field");
}

// Runs in each frame while the field is being edited and cuts the text to the length
// shortenedTelegramLength allows. DeleteChars is used rather than a write into the buffer because
// it keeps the library's text length and cursor in step.
int shrinkTelegramText(ImGuiInputTextCallbackData* data) {
  const size_t length = static_cast<size_t>(data->BufTextLen);
  const size_t keep = shortenedTelegramLength(std::string_view(data->Buf, length));
  if (keep < length) data->DeleteChars(static_cast<int>(keep), static_cast<int>(length - keep));
  return 0;
}

void drawTelegramBox(const UiState& ui, SideTabsState& s, const HistoryEntry& entry, float width) {
  // A box out of sight is replaced by an empty item of the height it had when last drawn, which
  // keeps the scroll range unchanged while saving the text layout. A box without a stored height
  // is drawn in full once to measure it.
  const bool sent = sentByThisClient(entry);
  const auto cached = s.boxHeights.find(entry.key);
  if (cached != s.boxHeights.end() && !ImGui::IsRectVisible(ImVec2(width, cached->second))) {
    ImGui::Dummy(ImVec2(width, cached->second));
    return;
  }
  const float inset = scaled(ui, kBoxInset);
  // For a width of 300 and a scaled offset of 30, a sent box spans 30 to 300 and a received one 0
  // to 270.
  const float left = sent ? scaled(ui, kBoxOffset) : 0.0f;
  const float right = sent ? width : width - scaled(ui, kBoxOffset);
  // Two positions are needed: the cursor and the wrap edge are set in window coordinates, while
  // the draw list takes screen coordinates.
  const ImVec2 origin = ImGui::GetCursorPos();
  const ImVec2 screen = ImGui::GetCursorScreenPos();

  ImGui::SetCursorPos(ImVec2(origin.x + left + inset, origin.y + inset));
  coloredText(sent ? kSentHeaderColor : kReceivedHeaderColor, historyHeader(entry));
  ImGui::SetCursorPosX(origin.x + left + scaled(ui, kBoxTextIndent));
  ImGui::PushTextWrapPos(origin.x + right - inset);
  ImGui::TextUnformatted(entry.text.c_str(), entry.text.c_str() + entry.text.size());
  ImGui::PopTextWrapPos();

  // The cursor already stands one item spacing below the text, so that spacing is taken off before
  // the inset is added. With the cursor at 100, a spacing of 4 and an inset of 6, the frame ends
  // at 102.
  const float bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y + inset;
  ImGui::GetWindowDrawList()->AddRect(
      ImVec2(screen.x + left, screen.y), ImVec2(screen.x + right, bottom),
      ImGui::GetColorU32(ImGuiCol_Border), scaled(ui, kBoxRounding));
  // Goes back to the corner and claims the box as one item, so a drawn box takes exactly the same
  // room as the empty item that stands in for it when hidden.
  ImGui::SetCursorScreenPos(screen);
  ImGui::Dummy(ImVec2(width, bottom - screen.y));
  s.boxHeights[entry.key] = bottom - screen.y;
}

void drawMessagesTab(const UiState& ui, SideTabsState& s, SideTabsIntents& intents) {
  SessionContext& session = sessionContext();
  // Drawing this tab is what asks for a waiting telegram, and it asks again in each frame until
  // the mark goes out.
  if (ui.messageMark) intents.fetchTelegram = true;
  if (!session.journalComplete.load()) {
    coloredText(kLoadingColor, "Loading...");
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const float textHeight = 3 * ImGui::GetTextLineHeight() + 2 * style.FramePadding.y;
  const float footer = textHeight + ImGui::GetFrameHeightWithSpacing() + 2 * style.ItemSpacing.y;
  ImGui::BeginChild("GramsScrollingRegion", ImVec2(0, -footer), false);
  const float width = ImGui::GetContentRegionAvail().x;
  // The stored heights come from text wrapped at the old width, so a new width makes them all
  // useless and each box is measured again.
  if (width != s.boxWidth) {
    s.boxHeights.clear();
    s.boxWidth = width;
  }
  for (const auto& [key, entry] : session.copyHistory()) {
    // The journal brings back contact requests too, sent and received; they
    // are no messages to read (their text is the request's own form).
    if (isContactRequestText(entry.text)) continue;
    drawTelegramBox(ui, s, entry, width);
  }
  followTail(false);
  ImGui::EndChild();

  if (s.focusTelegramText) {
    ImGui::SetKeyboardFocusHere();
    s.focusTelegramText = false;
  }
  // Enter does not send here: it only leaves the field, and Ctrl+Enter adds a line. Sending goes
  // through the button below.
  ImGui::InputTextMultiline(
      "##TelegramText", s.telegramText, sizeof s.telegramText, ImVec2(-FLT_MIN, textHeight),
      ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_CtrlEnterForNewLine |
          ImGuiInputTextFlags_CallbackAlways,
      shrinkTelegramText);
  noteItemRect("telegram:field");
  // While the field is active the library edits its own copy and the callback does the cutting.
  // This covers text that reached the buffer in another way.
  if (!ImGui::IsItemActive()) {
    s.telegramText[shortenedTelegramLength(s.telegramText)] = '\0';
  }

  // This only picks the button's colours. A click in the idle state still raises the intent, and
  // the result of sendTelegram then decides whether the text is cleared.
  const bool ready = s.telegramRecipient[0] != '\0' && s.telegramText[0] != '\0';
  const char* kSend = "Send";
  // The button's width is worked out in advance so that the list can take the rest of the line.
  const float sendWidth = ImGui::CalcTextSize(kSend).x + 2 * style.FramePadding.x;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - sendWidth - style.ItemSpacing.x);
  if (!ImGui::BeginCombo("##GramContacts", s.telegramRecipient)) {
    // Noted only while the list is closed: once it is open, the last item is no longer the combo
    // itself.
    noteItemRect("telegram:recipients");
  } else {
    for (const auto& [name, contact] : copyContactTable()) {
      if (!takesTelegrams(contact)) continue;
      const bool chosen = name == s.telegramRecipient;
      // All entries share the label "##recipient", so the name on the id stack is what tells them
      // apart.
      ImGui::PushID(name.c_str());
      if (selectableText("##recipient", name, chosen)) {
        copyToField(s.telegramRecipient, sizeof s.telegramRecipient, name);
      }
      noteItemRect("telegram:recipient:" + name);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ScopedStyle sendStyle;
  sendStyle.color(ImGuiCol_Button, ready ? kSendReady : kSendIdle)
      .color(ImGuiCol_ButtonHovered, ready ? kSendReadyHovered : kSendIdle);
  if (ImGui::Button(kSend)) intents.telegramSend = true;
  noteItemRect("telegram:send");
}

void drawRoomsTab(const UiState& ui, SideTabsIntents& intents) {
  // The rows are built from the session's tables inside withTables and drawn after it returns, so
  // no drawing happens while the tables are in use.
  const std::vector<RoomEntry> rooms = channelClient().rooms().rooms();
  if (rooms.empty()) return;
  SessionContext& session = sessionContext();
  const std::vector<RoomRow> rows = session.withTables(
      [&](SessionTables& t) { return roomRows(rooms, t.worldStatus, t.worldRating); });
  const std::string current = session.currentRoom();

  ImGui::BeginChild("GroupList");
  ImFont* const mono = ui.monoFont;
  for (size_t i = 0; i < rows.size(); ++i) {
    const RoomRow& row = rows[i];
    // Each row uses the same "##room" id, which the row number makes unique. The popup below must
    // be opened and begun within this same scope, or its id would not match.
    ImGui::PushID(static_cast<int>(i));
    coloredText(row.status == 1 ? kGlobeOnline : kGlobeOther, kGlobeGlyph);
    ImGui::SameLine();
    if (mono != nullptr) ImGui::PushFont(mono);
    // Ratings 0 to 2 get the lighter grey; any other value gets the darker one.
    coloredText(row.rating >= 0 && row.rating <= 2 ? kRatingColor : kNoRatingColor,
                ratingLabel(row.rating));
    if (mono != nullptr) ImGui::PopFont();
    ImGui::SameLine(0, scaled(ui, 25));
    if (mono != nullptr) {
      // The scale is changed before PushFont, which is when the library works out the text size,
      // and put back after PopFont because the font object is shared with other text. A scale of 1
      // becomes about 0.6 in between.
      const float scale = mono->Scale;
      mono->Scale = scale / kModeratedShrink;
      ImGui::PushFont(mono);
      // Three blanks stand in for the missing mark; in the fixed-width font they are as wide as
      // "mod", so the room names line up.
      ImGui::TextUnformatted(row.moderated ? "mod" : "   ");
      ImGui::PopFont();
      mono->Scale = scale;
    } else {
      ImGui::TextUnformatted(row.moderated ? "mod" : "   ");
    }
    ImGui::SameLine();
    const std::string popup = "##Pop" + row.name;
    const bool clicked = selectableText("##room", row.name, row.name == current);
    noteItemRect("room:" + row.name);
    // The current room offers no popup, as there is nothing to join.
    if (clicked && row.name != current) ImGui::OpenPopup(popup.c_str());
    ImGui::SameLine(scaled(ui, 220));
    ImGui::Text("%d", row.count);
    if (ImGui::BeginPopup(popup.c_str())) {
      ImGui::TextUnformatted(row.name.c_str());
      if (ImGui::Button(("Join " + row.name).c_str())) {
        intents.joinRoom = row.name;
        ImGui::CloseCurrentPopup();
      }
      noteItemRect("room:join");
      ImGui::EndPopup();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

// ---- panel ------------------------------------------------------------------

void drawCollapsedPanel(UiState& ui, SideTabsState& s, const PanelMetrics& m,
                        const PanelPlacement& p) {
  ImGui::SetNextWindowPos(ImVec2(p.x, p.y));
  {
    // The window background is drawn by Begin, so the colour is needed only around that call and
    // does not reach the button.
    ScopedStyle bg;
    bg.color(ImGuiCol_WindowBg, kCollapsedBg);
    ImGui::Begin("TabContainer", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
  }
  bool pressed = false;
  {
    ScopedStyle button;
    button.color(ImGuiCol_Text, kWhite).color(ImGuiCol_Button, kTransparent);
    pressed = ImGui::Button(kMenuGlyph, scaled(ui, 36, 36));
    noteItemRect("panel:open");
  }
  ImGui::End();
  // The press changes only the stored geometry and the reported state. The panel itself appears in
  // the next frame, when placeSidePanel works from that geometry.
  if (pressed) {
    openSidePanelAtHalf(s.geometry, m);
    ui.sidePanelOpen = true;
    ui.sidePanelFraction = 0.5f;
  } else {
    ui.sidePanelOpen = false;
    ui.sidePanelFraction = sidePanelFractionShown(s.geometry, m);
  }
}

// The grip on the panel's inner edge, and the strip of padding under it,
// which is the handle that drags the free edge. Returns where the user
// dragged the edge to in this frame (a screen coordinate), if they did.
std::optional<float> drawGrip(const UiState& ui, SideTabsState& s, PanelForm form,
                              const ImVec2& padding) {
  const bool landscape = form == PanelForm::Landscape;
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const float thickness = scaled(ui, kGripThickness);
  ImVec2 min;
  ImVec2 max;
  ImRect handle;
  if (landscape) {
    // Centres the grip in the padding: a padding of 24 and a thickness of 8 leave 8 on either
    // side. The handle below covers the full 24, so it is easier to hit than the bar looks.
    min = ImVec2(pos.x + (padding.x - thickness) / 2, pos.y + padding.y);
    max = ImVec2(min.x + thickness, pos.y + size.y - padding.y);
    handle = ImRect(pos.x, min.y, pos.x + padding.x, max.y);
  } else {
    // The same centring, measured up from the bottom: (24 + 8) / 2 puts the top of the grip 16
    // above the edge and its end 8 above it.
    min = ImVec2(pos.x + padding.x, pos.y + size.y - (padding.y + thickness) / 2);
    max = ImVec2(pos.x + size.x - padding.x, min.y + thickness);
    handle = ImRect(min.x, pos.y + size.y - padding.y, max.x, pos.y + size.y);
  }
  // The grip lies in the window's padding, outside the content's clip.
  ImGui::PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  ImGui::GetWindowDrawList()->AddRectFilled(min, max, kGripColor, scaled(ui, kGripRounding));
  // The cursor is saved and put back so that the invisible button does not disturb the layout of
  // the contents.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(handle.Min);
  ImGui::InvisibleButton("##grip", handle.GetSize());
  noteItemRect("panel:grip");
  ImGui::SetCursorScreenPos(cursor);
  ImGui::PopClipRect();

  const ImGuiIO& io = ImGui::GetIO();
  const float pointer = landscape ? io.MousePos.x : io.MousePos.y;
  // The free edge is the left one in landscape form and the bottom one otherwise.
  const float edge = landscape ? pos.x : pos.y + size.y;
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
    ImGui::SetMouseCursor(landscape ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  }
  // The edge keeps its distance from the pointer that took hold of it.
  if (ImGui::IsItemActivated()) s.gripHold = pointer - edge;
  // An edge at 500 taken hold of at 510 gives a hold of 10; with the pointer at 530 the edge goes
  // to 520. A held but unmoved grip reports nothing, so the geometry is not taken as dragged.
  if (!ImGui::IsItemActive() || pointer - s.gripHold == edge) return std::nullopt;
  return pointer - s.gripHold;
}

// One tab, selected when requested; true when its contents are to be drawn
// (its request is then served).
bool drawTab(SideTabsState& s, SideTab tab, const char* label, ImGuiTabItemFlags extra = 0) {
  // A reference, because the request must outlast this call: the library may select the tab only
  // in a later frame, and the request is repeated until the tab is shown.
  bool& requested = s.tabRequests[tabIndex(tab)];
  ImGuiTabItemFlags flags = ImGuiTabItemFlags_NoTooltip | extra;
  if (requested) flags |= ImGuiTabItemFlags_SetSelected;
  // Taken before BeginTabItem, which changes the id stack when the tab is shown.
  const ImGuiID id = ImGui::GetID(label);
  const bool shown = ImGui::BeginTabItem(label, nullptr, flags);
  // The library makes room beside the label for a close button only, and
  // a mark without one takes the end of the label. The next frame's layout
  // reads this flag before the tab is submitted again (which sets it back,
  // so no close button is ever drawn): it sizes the tab as one with a close
  // button, where the mark goes.
  if (flags & ImGuiTabItemFlags_UnsavedDocument) {
    if (ImGuiTabItem* item = ImGui::TabBarFindTabByID(GImGui->CurrentTabBar, id)) {
      item->Flags &= ~ImGuiTabItemFlags_NoCloseButton;
    }
  }
  noteItemRect(std::string("tab:") + label);
  if (shown) requested = false;
  return shown;
}

void drawTabBar(UiState& ui, SideTabsState& s, SideTabsIntents& intents) {
  if (!ImGui::BeginTabBar("Tab", ImGuiTabBarFlags_None)) return;
  if (drawTab(s, SideTab::Chat, "Chat")) {
    drawChatTab(ui, s, intents);
    ImGui::EndTabItem();
  }
  const ImGuiTabItemFlags mark = ui.messageMark ? ImGuiTabItemFlags_UnsavedDocument : 0;
  if (drawTab(s, SideTab::Messages, "Messages", mark)) {
    // Cleared only once the tab is really drawn; until then drawPanel sees the flag and renews the
    // request in each frame.
    ui.showMessagesTab = false;
    drawMessagesTab(ui, s, intents);
    ImGui::EndTabItem();
  }
  if (drawTab(s, SideTab::Contacts, "Contacts")) {
    drawContactsPanel(ui);
    ImGui::EndTabItem();
  }
  if (drawTab(s, SideTab::Rooms, "Rooms")) {
    ui.showRoomsTab = false;
    drawRoomsTab(ui, intents);
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

void drawPanel(UiState& ui, SideTabsState& s, SideTabsIntents& intents) {
  const ImGuiIO& io = ImGui::GetIO();
  PanelMetrics m;
  m.width = io.DisplaySize.x;
  m.height = io.DisplaySize.y;
  m.unit = scaled(ui, 50);
  m.spacing = ImGui::GetStyle().ItemSpacing.y;
  m.frameHeightWithSpacing = ImGui::GetFrameHeightWithSpacing();

  const bool tabRequested = ui.showMessagesTab || ui.showRoomsTab;
  if (tabRequested) {
    // Older requests for the other tabs are dropped so that two tabs do not ask to be selected at
    // once.
    s.tabRequests[tabIndex(SideTab::Chat)] = false;
    s.tabRequests[tabIndex(SideTab::Contacts)] = false;
    s.tabRequests[tabIndex(SideTab::Messages)] = ui.showMessagesTab;
    // With both flags set Messages goes first. Drawing it clears showMessagesTab, and the next
    // frame then requests Rooms, whose flag is still set.
    s.tabRequests[tabIndex(SideTab::Rooms)] = !ui.showMessagesTab;
  }
  const PanelPlacement p = placeSidePanel(s.geometry, m, tabRequested);
  if (p.form == PanelForm::Collapsed) {
    // No tab is drawn in this form, so a request stays in tabRequests until the panel is expanded.
    drawCollapsedPanel(ui, s, m, p);
    return;
  }

  const bool landscape = p.form == PanelForm::Landscape;
  // The wider padding lies along the free edge, where drawGrip needs the room for its handle.
  const ImVec2 padding = landscape ? scaled(ui, 24, 12) : scaled(ui, 12, 24);
  ImGui::SetNextWindowPos(ImVec2(p.x, p.y));
  ImGui::SetNextWindowSize(ImVec2(p.width, p.height));
  ImGui::SetNextWindowBgAlpha(kPanelBgAlpha);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  // Only the free edge moves, by the grip (the library's own resizing
  // would move the edges held to the display too).
  ImGui::Begin("SidePanel", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // Popups and child regions of the panel keep the style's own padding.
  ImGui::PopStyleVar(2);
  drawTabBar(ui, s, intents);
  // Must come before End, since the grip is drawn into the current window and read from its
  // position and size.
  const std::optional<float> dragged = drawGrip(ui, s, p.form, padding);
  PanelPlacement drawn = p;
  // The position and size are read back from the window, as the library may have adjusted what was
  // asked for.
  drawn.x = ImGui::GetWindowPos().x;
  drawn.y = ImGui::GetWindowPos().y;
  drawn.width = ImGui::GetWindowSize().x;
  drawn.height = ImGui::GetWindowSize().y;
  ImGui::End();

  // The drag goes into the stored geometry after the window is finished, so the panel moves in the
  // next frame. The open state and fraction are reported last, from the updated geometry.
  if (dragged) drawn = freeEdgeDragged(drawn, m, *dragged);
  sidePanelDrawn(s.geometry, m, drawn.form, drawn.x, drawn.y, drawn.width, drawn.height);
  ui.sidePanelOpen = s.geometry.expanded(m);
  ui.sidePanelFraction = sidePanelFractionShown(s.geometry, m);
}

}  // namespace

// ---- intents ----------------------------------------------------------------

void applySideTabsIntents(SideTabsState& s, const SideTabsIntents& intents) {
  if (intents.chatEnter) {
    const ChatSendResult result = sendChatLine(s.chatInput);
    // A line that was sent or held nothing to send is cleared; after another result it stays in
    // the field so the user can try again.
    if (result == ChatSendResult::Empty || result == ChatSendResult::Sent) s.chatInput[0] = '\0';
    if (result == ChatSendResult::Sent) s.chatScrollToEnd = true;
  }
  if (intents.telegramSend) {
    const std::string text = telegramTextFrom(s.telegramText);
    // The prepared text is written back before sending, so a telegram that could not be sent stays
    // in the field in the form that was tried.
    copyToField(s.telegramText, sizeof s.telegramText, text);
    s.focusTelegramText = true;
    if (sendTelegram(s.telegramRecipient, text) == TelegramSendResult::Sent) {
      s.telegramText[0] = '\0';
    }
  }
  if (intents.fetchTelegram) fetchWaitingTelegram();
  if (intents.addContactEnter) {
    // The field is emptied and the window closed whatever addContactByName comes to.
    addContactByName(s.addContactName);
    s.addContactName[0] = '\0';
    s.addContactOpen = false;
  }
  if (intents.requestAnswer) {
    answerContactRequest(intents.requestAnswer->first, intents.requestAnswer->second);
  }
  if (intents.privacy) changeOwnPrivacy(*intents.privacy);
  if (intents.joinRoom) joinRoom(*intents.joinRoom);
}

void drawSideTabs(UiState& ui, bool relayout) {
  SideTabsState& s = sideTabsState();
  SessionContext& session = sessionContext();
  // Set before drawing, because the tab's mark and the fetch in drawMessagesTab both depend on it.
  // A new message does not count until the journal is complete.
  ui.messageMark = session.newMessage.load() && session.journalComplete.load();
  // Starts empty in each frame, so a click is acted on once.
  SideTabsIntents intents;
  drawAddContactWindow(ui, s, relayout, intents);
  drawContactConfirm(ui, intents);
  drawPrivacyWindow(ui, intents);
  drawPanel(ui, s, intents);
  // Applied after the last window has ended, so the input buffers and the session are not changed
  // from here between the widgets that show them.
  applySideTabsIntents(s, intents);
}
