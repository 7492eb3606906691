// The side panel's rules that need neither a window nor a connection: what a
// typed chat line or telegram becomes, the chat flood window, how chat log
// lines are drawn, which rooms the Rooms tab lists, the own privacy options,
// the headers of the message history and where the panel sits.
//
// Sections:
//   chat          line cleaning, flood window, chat type, echo, line kinds
//   telegrams     text cleaning, the send rule, the field's length limit
//   rooms         flag tails, world status and rating, rating labels
//   privacy       the three option groups of the My Privacy window
//   history       time and header texts of the Messages tab
//   placement     the panel's form, position and size across frames
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_tables.h"
#include "voip_client/room_list.h"

// ---- chat -------------------------------------------------------------------

namespace chat_rules {
inline constexpr size_t kInputBytes = 1000;  // the field holds 1000 bytes and a NUL
inline constexpr size_t kEchoBytes = 4095;   // the local echo, as a received line
inline constexpr int64_t kFloodWindowMs = 1000;
inline constexpr uint16_t kFloodLines = 100;  // lines a window lets pass
inline constexpr int32_t kChatTypeRoom = 1;
inline constexpr int32_t kChatTypeConference = 2;
}  // namespace chat_rules

// The line a chat field's text stands for: carriage returns, line feeds and
// tabs become blanks, and bytes 0 to 32 are dropped at both ends. "" sends
// nothing.
std::string chatLineFrom(std::string_view input);

// The flood check of one client instance at nowMs (session milliseconds):
// true when the line may go. A window starts with the first line after the
// previous window ended (more than 1000 ms after its start, or a start in the
// future) and lets 100 lines pass; the 101st and later are refused until it
// ends.
bool chatFloodAdmits(int64_t& windowStart, uint16_t& linesInWindow, int64_t nowMs);

// 2 in a room with a global voice conference whose chat is enabled, else 1.
int32_t chatTypeFor(bool conferenceGlobal, bool chatDisabled);

// The local echo "name:\ttext", cut to 4095 bytes on a character boundary.
std::string chatEchoLine(std::string_view ownName, std::string_view text);

// How the Chat tab draws a line of the chat log.
enum class ChatLineKind { Chat, Whisper, Notice, Alert };
ChatLineKind chatLineKind(std::string_view line);
// The text drawn for a line: notices and alerts lose their first byte.
std::string_view chatLineShown(std::string_view line);

// ---- telegrams --------------------------------------------------------------

namespace telegram_rules {
inline constexpr size_t kTextField = 4096;
inline constexpr size_t kRecipientField = 256;
inline constexpr size_t kTextLimit = 1000;  // longer texts shrink by kShrinkStep a frame
inline constexpr size_t kShrinkStep = 2;
inline constexpr size_t kMinRecipient = 3;    // bytes
inline constexpr int64_t kResendSeconds = 3;  // between sends, and after a result
}  // namespace telegram_rules

// The text a telegram sends: bytes 0 to 31 dropped at its end, 0 to 32 at
// its start.
std::string telegramTextFrom(std::string_view input);

// Whether Send sends: a recipient of 3 bytes or more, a text, and at least
// 3 s since the time of the pending telegram (its send or its result). A
// pending time later than now means the wall clock went back; that counts
// as passed, or sending would stay blocked until the clock caught up.
bool telegramMaySend(std::string_view recipient, std::string_view text, int64_t nowSeconds,
                     int64_t pendingSeconds);

// The telegram field's limit, once per frame: a text longer than 1000 bytes
// loses its last two bytes, and the rest of a character they cut through.
// Returns the new length (length when nothing changed).
size_t shortenedTelegramLength(std::string_view text);

// ---- rooms ------------------------------------------------------------------

// One row of the Rooms tab.
struct RoomRow {
  std::string name;  // as listed (and as joined)
  int32_t count = 0;
  bool moderated = false;
  int32_t status = -1;  // of the world list; -1 when it does not know the room
  int32_t rating = -1;

  bool operator==(const RoomRow&) const = default;
};

inline constexpr size_t kRoomNameField = 256;

