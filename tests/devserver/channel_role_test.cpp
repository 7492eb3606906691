// The development server's collab channel, spoken to by hand: two clients
// of the client library in the room Lobby send channel messages built here
// and read what the server sends back.
#include "devserver/channel_role.h"

#include <gtest/gtest.h>

#include "tests/support/social_devserver_fixture.h"
#include "voip_client/channel_message.h"

namespace social_devserver_test {
namespace {

// An owned copy of one decoded channel message. The payload is held as a string with its full
// length, so zero bytes survive and tests can compare it with a literal.
struct Got {
  uint8_t kind;
  int32_t code, id, value;
  std::string payload;
};

// Before each test Ann and Bob are logged in, in Lobby and accepted by the server, but neither has
// sent a join yet. A test calls Join itself when it needs members, and
// ControlBeforeTheJoinIsDropped relies on that gap.
class ChannelRoleTest : public SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here before anything is built on a half-made fixture.
    if (HasFatalFailure()) return;
    FollowVoipcastHost() = true;
    ann = LogIn("ann", "ann", "annpass");
    bob = LogIn("bob", "bob", "bobpass");
    ASSERT_TRUE(ann && bob);
    annId = SessionOf(ann);
    bobId = SessionOf(bob);
    ASSERT_TRUE(Enter(ann, "Lobby"));
    ASSERT_TRUE(Enter(bob, "Lobby"));
    // Both are accepted once their voice-cast login went through.
    ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_SERVER_REPLY).empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return !Of("bob", CH_KIND_SERVER_REPLY).empty(); }));
  }

  // Every channel message who received so far, in order.
  static std::vector<Got> Received(const std::string& who) {
    // Decodes the whole recording anew on each call. Counts therefore run from the start of the
    // test: [0] is the first message ever seen, back() the latest, and "one more" has to be
    // measured against an earlier size.
    std::vector<Got> out;
    for (const Shot& shot : ShotsOf(who, "E34")) {
      channel_wire::ChannelMessage m;
      EXPECT_EQ(channel_wire::decode(shot.data, m), channel_wire::DecodeResult::Ok);
      out.push_back(
          {m.kind, m.code, m.id, m.value,
           std::string(reinterpret_cast<const char*>(m.payload.data()), m.payload.size())});
    }
    return out;
  }
  static std::vector<Got> Of(const std::string& who, uint8_t kind) {
    std::vector<Got> out;
    for (const Got& g : Received(who)) {
      if (g.kind == kind) out.push_back(g);
    }
    return out;
  }

  static void Send(ClientInstance* from, const std::vector<uint8_t>& blob) {
    // The data call takes no client argument, so the sender has to be selected right before it. A
    // failed assertion here leaves only this helper; the test body carries on, marked as failed.
    Use(from);
    ASSERT_EQ(qv_voip_data_send(blob.data(), static_cast<int32_t>(blob.size()), nullptr, 0, nullptr,
                                0, nullptr, 0),
              0);
  }
  static void Send(ClientInstance* from, uint8_t kind, int32_t code, int32_t id, int32_t value,
                   std::string_view payload = {}) {
    Send(from, channel_wire::encode(kind, code, id, value, payload));
  }
  void Join(ClientInstance* who, int32_t session) {
    Send(who, CH_KIND_CLIENT_VERSION, 0x0500001A, session, 0);
    // The explicit length 2 keeps the zero byte after the x. Built from the plain literal, the
    // view would stop before it, and the server drops a join whose name is not terminated.
    Send(who, CH_KIND_JOIN, 64, session, -1, std::string_view("x\0", 2));
  }
  int Dropped() {
    int n = 0;
    // The counter is read inside OnServer and handed out through a captured local, so this depends
    // on OnServer returning only after the function has run.
    OnServer([&](SocialRoles& s) { n = s.channel.dropped(); });
    return n;
  }

  ClientInstance* ann = nullptr;
  ClientInstance* bob = nullptr;
  int32_t annId = 0, bobId = 0;
};

