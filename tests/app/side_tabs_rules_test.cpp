// The side panel's rules without a window or a connection: chat lines and
// the flood window, chat log kinds, telegram texts and the resend rule,
// room flags, status and ratings, the privacy options, the history headers
// and where the panel sits; and the contacts panel's sections and menus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/ui/contacts_panel_rules.h"
#include "app/ui/panel_widgets.h"
#include "app/ui/side_tabs_rules.h"

// gtest finds this by argument-dependent lookup, so it has to stay in RoomRow's own namespace,
// outside the unnamed one below. Without it a failed row comparison would print raw bytes.
void PrintTo(const RoomRow& row, std::ostream* os) {
  *os << "{" << row.name << " " << row.count << (row.moderated ? " mod " : " ") << row.status << " "
      << row.rating << "}";
}

namespace {

// ---- chat -------------------------------------------------------------------

TEST(ChatLine, BlanksAndControlsTrimmedAndBreaksFlattened) {
  // Every inner tab, CR or LF turns into one blank of its own, so CR LF leaves two: "a\tb\r\nc"
  // gives "a b  c". The byte 0x7F does not count as a control and survives at the end.
  const std::pair<std::string, std::string> cases[] = {
      {" hi", "hi"},
      {"hi", "hi"},
      {" \t  \t", ""},
      {"", ""},
      {"a\tb\r\nc", "a b  c"},
      {"\x01\x1f hi there \x7f", "hi there \x7f"},
      {"\r\n\tline\n", "line"},
      {"tabs\tinside", "tabs inside"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(chatLineFrom(input), expected) << "[" << input << "]";
  }
}

// One call to chatFloodAdmits: the time in milliseconds and the verdict expected for it.
struct FloodStep {
  int64_t now;
  bool admitted;
};

// A window begins with its first line and lets 100 lines through; the
// 101st within 1000 ms of that first line is refused; the first line more
// than 1000 ms after it starts a new window.
TEST(ChatFlood, HundredLinesAWindowThatBeginsWithItsFirstLine) {
  // chatFloodAdmits updates both variables, which carry the whole state of the window from call to
  // call. With start 0 the first line at 5000 is more than 1000 ms on, so it opens a window there.
  int64_t start = 0;
  uint16_t lines = 0;
  // A new instance: start 0, no lines; the first line opens the window.
  ASSERT_TRUE(chatFloodAdmits(start, lines, 5000));
  EXPECT_EQ(start, 5000);
  EXPECT_EQ(lines, 1);
  // These 99 lines fall between 5009 and 5891, inside the window, and bring the count to exactly
  // 100.
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(chatFloodAdmits(start, lines, 5000 + i * 9)) << i;
  EXPECT_EQ(lines, 100);
  const FloodStep steps[] = {
      {5999, false},  // the 101st within the second
      {6000, false},  // exactly 1000 ms after the window began: still in it
      {6001, true},   // 1001 ms: a new window
      {6001, true},
  };
  // The steps share start and lines, so their order matters. The refusals must not move the start
  // from 5000, or 6001 would still lie inside the window.
  for (const FloodStep& step : steps) {
    EXPECT_EQ(chatFloodAdmits(start, lines, step.now), step.admitted) << step.now;
  }
  // The first line at 6001 restarted the count at 1 and the second raised it to 2.
  EXPECT_EQ(start, 6001);
  EXPECT_EQ(lines, 2);
}

// Covers a clock that was set back. The count is already full, so a window still taken as current
// would refuse the line; being admitted shows that a new one began at 8000.
TEST(ChatFlood, AWindowStartInTheFutureStartsANewWindow) {
  int64_t start = 9000;
  uint16_t lines = 100;
  EXPECT_TRUE(chatFloodAdmits(start, lines, 8000));
  EXPECT_EQ(start, 8000);
  EXPECT_EQ(lines, 1);
}

// Of the four combinations, only the first argument true with the second false gives type 2; the
// second argument switches it back to 1.
TEST(ChatType, ConferenceChatOnlyWithAGlobalConferenceAndChatEnabled) {
  EXPECT_EQ(chatTypeFor(false, false), 1);
  EXPECT_EQ(chatTypeFor(true, false), 2);
  EXPECT_EQ(chatTypeFor(true, true), 1);
  EXPECT_EQ(chatTypeFor(false, true), 1);
}

// The whole line is held to 4095 bytes, name included: of 5000 'y', 4090 remain after the five
// bytes of "bob:\t". An empty name still leaves the colon and the tab in place.
TEST(ChatEcho, NameTabTextCutOnACharacterBoundary) {
  EXPECT_EQ(chatEchoLine("bob", "hi"), "bob:\thi");
  EXPECT_EQ(chatEchoLine("", "hi"), ":\thi");
  const std::string euro = "\xE2\x82\xAC";
  // 5 bytes of "bob:\t", then 4089 'x' fill the line to 4094; the euro sign
  // would end at 4097 and goes whole.
  const std::string echo = chatEchoLine("bob", std::string(4089, 'x') + euro);
  EXPECT_EQ(echo.size(), 4094u);
  EXPECT_EQ(echo.back(), 'x');
  EXPECT_EQ(chatEchoLine("bob", std::string(5000, 'y')).size(), 4095u);
}

// chatLineKind looks at the start of the line, and chatLineShown drops the one marker byte of
// notices and alerts. A whisper's prefix is readable text and stays. An empty line has no first
// byte to test and counts as plain chat.
TEST(ChatLog, LineKindsAndTheTextDrawn) {
  struct Case {
    std::string line;
    ChatLineKind kind;
    std::string shown;
  };
  const Case cases[] = {
      {"whisper from Ann:\thi", ChatLineKind::Whisper, "whisper from Ann:\thi"},
      {"\tWelcome", ChatLineKind::Notice, "Welcome"},
      {"\rCannot send private message", ChatLineKind::Alert, "Cannot send private message"},
      {"Ann:\thi", ChatLineKind::Chat, "Ann:\thi"},
      {"", ChatLineKind::Chat, ""},
      {"\t", ChatLineKind::Notice, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chatLineKind(c.line), c.kind) << c.line;
    EXPECT_EQ(chatLineShown(c.line), c.shown) << c.line;
  }
}

// ---- telegrams --------------------------------------------------------------

TEST(TelegramText, ControlsDroppedAtTheEndBlanksAndControlsAtTheStart) {
  // The two ends are treated differently: trimming at the end stops at a blank, while the start
  // loses blanks too. For " \n\t" the end loses the tab and the line feed, then the start loses
  // the blank. Unlike chat lines, line breaks inside the text are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"  hello\n", "hello"},  {"hello \n", "hello "},  // a trailing blank is no control byte
      {"\n\t hello", "hello"}, {"line one\nline two\r\n", "line one\nline two"},
      {" \n\t", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(telegramTextFrom(input), expected) << "[" << input << "]";
  }
}

// Three conditions must hold: a recipient of at least three characters, a text that is not empty,
// and now minus pending outside 0 to 2 seconds. With now at 1000, 998 gives 2 and is held, 997
// gives 3 and is sent, and 5000 gives -4000 and is sent.
TEST(TelegramSend, RecipientTextAndThreeSecondsBetweenSends) {
  struct Case {
    std::string recipient;
    std::string text;
    int64_t now;
    int64_t pending;
    bool sends;
  };
  const Case cases[] = {
      {"alice", "hi", 1000, 0, true},
      {"al", "hi", 1000, 0, false},  // two characters: not sent
      {"ali", "hi", 1000, 0, true},
      {"alice", "", 1000, 0, false},
      {"alice", "hi", 1000, 998, false},  // the second press within 3 s
      {"alice", "hi", 1000, 997, true},
      {"alice", "hi", 1000, 1000, false},
      // The clock went back past the last send: not held until it catches up.
      {"alice", "hi", 1000, 5000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(telegramMaySend(c.recipient, c.text, c.now, c.pending), c.sends)
        << c.recipient << " " << c.now << " " << c.pending;
  }
}

// Texts over 1000 bytes lose two bytes per call, more if the cut would fall inside a character.
// 999 'a' and a euro sign make 1002 bytes; a cut at 1000 would keep one byte of the sign, so the
// length drops to 999. A text of 4095 plain bytes comes down to 4093, not straight to the limit.
TEST(TelegramField, LongTextsShrinkTwoBytesAFrameWithoutSplittingACharacter) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    size_t length;
  };
  const Case cases[] = {
      {std::string(1000, 'a'), 1000},
      {std::string(1001, 'a'), 999},
      {std::string(1002, 'a'), 1000},
      {std::string(999, 'a') + euro, 999},        // two bytes off would cut the euro sign
      {std::string(998, 'a') + euro + "b", 998},  // likewise, one byte into it
      {std::string(4095, 'a'), 4093},
  };
  for (const Case& c : cases) EXPECT_EQ(shortenedTelegramLength(c.text), c.length) << c.text.size();
}

// ---- fields -----------------------------------------------------------------

// A recipient chosen from the contacts, a cleaned telegram text: copied into
// their fixed fields, cut before a character that would not fit whole.
TEST(FieldCopy, CutBeforeACharacterThatWouldNotFitWhole) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    size_t fieldSize;
    std::string kept;
  };
  // The field size includes the terminating zero, so 256 bytes hold 255 of text. Two euro signs
  // need seven bytes, so a field of six keeps one; a field of one byte has room for the terminator
  // alone.
  const Case cases[] = {
      {"alice", 256, "alice"},
      {std::string(255, 'a'), 256, std::string(255, 'a')},
      {std::string(300, 'a'), 256, std::string(255, 'a')},
      {std::string(253, 'a') + euro, 256, std::string(253, 'a')},  // would need 256 bytes
      {std::string(252, 'a') + euro, 256, std::string(252, 'a') + euro},
      {euro + euro, 6, euro},
      {euro, 1, ""},
  };
  for (const Case& c : cases) {
    // The field starts full of 'x', so the zero that ends the string has to come from copyToField
    // and not from the vector.
    std::vector<char> field(c.fieldSize, 'x');
    copyToField(field.data(), field.size(), c.text);
    EXPECT_EQ(std::string(field.data()), c.kept) << c.text.size() << " into " << c.fieldSize;
  }
}

