// sendVoiceFrame with the process's channel client (Ann, joined on the
// development server with Bob, whose channel client sees what Ann's
// announces) and its voice engine on the dummy driver: the results of each
// refusal, the talk spell it announces, the datagrams it hands to the link.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/social_devserver_fixture.h"
#include "tests/voip_client/channel_fakes.h"
#include "tests/voip_client/instance_transport.h"
#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/channel_client.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_send.h"

namespace social_devserver_test {
namespace {

ClientInstance* bobInstance = nullptr;
ChannelClient* bobClient = nullptr;

void DispatchChannelData() {
  if (qv_current_instance == bobInstance && bobClient != nullptr) {
    bobClient->onChannelData();
  } else {
    onChannelData();  // Ann's: the process's client
  }
}

class VoiceSend : public SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    if (HasFatalFailure()) return;
    setenv(kTestAudioDriverVariable, "dummy", 1);
    resetAudioDriverChoice();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    FollowVoipcastHost() = true;
    qv_event_set(QV_EVENT_VOIP_DATA, &DispatchChannelData);
    ann = LogIn("ann", "ann", "annpass");
    bobInstance = LogIn("bob", "bob", "bobpass");
    ASSERT_TRUE(ann && bobInstance);
    ChannelHost host;
    host.ownName = [] { return std::string("ann"); };
    setChannelHost(host);
    bobTransport = std::make_unique<channel_test::InstanceTransport>(bobInstance);
    bob = std::make_unique<ChannelClient>(*bobTransport, bobVoice);
    bobClient = bob.get();
    Use(ann);
    ASSERT_EQ(channelStart(), 0);
    bob->channelStart();
  }
  void TearDown() override {
    Use(ann);
    channelStop();
    if (bob) bob->channelStop();
    bobClient = nullptr;
    bob.reset();
    voiceStop(false);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv(kTestAudioDriverVariable);
    SocialDevServerTest::TearDown();
  }

  bool JoinBoth() {
    if (!Enter(ann, "Lobby") || !Enter(bobInstance, "Lobby")) return false;
    Use(ann);
    return PumpUntil([&] {
      return channelClient().core().state == CHANNEL_JOINED &&
             channelClient().core().memberCount == 2 && voiceLinkUp.load() &&
             bob->core().memberCount == 2;
    });
  }

  ClientInstance* ann = nullptr;
  channel_test::FakeVoice bobVoice;
  std::unique_ptr<channel_test::InstanceTransport> bobTransport;
  std::unique_ptr<ChannelClient> bob;
};

TEST_F(VoiceSend, RefusalsAnnouncementAndHandOff) {
  const std::vector<uint8_t> frame(60, 0x42);
  // Not in a channel yet.
  EXPECT_EQ(sendVoiceFrame(0, 64, 60, frame.data()), -1);
  ASSERT_TRUE(JoinBoth());
  const int32_t annId = channelClient().core().ownSessionId;
  EXPECT_EQ(channelClient().talk().talkMode, TALK_CHANNEL);

  struct Case {
    const char* what;
    const uint8_t* data;
    uint32_t length;
    int32_t expected;
  };
  const std::vector<uint8_t> big(65001, 1);
  const Case refused[] = {
      {"no data", nullptr, 60, -105},
      {"empty", frame.data(), 0, -105},
      {"beyond 65000", big.data(), 65001, -105},
      {"a datagram that could not leave", big.data(), 1456, -4},
  };
  const uint64_t sentBefore = udpClient.counters().sent.load();
  for (const Case& c : refused) {
    EXPECT_EQ(sendVoiceFrame(0, 64, c.length, c.data), c.expected) << c.what;
  }
  // The -4 frame was the first of a spell: Bob sees Ann talking.
  ASSERT_TRUE(PumpUntil([&] { return bob->voices().voiceState(annId) == VOICE_STATE_TALKING; }));
  EXPECT_NE(channelClient().talk().lastOwnAudioMs.load(), 0);
  EXPECT_EQ(udpClient.counters().sent.load(), sentBefore);

  // The largest frame that leaves, and one with the default payload type.
  EXPECT_EQ(sendVoiceFrame(0, 64, 1455, big.data()), 0);
  EXPECT_EQ(sendVoiceFrame(0, 0, 60, frame.data()), 0);
  ASSERT_TRUE(PumpUntil([&] { return udpClient.counters().sent.load() >= sentBefore + 2; }));

  // Private talk without a target: dropped, nothing sent.
  Use(ann);
  channelClient().chooseTalkMode(TALK_PRIVATE);
  ASSERT_EQ(channelClient().talk().talkMode, TALK_PRIVATE);
  ASSERT_EQ(channelClient().talk().privateTalkTarget, 0);
  const uint64_t sent = udpClient.counters().sent.load();
  EXPECT_EQ(sendVoiceFrame(0, 64, 60, frame.data()), 0);
  PumpFor(50);
  EXPECT_EQ(udpClient.counters().sent.load(), sent);
}

}  // namespace
}  // namespace social_devserver_test
