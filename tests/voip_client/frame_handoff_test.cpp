// The frame hand-off: one slot per sharer holding its newest frame, nothing
// while no renderer is attached, the pixel order it asks for.
#include "voip_client/frame_handoff.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Four bytes per pixel, all with the same value, so one number describes a whole frame. The cast
// comes first so that the product is computed in size_t.
std::vector<uint8_t> frame(int width, int height, uint8_t value) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, value);
}

// The slots and the attached renderer are global and outlive a test, so the fixture clears both
// before and after each one.
class FrameHandoff : public ::testing::Test {
 protected:
  // Without an attached renderer every post would be discarded, so one is attached here for all
  // the tests.
  void SetUp() override {
    takePendingFrames();
    attachFrameConsumer(kFrameOrderRgba);
  }
  // Detaching comes first, so that no later post can fill a slot again once the slots have been
  // emptied.
  void TearDown() override {
    detachFrameConsumer();
    takePendingFrames();
  }
};

TEST_F(FrameHandoff, SlotsTable) {
  struct Post {
    int32_t id, width, height;
    uint8_t value;
  };
  const struct {
    const char* what;
    std::vector<Post> posts;
    // id -> (width, height, value) of the slots left
    std::vector<Post> slots;
  } cases[] = {
      {"same id and size twice: one slot with the second frame",
       {{5, 4, 2, 1}, {5, 4, 2, 2}},
       {{5, 4, 2, 2}}},
      {"a new size replaces the slot", {{5, 4, 2, 1}, {5, 8, 6, 3}}, {{5, 8, 6, 3}}},
      {"two sharers keep a slot each", {{5, 4, 2, 1}, {6, 4, 2, 9}}, {{5, 4, 2, 1}, {6, 4, 2, 9}}},
      {"sizes that are not positive or too large post nothing",
       {{5, 0, 2, 1}, {5, 4, -1, 1}, {5, 16385, 1, 1}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Post& p : c.posts) {
      // Refused sizes still get a real buffer, so the size alone is what stops them. Without the
      // max, a height of -1 would turn into a huge size_t and the allocation would fail.
      const auto pixels = frame(std::max(p.width, 1), std::max(p.height, 1), p.value);
      postDecodedFrame(p.id, p.width, p.height, pixels.data());
    }
    // Taking the slots also empties the shared map, so the next case starts with none.
    PendingFrameMap slots = takePendingFrames();
    ASSERT_EQ(slots.size(), c.slots.size());
    for (const Post& expected : c.slots) {
      // Checked before at(), which would throw if the id were missing.
      ASSERT_EQ(slots.count(expected.id), 1u);
      const FrameSlot& slot = *slots.at(expected.id);
      EXPECT_EQ(slot.id, expected.id);
      EXPECT_EQ(slot.width, expected.width);
      EXPECT_EQ(slot.height, expected.height);
      EXPECT_EQ(slot.pixels, frame(expected.width, expected.height, expected.value));
    }
  }
}

TEST_F(FrameHandoff, NothingIsPostedWithoutARenderer) {
  detachFrameConsumer();
  EXPECT_FALSE(frameConsumerAttached());
  const auto pixels = frame(4, 4, 1);
  postDecodedFrame(5, 4, 4, pixels.data());
  EXPECT_TRUE(takePendingFrames().empty());
}

TEST_F(FrameHandoff, PixelOrderFollowsTheRenderer) {
  // Any order other than kFrameOrderRgba, even 0 or a negative one, still attaches the renderer
  // but without RGBA. Each attach replaces the order set before it, with no detach in between.
  const struct {
    int32_t order;
    bool attached, rgba;
  } cases[] = {
      {kFrameOrderRgba, true, true}, {1, true, false}, {0, true, false}, {-3, true, false}};
  for (const auto& c : cases) {
    attachFrameConsumer(c.order);
    EXPECT_EQ(frameConsumerAttached(), c.attached) << c.order;
    EXPECT_EQ(frameConsumerWantsRgba(), c.rgba) << c.order;
  }
  detachFrameConsumer();
  EXPECT_FALSE(frameConsumerWantsRgba());
}

// Posters on several threads and a drain on another: every slot holds one
// whole frame of one poster.
TEST_F(FrameHandoff, ConcurrentPostersAndDrainKeepWholeFrames) {
  // The posters capture this flag by reference, so they must be joined before it goes out of
  // scope.
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        // The side runs through 8, 12 and 16, so each post by a thread changes the size of its
        // slot. Every frame is filled with a single value, so a mix of two frames shows up as a
        // wrong length or as unequal bytes.
        const int size = 8 + (i % 3) * 4;
        const auto pixels = frame(size, size, static_cast<uint8_t>(i));
        postDecodedFrame(t, size, size, pixels.data());
      }
    });
  }
  int drained = 0;
  // Ends after 100 checked slots, or after a million rounds so that the test can't hang if nothing
  // is ever posted.
  for (int i = 0; i < 1000000 && drained < 100; ++i) {
    {
      // pendingFrames() gives access to the shared map itself, so the lock must cover the whole
      // walk and the clear. Otherwise a poster could replace a slot while it is being read.
      std::lock_guard lock(pendingFramesMutex());
      for (auto& [id, slot] : pendingFrames()) {
        ASSERT_EQ(slot->pixels.size(), static_cast<size_t>(slot->width) * slot->height * 4);
        for (uint8_t v : slot->pixels) ASSERT_EQ(v, slot->pixels[0]);
        ++drained;
      }
      pendingFrames().clear();
    }
    std::this_thread::yield();
  }
  // Must come before the joins, since the posters loop until they see it.
  stop.store(true);
  for (auto& t : posters) t.join();
  // With nothing drained, the checks above would never have run and the test would pass without
  // proving anything.
  EXPECT_GT(drained, 0);
}

}  // namespace