// ---- rooms ------------------------------------------------------------------

TEST(RoomFlags, OnlyAHexadecimalTailIsReadAsFlags) {
  struct Case {
    std::string name;
    std::optional<std::string> listed;
  };
  // The part after the last blank counts as flags if every character in it is a hexadecimal digit.
  // A value of zero is cut off and the room listed, any other value hides the room, and a tail
  // that is not a number stays part of the name. In "0x10" the x is no digit, so that name is kept
  // whole.
  const Case cases[] = {
      {"Cafe Bar", "Cafe Bar"},  // "Bar" is no number, even though "Ba" is hexadecimal
      {"Lobby 10", std::nullopt},
      {"Lobby 0", "Lobby"},
      {"Lobby 00", "Lobby"},
      {"Lobby", "Lobby"},
      {"Lobby fF", std::nullopt},
      {"Lobby 0x10", "Lobby 0x10"},
      {"Big Room 123456789abcdef", std::nullopt},  // more digits than 32 bits hold: still flags
      {"Lobby ", "Lobby "},
      {"A 1", std::nullopt},
      {"x", "x"},
      {"Two Words", "Two Words"},
      {"Dead Beef", std::nullopt},  // a room name that is all hexadecimal still reads as flags
  };
  for (const Case& c : cases) EXPECT_EQ(listedRoomName(c.name), c.listed) << c.name;
}

