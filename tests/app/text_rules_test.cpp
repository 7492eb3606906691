// The small text rules of the session: UTF-8 cuts, the entry point, the
// login application string and the status texts.
#include <gtest/gtest.h>

#include <cstring>

#include "app/entry_point.h"
#include "app/session_context.h"
#include "app/system_info.h"
#include "app/utf8_text.h"

namespace {

// `limit` counts bytes, not characters, and `expected` is what must remain byte for byte.
struct CutCase {
  std::string text;
  size_t limit;
  std::string expected;
};

// The euro sign takes bytes 3 to 5 of its string, so limits 3 and 4 both fall inside it and leave
// "ab"; only 5 keeps it. Two 4-byte characters under a limit of 7 leave just the first.
TEST(Utf8Cut, NeverSplitsACharacter) {
  const std::string e = "\xC3\xA9";              // é, 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // €, 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  const std::vector<CutCase> cases = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"a" + e, 2, "a"},
      {"a" + e, 3, "a" + e},
      {"ab" + euro, 3, "ab"},
      {"ab" + euro, 4, "ab"},
      {"ab" + euro + "x", 5, "ab" + euro},
      {smile + smile, 7, smile},
      {smile, 0, ""},
      // Stray continuation bytes are no sequence to protect.
      {"a\x80\x80\x80\x80z", 3, "a\x80\x80"},
      // An invalid lead byte counts as one byte.
      {"a\xFF\x80z", 2, "a\xFF"},
  };
  for (const CutCase& c : cases) {
    // cutUtf8 shortens its argument in place, so the const row is copied first.
    std::string text = c.text;
    cutUtf8(text, c.limit);
    EXPECT_EQ(text, c.expected) << "limit " << c.limit;
    EXPECT_LE(text.size(), c.limit);
  }
}

// There is no limit here; the end of the string itself is judged. One or two of the three euro
// bytes after "ab" are dropped, and three bytes of a 4-byte character alone leave nothing.
TEST(Utf8Cut, AnEndThatBreaksACharacterOffIsDropped) {
  const std::string euro = "\xE2\x82\xAC";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"ab" + euro, "ab" + euro},
      {"ab" + euro.substr(0, 2), "ab"},
      {"ab" + euro.substr(0, 1), "ab"},
      {"\xF0\x9F\x98", ""},
      {"", ""},
      // Stray continuation bytes and invalid leads stay.
      {"a\x80\x80\x80", "a\x80\x80\x80"},
      {"a\xFF", "a\xFF"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(utf8WithoutBrokenEnd(text), expected) << text.size();
  }
}

// r1 shifts x and r2 shifts z; the last four fields are the expected placement, with yaw in tenths
// of a degree.
struct EntryCase {
  const char* text;
  bool defaultRoom;
  uint32_t r1;
  uint32_t r2;
  int32_t x, y, z, yaw;
};

