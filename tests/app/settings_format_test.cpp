// The settings file's text: scrambled names, colour packing, levels and the
// line-by-line reader.
#include "app/settings_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Pins down the text form of the settings, from single values up to the whole file. Names and
// devices are stored as scrambled hex, the colour as one packed number and levels with one
// decimal; each encoding is tested alone before formatUserSettings and parseUserSettings are
// tested together. The reader takes the lines in a fixed order and keeps defaults for whatever it
// does not reach, so the parse table compares complete UserSettings values. The default colour is
// passed in by the caller, and the constant here serves as that argument.
constexpr uint32_t kDefaultColor = 0xFF8D5A45;  // (69, 90, 141) packed

// Starts at 1 because a zero byte ends the text when it is read back.
TEST(SettingsScramble, RoundTripsEveryByteValue) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hex = scrambleHex(all, 1000);
  EXPECT_EQ(hex.size(), all.size() * 2);
  EXPECT_EQ(unscrambleHex(hex, 1000), all);
}

TEST(SettingsScramble, ByteIPlusStepTimesIAsLowerCaseHex) {
  // 'A' 'A' 'A': 0x41, 0x41 + 7, 0x41 + 14.
  EXPECT_EQ(scrambleHex("AAA", 64), "41484f");
  // Wraps modulo 256: byte 0xFF at position 1 becomes 0x06.
  EXPECT_EQ(scrambleHex(std::string("a\xff", 2), 64), "6106");
}

// maxBytes limits the decoded bytes, not the digits: six digits with a limit of 2 give two
// characters.
struct UnscrambleCase {
  const char* digits;
  size_t maxBytes;
  std::string expected;
};

class SettingsUnscramble : public ::testing::TestWithParam<UnscrambleCase> {};

TEST_P(SettingsUnscramble, ReadsAsTheReaderRules) {
  EXPECT_EQ(unscrambleHex(GetParam().digits, GetParam().maxBytes), GetParam().expected);
}

// The position offset is removed after the hex pair is read. In "4107" the second pair is 0x07,
// and 0x07 - 7 = 0, so the text ends after "A".
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUnscramble,
    ::testing::Values(UnscrambleCase{"", 63, ""},
                      // An odd last digit is dropped.
                      UnscrambleCase{"41484", 63, "AA"},
                      // A pair with a non-digit second character reads its first digit.
                      UnscrambleCase{"4z", 63, "\x04"},
                      // Upper-case digits read as well.
                      UnscrambleCase{"41484F", 63, "AAA"},
                      // The limit in bytes.
                      UnscrambleCase{"41484f", 2, "AA"},
                      // A pair decoding to NUL ends the text.
                      UnscrambleCase{"4107", 63, "A"}));

// The writer's limit counts input bytes, so 100 characters become 200 digits. The reader's own
// limit then cuts the name to 63 bytes.
TEST(SettingsScramble, NameOf200DigitsYields63Bytes) {
  const std::string name(100, 'x');
  const std::string digits = scrambleHex(name, 200);
  ASSERT_EQ(digits.size(), 200u);
  EXPECT_EQ(unscrambleHex(digits, kSettingsNameBytes), std::string(63, 'x'));
}

TEST(SettingsScramble, DeviceOf300DigitsYields128Bytes) {
  const std::string digits = scrambleHex(std::string(150, 'd'), 150);
  ASSERT_EQ(digits.size(), 300u);
  EXPECT_EQ(unscrambleHex(digits, kSettingsDeviceBytes), std::string(128, 'd'));
}

// Channels are scaled by 255 and cut, not rounded: 0.274 gives 69.87 and is stored as 69, or 0x45.
// Red sits in the lowest byte and blue in the third. Not-a-number and negative channels become 0,
// those above 1 become 255, and the alpha byte is FF even for an input alpha of 0.5.
TEST(SettingsColor, PacksTruncatedChannelsAlphaFirst) {
  const float initial[4] = {0.274f, 0.353f, 0.553f, 1.0f};
  EXPECT_EQ(packBackgroundColor(initial), kDefaultColor);
  const float wild[4] = {NAN, -1.0f, 7.0f, 0.5f};
  EXPECT_EQ(packBackgroundColor(wild), 0xFFFF0000u);
}

