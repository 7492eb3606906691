// The frame hand-off to the user interface.
#include "voip_client/frame_handoff.h"

#include <atomic>
#include <cstring>

namespace {

// 0: no consumer.
std::atomic<int32_t> consumerPixelOrder{0};
constexpr int32_t kNoConsumer = 0;
// Bounds the byte count below: 16384 x 16384 x 4 is 2^30, which fits even a 32-bit size_t.
constexpr int32_t kMaxSide = 16384;

}  // namespace

std::mutex& pendingFramesMutex() {
  static std::mutex mutex;
  return mutex;
}

PendingFrameMap& pendingFrames() {
  static PendingFrameMap frames = [] {
    PendingFrameMap map;
    map.max_load_factor(1.0f);
    return map;
  }();
  return frames;
}

// The order is stored as given except 0, which would read as detached and so becomes -1.
void attachFrameConsumer(int32_t pixelOrder) {
  // Any order but RGBA means BGRA; keep it non-zero so it still says
  // "attached".
  consumerPixelOrder.store(pixelOrder == kNoConsumer ? -1 : pixelOrder);
}

void detachFrameConsumer() {
  consumerPixelOrder.store(kNoConsumer);
}

bool frameConsumerAttached() {
  return consumerPixelOrder.load() != kNoConsumer;
}

bool frameConsumerWantsRgba() {
  return consumerPixelOrder.load() == kFrameOrderRgba;
}

void postDecodedFrame(int32_t id, int32_t width, int32_t height, const uint8_t* pixels) {
  if (pixels == nullptr || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::lock_guard lock(pendingFramesMutex());
  // Detaching does not take this lock, so a post already past this test still stores its frame,
  // which then waits for the next drain.
  if (!frameConsumerAttached()) return;
  PendingFrameMap& frames = pendingFrames();
  auto it = frames.find(id);
  if (it != frames.end()) {
    FrameSlot& slot = *it->second;
    if (slot.width == width && slot.height == height) {
      // Same size: the slot's buffer is overwritten without allocating, and the undrawn older
      // frame is lost on purpose.
      std::memcpy(slot.pixels.data(), pixels, bytes);
      return;
    }
    // The old slot must go before the emplace below, which would leave an existing key's frame in
    // place.
    frames.erase(it);
  }
  auto slot = std::make_unique<FrameSlot>();
  slot->id = id;
  slot->width = width;
  slot->height = height;
  slot->pixels.assign(pixels, pixels + bytes);
  frames.emplace(id, std::move(slot));
}

PendingFrameMap takePendingFrames() {
  std::lock_guard lock(pendingFramesMutex());
  PendingFrameMap out;
  // Swapping keeps the locked time short whatever the frame sizes. It exchanges load factors too,
  // hence the setting is applied again to the map that now collects.
  out.swap(pendingFrames());
  pendingFrames().max_load_factor(1.0f);
  return out;
}
