// PacketQueue and the speaker registry on a manual voice clock: depth 17,
// the 180 ms deadline, the 360 ms idle clear, length bounds, stream keys,
// and the registry's queues under concurrent use.
#include "voip_client/packet_queue.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "voip_client/speaker_registry.h"
#include "voip_client/voice_clock.h"

namespace {

// Checks how voice packets are queued, expired and dropped, first in a single queue and then in
// the registry that keeps one queue per speaker key. The fixture installs its own clock before
// each test, so time moves only when a test calls advance and millisecond limits can be hit
// exactly. Push derives the payload from the time stamp and Drain pops until the queue is empty,
// so results can be compared as time stamps in pop order. The last test uses real threads, and
// there each queue's own mutex must be held while popping.
class Queues : public ::testing::Test {
 protected:
  void SetUp() override { setVoiceClock(&clock); }
  // The clock is a member of the fixture, so the pointer has to be withdrawn before the fixture is
  // destroyed.
  void TearDown() override { setVoiceClock(nullptr); }

  static bool Push(PacketQueue& q, int64_t timestamp, uint32_t length = 4, int32_t key = 0) {
    // Each byte is the low 8 bits of the time stamp, so a payload can be traced to its packet:
    // time stamp 3 fills it with 3.
    std::vector<uint8_t> bytes(length, static_cast<uint8_t>(timestamp));
    return q.push(timestamp, bytes.data(), length, key);
  }
  static std::vector<int64_t> Drain(PacketQueue& q) {
    std::vector<int64_t> out;
    VoicePacket p;
    while (q.pop(p)) out.push_back(p.timestamp);
    return out;
  }

  ManualVoiceClock clock;
};

TEST_F(Queues, AnEighteenthPacketDropsTheOldest) {
  PacketQueue q;
  for (int64_t t = 1; t <= 17; ++t) ASSERT_TRUE(Push(q, t));
  EXPECT_EQ(q.size(), 17u);
  EXPECT_EQ(q.dropped(), 0u);
  ASSERT_TRUE(Push(q, 18));
  EXPECT_EQ(q.size(), 17u);
  EXPECT_EQ(q.dropped(), 1u);
  std::vector<int64_t> expected;
  // Eighteen pushes into seventeen places lose only time stamp 1, and the rest come out in the
  // order they went in.
  for (int64_t t = 2; t <= 18; ++t) expected.push_back(t);
  EXPECT_EQ(Drain(q), expected);
}

TEST_F(Queues, APacketIsDueWhenItHasWaited180Milliseconds) {
  PacketQueue q;
  clock.advance(1000);
  ASSERT_TRUE(Push(q, 1));
  const int64_t pushed = clock.monotonicMs();
  EXPECT_EQ(q.deadline(), pushed + 180);
  // One millisecond short of the deadline; the next step lands exactly on it, which already counts
  // as passed.
  clock.advance(179);
  EXPECT_FALSE(q.deadlinePassed(clock.monotonicMs()));
  clock.advance(1);
  EXPECT_TRUE(q.deadlinePassed(clock.monotonicMs()));
  // Each push moves the deadline again.
  ASSERT_TRUE(Push(q, 2));
  EXPECT_EQ(q.deadline(), pushed + 360);
}

TEST_F(Queues, AQueueLeftAlone360MillisecondsPastItsDeadlineIsClearedByTheNextPush) {
  struct Case {
    int64_t idle;  // ms after the last push
    // The deadline lies 180 ms after the last push and the clear needs more than 360 ms beyond it:
    // at 540 ms all three packets are kept, at 541 ms only the new one.
    size_t kept;   // packets after the next push
  } cases[] = {{179, 3}, {540, 3}, {541, 1}, {5000, 1}};
  for (const Case& c : cases) {
    PacketQueue q;
    ASSERT_TRUE(Push(q, 1));
    ASSERT_TRUE(Push(q, 2));
    clock.advance(c.idle);
    ASSERT_TRUE(Push(q, 3));
    EXPECT_EQ(q.size(), c.kept) << c.idle;
    // The clear happens before the new packet is stored, so that packet survives in each case.
    EXPECT_EQ(Drain(q).back(), 3) << c.idle;
  }
}

TEST_F(Queues, OnlyLengthsFromOneTo11520AreTaken) {
  PacketQueue q;
  EXPECT_FALSE(Push(q, 1, 0));
  EXPECT_TRUE(Push(q, 2, 1));
  EXPECT_TRUE(Push(q, 3, 11520));
  EXPECT_FALSE(Push(q, 4, 11521));
  // A null pointer is refused even with a length that is in range.
  EXPECT_FALSE(q.push(5, nullptr, 10));
  VoicePacket p;
  ASSERT_TRUE(q.pop(p));
  EXPECT_EQ(p.length, 1u);
  ASSERT_TRUE(q.pop(p));
  EXPECT_EQ(p.length, 11520u);
  EXPECT_EQ(p.data[11519], 3);
  // The refused pushes left nothing behind in the queue.
  EXPECT_FALSE(q.pop(p));
}

TEST_F(Queues, ClearEmptiesAndRestartsTheDeadline) {
  PacketQueue q;
  ASSERT_TRUE(Push(q, 1));
  clock.advance(50);
  q.clear();
  EXPECT_TRUE(q.empty());
  // Counted from the clear, not from the push: 50 + 180 = 230 ms after the packet came in.
  EXPECT_EQ(q.deadline(), clock.monotonicMs() + 180);
}

TEST_F(Queues, ANonzeroKeyNamesAQueueThatHasNone) {
  PacketQueue q;
  ASSERT_TRUE(Push(q, 1, 4, 0));
  EXPECT_EQ(q.streamKey(), 0);
  ASSERT_TRUE(Push(q, 2, 4, 77));
  EXPECT_EQ(q.streamKey(), 77);
  // A packet with a different key is still accepted, but the first nonzero key stays as the
  // queue's name.
  ASSERT_TRUE(Push(q, 3, 4, 78));
  EXPECT_EQ(q.streamKey(), 77);
}

TEST_F(Queues, RegistryMakesOneQueuePerKeyWithTheConfiguredDepth) {
  struct Case {
    int32_t configured;
    // A configured depth below 17 is raised to 17, so 5 gives 17, while 18 and 40 are used as
    // given.
    int32_t depth;
  } cases[] = {{17, 17}, {5, 17}, {18, 18}, {40, 40}};
  for (const Case& c : cases) {
    SpeakerRegistry registry(c.configured);
    uint8_t frame[3] = {1, 2, 3};
    ASSERT_TRUE(registry.push(7, 100, frame, 3));
    ASSERT_TRUE(registry.push(7, 101, frame, 3));
    ASSERT_TRUE(registry.push(9, 102, frame, 3));
    EXPECT_EQ(registry.size(), 2u);
    std::vector<int32_t> keys;
    std::vector<size_t> sizes;
    registry.forEach([&](PacketQueue& q) {
      keys.push_back(q.streamKey());
      sizes.push_back(q.size());
      EXPECT_EQ(q.depth(), c.depth) << c.configured;
      EXPECT_EQ(q.timeoutMs(), 180);
    });
    EXPECT_EQ(keys, (std::vector<int32_t>{7, 9}));
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 1}));
  }
}