// The name a room of the channel's list is listed under, or nullopt when its
// flags hide it. The name is first cut to 255 bytes on a character boundary;
// when it has two characters or more and a blank, and the text after its
// last blank is made of hexadecimal digits only, that text is the room's
// flags and is cut off with the blank. A room with non-zero flags is hidden.
// Any other tail is part of the name ("Cafe Bar" stays "Cafe Bar").
std::optional<std::string> listedRoomName(std::string_view name);

// The rows of the Rooms tab, in the order of rooms (name order): rooms
// hidden by their flags left out, and those whose world-list status is not
// -1 to 3, or whose rating is not 0 to 2 unless status and rating are both
// unknown (-1).
std::vector<RoomRow> roomRows(const std::vector<RoomEntry>& rooms,
                              const std::map<std::string, int32_t>& worldStatus,
                              const std::map<std::string, int32_t>& worldRating);

// "G ", "PG", "13", or two blanks for no rating.
const char* ratingLabel(int32_t rating);

// ---- privacy ----------------------------------------------------------------

struct PrivacyChoice {
  bool hideStatus = false;
  bool hideRoom = false;
  bool confirmAdds = false;

  bool operator==(const PrivacyChoice&) const = default;
};

PrivacyChoice privacyOf(int32_t ownOptions);
// The own options with the three groups set from choice (2 on, 1 off) and
// every other bit kept.
int32_t optionsWithPrivacy(int32_t ownOptions, const PrivacyChoice& choice);

// ---- history ----------------------------------------------------------------

// "%y-%m-%d %H:%M:%S" in local time; seconds are the server's unsigned 32-bit
// send time.
std::string historyTimeText(int64_t seconds);
// "Sent to peer @ time" for a telegram this client sent, else "peer @ time".
std::string historyHeader(const HistoryEntry& entry);
inline bool sentByThisClient(const HistoryEntry& entry) {
  return entry.status == kHistorySent;
}

// ---- placement --------------------------------------------------------------

// The display and style numbers the placement works with, in pixels.
struct PanelMetrics {
  float width = 0;  // display
  float height = 0;
  float unit = 50;    // 50 x scale
  float spacing = 8;  // the style's vertical item spacing
  float frameHeightWithSpacing = 0;

  bool landscape() const { return width > height; }
  // A panel this size or smaller along its free axis is collapsed.
  float collapseLimit() const { return 4 * unit; }
};

// The panel's geometry across frames.
struct SidePanelGeometry {
  bool started = false;
  bool landscape = true;  // the orientation seen last
  float size = 0;         // along the free axis
  float fraction = 1;     // where the panel starts, as a fraction of the display

  bool expanded(const PanelMetrics& m) const { return size > m.collapseLimit(); }
};

enum class PanelForm { Collapsed, Landscape, Portrait };

struct PanelPlacement {
  PanelForm form = PanelForm::Collapsed;
  float x = 0;
  float y = 0;
  float width = 0;  // 0 for the collapsed form, which sizes itself
  float height = 0;
};

// Where the panel goes this frame. The first call starts it collapsed; an
// orientation change while expanded mirrors the fraction (1 - fraction) and
// gives the size that follows from it; a tab request opens a collapsed panel
// at half the display.
PanelPlacement placeSidePanel(SidePanelGeometry& g, const PanelMetrics& m, bool tabRequested);
// Opens the panel at half the display along its axis.
void openSidePanelAtHalf(SidePanelGeometry& g, const PanelMetrics& m);
// What the expanded window came out as (the user may have dragged its free
// edge): the new fraction and size; a panel dragged to 4 units or less
// collapses.
void sidePanelDrawn(SidePanelGeometry& g, const PanelMetrics& m, PanelForm form, float x, float y,
                    float width, float height);
// The expanded panel's rectangle once its free edge (the left one in
// landscape, the bottom one in portrait) is dragged to edge, a screen
// coordinate: the other edges stay, and the free edge stays on the display
// (from the spacing to the opposite edge). Hand the result to
// sidePanelDrawn.
PanelPlacement freeEdgeDragged(const PanelPlacement& drawn, const PanelMetrics& m, float edge);
// The panel's start as a fraction of the display, for the presentations
// area: while collapsed the far edge (1 in landscape, 0 in portrait).
float sidePanelFractionShown(const SidePanelGeometry& g, const PanelMetrics& m);
