// Channel data between two clients through the development server: over
// the voice-cast role once both are logged in there, over the world role
// when no voice-cast server is set; a voice-cast refusal with reason 20;
// and the transfer connection every login brings up.
#include <gtest/gtest.h>

#include "devserver/social_common.h"
#include "tests/support/social_devserver_fixture.h"

namespace social_devserver_test {
namespace {

namespace timing = client_timing;

std::vector<uint8_t> Blob(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31);
  return bytes;
}

class Channel : public SocialDevServerTest {
 protected:
  // These tests carry blobs of their own, not channel messages: the plain
  // relay of the voice-cast role.
  SocialOptions Options() override {
    SocialOptions options;
    options.runChannel = false;
    return options;
  }

  void SetUp() override {
    SocialDevServerTest::SetUp();
    ann = LogIn("ann", "ann", "annpass");
    bob = LogIn("bob", "bob", "bobpass");
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(bob, nullptr);
  }

  static bool VoipcastConnected(ClientInstance* instance) {
    Use(instance);
    return qv_voipcast_connected() == 1;
  }

  int GrantsGiven() {
    int grants = 0;
    OnServer([&](SocialRoles& s) { grants = s.voipcast.grantsGiven(); });
    return grants;
  }

  ClientInstance* ann = nullptr;
  ClientInstance* bob = nullptr;
};

TEST_F(Channel, RoundTripThroughTheVoipcastRole) {
  // As the application: the room's attributes name the voice-cast server.
  FollowVoipcastHost() = true;
  ASSERT_TRUE(Enter(ann, "Lobby"));
  ASSERT_TRUE(Enter(bob, "Lobby"));
  ASSERT_TRUE(PumpUntil([&] { return VoipcastConnected(ann) && VoipcastConnected(bob); }));
  int members = 0;
  OnServer([&](SocialRoles& s) { members = static_cast<int>(s.voipcast.members("Lobby").size()); });
  EXPECT_EQ(members, 2);

  const std::vector<uint8_t> first = Blob(1200, 1), second = Blob(65000, 2);
  Use(ann);
  ASSERT_EQ(qv_voip_data_send(first.data(), 1200, nullptr, 0, second.data(), 65000, nullptr, 0), 0);
  // Each blob arrives as a message of its own.
  ASSERT_TRUE(PumpUntilShot("bob", "E34", 2));
  const std::vector<Shot> got = ShotsOf("bob", "E34");
  EXPECT_EQ(got[0].data, first);
  EXPECT_EQ(got[1].data, second);
  EXPECT_EQ(Count("ann", "E34"), 0u);

  // And back.
  Use(bob);
  ASSERT_EQ(qv_voip_data_send(first.data(), 10, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "E34"));
  EXPECT_EQ(ShotsOf("ann", "E34").front().data,
            std::vector<uint8_t>(first.begin(), first.begin() + 10));
  // Nothing travelled over the world connection meanwhile: the relay there
  // would have delivered it a second time.
  PumpFor(50);
  EXPECT_EQ(Count("ann", "E34"), 1u);
  EXPECT_EQ(Count("bob", "E34"), 2u);
}

TEST_F(Channel, RoundTripThroughTheWorldWithoutAVoipcastServer) {
  ASSERT_TRUE(Enter(ann, "Lobby"));
  ASSERT_TRUE(Enter(bob, "Lobby"));
  EXPECT_FALSE(VoipcastConnected(ann));
  const std::vector<uint8_t> blob = Blob(300, 9);
  Use(ann);
  ASSERT_EQ(qv_voip_data_send(blob.data(), 300, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E34"));
  EXPECT_EQ(ShotsOf("bob", "E34").front().data, blob);
  Use(bob);
  ASSERT_EQ(qv_voip_data_send(blob.data(), 5, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "E34"));
  EXPECT_EQ(ShotsOf("ann", "E34").front().data.size(), 5u);
}

TEST_F(Channel, OtherRoomsDoNotHearTheChannel) {
  ASSERT_TRUE(Enter(ann, "Lobby"));
  ASSERT_TRUE(Enter(bob, "Hall"));
  const std::vector<uint8_t> blob = Blob(20, 3);
  Use(ann);
  ASSERT_EQ(qv_voip_data_send(blob.data(), 20, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  PumpFor(100);
  EXPECT_EQ(Count("bob", "E34"), 0u);
}

TEST_F(Channel, VoipcastRefusalWithReason20StopsFurtherGrants) {
  OnServer([](SocialRoles& s) { s.voipcast.setLoginRefusal(social_reason::kVoipcastClosed); });
  FollowVoipcastHost() = true;
  ASSERT_TRUE(Enter(ann, "Lobby"));
  ASSERT_TRUE(PumpUntil([&] {
    int refused = 0;
    OnServer([&](SocialRoles& s) { refused = s.voipcast.loginsRefused(); });
    return refused == 1;
  }));
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(qv_api_mutex());
    return ann->voipcastBook.lastReason == social_reason::kVoipcastClosed;
  }));
  EXPECT_FALSE(VoipcastConnected(ann));
  EXPECT_EQ(GrantsGiven(), 1);

  // Well past the retry time: no new grant, the server is forgotten.
  SwitchToManualClock();
  for (int i = 0; i < 3; ++i) {
    AdvanceSeconds(timing::kVoipcastRetry + 1);
    PumpFor(30);
  }
  EXPECT_EQ(GrantsGiven(), 1);
  EXPECT_FALSE(VoipcastConnected(ann));

  // Named again, the server is asked again at the next retry.
  Use(ann);
  qv_voipcast_server_set("127.0.0.1", m_server->port(ConnectionKind::Voipcast));
  AdvanceSeconds(timing::kVoipcastRetry + 1);
  ASSERT_TRUE(PumpUntil([&] { return GrantsGiven() == 2; }));
}

TEST_F(Channel, EveryLoginBringsUpTheTransferConnectionWhichFollowsTheWorld) {
  ASSERT_TRUE(PumpUntilShot("ann", "C44"));
  EXPECT_EQ(ShotsOf("ann", "C44").front().reason, 0);
  ASSERT_TRUE(Enter(ann, "Garden"));
  ASSERT_TRUE(PumpUntil([&] {
    std::string world;
    OnServer([&](SocialRoles& s) {
      for (const DevTransferLogin* login : s.transfer.logins()) {
        if (login->session == SessionOf(ann)) world = login->world;
      }
    });
    return world == "Garden";
  }));
  ASSERT_TRUE(PumpUntil([&] {
    Use(ann);
    return qv_get_int(QV_XFER_SHOW_CAPABILITY) == 1;
  }));
  // Leaving tells the transfer server there is no world.
  Use(ann);
  EXPECT_EQ(qv_leave(), 0);
  ASSERT_TRUE(PumpUntil([&] {
    std::string world = "?";
    OnServer([&](SocialRoles& s) {
      for (const DevTransferLogin* login : s.transfer.logins()) {
        if (login->session == SessionOf(ann)) world = login->world;
      }
    });
    return world.empty();
  }));
}

}  // namespace
}  // namespace social_devserver_test
