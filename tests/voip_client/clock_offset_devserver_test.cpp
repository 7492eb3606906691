// The clock offset measured against the development server, whose
// voice-cast clock runs 1000 ms ahead: the engine's playback thread sends
// the first keep-alive as soon as the link is up, and the datagram worker
// turns the reply into the offset and the round trip.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/social_devserver_fixture.h"
#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"

namespace social_devserver_test {
namespace {

class ClockOffset : public SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    setenv(kTestAudioDriverVariable, "dummy", 1);
    resetAudioDriverChoice();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  }
  void TearDown() override {
    voiceDisconnect();
    voiceStop(false);
    voiceSenderId = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SocialDevServerTest::TearDown();
  }
};

TEST_F(ClockOffset, MatchesTheServersSkewWithinHalfTheRoundTrip) {
  FollowVoipcastHost() = true;
  ClientInstance* ann = LogIn("ann", "ann", "annpass");
  ASSERT_NE(ann, nullptr);
  ASSERT_TRUE(Enter(ann, "Lobby"));
  ASSERT_TRUE(PumpUntil([&] {
    Use(ann);
    return qv_voipcast_connected() == 1;
  }));
  ASSERT_EQ(voiceStart("", "", false), 0);
  EXPECT_EQ(voiceClockOffset(), 0);

  // As the channel client does once it has joined.
  voiceSenderId = SessionOf(ann);
  voiceConnect("127.0.0.1", m_server->port(ConnectionKind::Voipcast));
  ASSERT_TRUE(voice_test::WaitUntil([] { return udpClient.counters().clockReplies.load() > 0; }));

  const int64_t offset = voiceClockOffset();
  const int64_t roundTrip = udpClient.RoundTrip();
  EXPECT_GE(roundTrip, 0);
  // The reply is stamped somewhere within the round trip; taking its
  // middle errs by at most half of it (and a millisecond of rounding).
  EXPECT_LE(std::llabs(offset - 1000), roundTrip / 2 + 1) << "round trip " << roundTrip;
  EXPECT_FALSE(keepAliveNow.load());
}

}  // namespace
}  // namespace social_devserver_test