TEST_F(ChannelRoleTest, AcceptsJoinsAndListsTheRoomsAndMembers) {
  const std::vector<Got> accepted = Of("ann", CH_KIND_SERVER_REPLY);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].code, CH_CODE_ACCEPTED);
  EXPECT_EQ(accepted[0].id, ChannelRole::kTalkPermissions);

  Join(ann, annId);
  ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_MEMBER_LIST).empty(); }));
  const std::vector<Got> info = Of("ann", CH_KIND_SESSION_INFO);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].code, ChannelRole::kTalkPermissions);
  EXPECT_EQ(info[0].id, 1) << "Lobby is the first room";
  EXPECT_EQ(info[0].value, annId);
  const std::vector<Got> rooms = Of("ann", CH_KIND_ROOM_LIST);
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].code, ChannelRole::kRoomListCode);
  // Each record is the room id, '=', three numbers split by '|', then '~', the name and ';'. The
  // first of the three is the member count: Lobby shows 1 with Ann alone and, further down, 2 once
  // Bob has joined.
  EXPECT_EQ(rooms[0].payload,
            "1=1|1|0~Lobby;2=0|1|0~Hall;3=0|1|0~Garden;4=0|1|0~Attic;5=0|1|0~Cellar;");
  EXPECT_EQ(Of("ann", CH_KIND_MEMBER_LIST)[0].payload, std::to_string(annId) + "=16~ann;");

  Join(bob, bobId);
  ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_MEMBERS_UPDATE).empty(); }));
  // A member already in the room hears of the newcomer alone, while the newcomer gets the full
  // list, himself included, in the order of joining.
  EXPECT_EQ(Of("ann", CH_KIND_MEMBERS_UPDATE)[0].payload, std::to_string(bobId) + "=16~bob;");
  ASSERT_TRUE(PumpUntil([&] { return !Of("bob", CH_KIND_MEMBER_LIST).empty(); }));
  EXPECT_EQ(Of("bob", CH_KIND_MEMBER_LIST)[0].payload,
            std::to_string(annId) + "=16~ann;" + std::to_string(bobId) + "=16~bob;");
  ASSERT_TRUE(PumpUntil([&] { return Of("ann", CH_KIND_ROOM_LIST_UPDATE).size() >= 2; }));
  EXPECT_EQ(Of("ann", CH_KIND_ROOM_LIST_UPDATE).back().payload, "1=2|1|0~Lobby;");
  EXPECT_EQ(Dropped(), 0);
}

TEST_F(ChannelRoleTest, DropsWhatFailsItsChecksWithALogLine) {
  Join(ann, annId);
  Join(bob, bobId);
  ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_MEMBERS_UPDATE).empty(); }));
  const size_t annHad = Received("ann").size();
  // The valid message that the broken ones are derived from: a 20-byte header and one payload
  // byte, 21 bytes in all. That is why totals of 22 and 20 are both wrong below, and why 19 bytes
  // cannot hold a header.
  std::vector<uint8_t> talk = channel_wire::encode(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, bobId,
                                                   -1, std::vector<uint8_t>{'C'});
  // Copies the valid message and overwrites the total length at offset 0, the payload length at
  // offset 16, or neither; -1 leaves a field as it was. The template stays intact for the final
  // send.
  auto lengths = [&](int total, int payload) {
    std::vector<uint8_t> blob = talk;
    if (total >= 0) StoreLe16(blob.data(), static_cast<uint16_t>(total));
    if (payload >= 0) StoreLe16(blob.data() + 16, static_cast<uint16_t>(payload));
    return blob;
  };
  // Each case spoils one thing and keeps the rest valid, so a drop can be put down to the check it
  // is named after. Bob sends them all, which makes annId the wrong sender id.
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
  } cases[] = {
      {"short header", std::vector<uint8_t>(talk.begin(), talk.begin() + 19)},
      {"total beyond the blob", lengths(22, -1)},
      {"total short of the blob", lengths(20, -1)},
      {"payload beyond the blob", lengths(-1, 2)},
      {"another member's id", channel_wire::encode(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, annId,
                                                   -1, std::vector<uint8_t>{'C'})},
      {"a kind clients do not send",
       channel_wire::encode(CH_KIND_MEMBER_LIST, 0, bobId, 0, std::vector<uint8_t>{'x', ';'})},
      {"another channel",
       channel_wire::encode(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, bobId, -2)},
      {"a member outside the channel",
       channel_wire::encode(CH_KIND_PEER_CONTROL, CH_CODE_CALL_REQUEST, bobId, 999)},
      {"an unknown code", channel_wire::encode(CH_KIND_PEER_CONTROL, 140, bobId, -1)},
      {"a join without a terminated name",
       channel_wire::encode(CH_KIND_JOIN, 64, bobId, -1, std::vector<uint8_t>{'b'})},
  };
  int dropped = Dropped();
  for (const Case& c : cases) {
    // Cases go one at a time, each waiting for its own drop before the next is sent. The counter
    // and the log must both move by exactly one, so a silent drop and a doubled log line both fail
    // under the case's name.
    const int lines = LogLinesWith("channel: dropped");
    Send(bob, c.blob);
    ASSERT_TRUE(PumpUntil([&] { return Dropped() == dropped + 1; })) << c.what;
    ++dropped;
    EXPECT_EQ(LogLinesWith("channel: dropped"), lines + 1) << c.what;
  }
  // The valid one goes through; nothing before it reached Ann.
  Send(bob, talk);
  ASSERT_TRUE(PumpUntil([&] { return Received("ann").size() == annHad + 1; }));
  const Got got = Received("ann").back();
  EXPECT_EQ(got.kind, CH_KIND_PEER_CONTROL);
  EXPECT_EQ(got.code, CH_CODE_TALK_START);
  EXPECT_EQ(got.id, bobId);
  EXPECT_EQ(got.payload, "C");
}

