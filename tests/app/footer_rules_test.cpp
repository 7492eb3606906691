// The footer's rules without a window: the level meters, the talk button
// and its status text, the hint's time, the device lists and the entry they
// show, the Sharing popup's source list.
#include "app/ui/footer_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voip_client/talk_control.h"

namespace {

// ---- level meters ------------------------------------------------------------------

TEST(LevelMeter, FractionIsZeroAtMinus60DecibelsAndOneAtFullScale) {
  EXPECT_FLOAT_EQ(meterFraction(32767), 1.0f);
  EXPECT_FLOAT_EQ(meterFraction(40000), 1.0f);  // above full scale counts as full
  // 20 * log10(32 / 32767) is just below -60 dB and gives zero; one step more, 33, lies just above
  // it.
  EXPECT_FLOAT_EQ(meterFraction(32), 0.0f);     // -60.2 dB
  EXPECT_GT(meterFraction(33), 0.0f);           // -59.9 dB
  // Zero has no logarithm, so it needs a defined result of its own.
  EXPECT_FLOAT_EQ(meterFraction(0), 0.0f);
  // The scale is linear in decibels: (-20 + 60) / 60 = 0.6667.
  EXPECT_NEAR(meterFraction(3277), 0.6667f, 0.001);  // -20 dB
}

TEST(LevelMeter, ShownOnlyWhileActiveWithLevelsAndAnRmsAboveMinus60Decibels) {
  struct Case {
    const char* what;
    // In order: active, peak, RMS. The RMS only decides whether the meter shows, the peak alone
    // sets its length. That is why an RMS of 33 and one of 3000 both give the full 238.
    MeterReading reading;
    std::optional<float> length;
  } cases[] = {
      {"full-scale peak", {true, 32767, 3000}, 238.0f},
      {"an RMS below 33 hides it whatever the peak", {true, 32767, 32}, std::nullopt},
      {"an RMS of 33 shows it", {true, 32767, 33}, 238.0f},
      {"no peak", {true, 0, 3000}, std::nullopt},
      {"no RMS", {true, 32767, 0}, std::nullopt},
      {"not active", {false, 32767, 3000}, std::nullopt},
      {"a peak at -20 dB", {true, 3277, 1000}, 238.0f * meterFraction(3277)},
  };
  for (const Case& c : cases) {
    const std::optional<float> length = meterLength(c.reading);
    // Whether there is a length at all is settled first, as reading an empty optional is
    // undefined.
    ASSERT_EQ(length.has_value(), c.length.has_value()) << c.what;
    if (length) {
      EXPECT_FLOAT_EQ(*length, *c.length) << c.what;
    }
  }
}

// ---- talk button ---------------------------------------------------------------------

TEST(TalkButton, StateAndStatusByTalkRightAndMemberId) {
  // Talking wins over everything, even with member id 0 and no rights. Otherwise the id must lie
  // in 1 to 100001 before a right counts: 0 and 100002 give Moderated although the speak flag is
  // set.
  struct Case {
    const char* what;
    bool talking;
    int32_t own;
    uint8_t flags;
    int32_t permissions;
    TalkButton state;
    const char* status;
  } cases[] = {
      {"talking", true, 0, 0, 0, TalkButton::Talking, nullptr},
      {"may speak", false, 5, VOICE_USER_MAY_SPEAK, 0, TalkButton::MayTalk, "Microfone off"},
      {"a moderator", false, 5, 0, talk::kPermitModerator, TalkButton::MayTalk, "Microfone off"},
      {"moderated room without the right", false, 5, 0, talk::kPermitChannel, TalkButton::Moderated,
       "Moderated"},
      {"not joined yet", false, 0, VOICE_USER_MAY_SPEAK, 0, TalkButton::Moderated, "Moderated"},
      {"the largest member id", false, 100001, VOICE_USER_MAY_SPEAK, 0, TalkButton::MayTalk,
       "Microfone off"},
      {"beyond it", false, 100002, VOICE_USER_MAY_SPEAK, 0, TalkButton::Moderated, "Moderated"},
  };
  for (const Case& c : cases) {
    const TalkButton state = talkButtonState(c.talking, c.own, c.flags, c.permissions);
    EXPECT_EQ(state, c.state) << c.what;
    // No text at all is expected while talking, and a null pointer is checked apart from the
    // string comparison.
    if (c.status == nullptr) {
      EXPECT_EQ(talkStatusText(state), nullptr) << c.what;
    } else {
      EXPECT_STREQ(talkStatusText(state), c.status) << c.what;
    }
  }
}

TEST(Hint, StartsWhenHoveredAndShowsFor1500Ms) {
  int64_t deadline = 0;
  EXPECT_FALSE(hintShows(false, 1000, deadline));
  EXPECT_EQ(deadline, 0);
  EXPECT_TRUE(hintShows(true, 1000, deadline));
  // 1000 + 1500. The deadline is set only while it is 0, so hovering on does not extend it.
  EXPECT_EQ(deadline, 2500);
  EXPECT_TRUE(hintShows(true, 2499, deadline));
  // The deadline itself no longer counts: 2499 still shows, 2500 does not.
  EXPECT_FALSE(hintShows(true, 2500, deadline));
  // Until the main loop clears it, a deadline stays.
  EXPECT_FALSE(hintShows(true, 9000, deadline));
  EXPECT_EQ(deadline, 2500);
}

// ---- device lists --------------------------------------------------------------------

std::vector<std::string> Devices(int count, const char* defaultName = "Default Input") {
  // Static, so that the lambda below can use it without a capture. The vector is not changed while
  // deviceList runs, so the name pointers stay valid during the call.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < count; ++i) names.push_back("mic " + std::to_string(i));
  return deviceList(
      count, [](int i) { return names[static_cast<size_t>(i)].c_str(); }, defaultName);
}

TEST(DeviceList, DefaultEntryFirstOnlyWithTwoOrMoreDevices) {
  EXPECT_TRUE(Devices(0).empty());
  EXPECT_EQ(Devices(1), (std::vector<std::string>{"mic 0"}));
  // The default entry moves each device down by one: device 1 stands at index 2.
  EXPECT_EQ(Devices(3), (std::vector<std::string>{"Default Input", "mic 0", "mic 1", "mic 2"}));
  EXPECT_EQ(Devices(2, "Default Output").front(), "Default Output");
  // A device without a name is left out.
  const std::vector<std::string> named = deviceList(
      3, [](int i) { return i == 1 ? nullptr : "x"; }, "Default Input");
  // A skipped device shifts those behind it, so device 2 stands at index 2 here and not at 3. An
  // index in this list is not simply the device number plus one.
  EXPECT_EQ(named, (std::vector<std::string>{"Default Input", "x", "x"}));
}

TEST(DeviceList, ChoiceTurnsToTheSavedDeviceOnlyFromZeroOrOutOfRange) {
  // The default name occurs twice on purpose, to show which of the two is chosen when it is the
  // saved one.
  const std::vector<std::string> entries = {"Default Input", "mic 0", "mic 1", "Default Input"};
  struct Case {
    int32_t choice;
    const char* saved;
    int32_t shown;
  } cases[] = {
      {0, "mic 1", 2}, {1, "mic 1", 1},          // a choice in range stays
      {9, "mic 0", 1}, {0, "none", 0},           // nothing saved matches: unchanged
      {9, "none", 9},  {0, "Default Input", 3},  // one after the first wins
      {0, "", 0},
  };
  for (const Case& c : cases) {
    // The saved name is looked up only for choice 0 or one outside the list: 0 with "mic 1" gives
    // 2, while 1 stays 1. If nothing matches, even the invalid 9 comes back, so a caller must
    // still expect a value out of range.
    EXPECT_EQ(resolveDeviceChoice(c.choice, entries, kOfferedDevices, c.saved), c.shown)
        << c.choice << " " << c.saved;
  }
  // Only offered entries count.
  std::vector<std::string> many = Devices(20);  // 21 entries
  // "mic 14" is at index 15, the last one offered. "mic 15" at index 16 is in the list but is not
  // considered, so the choice stays 0.
  EXPECT_EQ(resolveDeviceChoice(0, many, kOfferedDevices, "mic 14"), 15);
  EXPECT_EQ(resolveDeviceChoice(0, many, kOfferedDevices, "mic 15"), 0);
  // 17 is a valid index into the 21 entries but beyond the offered ones, so it counts as out of
  // range and gives way to the saved device at index 3.
  EXPECT_EQ(resolveDeviceChoice(17, many, kOfferedDevices, "mic 2"), 3);
}

TEST(DeviceList, DefaultEntriesAreRecognisedByTheirFirstWord) {
  EXPECT_TRUE(isDefaultEntry("Default Input"));
  EXPECT_TRUE(isDefaultEntry("Default Output"));
  // The word must come first; at the end of a device's own name it means nothing.
  EXPECT_FALSE(isDefaultEntry("HDA Intel PCH Default"));
}

// ---- sharing --------------------------------------------------------------------------

TEST(ShareSources, AutomaticAndDesktopFirstThenWindowsAtMost128) {
  CaptureWindowMap windows;
  // 130 windows and the two fixed entries would make 132, so the last four windows, 127 to 130,
  // are cut off.
  for (int64_t n = 1; n <= 130; ++n) {
    CaptureSource s;
    s.listLabel = "win " + std::to_string(n) + ":app";
    s.windowNumber = n * 100;
    windows.emplace(s.windowNumber, s);
  }
  const std::vector<std::string> entries = shareSourceEntries(windows);
  ASSERT_EQ(entries.size(), 128u);
  EXPECT_EQ(entries[0], "Quillmere 3D View & Desktop (auto)");
  EXPECT_EQ(entries[1], "Desktop");
  EXPECT_EQ(entries[2], "win 1:app");
  // Two fixed entries come first, so window n stands at index n + 1.
  EXPECT_EQ(entries[127], "win 126:app");
  EXPECT_EQ(shownShareEntry(entries, "Desktop"), 1u);
  EXPECT_EQ(shownShareEntry(entries, "win 3:app"), 4u);
  EXPECT_EQ(shownShareEntry(entries, ""), std::nullopt);
  // This window exists but was cut from the list. It gives no entry rather than index 0, which
  // would mean the automatic source.
  EXPECT_EQ(shownShareEntry(entries, "win 130:app"), std::nullopt);
}

}  // namespace
