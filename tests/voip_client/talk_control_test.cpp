// The talk-mode choice as tables over its inputs, and the voice states the
// user list shows.
#include "voip_client/talk_control.h"

#include <gtest/gtest.h>

namespace {

// Checks how a talk mode is chosen from permissions, room capabilities and the current mode, and
// how a member's voice state is kept for display. The choice functions hold no state, so their
// tests are plain tables. The voice state tests work on one MemberVoiceTables per test, where the
// order of calls matters: a new mark is merged with what is stored, such as a mute, the right to
// speak or a state set aside for the floor holder. The short constants keep the table rows
// readable.
constexpr int32_t P = talk::kPermitPrivate;
constexpr int32_t C = talk::kPermitChannel;
constexpr int32_t F = talk::kPermitFloor;
constexpr int32_t B = talk::kPermitBroadcast;
constexpr int32_t M = talk::kPermitModerator;

// A request that is permitted and offered wins; one that is permitted but not offered keeps the
// current mode. Without a request, or with one that is not permitted, the moderated-first list
// decides: floor asked with only C in a room of 0x05 gives channel. A number that is no mode, such
// as 3, keeps the current mode and never reaches the list.
TEST(ChooseTalkMode, OverRequestPermissionsCapabilitiesAndTheCurrentMode) {
  struct Case {
    const char* what;
    int32_t requested, permissions, capabilities, current, expected;
  } cases[] = {
      {"channel picked from none", 0, C, 0x04, 0, TALK_CHANNEL},
      {"moderated room, channel talker", 0, C, 0x10, 0, TALK_MODERATED},
      {"no permissions keep none", 0, 0, 0x04, 0, 0},
      {"no permissions keep the mode", 0, 0, 0x04, TALK_FLOOR, TALK_FLOOR},
      // Floor requested and permitted, but not offered: the old mode stays,
      // though channel talk would be allowed.
      {"floor asked, room lacks mask 9", TALK_FLOOR, C | F, 0x04, TALK_PRIVATE, TALK_PRIVATE},
      {"floor asked and offered", TALK_FLOOR, C | F, 0x08, 0, TALK_FLOOR},
      {"floor offered through bit 1", TALK_FLOOR, F, 0x01, 0, TALK_FLOOR},
      {"private asked and offered", TALK_PRIVATE, P | C, 0x02, 0, TALK_PRIVATE},
      {"private asked, not offered", TALK_PRIVATE, P, 0x04, TALK_CHANNEL, TALK_CHANNEL},
      {"broadcast needs no capability", TALK_BROADCAST, B, 0, 0, TALK_BROADCAST},
      {"moderated by the moderator right", TALK_MODERATED, M, 0x10, 0, TALK_MODERATED},
      {"moderated asked in an open room", TALK_MODERATED, M, 0x04, TALK_CHANNEL, TALK_CHANNEL},
      {"request that is no mode", 3, P | C, 0x0F, TALK_FLOOR, TALK_FLOOR},
      {"request not permitted: moderated-first", TALK_FLOOR, C, 0x05, 0, TALK_CHANNEL},
      {"moderated-first: moderated room without right", TALK_FLOOR, P, 0x13, TALK_PRIVATE,
       TALK_PRIVATE},
      {"moderated-first: private before floor", 0, P | F, 0x0B, 0, TALK_PRIVATE},
      {"moderated-first: floor before broadcast", 0, F | B, 0x08, 0, TALK_FLOOR},
      {"moderated-first: broadcast last", 0, B, 0x02, 0, TALK_BROADCAST},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseTalkMode(c.requested, c.permissions, c.capabilities, c.current), c.expected)
        << c.what;
  }
}

// A list moves on only past a mode the member may not use. When its head is permitted but not
// offered, the search stops and the current mode stays: channel-first with P | C and capabilities
// 0x02 keeps floor, although private is both permitted and offered.
TEST(PickTalkMode, EachListDecidesByItsHead) {
  using L = TalkPreference;
  struct Case {
    const char* what;
    L list;
    int32_t permissions, capabilities, current, expected;
  } cases[] = {
      {"channel-first: head taken", L::ChannelFirst, P | C, 0x07, 0, TALK_CHANNEL},
      {"channel-first: head permitted, not offered: stop", L::ChannelFirst, P | C, 0x02, TALK_FLOOR,
       TALK_FLOOR},
      {"channel-first: moderated room", L::ChannelFirst, P, 0x12, 0, 0},
      {"channel-first: moderator in a moderated room", L::ChannelFirst, M, 0x10, 0, TALK_MODERATED},
      {"channel-first: private next", L::ChannelFirst, P | F, 0x0B, 0, TALK_PRIVATE},
      {"private-first: head taken", L::PrivateFirst, P | C, 0x07, 0, TALK_PRIVATE},
      {"private-first: not offered: stop", L::PrivateFirst, P | C, 0x04, TALK_CHANNEL,
       TALK_CHANNEL},
      {"private-first: channel next", L::PrivateFirst, C | F, 0x0D, 0, TALK_CHANNEL},
      {"floor-first: head taken", L::FloorFirst, C | F, 0x0D, 0, TALK_FLOOR},
      {"floor-first: not offered: stop", L::FloorFirst, C | F, 0x04, TALK_PRIVATE, TALK_PRIVATE},
      {"floor-first: channel next", L::FloorFirst, P | C, 0x07, 0, TALK_CHANNEL},
      {"floor-first: broadcast last", L::FloorFirst, B, 0x01, 0, TALK_BROADCAST},
      {"moderated-first: channel first", L::ModeratedFirst, P | C | F, 0x0F, 0, TALK_CHANNEL},
      {"nothing permitted keeps the mode", L::ModeratedFirst, 0, 0x0F, TALK_PRIVATE, TALK_PRIVATE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pickTalkMode(c.list, c.permissions, c.capabilities, c.current), c.expected) << c.what;
  }
}

