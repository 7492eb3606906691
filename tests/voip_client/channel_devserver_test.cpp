// Three channel clients on one development server: Ann and Bob in the room
// Lobby, Cid in Hall. Each client has its own instance of the client
// library and a fake voice engine. Once all have joined, one thread polls
// the library as the session thread does, while the test's own thread
// works the talk and mute controls as the user interface does.
#include <gtest/gtest.h>

#include <memory>

#include "tests/voip_client/channel_devserver_fixture.h"

namespace {

using Member = channel_test::ChannelMember<>;

class ChannelDevServer : public channel_test::ChannelDevServerTest {
 protected:
  void SetUp() override {
    ChannelDevServerTest::SetUp();
    if (HasFatalFailure()) return;
    a = LogIn("ann", "ann", "annpass");
    b = LogIn("bob", "bob", "bobpass");
    c = LogIn("cid", "cid", "cidpass");
    ASSERT_TRUE(a && b && c);
    annId = SessionOf(a);
    bobId = SessionOf(b);
    cidId = SessionOf(c);
    ann = std::make_unique<Member>(a, "ann");
    bob = std::make_unique<Member>(b, "bob");
    cid = std::make_unique<Member>(c, "cid");
    // Started before the rooms are entered, so each acceptance finds its
    // client ready to join.
    for (Member* m : {ann.get(), bob.get(), cid.get()}) m->client.channelStart();
    ASSERT_TRUE(Enter(a, "Lobby"));
    ASSERT_TRUE(Enter(b, "Lobby"));
    ASSERT_TRUE(Enter(c, "Hall"));
    ASSERT_TRUE(PumpUntil([&] {
      return Joined(*ann) && Joined(*bob) && Joined(*cid) && ann->client.core().memberCount == 2 &&
             bob->client.core().memberCount == 2 && cid->client.core().memberCount == 1 &&
             CountOf(*cid, "Lobby") == 2 && CountOf(*cid, "Hall") == 1;
    }));
  }

  void TearDown() override {
    StopSessionThread();
    for (Member* m : {ann.get(), bob.get(), cid.get()}) {
      if (m != nullptr) m->client.channelStop();
    }
    ann.reset();
    bob.reset();
    cid.reset();
    ChannelDevServerTest::TearDown();
  }

  static bool Joined(const Member& m) { return m.Joined(); }
  static int32_t CountOf(const Member& m, const std::string& room) {
    const std::optional<RoomEntry> entry = m.client.rooms().room(room);
    return entry ? entry->count : -1;
  }

  ClientInstance *a = nullptr, *b = nullptr, *c = nullptr;
  int32_t annId = 0, bobId = 0, cidId = 0;
  std::unique_ptr<Member> ann, bob, cid;
};

using Names = std::vector<std::pair<int32_t, std::string>>;

TEST_F(ChannelDevServer, TwoClientsInOneRoomSeeEachOtherAndTheThirdSeesNeither) {
  EXPECT_EQ(ann->client.members().members(), (Names{{annId, "ann"}, {bobId, "bob"}}));
  EXPECT_EQ(bob->client.members().members(), (Names{{annId, "ann"}, {bobId, "bob"}}));
  EXPECT_EQ(cid->client.members().members(), (Names{{cidId, "cid"}}));
  EXPECT_EQ(cid->client.core().memberCount, 1);
  // Everyone sees the rooms with their counts; the own room is the channel.
  EXPECT_EQ(CountOf(*cid, "Lobby"), 2);
  EXPECT_EQ(CountOf(*cid, "Hall"), 1);
  EXPECT_EQ(CountOf(*ann, "Garden"), 0);
  EXPECT_EQ(ann->client.core().channelId, 1);
  EXPECT_EQ(cid->client.core().channelId, 2);
  EXPECT_EQ(ann->client.talk().talkMode, TALK_CHANNEL);
  EXPECT_EQ(ann->client.talk().talkPermissions, 0x07);
  EXPECT_EQ(ann->StateOf(bobId), VOICE_STATE_IDLE);
  // The link of each client is up to the voice-cast role's port.
  EXPECT_EQ(ann->voice.senderId, annId);
  EXPECT_EQ(ann->voice.channelId, 1);
  EXPECT_TRUE(ann->voice.linkUp);
}

TEST_F(ChannelDevServer, TalkAndMuteAreSeenInTheRoomOnly) {
  StartSessionThread();

  // Ann talks: Bob sees it.
  ann->client.startTalking();
  EXPECT_TRUE(ann->client.talk().ownTalking);
  ASSERT_TRUE(WaitFor([&] { return bob->StateOf(annId) == VOICE_STATE_TALKING; }));
  EXPECT_EQ(bob->client.voices().talkMode(annId), talk::kDoingChannel);

  // Bob mutes Ann: Bob shows her muted, Ann sees that she is muted (while
  // talking), and the server keeps Bob's local mute.
  bob->client.muteChannelUser(annId);
  EXPECT_EQ(bob->StateOf(annId), VOICE_STATE_MUTED);
  ASSERT_TRUE(WaitFor([&] { return ann->StateOf(annId) == VOICE_STATE_MUTED_TALKING; }));
  ann->client.stopTalking();
  ASSERT_TRUE(WaitFor([&] { return bob->client.voices().talkMode(annId) == 0; }));
  EXPECT_EQ(bob->StateOf(annId), VOICE_STATE_MUTED);
  EXPECT_NE(bob->client.voices().flags(annId) & VOICE_USER_MUTED, 0);

  // Bob takes the floor.
  bob->client.chooseTalkMode(TALK_FLOOR);
  bob->client.startTalking();
  ASSERT_TRUE(WaitFor([&] { return ann->client.talk().floorHolderId == bobId; }));
  EXPECT_EQ(ann->StateOf(bobId), VOICE_STATE_TALKING);
  bob->client.stopTalking();
  ASSERT_TRUE(WaitFor([&] { return ann->client.talk().floorHolderId == 0; }));

  // Bob unmutes Ann: she is told.
  bob->client.unmuteChannelUser(annId);
  ASSERT_TRUE(WaitFor([&] { return ann->StateOf(annId) == VOICE_STATE_IDLE; }));

  // Cid, in another room, saw none of it.
  StopSessionThread();
  EXPECT_EQ(cid->client.members().members(), (Names{{cidId, "cid"}}));
  EXPECT_FALSE(cid->client.voices().voiceState(annId).has_value());
  EXPECT_FALSE(cid->client.voices().voiceState(bobId).has_value());
  EXPECT_EQ(cid->client.talk().floorHolderId, 0);
  EXPECT_EQ(LogLinesWith("channel: dropped"), 0);
}

TEST_F(ChannelDevServer, AMemberThatLeavesGoesOutOfTheListAndTheCount) {
  Use(b);
  ASSERT_EQ(qv_leave(), 0);
  ASSERT_TRUE(PumpUntil(
      [&] { return ann->client.core().memberCount == 1 && CountOf(*cid, "Lobby") == 1; }));
  EXPECT_EQ(ann->client.members().members(), (Names{{annId, "ann"}}));
  EXPECT_FALSE(ann->client.voices().voiceState(bobId).has_value());
}

}  // namespace