// Names are limited to 255 bytes. 254 plus the three bytes of the euro sign would be 257, so the
// sign is dropped whole and 254 remain.
TEST(RoomFlags, LongNamesCutOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(listedRoomName(std::string(254, 'r') + euro), std::string(254, 'r'));
  EXPECT_EQ(listedRoomName(std::string(300, 'r'))->size(), 255u);
}

// Rows keep the order of the room list. Left out are "Lobby 10" for its flags, Adults for rating
// 3, Closed for status 4, Broken for status -2 and "No Rating", which has a status but no rating.
TEST(RoomRows, WorldStatusAndRatingDecideWhatIsListed) {
  const std::vector<RoomEntry> rooms = {
      {"Cafe Bar", 2, 0}, {"Lobby 0", 3, 0},    {"Lobby 10", 4, 0}, {"Moderated", 5, 0x10},
      {"Teens", 6, 0},    {"Adults", 7, 0},     {"Closed", 8, 0},   {"Broken", 9, 0},
      {"Unknown", 10, 0}, {"No Rating", 11, 0},
  };
  // The tables are keyed by the name without its flags tail, so "Lobby 0" is looked up as "Lobby".
  // A room found in neither table, here Unknown, is still listed, with -1 for both values.
  const std::map<std::string, int32_t> status = {
      {"Cafe Bar", 1}, {"Lobby", 0},  {"Moderated", 3}, {"Teens", 2},
      {"Adults", 1},   {"Closed", 4}, {"Broken", -2},   {"No Rating", 1},
  };
  const std::map<std::string, int32_t> rating = {
      {"Cafe Bar", 0}, {"Lobby", 1},  {"Moderated", 0}, {"Teens", 2},
      {"Adults", 3},   {"Closed", 0}, {"Broken", 0},
  };
  const std::vector<RoomRow> expected = {
      {"Cafe Bar", 2, false, 1, 0}, {"Lobby", 3, false, 0, 1},      {"Moderated", 5, true, 3, 0},
      {"Teens", 6, false, 2, 2},    {"Unknown", 10, false, -1, -1},
  };
  EXPECT_EQ(roomRows(rooms, status, rating), expected);
}