// With any other alpha byte than FF the call returns false and leaves the caller's colour as it
// was, so a default set beforehand survives.
TEST(SettingsColor, AppliesOnlyWithAlphaByteFF) {
  float rgba[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_FALSE(unpackBackgroundColor(0x00FF0000u, rgba));
  EXPECT_FLOAT_EQ(rgba[0], 0.1f);
  ASSERT_TRUE(unpackBackgroundColor(0xFF0000FFu, rgba));
  EXPECT_FLOAT_EQ(rgba[0], 1.0f);
  EXPECT_FLOAT_EQ(rgba[1], 0.0f);
  EXPECT_FLOAT_EQ(rgba[2], 0.0f);
  EXPECT_FLOAT_EQ(rgba[3], 1.0f);
}

// Only not-a-number takes the fallback. Negative infinity is ordered below 0 and is limited to 0
// like any other low value.
TEST(SettingsLevels, NotANumberTakesTheFallbackAndOthersAreLimited) {
  EXPECT_EQ(sanitizeLevel(NAN, 0.5f), 0.5f);
  EXPECT_EQ(sanitizeLevel(-INFINITY, 0.5f), 0.0f);
  EXPECT_EQ(sanitizeLevel(2.5f, 0.5f), 1.0f);
  EXPECT_EQ(sanitizeLevel(0.25f, 0.5f), 0.25f);
}

// The password is left out even when the struct holds one, but its empty line stays because the
// reader expects it second. "Ann" is 41 6e 61, and adding 0, 7 and 14 gives 41 75 7c. The level
// 0.75 lies exactly between two decimals and goes to the even digit, 0.8.
TEST(SettingsText, WritesEightLinesInOrder) {
  UserSettings s;
  s.name = "Ann";
  s.auth = "must-not-appear";
  s.backgroundColor = kDefaultColor;
  s.captureDevice = "";
  s.inputLevel = 0.75f;
  s.playbackDevice = "Out";
  s.outputLevel = 0.2f;
  s.mixLevel = 0.3f;
  EXPECT_EQ(formatUserSettings(s),
            "name=41757c\n"
            "auth=\n"
            "bkgColor=ff8d5a45\n"
            "audio_in=\n"
            "audio_in_lvl=0.8\n"
            "audio_out=4f7c82\n"
            "audio_out_lvl=0.2\n"
            "audio_mix_lvl=0.3\n");
}

TEST(SettingsText, NoBadLevelReachesTheFile) {
  UserSettings s;
  s.inputLevel = NAN;
  s.outputLevel = 9.0f;
  // Limiting has to come before formatting, since a small negative number printed with one decimal
  // would read "-0.0".
  s.mixLevel = -0.0001f;
  const std::string text = formatUserSettings(s);
  EXPECT_NE(text.find("audio_in_lvl=1.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("audio_out_lvl=1.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("audio_mix_lvl=0.0\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("nan"), std::string::npos);
}

TEST(SettingsText, RoundTripsThroughTheReader) {
  UserSettings s;
  s.name = "Zoë Ünal";
  s.backgroundColor = 0xFF102030;
  // Exactly as long as the reader's limit for device names, so nothing may be cut.
  s.captureDevice = std::string(128, 'c');
  s.inputLevel = 0.4f;
  s.playbackDevice = "Built-in Audio Analog Stereo";
  s.outputLevel = 1.0f;
  s.mixLevel = 0.0f;
  const UserSettings back = parseUserSettings(formatUserSettings(s), kDefaultColor);
  EXPECT_EQ(back.name, s.name);
  EXPECT_EQ(back.auth, "");
  EXPECT_EQ(back.backgroundColor, s.backgroundColor);
  EXPECT_EQ(back.captureDevice, s.captureDevice);
  EXPECT_FLOAT_EQ(back.inputLevel, 0.4f);
  EXPECT_EQ(back.playbackDevice, s.playbackDevice);
  EXPECT_FLOAT_EQ(back.outputLevel, 1.0f);
  EXPECT_FLOAT_EQ(back.mixLevel, 0.0f);
}

TEST(SettingsText, EmptyTextGivesTheDefaults) {
  const UserSettings s = parseUserSettings("", kDefaultColor);
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.backgroundColor, kDefaultColor);
  EXPECT_FLOAT_EQ(s.inputLevel, 1.0f);
  EXPECT_FLOAT_EQ(s.outputLevel, 1.0f);
  EXPECT_FLOAT_EQ(s.mixLevel, 0.5f);
}

struct ParseCase {
  const char* text;
  UserSettings expected;
};

// Builds an expected value from the defaults plus the fields a row names. The colour is set first
// because the parser is given the same default. Only lambdas without captures convert to this
// function pointer type.
UserSettings with(void (*edit)(UserSettings&)) {
  UserSettings s;
  s.backgroundColor = kDefaultColor;
  edit(s);
  return s;
}

class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, ReadsWhatTheLinesSay) {
  const UserSettings s = parseUserSettings(GetParam().text, kDefaultColor);
  const UserSettings& e = GetParam().expected;
  EXPECT_EQ(s.name, e.name);
  EXPECT_EQ(s.auth, e.auth);
  EXPECT_EQ(s.backgroundColor, e.backgroundColor);
  EXPECT_EQ(s.captureDevice, e.captureDevice);
  EXPECT_FLOAT_EQ(s.inputLevel, e.inputLevel);
  EXPECT_EQ(s.playbackDevice, e.playbackDevice);
  EXPECT_FLOAT_EQ(s.outputLevel, e.outputLevel);
  EXPECT_FLOAT_EQ(s.mixLevel, e.mixLevel);
}

// In the row out of order, bkgColor stands where auth is due, so the colour and the level after it
// are both ignored. Text that simply stops early is treated alike: later fields keep their
// defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsParse,
    ::testing::Values(
        // Levels outside 0..1 are limited.
        ParseCase{"name=\nauth=\nbkgColor=ff8d5a45\naudio_in=\naudio_in_lvl=2.5\naudio_out=\n"
                  "audio_out_lvl=-1\naudio_mix_lvl=0.2\n",
                  with([](UserSettings& s) {
                    s.inputLevel = 1.0f;
                    s.outputLevel = 0.0f;
                    s.mixLevel = 0.2f;
                  })},
        // An empty capture device keeps every later value.
        ParseCase{"name=41757c\nauth=\nbkgColor=ff000000\naudio_in=\naudio_in_lvl=0.3\n"
                  "audio_out=4f7c82\naudio_out_lvl=0.4\naudio_mix_lvl=0.6\n",
                  with([](UserSettings& s) {
                    s.name = "Ann";
                    s.backgroundColor = 0xFF000000;
                    s.inputLevel = 0.3f;
                    s.playbackDevice = "Out";
                    s.outputLevel = 0.4f;
                    s.mixLevel = 0.6f;
                  })},
        // The first line out of order ends the parsing; the rest keep their defaults.
        ParseCase{"name=41757c\nbkgColor=ff000000\naudio_in_lvl=0.3\n",
                  with([](UserSettings& s) { s.name = "Ann"; })},
        // An earlier version's password line is read.
        ParseCase{"name=41757c\nauth=736886\n", with([](UserSettings& s) {
                    s.name = "Ann";
                    // The digits 73 68 86 less 0, 7 and 14 are 73 61 78, the letters of "sax".
                    s.auth = "sax";
                  })},
        // Numbers that are not numbers keep the defaults; a plus sign and blanks are read.
        ParseCase{"name=\nauth=\nbkgColor=zz\naudio_in=\naudio_in_lvl=nan\naudio_out=\n"
                  "audio_out_lvl= +0.5\naudio_mix_lvl=x\n",
                  with([](UserSettings& s) { s.outputLevel = 0.5f; })},
        // At most eight hex digits of the colour.
        ParseCase{"name=\nauth=\nbkgColor=ff0000ff12\n",
                  with([](UserSettings& s) { s.backgroundColor = 0xFF0000FF; })},
        // A comma is no decimal point: the number ends before it.
        ParseCase{"name=\nauth=\nbkgColor=ff8d5a45\naudio_in=\naudio_in_lvl=0,7\n",
                  with([](UserSettings& s) { s.inputLevel = 0.0f; })}));

}  // namespace
