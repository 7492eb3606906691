// sendVoiceFrame with the process's channel client (Ann, joined on the
// development server with Bob, whose own channel client sees what Ann's
// announces) and its voice engine on the dummy driver: the results of each
// refusal, the talk spell it announces, the datagrams it hands to the link.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/voip_client/channel_devserver_fixture.h"
#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/channel_client.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_send.h"

namespace channel_test {
namespace {

class VoiceSend : public ChannelDevServerTest {
 protected:
  void SetUp() override {
    ChannelDevServerTest::SetUp();
    if (HasFatalFailure()) return;
    setenv(kTestAudioDriverVariable, "dummy", 1);
    resetAudioDriverChoice();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ann = LogIn("ann", "ann", "annpass");
    ClientInstance* bobInstance = LogIn("bob", "bob", "bobpass");
    ASSERT_TRUE(ann && bobInstance);
    setChannelHost(ChannelMember<>::Host("ann"));
    ChannelClients()[ann] = &channelClient();
    bob = std::make_unique<ChannelMember<>>(bobInstance, "bob");
    Use(ann);  // the process's client works on the current instance
    ASSERT_EQ(channelStart(), 0);
    bob->client.channelStart();
    ASSERT_TRUE(Enter(ann, "Lobby") && Enter(bobInstance, "Lobby"));
    Use(ann);
    ASSERT_TRUE(PumpUntil([&] {
      return channelClient().core().state == CHANNEL_JOINED &&
             channelClient().core().memberCount == 2 && voiceLinkUp.load() &&
             bob->client.core().memberCount == 2;
    }));
  }
  void TearDown() override {
    Use(ann);
    channelStop();
    ChannelClients().erase(ann);
    if (bob) bob->client.channelStop();
    bob.reset();
    voiceStop(false);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv(kTestAudioDriverVariable);
    ChannelDevServerTest::TearDown();
  }

  ClientInstance* ann = nullptr;
  std::unique_ptr<ChannelMember<>> bob;
};

TEST_F(VoiceSend, RefusalsAnnouncementAndHandOff) {
  const int32_t annId = channelClient().core().ownSessionId;
  EXPECT_EQ(channelClient().talk().talkMode, TALK_CHANNEL);
  const std::vector<uint8_t> frame(60, 0x42);
  const std::vector<uint8_t> big(65001, 1);
  struct Case {
    const char* what;
    const uint8_t* data;
    uint32_t length;
    int32_t expected;
  };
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
  ASSERT_TRUE(PumpUntil([&] { return bob->StateOf(annId) == VOICE_STATE_TALKING; }));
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

  // Outside a channel of two: -1.
  Use(ann);
  channelStop();
  EXPECT_EQ(sendVoiceFrame(0, 64, 60, frame.data()), -1);
}

}  // namespace
}  // namespace channel_test
