/*
 * Routes voice packets to the queue of their stream, creating the queue when its first packet
 * comes. push searches under the shared lock; when nothing is found it builds a queue unlocked,
 * then searches again under the exclusive lock before appending. clear and the destructor go
 * through removeIf.
 */
#include "voip_client/speaker_registry.h"

#include <algorithm>
#include <mutex>

namespace {

// Through the shared lock: the queue for key, or null.
template <typename Queues>
PacketQueue* find(const Queues& queues, int32_t key) {
  auto it =
      std::find_if(queues.begin(), queues.end(),
                   [key](const std::unique_ptr<PacketQueue>& q) { return q->streamKey() == key; });
  return it == queues.end() ? nullptr : it->get();
}

}  // namespace

SpeakerRegistry::~SpeakerRegistry() {
  clear();
}

bool SpeakerRegistry::push(int32_t key, int64_t timestamp, const uint8_t* data, uint32_t length) {
  // Not added to m_refused, which counts just the packets turned away by a full registry.
  if (data == nullptr || length < 1 || length > VoicePacket::kMaxBytes) return false;
  {
    std::shared_lock lock(m_mutex);
    if (PacketQueue* queue = find(m_queues, key)) return queue->push(timestamp, data, length, key);
  }
  const int32_t configured = m_depth.load();
  auto fresh = std::make_unique<PacketQueue>(
      key, configured >= PacketQueue::kDefaultDepth + 1 ? configured : PacketQueue::kDefaultDepth,
      PacketQueue::kDefaultTimeoutMs);
  std::unique_lock lock(m_mutex);
  // Another thread may have made it meanwhile; the spare goes with fresh.
  PacketQueue* queue = find(m_queues, key);
  if (queue == nullptr) {
    if (m_queues.size() >= kMaxQueues) {
      ++m_refused;
      return false;
    }
    queue = m_queues.emplace_back(std::move(fresh)).get();
  }
  // Still under the exclusive lock, so the queue cannot be removed between the search and this
  // push.
  return queue->push(timestamp, data, length, key);
}

void SpeakerRegistry::clear() {
  removeIf([](const PacketQueue&) { return true; });
}

size_t SpeakerRegistry::size() const {
  std::shared_lock lock(m_mutex);
  return m_queues.size();
}