// Every label tested is two characters wide, padded with a blank where needed. Ratings outside 0
// to 2 give two blanks, not null or an empty string.
TEST(RoomRows, RatingLabels) {
  EXPECT_STREQ(ratingLabel(0), "G ");
  EXPECT_STREQ(ratingLabel(1), "PG");
  EXPECT_STREQ(ratingLabel(2), "13");
  EXPECT_STREQ(ratingLabel(-1), "  ");
  EXPECT_STREQ(ratingLabel(3), "  ");
}

// ---- privacy ----------------------------------------------------------------

TEST(Privacy, ThreeGroupsReadAndWrittenOtherBitsKept) {
  struct Case {
    int32_t options;
    PrivacyChoice read;
  };
  // The choices sit in bits 0-1, 2-3 and 12-13, where 2 reads as true and 1 or 0 as false. 0x0006
  // is binary 01 10: the lowest pair is 2, so the first choice is true, and the next pair is 1, so
  // the second is false.
  const Case reads[] = {
      {0x2005, {false, false, true}}, {0x1005, {false, false, false}}, {0x200A, {true, true, true}},
      {0x0006, {true, false, false}}, {0, {false, false, false}},
  };
  for (const Case& c : reads) EXPECT_EQ(privacyOf(c.options), c.read) << std::hex << c.options;

  struct Write {
    int32_t old;
    PrivacyChoice choice;
    int32_t options;
  };
  // Writing replaces the three pairs and nothing else, with 2 for true and an explicit 1 for
  // false, so no choices at all turn 0 into 0x1005. For {false, true, false} the low pairs give
  // 0x9 and the high pair 0x1000, together 0x1009.
  const Write writes[] = {
      {0x2005, {true, false, true}, 0x2006},
      {0x2005, {false, true, false}, 0x1009},
      {0x0000, {false, false, false}, 0x1005},
      {0x8000 | 0x2005, {false, false, true}, 0x8000 | 0x2005},  // the block group stays
      {0x0FF0 | 0x2005, {true, true, true}, 0x0FF0 | 0x200A},
  };
  for (const Write& w : writes) {
    EXPECT_EQ(optionsWithPrivacy(w.old, w.choice), w.options) << std::hex << w.old;
  }
}

// ---- history ----------------------------------------------------------------

TEST(HistoryHeader, SentAndReceivedInLocalTime) {
  // The headers use local time, so the zone is fixed to make the expected text the same on every
  // machine. tzset makes the C library take up the change, which lasts for the rest of the
  // process.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-01-02 03:04:05 UTC.
  const int64_t t = 1704164645;
  HistoryEntry sent{t * 1000, "alice", "hi", t, kHistorySent};
  HistoryEntry received{t * 1000, "bob", "hi", t, kHistoryReceived};
  // Kind 7 is neither sent nor received; such an entry gets the same header form as a received
  // one.
  HistoryEntry journal{t * 1000, "carol", "hi", t, 7};
  EXPECT_EQ(historyHeader(sent), "Sent to alice @ 24-01-02 03:04:05");
  EXPECT_EQ(historyHeader(received), "bob @ 24-01-02 03:04:05");
  EXPECT_EQ(historyHeader(journal), "carol @ 24-01-02 03:04:05");
  // Send times are unsigned 32-bit seconds.
  EXPECT_EQ(historyTimeText(0xFFFFFFFFLL), "06-02-07 06:28:15");
}

// ---- placement --------------------------------------------------------------

PanelMetrics Metrics(float width, float height) {
  // Round values let the expected placements be worked out by hand: a collapsed panel is one unit
  // (50) wide, margins are 6, and an open landscape panel gives up two rows of 40 in height.
  PanelMetrics m;
  m.width = width;
  m.height = height;
  m.unit = 50;
  m.spacing = 6;
  m.frameHeightWithSpacing = 40;
  return m;
}

