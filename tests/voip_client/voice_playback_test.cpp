// The receive side without devices or threads: frames routed into the
// speaker queues and turned into playback blocks cycle by cycle on a manual
// clock, with the channel client's answers given by a fake.
#include "voip_client/voice_playback.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <climits>
#include <cmath>
#include <set>
#include <vector>

#include "net/udp_datagram.h"
#include "voip_client/voice_clock.h"
#include "voip_client/voice_codec.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"

namespace {

class FakeChannel : public VoiceChannelView {
 public:
  bool takesVoice() override { return joined; }
  bool isMember(int32_t id) override { return members.count(id) > 0; }
  bool isMuted(int32_t id) override { return muted.count(id) > 0; }
  void noteRemoteAudio() override { ++noted; }

  bool joined = true;
  std::set<int32_t> members = {7, 8, 9};
  std::set<int32_t> muted;
  int noted = 0;
};

// Opus frames of a tone at the given level, `samples` per frame.
class FrameMaker {
 public:
  FrameMaker() : m_encoder(48000, 1, OPUS_APPLICATION_VOIP, m_error) {}
  std::vector<uint8_t> next(size_t samples, double amplitude, double hz = 440) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i, ++m_t) {
      pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * m_t / 48000.0));
    }
    std::vector<uint8_t> out(1500);
    const int32_t n = m_encoder.encode(pcm.data(), static_cast<int32_t>(samples), out.data(), 1455);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  int32_t m_error = 0;
  OpusEncoderHandle m_encoder;
  size_t m_t = 0;
};

class VoicePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    setVoiceClock(&clock);
    setVoiceChannelView(&channel);
    speakerQueues.clear();
    playbackQueue.clear();
    voiceFlags = VOICE_FLAG_PER_SPEAKER;
    voiceSenderId = 5;
    voiceChannelId = 3;
  }
  void TearDown() override {
    speakerQueues.clear();
    playbackQueue.clear();
    voiceFlags = 0;
    voiceSenderId = 0;
    voiceChannelId = 0;
    setVoiceChannelView(nullptr);
    setVoiceClock(nullptr);
  }

  bool queue(int32_t sender, const std::vector<uint8_t>& frame, int64_t stamp = 1000) {
    return queueSpeakerFrame(stamp, sender, static_cast<int32_t>(frame.size()), frame.data());
  }
  // One cycle now; its budget.
  int32_t cycle() { return producePlaybackBlocks(schedule, clock.monotonicMs()); }
  // The blocks produced so far, oldest first.
  std::vector<VoicePacket> drain() {
    std::vector<VoicePacket> out;
    VoicePacket p;
    while (playbackQueue.pop(p)) out.push_back(p);
    return out;
  }
  static size_t samplesOf(const VoicePacket& p) { return p.length / 2; }
  static double rmsOf(const VoicePacket& p, size_t from = 0, size_t to = SIZE_MAX) {
    const auto* s = reinterpret_cast<const int16_t*>(p.data.data());
    to = std::min(to, samplesOf(p));
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(s[i]) * s[i];
    return to > from ? std::sqrt(e / double(to - from)) : 0;
  }

  ManualVoiceClock clock;
  FakeChannel channel;
  PlaybackSchedule schedule;
  FrameMaker ann, bob;
};

// ---- filters ------------------------------------------------------------------

TEST(VoiceTarget, Table) {
  struct Case {
    const char* what;
    int32_t sender, target;
    bool expected;
  };
  // This member is 5 in channel 9.
  const Case cases[] = {
      {"to this member", 7, 5, true},           {"to the channel", 7, -9, true},
      {"to the channel, positive", 7, 9, true}, {"broadcast", 7, 0, true},
      {"to another member", 7, 6, false},       {"to another channel", 7, -8, false},
      {"INT_MIN target", 7, INT_MIN, false},    {"sender 0", 0, 5, false},
      {"sender 100001", 100001, 5, true},       {"sender 100002", 100002, 5, false},
      {"negative sender", -7, 5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voiceTargetForUs(c.sender, c.target, 5, 9), c.expected) << c.what;
  }
}

// ---- intake -------------------------------------------------------------------

