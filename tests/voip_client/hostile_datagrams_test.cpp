// The running engine (dummy driver, both voice threads, the datagram
// worker) against a peer that mixes one member's voice, with a fifth of its
// frames lost and its time stamps jumping, into a stream of hostile
// datagrams: wrong lengths, unknown speakers, undecodable frames. The
// member stays audible, nothing else takes memory for long, and playback
// keeps running.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "net/byte_order.h"
#include "net/udp_datagram.h"
#include "tests/support/udp_peer.h"
#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/voice_codec.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_playback.h"

namespace {

using test_support::UdpPeer;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kSelf = 5;
constexpr int32_t kChannel = 3;
constexpr int32_t kSpeaker = 7;
constexpr int32_t kJunkSender = 8;  // a member that sends what does not decode

class FakeChannel : public VoiceChannelView {
 public:
  bool takesVoice() override { return true; }
  bool isMember(int32_t id) override { return id == kSpeaker || id == kJunkSender; }
  bool isMuted(int32_t) override { return false; }
  void noteRemoteAudio() override {}
};

Bytes datagram(int32_t sender, int32_t target, uint64_t stamp, const Bytes& payload) {
  UDP::Slot slot{};
  const uint32_t total =
      VoiceDatagram::Write(slot.data(), stamp, sender, target, VoiceDatagram::kPayloadOpus, stamp,
                           payload.data(), static_cast<uint32_t>(payload.size()));
  VoiceDatagram::Encipher(slot.data(), slot.size());
  return Bytes(slot.begin(), slot.begin() + total);
}

class HostileDatagrams : public voice_test::SdlAudioTest {
 protected:
  void SetUp() override {
    StartSdl("dummy");
    setVoiceChannelView(&channel);
    voiceFlags = VOICE_FLAG_PER_SPEAKER;
    ASSERT_EQ(voiceStart("", "", false), 0);
    voiceSenderId = kSelf;
    voiceChannelId = kChannel;
    voiceConnect("127.0.0.1", server.port());
    // The worker's port, from its first keep-alive.
    uint16_t from = 0;
    ASSERT_FALSE(server.Receive(&from).empty());
    clientPort = from;
  }
  void TearDown() override {
    voiceDisconnect();
    voiceSenderId = 0;
    voiceChannelId = 0;
    SdlAudioTest::TearDown();
    setVoiceChannelView(nullptr);
  }

  FakeChannel channel;
  UdpPeer server;
  uint16_t clientPort = 0;
};

TEST_F(HostileDatagrams, TheMemberStaysAudibleMemoryStaysBoundedPlaybackRuns) {
  std::mt19937 rng(1234);
  int32_t error = 0;
  OpusEncoderHandle encoder(48000, 1, OPUS_APPLICATION_VOIP, error);
  std::vector<int16_t> tone(2880);
  Bytes frame(1455);

  const uint64_t callbacksBefore = playbackCallbacks.load();
  size_t heard = 0, polls = 0, mostQueues = 0, mostReceived = 0;
  uint64_t stamp = 1'700'000'000'000;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 40; ++k) {  // 2.4 s of voice
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] =
          static_cast<int16_t>(9000 * std::sin(2 * M_PI * 330 * double(k * 2880 + i) / 48000));
    }
    const int32_t n = encoder.encode(tone.data(), 2880, frame.data(), 1455);
    ASSERT_GT(n, 0);
    // Time stamps jump now and then, backwards as well as forwards.
    stamp += (k % 7 == 3) ? uint64_t{1} << 40 : (k % 11 == 5 ? uint64_t(-3600000) : 60);
    if (rng() % 5 != 0) {  // a fifth is lost
      server.SendTo(clientPort,
                    datagram(kSpeaker, -kChannel, stamp, Bytes(frame.begin(), frame.begin() + n)));
    }
    // The hostile part of this 60 ms.
    for (int h = 0; h < 20; ++h) {
      Bytes bad = datagram(kSpeaker, -kChannel, stamp, Bytes(100, 0x33));
      switch (rng() % 7) {
        case 0:  // total length disagrees with the bytes
          StoreLe32(bad.data(), static_cast<uint32_t>(rng()));
          break;
        case 1:  // payload length of 65535 in a short datagram
          StoreLe16(bad.data() + 12, 0xFFFF);
          break;
        case 2:  // a size between the clock reply and voice
          bad.resize(32 + rng() % 13);
          break;
        case 3:  // an unknown speaker, somewhere in the id range
          bad = datagram(1 + static_cast<int32_t>(rng() % 100001), -kChannel, stamp,
                         Bytes(60, static_cast<uint8_t>(rng())));
          break;
        case 4:  // a member's frames that do not decode
          bad = datagram(kJunkSender, -kChannel, stamp, Bytes(1 + rng() % 1455, 0xFF));
          break;
        case 5:  // for someone else
          bad = datagram(kSpeaker, 4242, stamp, Bytes(frame.begin(), frame.begin() + n));
          break;
        default:  // random bytes of a random size
          bad.resize(rng() % 1600);
          for (uint8_t& b : bad) b = static_cast<uint8_t>(rng());
      }
      server.SendTo(clientPort, bad);
    }
    // 60 ms, watched every 5 ms.
    const auto until = start + std::chrono::milliseconds(60 * (k + 1));
    while (std::chrono::steady_clock::now() < until) {
      ++polls;
      heard += playbackLevel.load() > 1000 ? 1 : 0;
      mostQueues = std::max(mostQueues, speakerQueues.size());
      mostReceived = std::max(mostReceived, udpClient.ReceiveQueued());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::printf("heard in %zu of %zu polls, at most %zu speaker queues, %zu queued datagrams\n",
              heard, polls, mostQueues, mostReceived);
  EXPECT_LE(mostQueues, 2u);  // members only
  EXPECT_LE(mostReceived, UDP::kMaxQueuedSlots);
  EXPECT_GT(udpClient.counters().receiveDropped.load(), 100u);
  // Four fifths of the voice arrives; with the queue's wait and the lost
  // frames the member is heard in over half of the polls.
  EXPECT_GT(heard * 2, polls) << heard << " of " << polls;
  EXPECT_GT(playbackCallbacks.load(), callbacksBefore + 20);
  EXPECT_TRUE(voiceThreadsRunning());

  // Afterwards it all drains: the queues go once idle and playback goes on.
  const uint64_t callbacks = playbackCallbacks.load();
  ASSERT_TRUE(voice_test::WaitUntil([] { return speakerQueues.size() == 0; }, 5000));
  EXPECT_GT(playbackCallbacks.load(), callbacks);
  EXPECT_EQ(playbackLevel.load(), 0u);
}

}  // namespace