TEST(EntryPoint, PlacesTheAvatarAsTheRoomSays) {
  // Random values 0 give spread 0; 24 gives the far end, -1 (0xFFFFFFFF)
  // the other side.
  const std::vector<EntryCase> cases = {
      {"12.5N 3W", false, 0, 0, 3195, 101, 12695, 0},
      {"12.5S 3E 1.5a 90", false, 0, 0, 195 - 3000, 1500, 195 - 12500, 900},
      {"12.5N 3E 45", false, 0, 0, 195 - 3000, 101, 12695, 450},
      {"12.5N 3E 2a", false, 0, 0, 195 - 3000, 2000, 12695, 0},
      {"12.5n 3w 2A", false, 0, 0, 3195, 2000, 12695, 0},
      {"12.5 3W", false, 0, 0, 195, 101, 195, 0},
      {"12.5N 3", false, 0, 0, 195, 101, 195, 0},
      {"12.5N", false, 0, 0, 195, 101, 195, 0},
      {"", false, 0, 0, 195, 101, 195, 0},
      {"0N 0W 0 -90", false, 0, 0, 195, 0, 195, 2700},
      {"0N 0W 0a -400", false, 0, 0, 195, 0, 195, -400},
      {"0N 0W 0a 725", false, 0, 0, 195, 0, 195, 50},
      {"12.5N 3W 1.5a 90", true, 0, 0, 3195, 900, 12695, 900},
      {"12.5N 3W", false, 24, 24, 3195 - 360, 101, 12695 - 360, 0},
      {"12.5N 3W", false, 0xFFFFFFFFu, 1, 3195 + 15, 101, 12695 - 15, 0},
      // Absurd coordinates of the server are clamped, not undefined.
      {"1e30N 1e30W", false, 0, 0, 2147483647, 101, 2147483647, 0},
  };
  for (const EntryCase& c : cases) {
    const Placement place = placementFor(parseEntryPoint(c.text, c.defaultRoom), c.r1, c.r2);
    EXPECT_EQ(place.x, c.x) << c.text;
    EXPECT_EQ(place.y, c.y) << c.text;
    EXPECT_EQ(place.z, c.z) << c.text;
    EXPECT_EQ(place.yaw, c.yaw) << c.text;
  }
}

// Without the flag 5a would give 5000; with it the height is 900, even for text that holds no
// coordinates.
TEST(EntryPoint, TheDefaultRoomRaisesTheAvatarWhateverTheEntryPointGives) {
  EXPECT_EQ(placementFor(parseEntryPoint("1N 1W 5a", true), 0, 0).y, 900);
  EXPECT_EQ(placementFor(parseEntryPoint("bogus", true), 0, 0).y, 900);
  // No entry point at all: nothing is read, the default altitude stays.
  EXPECT_EQ(placementFor(parseEntryPoint("", true), 0, 0).y, 101);
}

TEST(EntryPoint, ATokenLongerThan255CharactersMakesItAbsent) {
  // 256 digits and the N make 257 characters. The check is on x, which the short 3W alone would
  // set to 3195, so 195 shows that the whole entry point is dropped.
  const std::string longToken = std::string(256, '1') + "N 3W";
  EXPECT_EQ(placementFor(parseEntryPoint(longToken, false), 0, 0).x, 195);
  // 253 zeros and "1N" make exactly 255 characters, which are still read; the value is 1, so z is
  // 1000 + 195.
  const std::string fits = std::string(253, '0') + "1N 3W";
  EXPECT_EQ(placementFor(parseEntryPoint(fits, false), 0, 0).z, 1195);
}

TEST(SystemInfo, DescribesTheMachineInTheLoginString) {
  SystemFacts f;
  f.platformName = "Linux";
  f.renderDriverName = "opengl";
  f.glMajor = 3;
  f.glMinor = 2;
  f.displayWidth = 1920;
  f.displayHeight = 1080;
  f.refreshRate = 60;
  f.verticalDpi = 96;
  f.hasMmx = f.hasRdtsc = f.hasSse = f.hasSse2 = f.hasAvx2 = true;
  f.logicalCpus = 8;
  f.systemRamMb = 16384;
  EXPECT_EQ(formatSystemInfoText(f),
            "{ \"CPU\":\"Intel (MMX RDTSC SSE SSE2 AVX2 )\", \"Cores\":\"0 | 8\", "
            "\"MEM\":\"16.0GB\", \"GPU\":\"0: opengl 3.2 - 1920x1080 @ 60 (96.0 DPI)\", "
            "\"VRAM\":\"0MB | 0MB\", \"OS\":\"Linux  '' via SDL 2.0.12\", \"VER\":\"0.0.0.120\" }");

  // NEON alone turns the family to ARM, and the diagonal DPI is printed when it is the only one
  // set. With no CPU feature at all the family is marked as a guess.
  SystemFacts arm;
  arm.hasNeon = true;
  arm.diagonalDpi = 110.5f;
  const std::string text = formatSystemInfoText(arm);
  EXPECT_NE(text.find("\"CPU\":\"ARM (NEON )\""), std::string::npos) << text;
  EXPECT_NE(text.find("(110.5 DPI)"), std::string::npos) << text;
  EXPECT_NE(formatSystemInfoText(SystemFacts{}).find("Intel(guess) ()"), std::string::npos);
}