// In landscape the fraction is the left edge divided by the display width, so 1 means collapsed
// and a smaller value a wider panel. placeSidePanel says where to draw, and sidePanelDrawn feeds
// the size really drawn back into the geometry for the next frame.
TEST(Placement, StartsCollapsedOpensAtHalfAndCollapsesWhenDraggedSmall) {
  const PanelMetrics m = Metrics(1200, 680);
  SidePanelGeometry g;
  PanelPlacement p = placeSidePanel(g, m, false);
  EXPECT_EQ(p.form, PanelForm::Collapsed);
  EXPECT_FLOAT_EQ(p.x, 1200 - 50 - 6);
  EXPECT_FLOAT_EQ(p.y, 6);
  EXPECT_FLOAT_EQ(sidePanelFractionShown(g, m), 1.0f);

  openSidePanelAtHalf(g, m);
  p = placeSidePanel(g, m, false);
  EXPECT_EQ(p.form, PanelForm::Landscape);
  // Half of 1200 puts the left edge at 600. The right margin leaves a width of 594, and two
  // margins and two rows leave 588 of the 680 in height.
  EXPECT_FLOAT_EQ(p.x, 600);
  EXPECT_FLOAT_EQ(p.width, 600 - 6);
  EXPECT_FLOAT_EQ(p.height, 680 - 12 - 80);

  // The user drags the free (left) edge to 400: fraction and size follow.
  sidePanelDrawn(g, m, p.form, 400, p.y, 794, p.height);
  EXPECT_FLOAT_EQ(g.fraction, 400.0f / 1200);
  EXPECT_FLOAT_EQ(g.size, 794);
  EXPECT_FLOAT_EQ(sidePanelFractionShown(g, m), 400.0f / 1200);
  // Dragged to 200 (4 units) or less: collapsed.
  sidePanelDrawn(g, m, p.form, 1000, p.y, 200, p.height);
  // A width of exactly four units, 4 * 50 = 200, already collapses the panel, and the stored size
  // falls back to one unit.
  EXPECT_FALSE(g.expanded(m));
  EXPECT_FLOAT_EQ(g.size, 50);
  EXPECT_EQ(placeSidePanel(g, m, false).form, PanelForm::Collapsed);
}

// The last argument of placeSidePanel is the request. It opens a collapsed panel at half, but must
// not undo a size the user has chosen: the edge stays at 300, with 1200 - 300 - 6 = 894 in width.
TEST(Placement, ATabRequestOpensACollapsedPanelAndLeavesAnOpenOneAlone) {
  const PanelMetrics m = Metrics(1200, 680);
  SidePanelGeometry g;
  PanelPlacement p = placeSidePanel(g, m, true);
  EXPECT_EQ(p.form, PanelForm::Landscape);
  EXPECT_FLOAT_EQ(g.fraction, 0.5f);
  sidePanelDrawn(g, m, p.form, 300, p.y, 894, p.height);
  p = placeSidePanel(g, m, true);
  EXPECT_FLOAT_EQ(p.x, 300);
  EXPECT_FLOAT_EQ(p.width, 894);
}

