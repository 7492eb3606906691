// Chat between clients through the development server: lines to the room,
// whispers to one member, the channel filters of the receiving client, and
// universe lines.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "tests/support/social_devserver_fixture.h"

namespace social_devserver_test {
namespace {

// Three clients are logged in for each test, but only ann and bob are put in the Lobby. Cid stays
// in no world until a test moves him, so he can serve as the client in another room, the bystander
// to a whisper, or the login outside any world.
class Chat : public SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    ann = LogIn("ann", "ann", "annpass");
    bob = LogIn("bob", "bob", "bobpass");
    cid = LogIn("cid", "cid", "cidpass");
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(cid, nullptr);
    ASSERT_TRUE(Enter(ann, "Lobby"));
    ASSERT_TRUE(Enter(bob, "Lobby"));
  }

  // A chat line as the application's Chat tab sends it, with an optional
  // whisper target.
  static ProtocolMessage Line(const std::string& text, std::optional<int32_t> channel,
                              int32_t whisperTo = 0) {
    ProtocolMessage m;
    m.SetHeader(MSG_CHAT, 0, 0);
    m.AddString(102, text);
    // With no value the record is left out altogether, which the receiver treats differently from
    // channel 0.
    if (channel) m.AddInt(376, *channel);
    // Zero means no target, so the line goes to the room.
    if (whisperTo != 0) m.AddInt(32, whisperTo);
    return m;
  }

  // The texts keep the order of arrival, so tests can compare order as well as content.
  std::vector<std::string> TextsSeenBy(const std::string& who) {
    std::vector<std::string> out;
    for (const Shot& s : ShotsOf(who, "E6")) out.push_back(s.Text(QV_CHAT_MESSAGE));
    return out;
  }

  ClientInstance* ann = nullptr;
  ClientInstance* bob = nullptr;
  ClientInstance* cid = nullptr;
};

TEST_F(Chat, LineReachesTheOthersInTheRoomOnly) {
  ASSERT_TRUE(Enter(cid, "Hall"));
  ProtocolMessage line = Line("hello room", 1);
  ASSERT_EQ(SendOn(ann, ConnectionKind::World, line), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E6"));
  // Bob having his line does not prove that nobody else gets one. The extra pumping gives a wrong
  // echo or a stray delivery time to show up before the zero counts are checked.
  PumpFor(50);
  const Shot seen = ShotsOf("bob", "E6").front();
  EXPECT_EQ(seen.Text(QV_CHAT_MESSAGE), "hello room");
  EXPECT_EQ(seen.Text(QV_AVATAR_NAME), "ann");
  EXPECT_EQ(seen.Int(QV_CHAT_SESSION), SessionOf(ann));
  EXPECT_EQ(seen.Int(QV_CHAT_CITIZEN), kAnn);
  EXPECT_EQ(seen.Int(QV_CHAT_TYPE), 0);
  EXPECT_EQ(seen.Int(QV_CHAT_CHANNEL), 1);
  EXPECT_EQ(Count("ann", "E6"), 0u);  // no echo to the sender
  EXPECT_EQ(Count("cid", "E6"), 0u);  // another room
}

TEST_F(Chat, WhisperReachesOnlyItsTarget) {
  ASSERT_TRUE(Enter(cid, "Lobby"));
  // The whisper goes out before the room line. When "everyone" reaches cid, a whisper wrongly
  // relayed to him would have been sent earlier, so his list should hold the room line alone.
  ProtocolMessage whisper = Line("just you", 1, SessionOf(bob));
  ASSERT_EQ(SendOn(ann, ConnectionKind::World, whisper), 0);
  ProtocolMessage line = Line("everyone", 1);
  ASSERT_EQ(SendOn(ann, ConnectionKind::World, line), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E6", 2));
  ASSERT_TRUE(PumpUntilShot("cid", "E6", 1));
  PumpFor(50);
  EXPECT_EQ(TextsSeenBy("bob"), (std::vector<std::string>{"just you", "everyone"}));
  // Type 2 marks a whisper, where an ordinary room line carries 0.
  EXPECT_EQ(ShotsOf("bob", "E6").front().Int(QV_CHAT_TYPE), 2);
  EXPECT_EQ(TextsSeenBy("cid"), (std::vector<std::string>{"everyone"}));
}

TEST_F(Chat, ReceivingClientFiltersWorldChannels) {
  // The channel is not a plain set of bits: 256 and 1 each fire, yet 257, their sum, does not. Six
  // of the nine lines are expected to fire.
  struct Case {
    std::optional<int32_t> channel;
    bool fires;
  } cases[] = {{0, true},  {1, true},   {2, true},    {4, false},          {8, false},
               {16, true}, {256, true}, {257, false}, {std::nullopt, true}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string text = "channel " + (c.channel ? std::to_string(*c.channel) : "none");
    ProtocolMessage line = Line(text, c.channel);
    ASSERT_EQ(SendOn(ann, ConnectionKind::World, line), 0);
    if (c.fires) expected.push_back(text);
  }
  // A whisper fires on a filtered channel too; it goes last, as a marker.
  ProtocolMessage whisper = Line("whisper on 4", 4, SessionOf(bob));
  ASSERT_EQ(SendOn(ann, ConnectionKind::World, whisper), 0);
  expected.push_back("whisper on 4");
  // Waiting for the last text instead of a count lets lines that should have been filtered arrive
  // too, so the comparison below can catch them.
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<std::string> seen = TextsSeenBy("bob");
    return !seen.empty() && seen.back() == "whisper on 4";
  }));
  EXPECT_EQ(TextsSeenBy("bob"), expected);
  // The line without a channel reads as channel 1.
  for (const Shot& s : ShotsOf("bob", "E6")) {
    // Picked out by its text, since the lines sent on channel 1 would pass the same check.
    if (s.Text(QV_CHAT_MESSAGE) == "channel none") {
      EXPECT_EQ(s.Int(QV_CHAT_CHANNEL), 1);
    }
  }
}