TEST(SystemInfo, FactsHandedOverAreWhatTheLoginStringSays) {
  SystemFacts f;
  gatherCpuFacts(f);
  EXPECT_FALSE(f.platformName.empty());
  EXPECT_GT(f.logicalCpus, 0u);
  // This marker ties the comparison below to the facts handed over. setSystemFacts must come
  // before formatSystemInfo, which takes no argument and leaves its text in the session context.
  f.renderDriverName = "handed over";
  setSystemFacts(f);
  formatSystemInfo();
  const char* info = sessionContext().systemInfo.data();
  EXPECT_EQ(std::string(info), formatSystemInfoText(f));
  EXPECT_LT(std::strlen(info), 1000u);  // what a long-string attribute takes
}

struct StatusCase {
  int32_t state;
  int32_t loginResult;
  int32_t enterResult;
  const char* text;
  bool shown;
};

// States are plain numbers so that the table can hold 15 and -1, which read as unknown error and
// set the flag; 0x7fff0000 has the same text but leaves it clear. Codes without their own text,
// 999 for login and -1 for entering, get a general one.
TEST(StatusText, EveryStateReadsItsTextAndFailuresCountAsShown) {
  const std::vector<StatusCase> cases = {
      {0, 0, 0, "Please enter Name and Password", false},
      {1, 0, 0, "Connecting ...", false},
      {2, 0, 0, "Connection succeeded", false},
      {3, 0, 0, "Connection failed", false},
      {4, 0, 0, "Logging in ...", false},
      {5, 0, 0, "Login succeeded", false},
      {6, 13, 0, "Login failed - password wrong", true},
      {6, 117, 0, "Login failed - password wrong", true},
      {6, 3, 0, "Login failed - no such account", true},
      {6, 466, 0, "Login failed - account temporarely disabled", true},
      {6, 471, 0, "Connection failed. Check internet connection and try again later.", true},
      {6, 500, 0, "Unable to resolve host. Check internet connection and try again later.", true},
      {6, 999, 0, "Login-Connection failed. Check internet connection and try again later.", true},
      {7, 0, 0, "Heading to room ...", false},
      {8, 0, 0, "Room enter succeeded", false},
      {9, 0, 27, "Room enter failed - room does not exist", true},
      {9, 0, 467, "Room enter failed - no rights to enter", true},
      {9, 0, -1, "Room enter failed", true},
      {10, 0, 0, "Entering ...", false},
      {11, 0, 0, "Entered room", false},
      {12, 0, 0, "Voice ready", false},
      {13, 0, 0, "Disconnected, will reconnect ...", false},
      {14, 0, 0, "Disconnected from room, attempting re-enter ...", false},
      {0x7fff0000, 0, 0, "unknown error", false},
      {15, 0, 0, "unknown error", true},
      {-1, 0, 0, "unknown error", true},
  };
  SessionContext& s = sessionContext();
  for (const StatusCase& c : cases) {
    // Each row starts afresh: state 7 expects a clear errorShown right after a state 6 row has set
    // it.
    s.reset();
    s.state = static_cast<SessionState>(c.state);
    s.loginResult = c.loginResult;
    s.enterResult = c.enterResult;
    // A call that left the snapshot untouched would fail in every row whose state is not Idle.
    SessionState snapshot = SessionState::Idle;
    EXPECT_EQ(sessionStatusText(snapshot), c.text) << "state " << c.state;
    EXPECT_EQ(static_cast<int32_t>(snapshot), c.state);
    EXPECT_EQ(s.errorShown.load(), c.shown) << "state " << c.state;
  }
  // The context is shared by the whole process, and the last row leaves state -1 in it.
  s.reset();
}

}  // namespace