// Landscape measures the fraction to the panel's left edge, portrait to its bottom edge. Mirroring
// it on a turn keeps the panel's share: starting at 0.25 it covers three quarters of the width,
// and at 0.75 three quarters of the height.
TEST(Placement, PortraitSpansTheWidthAndAnOrientationChangeMirrorsTheFraction) {
  const PanelMetrics wide = Metrics(1200, 680);
  const PanelMetrics tall = Metrics(680, 1200);
  SidePanelGeometry g;
  placeSidePanel(g, wide, false);
  openSidePanelAtHalf(g, wide);
  PanelPlacement p = placeSidePanel(g, wide, false);
  sidePanelDrawn(g, wide, p.form, 300, p.y, 894, p.height);  // starts at a quarter

  p = placeSidePanel(g, tall, false);
  EXPECT_EQ(p.form, PanelForm::Portrait);
  EXPECT_FLOAT_EQ(g.fraction, 0.75f);
  EXPECT_FLOAT_EQ(p.x, 6);
  EXPECT_FLOAT_EQ(p.y, 6);
  EXPECT_FLOAT_EQ(p.width, 680 - 12);
  EXPECT_FLOAT_EQ(p.height, 0.75f * 1200 - 6);
  // The bottom edge dragged up to 500: fraction is where the panel ends.
  sidePanelDrawn(g, tall, p.form, p.x, p.y, p.width, 500);
  // The panel begins at the top margin, so a height of 500 ends at 506, and 506 / 1200 is the
  // fraction shown.
  EXPECT_FLOAT_EQ(g.size, 500);
  EXPECT_FLOAT_EQ(sidePanelFractionShown(g, tall), 506.0f / 1200);

  // Back to landscape: mirrored again, the size follows.
  p = placeSidePanel(g, wide, false);
  EXPECT_EQ(p.form, PanelForm::Landscape);
  // 1 - 506 / 1200 puts the left edge at 694, and 1200 - 694 - 6 gives a width of 500, the same as
  // the portrait height before the turn.
  EXPECT_FLOAT_EQ(g.fraction, 1 - 506.0f / 1200);
  EXPECT_FLOAT_EQ(p.width, 1200 * (506.0f / 1200) - 6);
}

// Collapsed reads as 0 in portrait but as 1 in landscape, because the fraction is measured from
// opposite sides of the panel.
TEST(Placement, CollapsedInPortraitShowsFractionZero) {
  const PanelMetrics tall = Metrics(680, 1200);
  SidePanelGeometry g;
  const PanelPlacement p = placeSidePanel(g, tall, false);
  EXPECT_EQ(p.form, PanelForm::Collapsed);
  EXPECT_FLOAT_EQ(sidePanelFractionShown(g, tall), 0.0f);
  openSidePanelAtHalf(g, tall);
  EXPECT_FLOAT_EQ(g.size, 600 - 6);
}

// freeEdgeDragged takes the new position of the edge, not a distance moved. The opposite edge
// stays put: the right one at 600 + 594 = 1194 in landscape, the top one at 6 in portrait.
TEST(Placement, DraggingTheFreeEdgeMovesItAloneAndKeepsItOnTheDisplay) {
  const PanelMetrics wide = Metrics(1200, 680);
  const PanelMetrics tall = Metrics(680, 1200);
  const PanelPlacement landscape{PanelForm::Landscape, 600, 6, 594, 588};
  const PanelPlacement portrait{PanelForm::Portrait, 6, 6, 668, 594};
  struct Case {
    PanelPlacement drawn;
    const PanelMetrics& m;
    float edge;
    PanelPlacement expected;
  };
  // The edge is first held between 6 and 1194, then the size follows. 400 gives 1194 - 400 = 794,
  // and -50 becomes 6 and gives 1188. At 1000 the width of 194 is below the collapse limit, yet
  // the form stays Landscape: collapsing is left to sidePanelDrawn.
  const Case cases[] = {
      {landscape, wide, 400, {PanelForm::Landscape, 400, 6, 794, 588}},
      {landscape, wide, 1000, {PanelForm::Landscape, 1000, 6, 194, 588}},
      {landscape, wide, -50, {PanelForm::Landscape, 6, 6, 1188, 588}},   // at the spacing
      {landscape, wide, 1500, {PanelForm::Landscape, 1194, 6, 0, 588}},  // at the right edge
      {portrait, tall, 900, {PanelForm::Portrait, 6, 6, 668, 894}},      // the bottom edge
      {portrait, tall, 2000, {PanelForm::Portrait, 6, 6, 668, 1188}},    // the display's end
      {portrait, tall, -10, {PanelForm::Portrait, 6, 6, 668, 0}},
  };
  for (const Case& c : cases) {
    const PanelPlacement p = freeEdgeDragged(c.drawn, c.m, c.edge);
    EXPECT_EQ(p.form, c.expected.form) << c.edge;
    EXPECT_FLOAT_EQ(p.x, c.expected.x) << c.edge;
    EXPECT_FLOAT_EQ(p.y, c.expected.y) << c.edge;
    EXPECT_FLOAT_EQ(p.width, c.expected.width) << c.edge;
    EXPECT_FLOAT_EQ(p.height, c.expected.height) << c.edge;
  }
}

// ---- contacts ---------------------------------------------------------------

ContactEntry Contact(std::string name, int32_t number, int32_t state, int32_t options) {
  // Fields not set here keep the defaults of ContactEntry.
  ContactEntry c;
  c.name = std::move(name);
  c.number = number;
  c.state = state;
  c.options = options;
  return c;
}

