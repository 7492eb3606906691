// The hand-off of decoded screen-share frames to the user interface: one
// slot per sharer holding its newest frame, drained by the user list panel
// once per drawn frame.
//
// Threads and locks: the decoder threads and the capture thread (its own
// preview) post; the user-interface thread drains. pendingFramesMutex guards
// pendingFrames; posters hold it only while copying one frame, the
// user-interface thread while it uploads all waiting frames. No other lock is
// taken under it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// One decoded frame waiting for the user interface.
struct FrameSlot {
  int32_t id = 0;  // member id of the sharer
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4 bytes in the consumer's pixel order
};

using PendingFrameMap = std::unordered_map<int32_t, std::unique_ptr<FrameSlot>>;

std::mutex& pendingFramesMutex();
// Guarded by pendingFramesMutex.
PendingFrameMap& pendingFrames();

// Byte order of the consumer's pictures, as PlatformRender::pixelOrder
// gives it: 9 is R, G, B, A in memory, anything else B, G, R, A.
inline constexpr int32_t kFrameOrderRgba = 9;

// The renderer announces itself (with its pixel order) when it exists and
// withdraws when it goes; while none is attached nothing is posted and
// producers skip their conversion. Any thread.
void attachFrameConsumer(int32_t pixelOrder);
void detachFrameConsumer();
bool frameConsumerAttached();
// True when frames are to be R, G, B, A in memory.
bool frameConsumerWantsRgba();

// Stores a copy of a width x height frame of 32-bit pixels as the newest of
// member id, replacing the one waiting (in place when the size is the same).
// Nothing when no consumer is attached, or when the size is not positive or
// too large to describe (more than 16384 on a side).
void postDecodedFrame(int32_t id, int32_t width, int32_t height, const uint8_t* pixels);

// Moves every waiting frame out (the user interface's drain), under the lock.
PendingFrameMap takePendingFrames();
