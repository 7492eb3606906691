// The channel client with this process's voice engine (SDL's dummy audio
// driver) and voice link against the development server: its start runs
// the engine, its join brings the datagram link up to the voice-cast
// role's port, where the keep-alive gets its clock reply, and its stop
// takes both down again.
#include <gtest/gtest.h>

#include "tests/support/social_devserver_fixture.h"
#include "tests/voip_client/instance_transport.h"
#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/channel_client.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"

namespace social_devserver_test {
namespace {

ChannelClient* joined = nullptr;

void DispatchChannelData() {
  if (joined != nullptr) joined->onChannelData();
}

class ChannelEngine : public SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    if (HasFatalFailure()) return;
    setenv(kTestAudioDriverVariable, "dummy", 1);
    resetAudioDriverChoice();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    FollowVoipcastHost() = true;
    qv_event_set(QV_EVENT_VOIP_DATA, &DispatchChannelData);
  }
  void TearDown() override {
    if (client) client->channelStop();
    joined = nullptr;
    client.reset();
    transport.reset();
    voiceStop(false);
    voiceSenderId = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv(kTestAudioDriverVariable);
    SocialDevServerTest::TearDown();
  }

  std::unique_ptr<channel_test::InstanceTransport> transport;
  std::unique_ptr<ChannelClient> client;
};

TEST_F(ChannelEngine, StartJoinAndStopDriveTheEngineAndTheLink) {
  ClientInstance* ann = LogIn("ann", "ann", "annpass");
  ASSERT_NE(ann, nullptr);
  transport = std::make_unique<channel_test::InstanceTransport>(ann);
  client = std::make_unique<ChannelClient>(*transport, engineChannelVoice());
  joined = client.get();

  EXPECT_EQ(client->channelStart(), 0);
  EXPECT_TRUE(voiceRunning);
  EXPECT_EQ(CLIENT_VOICE_VERSION.load(), 0x0500001Au);

  ASSERT_TRUE(Enter(ann, "Lobby"));
  ASSERT_TRUE(PumpUntil([&] { return client->core().state == CHANNEL_JOINED; }));
  EXPECT_EQ(voiceSenderId, SessionOf(ann));
  EXPECT_EQ(voiceChannelId, 1);
  EXPECT_TRUE(voiceLinkUp);
  ASSERT_TRUE(PumpUntil([] { return udpClient.counters().clockReplies.load() > 0; }));
  // The room list asks for one stream per speaker.
  ASSERT_TRUE(PumpUntil([] { return (voiceFlags & VOICE_FLAG_PER_SPEAKER) != 0; }));

  client->channelStop();
  EXPECT_FALSE(voiceRunning);
  EXPECT_FALSE(voiceLinkUp);
  EXPECT_EQ(voiceSenderId, 0);
  EXPECT_EQ(voiceChannelId, 0);
}

}  // namespace
}  // namespace social_devserver_test