TEST(TalkModeAllowed, OnlyTheFiveModes) {
  // All eight low permission and capability bits are set, so a refusal can only come from the mode
  // number. -1 has every bit set and would pass a plain AND with either mask.
  for (int32_t mode : {0, 3, 5, 32, -1}) EXPECT_FALSE(talkModeAllowed(mode, 0xFF, 0xFF)) << mode;
}

// ===== voice states =====

class VoiceStates : public ::testing::Test {
 protected:
  // -99 stands for a member without a stored state, which keeps "no entry" apart from the states
  // the tests expect.
  int32_t Shown(int32_t id) { return tables.voiceState(id).value_or(-99); }
  MemberVoiceTables tables;
};

TEST_F(VoiceStates, DefaultsFollowTheSpeakingRight) {
  // Idle is stored as "no right" here because member 5 does not have VOICE_USER_MAY_SPEAK yet.
  tables.setVoiceState(5, VOICE_STATE_IDLE, 0);
  EXPECT_EQ(Shown(5), VOICE_STATE_NO_RIGHT);
  tables.addFlags(5, VOICE_USER_MAY_SPEAK);
  // With the flag set, asking for the default works the state out again from the flags and gives
  // idle.
  tables.setVoiceState(5, kVoiceStateDefault, 0);
  EXPECT_EQ(Shown(5), VOICE_STATE_IDLE);
  tables.setVoiceState(5, VOICE_STATE_TALKING, 0);
  EXPECT_EQ(Shown(5), VOICE_STATE_TALKING);
  // -2 takes the entry out, so the lookup finds nothing afterwards.
  tables.setVoiceState(5, -2, 0);
  EXPECT_EQ(Shown(5), -99);
}

TEST_F(VoiceStates, AMutedMemberStaysMutedWhileItTalks) {
  tables.addFlags(9, VOICE_USER_MAY_SPEAK);
  tables.setVoiceState(9, VOICE_STATE_MUTED, 0);
  struct Step {
    int32_t state, shown;
  } steps[] = {
      {VOICE_STATE_TALKING, VOICE_STATE_MUTED_TALKING}, {VOICE_STATE_IDLE, VOICE_STATE_MUTED},
      {VOICE_STATE_PRIVATE, VOICE_STATE_MUTED_TALKING}, {VOICE_STATE_NO_RIGHT, VOICE_STATE_MUTED},
      {kVoiceStateDefault, VOICE_STATE_IDLE},
  };
  // The steps share one table, each starting from what the one before left. A private talk counts
  // as talking, losing the right does not lift the mute, and of these marks only the default does.
  for (const Step& s : steps) {
    tables.setVoiceState(9, s.state, 0);
    EXPECT_EQ(Shown(9), s.shown) << s.state;
  }
}

// The third argument names the floor holder. When it equals the member's id, talking shows as
// plain talking instead of muted talking, and the earlier state is set aside until the member goes
// idle.
TEST_F(VoiceStates, TheFloorHolderGetsItsEarlierStateBack) {
  tables.addFlags(3, VOICE_USER_MAY_SPEAK);
  tables.setVoiceState(3, VOICE_STATE_MUTED, 0);
  // Member 3 takes the floor and talks: a second talking mark changes
  // nothing kept aside.
  tables.setVoiceState(3, VOICE_STATE_TALKING, 3);
  tables.setVoiceState(3, VOICE_STATE_TALKING, 3);
  EXPECT_EQ(Shown(3), VOICE_STATE_TALKING);
  // currentVoiceState gives the state set aside, not the one shown. Had the second talking mark
  // been saved as well, this would be talking and the mute would be lost.
  EXPECT_EQ(tables.currentVoiceState(3, 3), VOICE_STATE_MUTED);
  tables.setVoiceState(3, VOICE_STATE_IDLE, 3);
  EXPECT_EQ(Shown(3), VOICE_STATE_MUTED);
}

TEST_F(VoiceStates, IdsOutsideTheTablesAreSkipped) {
  // Valid voice state ids run from 1 to 100001; the list takes the nearest id beyond each end and
  // the extremes of the type.
  for (int32_t id : {0, -1, 100002, INT32_MIN, INT32_MAX}) {
    tables.setVoiceState(id, VOICE_STATE_TALKING, 0);
    tables.setFlags(id, 0xFF);
    tables.setTalkMode(id, 4);
    EXPECT_EQ(Shown(id), -99) << id;
    // Talk modes do have a slot 0, so the 4 written there is read back, while ids outside the
    // table read as 0.
    EXPECT_EQ(tables.talkMode(id), id == 0 ? 4 : 0) << id;
  }
  EXPECT_EQ(tables.flags(100002), 0);
  // 100001 is the last id with a slot, so the write must stick here, one below the id that was
  // just skipped.
  tables.setFlags(100001, VOICE_USER_MUTED);
  EXPECT_EQ(tables.flags(100001), VOICE_USER_MUTED);
  // One call clears both tables, including slot 0 of the talk modes, which still holds the 4 from
  // the loop.
  tables.clearFlagsAndTalkModes();
  EXPECT_EQ(tables.flags(100001), 0);
  EXPECT_EQ(tables.talkMode(0), 0);
}

}  // namespace