TEST_F(ChannelRoleTest, ControlBeforeTheJoinIsDropped) {
  // Ann has been accepted and is in the room, but this test never calls Join. The drop counter
  // starts at zero on the fresh server, so waiting for 1 is exact.
  Send(ann, CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, annId, -1, "C");
  ASSERT_TRUE(PumpUntil([&] { return Dropped() == 1; }));
  EXPECT_EQ(LogLinesWith("before its join"), 1);
}

TEST_F(ChannelRoleTest, AnswersFloorTalkAndBroadcastRequests) {
  Join(ann, annId);
  Join(bob, bobId);
  ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_MEMBERS_UPDATE).empty(); }));
  Send(ann, CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_TAKE, annId, -1);
  ASSERT_TRUE(PumpUntil([&] { return !Of("bob", CH_KIND_PEER_CONTROL).empty(); }));
  EXPECT_EQ(Of("bob", CH_KIND_PEER_CONTROL)[0].code, CH_CODE_FLOOR_TAKE);
  int32_t holder = 0;
  // Room 1 is Lobby, as the room list test establishes.
  OnServer([&](SocialRoles& s) { holder = s.channel.floorHolder(1); });
  EXPECT_EQ(holder, annId);

  // Bob may neither talk nor take the floor meanwhile, nor broadcast.
  Send(bob, CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, bobId, -1, "C");
  Send(bob, CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_TAKE, bobId, -1);
  Send(bob, CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_START, bobId, 0);
  // Each refusal comes back to Bob as a status message carrying the code of the refused request,
  // in the order sent. Waiting for all three also makes the check on Ann below meaningful: by then
  // the server has dealt with every request.
  ASSERT_TRUE(PumpUntil([&] { return Of("bob", CH_KIND_SERVER_STATUS).size() == 3; }));
  const std::vector<Got> refused = Of("bob", CH_KIND_SERVER_STATUS);
  EXPECT_EQ(refused[0].code, CH_CODE_TALK_START);
  EXPECT_EQ(refused[1].code, CH_CODE_FLOOR_TAKE);
  EXPECT_EQ(refused[2].code, CH_CODE_BROADCAST_START);
  EXPECT_EQ(Of("ann", CH_KIND_PEER_CONTROL).size(), 0u);

  // Released, the floor is Bob's to take.
  Send(ann, CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_RELEASE, annId, -1);
  Send(bob, CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_TAKE, bobId, -1);
  // This is the first control message Ann receives in the test. Neither her own take nor her own
  // release is echoed to her, so the count is 1 and not 3.
  ASSERT_TRUE(PumpUntil([&] { return Of("ann", CH_KIND_PEER_CONTROL).size() == 1; }));
  EXPECT_EQ(Of("ann", CH_KIND_PEER_CONTROL)[0].code, CH_CODE_FLOOR_TAKE);
  EXPECT_EQ(Of("ann", CH_KIND_PEER_CONTROL)[0].id, bobId);
}

TEST_F(ChannelRoleTest, AMuteMarksTheMemberForEveryoneButTheOneWhoMuted) {
  Join(ann, annId);
  Join(bob, bobId);
  ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_MEMBERS_UPDATE).empty(); }));
  // Taken before the mute, so that the later comparison shows that neither muting nor unmuting
  // sent an update to Ann, who did the muting.
  const size_t annUpdates = Of("ann", CH_KIND_MEMBERS_UPDATE).size();
  Send(ann, CH_KIND_PEER_CONTROL, CH_CODE_MUTE_USER, annId, bobId);
  ASSERT_TRUE(PumpUntil([&] { return !Of("bob", CH_KIND_MEMBERS_UPDATE).empty(); }));
  // The number after '=' goes from 16 to 20, so a mute adds 4 to a member's flags. Unmuting brings
  // it back to 16 at the end of the test.
  EXPECT_EQ(Of("bob", CH_KIND_MEMBERS_UPDATE).back().payload, std::to_string(bobId) + "=20~bob;");
  bool mutes = false;
  OnServer([&](SocialRoles& s) { mutes = s.channel.mutes(annId, bobId); });
  EXPECT_TRUE(mutes);
  // Bob's video no longer reaches Ann.
  Send(bob, CH_KIND_VIDEO_CHUNK, 65, bobId, 0, "12345678frame");
  // There is no event to wait for when a message should not arrive, so the test pumps for a fixed
  // time and then checks that nothing came.
  PumpFor(50);
  EXPECT_EQ(Of("ann", CH_KIND_VIDEO_CHUNK).size(), 0u);
  EXPECT_EQ(Of("ann", CH_KIND_MEMBERS_UPDATE).size(), annUpdates);
  // Unmuted, it does again.
  Send(ann, CH_KIND_PEER_CONTROL, CH_CODE_UNMUTE_USER, annId, bobId);
  Send(bob, CH_KIND_VIDEO_CHUNK, 65, bobId, 0, "12345678frame");
  // Exactly one chunk shows that the one sent during the mute was discarded and not kept back for
  // delivery after the unmute.
  ASSERT_TRUE(PumpUntil([&] { return Of("ann", CH_KIND_VIDEO_CHUNK).size() == 1; }));
  EXPECT_EQ(Of("ann", CH_KIND_VIDEO_CHUNK)[0].payload, "12345678frame");
  EXPECT_EQ(Of("bob", CH_KIND_MEMBERS_UPDATE).back().payload, std::to_string(bobId) + "=16~bob;");
}