TEST_F(VoicePlayback, IntakeDeciphersFiltersAndQueuesMembersOnly) {
  voiceRunning = true;  // the intake runs on the playback thread of a running engine
  const std::vector<uint8_t> frame = ann.next(2880, 8000);
  struct Case {
    const char* what;
    int32_t sender, target;
    bool joined;
    bool queued;
  };
  const Case cases[] = {
      {"channel voice of a member", 7, -3, true, true},
      {"broadcast of a member", 8, 0, true, true},
      {"not a member", 42, -3, true, false},
      {"for another channel", 9, -4, true, false},
      {"channel not joined", 9, -3, false, false},
  };
  for (const Case& c : cases) {
    speakerQueues.clear();
    channel.joined = c.joined;
    UDP::Slot slot{};
    ASSERT_GT(
        VoiceDatagram::Write(slot.data(), 1234, c.sender, c.target, VoiceDatagram::kPayloadOpus, 99,
                             frame.data(), static_cast<uint32_t>(frame.size())),
        0u);
    ASSERT_TRUE(VoiceDatagram::Encipher(slot.data(), slot.size()));
    intakeVoiceDatagram(slot.data());
    EXPECT_EQ(speakerQueues.size(), c.queued ? 1u : 0u) << c.what;
  }
  // A locally muted member is not played.
  speakerQueues.clear();
  channel.joined = true;
  channel.muted = {7};
  UDP::Slot slot{};
  VoiceDatagram::Write(slot.data(), 1, 7, -3, VoiceDatagram::kPayloadOpus, 5, frame.data(),
                       static_cast<uint32_t>(frame.size()));
  VoiceDatagram::Encipher(slot.data(), slot.size());
  intakeVoiceDatagram(slot.data());
  EXPECT_EQ(speakerQueues.size(), 0u);
  EXPECT_EQ(channel.noted, 2);
  voiceRunning = false;
}

TEST_F(VoicePlayback, IntakeRefusesSlotsWhoseLengthsDisagreeBeforeDeciphering) {
  const std::vector<uint8_t> frame = ann.next(2880, 8000);
  UDP::Slot slot{};
  VoiceDatagram::Write(slot.data(), 1, 7, -3, VoiceDatagram::kPayloadOpus, 5, frame.data(),
                       static_cast<uint32_t>(frame.size()));
  VoiceDatagram::Encipher(slot.data(), slot.size());
  for (uint16_t payload : {uint16_t{0xFFFF}, uint16_t(frame.size() + 1), uint16_t{1457}}) {
    UDP::Slot hostile = slot;
    hostile[12] = static_cast<uint8_t>(payload);
    hostile[13] = static_cast<uint8_t>(payload >> 8);
    const UDP::Slot before = hostile;
    intakeVoiceDatagram(hostile.data());
    EXPECT_EQ(hostile, before) << payload;  // not a byte deciphered
  }
  UDP::Slot huge = slot;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  intakeVoiceDatagram(huge.data());
  EXPECT_EQ(speakerQueues.size(), 0u);
}

// ---- routing ------------------------------------------------------------------

TEST_F(VoicePlayback, PerSpeakerStreamsOffShareOneQueuePlayedInTurnNotMixed) {
  voiceFlags = 0;
  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  ASSERT_TRUE(queue(8, bob.next(2880, 500)));
  EXPECT_EQ(speakerQueues.size(), 1u);
  EXPECT_EQ(cycle(), kVoiceBlockMs);
  clock.advance(180);  // Bob's frame, alone now, waits out the deadline
  cycle();
  const std::vector<VoicePacket> blocks = drain();
  ASSERT_EQ(blocks.size(), 2u);
  // Ann's loud block, then Bob's quiet one: one after the other.
  EXPECT_GT(rmsOf(blocks[0], 960), 3000);
  EXPECT_LT(rmsOf(blocks[1], 960), 1000);
}

TEST_F(VoicePlayback, RoutingWithoutARunningEngineEmptiesEveryQueue) {
  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  const std::vector<uint8_t> block(5760, 1);
  playbackQueue.push(1, block.data(), 5760);
  const std::vector<uint8_t> frame = ann.next(2880, 8000);
  routeVoicePacket(1, 7, 64, static_cast<int32_t>(frame.size()), frame.data());
  EXPECT_EQ(speakerQueues.size(), 0u);
  EXPECT_TRUE(playbackQueue.empty());
}

// ---- blocks -------------------------------------------------------------------