TEST_F(Queues, RegistryIsBoundedAndEmptiesOnRequest) {
  SpeakerRegistry registry;
  uint8_t frame[1] = {9};
  for (int32_t key = 1; key <= static_cast<int32_t>(SpeakerRegistry::kMaxQueues); ++key) {
    ASSERT_TRUE(registry.push(key, 0, frame, 1));
  }
  // A full registry refuses a new key and counts the refusal.
  EXPECT_FALSE(registry.push(100000, 0, frame, 1));
  EXPECT_EQ(registry.refused(), 1u);
  // Existing speakers still get through.
  EXPECT_TRUE(registry.push(1, 0, frame, 1));
  EXPECT_FALSE(registry.push(1, 0, frame, 0));

  // The keys run from 1 to kMaxQueues without gaps, so the even ones are half of them, rounded
  // down.
  EXPECT_EQ(registry.removeIf([](const PacketQueue& q) { return q.streamKey() % 2 == 0; }),
            SpeakerRegistry::kMaxQueues / 2);
  registry.clear();
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(Queues, RegistryPushesAndScansFromSeveralThreadsAtOnce) {
  SpeakerRegistry registry;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> taken{0};
  std::atomic<uint64_t> passes{0};
  // The mixer's way: under the registry's shared lock, each queue's own.
  std::thread mixer([&] {
    VoicePacket p;
    while (!stop.load()) {
      registry.forEach([&](PacketQueue& q) {
        // The senders push into these same queues during the scan, so popping needs the queue's
        // own mutex.
        std::lock_guard lock(q.mutex());
        while (q.pop(p)) ++taken;
        q.codec();  // made on first use, under the queue's lock
      });
      ++passes;
    }
  });
  std::vector<std::thread> senders;
  for (int32_t s = 0; s < 3; ++s) {
    senders.emplace_back([&, s] {
      uint8_t frame[20] = {};
      // Keys cycle through 1 to 5, shifted by one per sender: with s = 2 and i = 4 the key is 1 +
      // 6 % 5 = 2. All senders thus share all five queues.
      for (int i = 0; i < 300; ++i) registry.push(1 + (i + s) % 5, i, frame, sizeof frame);
    });
  }
  for (std::thread& t : senders) t.join();
  // Starts only after the senders have been joined, so no later push can bring key 5 back. That is
  // why at most four queues remain at the end.
  std::thread evictor(
      [&] { registry.removeIf([](const PacketQueue& q) { return q.streamKey() == 5; }); });
  evictor.join();
  // Let the mixer finish two whole passes after the last push, so it has
  // seen what was queued however the threads were scheduled.
  const uint64_t seen = passes.load();
  while (passes.load() < seen + 2) std::this_thread::yield();
  stop = true;
  mixer.join();
  EXPECT_LE(registry.size(), 4u);
  // Full queues drop packets and the eviction may discard some, so the exact number taken depends
  // on scheduling.
  EXPECT_GT(taken.load(), 0u);
}

}  // namespace
