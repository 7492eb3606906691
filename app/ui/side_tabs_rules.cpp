/*
 * Holds the panel's decisions as functions that take no lock and send nothing: callers pass in the
 * text, times, tables or geometry and get back a result or an updated argument. The text rules
 * clean what was typed and classify or shape what is shown. The placement functions form a loop
 * around SidePanelGeometry: placeSidePanel turns it into a placement, freeEdgeDragged adjusts a
 * placement to the pointer, and sidePanelDrawn writes the drawn window back for the next
 * placement. In landscape the stored fraction marks the panel's left edge, in portrait its bottom
 * edge.
 */
#include "app/ui/side_tabs_rules.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/utf8_text.h"
#include "voip_client/channel_records.h"

namespace {

// The unsigned parameter matters: bytes of multi-byte UTF-8 characters are 128 or more and must
// not turn negative, or they would be trimmed as blanks.
bool isBlankOrControl(unsigned char byte) {
  return byte <= 32;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// ---- chat -------------------------------------------------------------------

std::string chatLineFrom(std::string_view input) {
  // Breaks and tabs become spaces first, so none can reach the log, where a tab or \r has a
  // meaning of its own. For example "\thi\nyou \r" becomes "hi you". Input of nothing but blanks
  // ends up empty, which sendChatLine reports as Empty.
  std::string line(input);
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  size_t end = line.size();
  while (end > 0 && isBlankOrControl(static_cast<unsigned char>(line[end - 1]))) --end;
  size_t begin = 0;
  while (begin < end && isBlankOrControl(static_cast<unsigned char>(line[begin]))) ++begin;
  return line.substr(begin, end - begin);
}

// The window is fixed, not sliding: it starts with its first line and is replaced once it is older
// than kFloodWindowMs. A start later than now, as after a clock that went back, also opens a new
// one, so the sender is not locked out. A refused line changes neither counter and so doesn't
// prolong the wait.
bool chatFloodAdmits(int64_t& windowStart, uint16_t& linesInWindow, int64_t nowMs) {
  if (windowStart > nowMs || nowMs - windowStart > chat_rules::kFloodWindowMs) {
    windowStart = nowMs;
    linesInWindow = 1;
    return true;
  }
  if (linesInWindow >= chat_rules::kFloodLines) return false;
  // A count of zero means that no line has opened this window yet, so it is timed from this line
  // and not from the stored start.
  if (linesInWindow == 0) windowStart = nowMs;
  ++linesInWindow;
  return true;
}

int32_t chatTypeFor(bool conferenceGlobal, bool chatDisabled) {
  return conferenceGlobal && !chatDisabled ? chat_rules::kChatTypeConference
                                           : chat_rules::kChatTypeRoom;
}

std::string chatEchoLine(std::string_view ownName, std::string_view text) {
  std::string line;
  line.reserve(ownName.size() + 2 + text.size());
  line.append(ownName).append(":\t").append(text);
  // The cut comes after joining, so the limit covers name, separator and text together: "Ann" and
  // "hi" take 3 + 2 + 2 = 7 bytes.
  cutUtf8(line, chat_rules::kEchoBytes);
  return line;
}

ChatLineKind chatLineKind(std::string_view line) {
  if (line.starts_with("whisper")) return ChatLineKind::Whisper;
  if (line.starts_with('\t')) return ChatLineKind::Notice;
  if (line.starts_with('\r')) return ChatLineKind::Alert;
  return ChatLineKind::Chat;
}

// The result is a view into the caller's line and lives no longer than it does. Only the one-byte
// markers are removed; a whisper line is shown with its opening word.
std::string_view chatLineShown(std::string_view line) {
  const ChatLineKind kind = chatLineKind(line);
  return kind == ChatLineKind::Notice || kind == ChatLineKind::Alert ? line.substr(1) : line;
}

// ---- telegrams --------------------------------------------------------------

std::string telegramTextFrom(std::string_view input) {
  // The two ends are treated differently: trailing spaces stay, leading ones go, so "\n hi \n"
  // becomes "hi " with its last space. A text of spaces alone still comes out empty, because the
  // leading trim runs up to the end, and telegramMaySend then refuses it.
  size_t end = input.size();
  while (end > 0 && static_cast<unsigned char>(input[end - 1]) < 32) --end;
  size_t begin = 0;
  while (begin < end && isBlankOrControl(static_cast<unsigned char>(input[begin]))) ++begin;
  return std::string(input.substr(begin, end - begin));
}

bool telegramMaySend(std::string_view recipient, std::string_view text, int64_t nowSeconds,
                     int64_t pendingSeconds) {
  if (recipient.size() < telegram_rules::kMinRecipient || text.empty()) return false;
  // A pending time in the future lets the send through, so a clock set back can't block telegrams
  // until it catches up.
  return pendingSeconds > nowSeconds ||
         nowSeconds - pendingSeconds >= telegram_rules::kResendSeconds;
}

size_t shortenedTelegramLength(std::string_view text) {
  if (text.size() <= telegram_rules::kTextLimit) return text.size();
  // Takes off one step per call, so a long text may still be over the limit afterwards. The
  // subtraction relies on kShrinkStep being no larger than kTextLimit.
  return utf8Prefix(text, text.size() - telegram_rules::kShrinkStep).size();
}

// ---- rooms ------------------------------------------------------------------

std::optional<std::string> listedRoomName(std::string_view name) {
  std::string listed(utf8Prefix(name, kRoomNameField - 1));
  if (listed.size() < 2) return listed;
  // A last word made only of hex digits is read as flags: "Lobby 00" is listed as "Lobby", "Lobby
  // 1F" is hidden, and "Lobby West" stays whole because W is no hex digit.
  const size_t blank = listed.rfind(' ');
  if (blank == std::string::npos) return listed;
  const std::string_view tail = std::string_view(listed).substr(blank + 1);
  if (tail.empty() || !std::all_of(tail.begin(), tail.end(), isHexDigit)) return listed;
  // Only whether the flags are zero matters: any non-zero digit hides the
  // room, however many digits there are.
  const bool flagged = std::any_of(tail.begin(), tail.end(), [](char c) { return c != '0'; });
  if (flagged) return std::nullopt;
  listed.resize(blank);
  return listed;
}

std::vector<RoomRow> roomRows(const std::vector<RoomEntry>& rooms,
                              const std::map<std::string, int32_t>& worldStatus,
                              const std::map<std::string, int32_t>& worldRating) {
  std::vector<RoomRow> rows;
  for (const RoomEntry& room : rooms) {
    std::optional<std::string> name = listedRoomName(room.name);
    if (!name) continue;
    RoomRow row;
    row.name = std::move(*name);
    row.count = room.count;
    row.moderated = (room.flags & channel_records::kRoomModerated) != 0;
    // Both maps are searched by the listed name, so the flags must already be stripped. A room
    // missing from a map keeps RoomRow's default for that value.
    if (auto it = worldStatus.find(row.name); it != worldStatus.end()) row.status = it->second;
    if (auto it = worldRating.find(row.name); it != worldRating.end()) row.rating = it->second;
    if (row.status < -1 || row.status > 3) continue;
    // A rating of -1 is accepted only together with a status of -1. A room with status 2 and
    // rating -1 is therefore left out, while one with both at -1 is listed.
    const bool unknown = row.status == -1 && row.rating == -1;
    if (!unknown && (row.rating < 0 || row.rating > 2)) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every label is two characters wide, the blank one for unknown ratings included, so the text
// after it starts at the same character position.
const char* ratingLabel(int32_t rating) {
  switch (rating) {
    case 0:
      return "G ";
    case 1:
      return "PG";
    case 2:
      return "13";
    default:
      return "  ";
  }
}

// ---- privacy ----------------------------------------------------------------

PrivacyChoice privacyOf(int32_t ownOptions) {
  PrivacyChoice choice;
  // Each masked field is compared with one exact value, so anything else in it reads as off.
  choice.hideStatus = (ownOptions & contact_options::kHideStatusMask) == 0x0002;
  choice.hideRoom = (ownOptions & contact_options::kHideRoomMask) == 0x0008;
  choice.confirmAdds = (ownOptions & contact_options::kConfirmMask) == contact_options::kConfirm;
  return choice;
}

int32_t optionsWithPrivacy(int32_t ownOptions, const PrivacyChoice& choice) {
  // Off is stored as a bit of its own, not as zero, so the old fields are cleared before the new
  // bits go in. Hiding the status, showing the room and confirming adds gives 0x0002 | 0x0004 |
  // 0x2000 = 0x2006, plus the untouched bits.
  int32_t options = ownOptions & ~(contact_options::kHideStatusMask |
                                   contact_options::kHideRoomMask | contact_options::kConfirmMask);
  options |= choice.hideStatus ? 0x0002 : 0x0001;
  options |= choice.hideRoom ? 0x0008 : 0x0004;
  options |= choice.confirmAdds ? 0x2000 : 0x1000;
  return options;
}

// ---- history ----------------------------------------------------------------

std::string historyTimeText(int64_t seconds) {
  // Keeps the low 32 bits as an unsigned number, so a time that was widened from a negative 32-bit
  // value still counts as a late date. If the conversion to local time fails, the text stays
  // empty.
  const time_t when = static_cast<time_t>(static_cast<uint32_t>(seconds));
  struct tm local {};
  char text[32] = "";
  if (localtime_r(&when, &local) != nullptr)
    std::strftime(text, sizeof text, "%y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string historyHeader(const HistoryEntry& entry) {
  const std::string when = historyTimeText(entry.time);
  return sentByThisClient(entry) ? "Sent to " + entry.peer + " @ " + when
                                 : entry.peer + " @ " + when;
}

// ---- placement --------------------------------------------------------------

namespace {

// The size that puts the panel's far edge at the display's edge, less the
// spacing, for the current fraction.
float sizeForFraction(const SidePanelGeometry& g, const PanelMetrics& m) {
  // With a spacing of 10, a landscape width of 1000 and fraction 0.6 give 1000 * 0.4 - 10 = 390; a
  // portrait height of 800 and fraction 0.5 also give 390.
  return g.landscape ? m.width * (1 - g.fraction) - m.spacing : g.fraction * m.height - m.spacing;
}

}  // namespace

void openSidePanelAtHalf(SidePanelGeometry& g, const PanelMetrics& m) {
  g.fraction = 0.5f;
  g.size = (g.landscape ? m.width : m.height) / 2 - m.spacing;
}

PanelPlacement placeSidePanel(SidePanelGeometry& g, const PanelMetrics& m, bool tabRequested) {
  if (!g.started) {
    g.started = true;
    g.landscape = m.landscape();
    g.size = m.unit;
    g.fraction = g.landscape ? 1.0f : 0.0f;
  }
  // The turn is handled before a tab request, so a panel opened in the same frame is measured for
  // the new orientation. Mirroring the fraction keeps the share of the screen: 0.6 in landscape
  // leaves the panel 40 percent, and so does 0.4 in portrait.
  if (g.landscape != m.landscape()) {
    g.landscape = m.landscape();
    if (g.expanded(m)) {
      g.fraction = 1 - g.fraction;
      g.size = sizeForFraction(g, m);
    }
  }
  if (tabRequested && !g.expanded(m)) openSidePanelAtHalf(g, m);

  PanelPlacement p;
  if (!g.expanded(m)) {
    p.form = PanelForm::Collapsed;
    p.x = m.width - m.unit - m.spacing;
    p.y = m.spacing;
    return p;
  }
  if (g.landscape) {
    p.form = PanelForm::Landscape;
    p.x = m.width * g.fraction;
    p.y = m.spacing;
    // The width comes from the stored size while x comes from the fraction, so whoever changes one
    // must keep the other in step.
    p.width = g.size;
    p.height = m.height - 2 * m.spacing - 2 * m.frameHeightWithSpacing;
  } else {
    p.form = PanelForm::Portrait;
    p.x = m.spacing;
    p.y = m.spacing;
    p.width = m.width - 2 * m.spacing;
    p.height = g.size;
  }
  return p;
}

void sidePanelDrawn(SidePanelGeometry& g, const PanelMetrics& m, PanelForm form, float x, float,
                    float width, float height) {
  if (form == PanelForm::Landscape) {
    g.fraction = m.width > 0 ? std::max(x, m.spacing) / m.width : g.fraction;
    g.size = width;
  } else if (form == PanelForm::Portrait) {
    g.size = height;
  } else {
    return;
  }
  // A window too small to count as expanded falls back to one unit. This must precede the portrait
  // fraction, which is worked out from the final size: spacing 10 and size 390 on a height of 800
  // give 0.5, the reverse of sizeForFraction.
  if (!g.expanded(m)) g.size = m.unit;
  if (form == PanelForm::Portrait && m.height > 0) g.fraction = (m.spacing + g.size) / m.height;
}

PanelPlacement freeEdgeDragged(const PanelPlacement& drawn, const PanelMetrics& m, float edge) {
  PanelPlacement p = drawn;
  if (drawn.form == PanelForm::Landscape) {
    const float right = drawn.x + drawn.width;
    // The right edge stays fixed while the left one follows the pointer: with x 600 and width 390,
    // an edge at 700 leaves a width of 290. The inner min keeps the lower bound from passing the
    // upper one, which std::clamp requires; the max in the portrait branch serves the same
    // purpose.
    p.x = std::clamp(edge, std::min(m.spacing, right), right);
    p.width = right - p.x;
  } else if (drawn.form == PanelForm::Portrait) {
    const float bottom = std::max(m.height - m.spacing, drawn.y);
    p.height = std::clamp(edge, drawn.y, bottom) - drawn.y;
  }
  return p;
}

// A folded panel may still hold the fraction from before it folded or before the screen turned, so
// the screen edge it rests at is reported instead.
float sidePanelFractionShown(const SidePanelGeometry& g, const PanelMetrics& m) {
  if (g.expanded(m)) return g.fraction;
  return g.landscape ? 1.0f : 0.0f;
}
