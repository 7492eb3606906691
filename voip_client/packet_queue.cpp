/*
 * Copies packets into a ring of preallocated slots described by the oldest index and a count. A
 * push first discards stale content, then makes room if the ring is full, then writes behind the
 * newest packet. Pop takes from the head and leaves the deadline alone.
 */
#include "voip_client/packet_queue.h"

#include <cstring>

#include "voip_client/voice_clock.h"
#include "voip_client/voice_codec.h"

// Built on first use, so a queue that never decodes carries no decoder.
struct PacketQueue::Decoding {
  VoiceCodec codec;
  std::array<int16_t, kPcmSamples> pcm{};
};

PacketQueue::PacketQueue(int32_t streamKey, int32_t depth, int32_t timeoutMs)
    : m_ring(new VoicePacket[depth < 1 ? 1 : depth]),
      m_streamKey(streamKey),
      m_depth(depth < 1 ? 1 : depth),
      m_timeoutMs(timeoutMs) {
  clearLocked(voiceClock().monotonicMs());
}

PacketQueue::~PacketQueue() = default;

bool PacketQueue::push(int64_t timestamp, const uint8_t* data, uint32_t length, int32_t streamKey) {
  if (data == nullptr || length < 1 || length > VoicePacket::kMaxBytes) return false;
  std::lock_guard lock(m_mutex);
  const int64_t now = voiceClock().monotonicMs();
  // With a timeout of 180, a push at 1000 sets the deadline to 1180; a packet still queued is
  // stale from 1541 on.
  if (m_count > 0 && m_deadline + 2 * int64_t{m_timeoutMs} < now) {
    m_dropped += m_count;
    clearLocked(now);
  }
  if (m_count == static_cast<size_t>(m_depth)) {
    // Full at depth 17 with head 0: head becomes 1 and count 16, so the new packet lands in slot
    // (1 + 16) % 17 = 0, the one just freed.
    m_head = (m_head + 1) % static_cast<size_t>(m_depth);
    --m_count;
    ++m_dropped;
  }
  VoicePacket& slot = m_ring[(m_head + m_count) % static_cast<size_t>(m_depth)];
  slot.timestamp = timestamp;
  slot.length = length;
  std::memcpy(slot.data.data(), data, length);
  ++m_count;
  // The first nonzero key sticks; later ones do not replace it.
  if (streamKey != 0 && m_streamKey == 0) m_streamKey = streamKey;
  m_deadline = now + m_timeoutMs;
  return true;
}

void PacketQueue::clear() {
  std::lock_guard lock(m_mutex);
  clearLocked(voiceClock().monotonicMs());
}

void PacketQueue::clearLocked(int64_t now) {
  m_head = 0;
  m_count = 0;
  m_deadline = now + m_timeoutMs;
}

bool PacketQueue::pop(VoicePacket& out) {
  std::lock_guard lock(m_mutex);
  if (m_count == 0) return false;
  const VoicePacket& slot = m_ring[m_head];
  out.timestamp = slot.timestamp;
  out.length = slot.length;
  // Only length bytes are copied; beyond them out keeps whatever it held before.
  std::memcpy(out.data.data(), slot.data.data(), slot.length);
  m_head = (m_head + 1) % static_cast<size_t>(m_depth);
  --m_count;
  return true;
}

size_t PacketQueue::size() const {
  std::lock_guard lock(m_mutex);
  return m_count;
}

int64_t PacketQueue::deadline() const {
  std::lock_guard lock(m_mutex);
  return m_deadline;
}

int32_t PacketQueue::streamKey() const {
  std::lock_guard lock(m_mutex);
  return m_streamKey;
}

uint64_t PacketQueue::dropped() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}

VoiceCodec& PacketQueue::codec() {
  // The mutex is recursive, so a caller already holding it can enter. The returned reference
  // outlives this lock, which is why the caller must keep its own while decoding.
  std::lock_guard lock(m_mutex);
  if (!m_decoding) m_decoding = std::make_unique<Decoding>();
  return m_decoding->codec;
}

int16_t* PacketQueue::pcm() {
  std::lock_guard lock(m_mutex);
  if (!m_decoding) m_decoding = std::make_unique<Decoding>();
  return m_decoding->pcm.data();
}