// Runs all 77 pairs of 11 option values and 7 states against the rule written out in the loop,
// including option values with both bits of a pair set.
TEST(ContactSections, EveryStateAndOptionsCombination) {
  // Options: confirmed (0x1000) or waiting (0x2000) in bits 12-13, not
  // blocked (0x4000) or blocked (0x8000) in bits 14-15, or neither.
  const int32_t options[] = {0x5005, 0x1005, 0x4005, 0x0005, 0x6005, 0x2005,
                             0x9005, 0x8005, 0xA005, 0xE005, 0xD005};
  const int32_t states[] = {0, 1, 2, 3, 4, 5, -1};
  for (int32_t o : options) {
    for (int32_t state : states) {
      const ContactEntry c = Contact("x", 7, state, o);
      ContactSection expected;
      // The whole pair is compared, not the 0x8000 bit alone. 0xE005 has both block bits set, so
      // it is not blocked and falls through to waiting; 0xD005 falls through to the state. 0xA005
      // matches both tests, so the order decides.
      if ((o & 0xC000) == 0x8000) {
        expected = ContactSection::Blocked;  // blocked wins, waiting or not
      } else if ((o & 0x3000) == 0x2000) {
        expected = ContactSection::Waiting;
      } else if (state == 1 || state == 3) {
        expected = ContactSection::Online;
      } else {
        expected = ContactSection::Offline;
      }
      EXPECT_EQ(contactSection(c), expected) << std::hex << o << " state " << state;
      // Telegrams go to confirmed contacts, online or not; waiting and blocked ones are excluded
      // whatever their state.
      EXPECT_EQ(takesTelegrams(c),
                expected == ContactSection::Online || expected == ContactSection::Offline);
    }
  }
  // The Part's cases by name.
  EXPECT_EQ(contactSection(Contact("y", 1, 3, 0x5005)), ContactSection::Online);
  EXPECT_EQ(contactSection(Contact("y", 1, 2, 0x5005)), ContactSection::Offline);
  EXPECT_EQ(contactSection(Contact("y", 1, 1, 0xA005)), ContactSection::Blocked);
}

// The entries are given out of order and the map sorts them by name. Each section has to keep that
// order, so al comes before dora although dora was added first.
TEST(ContactSections, RowsKeepTheTablesNameOrder) {
  std::map<std::string, ContactEntry> table;
  for (const ContactEntry& c :
       {Contact("dora", 4, 0, 0x5005), Contact("ann", 1, 1, 0x5005), Contact("cy", 3, 3, 0x5005),
        Contact("bo", 2, 2, 0x2005), Contact("eve", 5, 1, 0x9005), Contact("al", 6, 0, 0x5005)}) {
    table[c.name] = c;
  }
  const ContactSections s = contactSections(table);
  auto names = [](const std::vector<ContactEntry>& rows) {
    std::vector<std::string> out;
    for (const ContactEntry& c : rows) out.push_back(c.name);
    return out;
  };
  EXPECT_EQ(names(s.online), (std::vector<std::string>{"ann", "cy"}));
  EXPECT_EQ(names(s.offline), (std::vector<std::string>{"al", "dora"}));
  EXPECT_EQ(names(s.waiting), (std::vector<std::string>{"bo"}));
  EXPECT_EQ(names(s.blocked), (std::vector<std::string>{"eve"}));
}

// The menu depends on the section alone. Invite and Join need someone online, and a blocked
// contact can only be unblocked.
TEST(ContactMenus, EntriesOfEachSection) {
  auto labels = [](ContactSection section) {
    std::vector<std::string> out;
    for (const ContactMenuItem& item : contactMenu(section)) {
      // Separators become "---", so the comparison also checks where they stand; their label is
      // not read.
      out.push_back(item.separator ? "---" : item.label);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(labels(ContactSection::Online), (V{"Invite", "Join", "---", "Remove Contact",
                                               "Block Contact", "---", "Add new Contact"}));
  EXPECT_EQ(labels(ContactSection::Offline),
            (V{"Remove Contact", "Block Contact", "---", "Add new Contact"}));
  EXPECT_EQ(labels(ContactSection::Waiting), (V{"Remove Contact", "Block Contact"}));
  EXPECT_EQ(labels(ContactSection::Blocked), (V{"Unblock Contact"}));
}

}  // namespace