TEST_F(Chat, UniverseLinesFireOnlyOnTheUniverseChannel) {
  // This line is sent first, so it has had its chance to arrive by the time the news does. The
  // exact lists below then show that it did not fire.
  ProtocolMessage other = Line("universe 1", 1);
  ASSERT_EQ(SendOn(ann, ConnectionKind::Universe, other), 0);
  ProtocolMessage news = Line("universe news", 0x1000000);
  ASSERT_EQ(SendOn(ann, ConnectionKind::Universe, news), 0);
  // Cid is in no world: universe lines reach every login.
  ASSERT_TRUE(PumpUntilShot("cid", "E6"));
  ASSERT_TRUE(PumpUntilShot("bob", "E6"));
  PumpFor(50);
  EXPECT_EQ(TextsSeenBy("cid"), (std::vector<std::string>{"universe news"}));
  EXPECT_EQ(TextsSeenBy("bob"), (std::vector<std::string>{"universe news"}));
  EXPECT_EQ(ShotsOf("cid", "E6").front().Int(QV_CHAT_CHANNEL), 0x1000000);
  EXPECT_EQ(Count("ann", "E6"), 0u);
}

TEST_F(Chat, EmptyLinesAreNotRelayed) {
  // The counter belongs to the server, so the test compares against a starting value instead of
  // assuming zero.
  int relayedBefore = 0;
  OnServer([&](SocialRoles& s) { relayedBefore = s.chat.relayed(); });
  ProtocolMessage empty = Line("", 1);
  ASSERT_EQ(SendOn(ann, ConnectionKind::World, empty), 0);
  // An empty line gives no event to wait for. This one follows it on the same connection, and its
  // arrival shows that the server has got past the empty one.
  ProtocolMessage marker = Line("marker", 1);
  ASSERT_EQ(SendOn(ann, ConnectionKind::World, marker), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E6"));
  EXPECT_EQ(TextsSeenBy("bob"), (std::vector<std::string>{"marker"}));
  int relayed = 0;
  OnServer([&](SocialRoles& s) { relayed = s.chat.relayed(); });
  // Two lines were sent but the counter rises by one, so the empty line was dropped at the server
  // and not merely hidden by bob's client.
  EXPECT_EQ(relayed, relayedBefore + 1);
}

}  // namespace
}  // namespace social_devserver_test