TEST_F(ChannelRoleTest, ALeavingMemberIsAnnouncedAndReleasesTheFloor) {
  Join(ann, annId);
  Join(bob, bobId);
  ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_MEMBERS_UPDATE).empty(); }));
  Send(bob, CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_TAKE, bobId, -1);
  ASSERT_TRUE(PumpUntil([&] { return Of("ann", CH_KIND_PEER_CONTROL).size() == 1; }));
  Use(bob);
  ASSERT_EQ(qv_leave(), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Of("ann", CH_KIND_MEMBERS_LEFT).empty(); }));
  EXPECT_EQ(Of("ann", CH_KIND_MEMBERS_LEFT)[0].payload, std::to_string(bobId) + "=0~bob;");
  // The release has no wait of its own, so it must have arrived by the time Ann sees Bob in the
  // list of those who left. Bob took the floor and did not release it himself; leaving did that.
  EXPECT_EQ(Of("ann", CH_KIND_PEER_CONTROL).back().code, CH_CODE_FLOOR_RELEASE);
  ASSERT_TRUE(PumpUntil(
      [&] { return Of("ann", CH_KIND_ROOM_LIST_UPDATE).back().payload == "1=1|1|0~Lobby;"; }));
}

// Names as the records can carry them: no ';', at most 63 bytes, cut on a
// character boundary.
class ChannelRoleNames : public ChannelRoleTest {
 protected:
  std::vector<DevUser> Users() override {
    std::vector<DevUser> users = SocialDevServerTest::Users();
    users.push_back({"zo;e", "zoepass"});
    users.push_back({LongName(), "longpass"});
    return users;
  }
  // A mail-form name of 64 characters, 123 bytes.
  static std::string LongName() {
    std::string name;
    // 59 two-byte characters are 118 bytes, and the five of the suffix bring the name to 123, well
    // past the 63 bytes a record holds.
    for (int i = 0; i < 59; ++i) name += "\xC3\xA9";
    return name + "@x.io";
  }
};

TEST_F(ChannelRoleNames, NamesAreCutToWhatARecordHolds) {
  ClientInstance* zoe = LogIn("zoe", "zo;e", "zoepass");
  ClientInstance* lon = LogIn("lon", LongName().c_str(), "longpass");
  ASSERT_TRUE(zoe && lon);
  ASSERT_TRUE(Enter(zoe, "Lobby"));
  ASSERT_TRUE(Enter(lon, "Lobby"));
  ASSERT_TRUE(PumpUntil([&] { return !Of("lon", CH_KIND_SERVER_REPLY).empty(); }));
  ASSERT_TRUE(PumpUntil([&] { return !Of("zoe", CH_KIND_SERVER_REPLY).empty(); }));
  Join(zoe, SessionOf(zoe));
  // Zoe's join is finished before the other one starts, which fixes the order of the list checked
  // below. Ann and Bob are in the room too but have not joined the channel, so they do not appear
  // in it.
  ASSERT_TRUE(PumpUntil([&] { return !Of("zoe", CH_KIND_MEMBER_LIST).empty(); }));
  Join(lon, SessionOf(lon));
  ASSERT_TRUE(PumpUntil([&] { return !Of("lon", CH_KIND_MEMBER_LIST).empty(); }));
  std::string cut;
  // 31 two-byte characters take 62 bytes. A 63rd byte would be half of the next character, so the
  // cut falls one short of the limit. Zoe's record shows the other rule: the ';' is removed from
  // her name.
  for (int i = 0; i < 31; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(Of("lon", CH_KIND_MEMBER_LIST)[0].payload, std::to_string(SessionOf(zoe)) + "=16~zoe;" +
                                                           std::to_string(SessionOf(lon)) + "=16~" +
                                                           cut + ";");
}

}  // namespace
}  // namespace social_devserver_test