TEST_F(VoicePlayback, ASinglePacketWaitsItsDeadlineTwoPlayAtOnce) {
  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  clock.advance(179);
  EXPECT_EQ(cycle(), 1);  // not ready: poll again soon
  EXPECT_TRUE(playbackQueue.empty());
  clock.advance(1);
  EXPECT_EQ(cycle(), kVoiceBlockMs);
  ASSERT_EQ(drain().size(), 1u);

  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  cycle();
  // Threshold 2 for the first block, so one of the two is taken now.
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(VoicePlayback, ABacklogOfMoreThanThreeFramesPlaysTwoBlocksPerCycle) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  cycle();
  EXPECT_EQ(drain().size(), 2u);
  cycle();  // three left: one block
  EXPECT_EQ(drain().size(), 1u);
}

// Bob sends 20 ms frames beside Ann's 60 ms ones: the mix runs over Ann's
// whole block, not just Bob's 960 samples.
TEST_F(VoicePlayback, SpeakersAreMixedOverTheLongestBlock) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(queue(7, ann.next(2880, 8000, 300)));
    ASSERT_TRUE(queue(8, bob.next(960, 8000, 700)));
  }
  ASSERT_EQ(speakerQueues.size(), 2u);
  cycle();
  const std::vector<VoicePacket> blocks = drain();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(samplesOf(blocks[0]), 2880u);
  EXPECT_GT(rmsOf(blocks[0], 1200, 2880), 3000);  // Ann after Bob's block ended
  EXPECT_GT(rmsOf(blocks[0], 200, 900), 5000);    // both
}

TEST_F(VoicePlayback, UndecodableFramesAreSkippedAndTheOthersStillPlay) {
  const std::vector<uint8_t> junk(40, 0xFF);
  ASSERT_TRUE(queue(7, junk));
  ASSERT_TRUE(queue(7, junk));
  ASSERT_TRUE(queue(8, bob.next(2880, 8000)));
  ASSERT_TRUE(queue(8, bob.next(2880, 8000)));
  cycle();
  const std::vector<VoicePacket> blocks = drain();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(samplesOf(blocks[0]), 2880u);
}

TEST_F(VoicePlayback, ScheduleRestartsAfterFallingBehindAndIdlesAtTheBlockPace) {
  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  cycle();
  EXPECT_EQ(schedule.schedule, clock.monotonicMs() + 60);
  EXPECT_FALSE(schedule.idle);
  EXPECT_EQ(cycle(), 1);  // the block is still to be played; one frame waits
  clock.advance(60 + 120);
  EXPECT_EQ(cycle(), kVoiceBlockMs);  // the last frame's deadline passed
  drain();
  clock.advance(240);  // the schedule is now exactly 180 ms behind
  EXPECT_EQ(cycle(), 1);
  EXPECT_FALSE(schedule.idle);
  clock.advance(1);
  EXPECT_EQ(cycle(), 1);
  EXPECT_TRUE(schedule.idle);
  EXPECT_EQ(schedule.schedule, 0);
  EXPECT_EQ(cycle(), kVoiceBlockMs);
}

TEST_F(VoicePlayback, QueuesOfNonMembersNeverExistAndIdleOrDepartedOnesGo) {
  for (int32_t stranger = 100; stranger < 300; ++stranger) {
    EXPECT_FALSE(queue(stranger, ann.next(960, 100)));
  }
  EXPECT_EQ(speakerQueues.size(), 0u);
  ASSERT_TRUE(queue(7, ann.next(2880, 8000)));
  ASSERT_TRUE(queue(8, bob.next(2880, 8000)));
  ASSERT_EQ(speakerQueues.size(), 2u);
  // Bob leaves the channel: his queue goes at the next cycle.
  channel.members.erase(8);
  cycle();
  EXPECT_EQ(speakerQueues.size(), 1u);
  // Ann's queue, played out, goes once it has been idle long enough beyond
  // its deadline (180 ms after the push).
  clock.advance(200);
  cycle();
  drain();
  clock.advance(180 + kSpeakerIdleMs - 200);
  cycle();
  EXPECT_EQ(speakerQueues.size(), 1u);
  clock.advance(1);
  cycle();
  EXPECT_EQ(speakerQueues.size(), 0u);
}

}  // namespace
