/*
 * Keeps played samples in a ring that starts out holding silence, which is what delays the
 * reference. Playback pushes and capture takes; push reads the current depth to decide whether a
 * frame is dropped, stored once or stored twice.
 */
#include "voip_client/far_end_buffer.h"

#include <algorithm>

FarEndBuffer::FarEndBuffer(size_t frameSamples)
    : m_frame(std::max<size_t>(frameSamples, 1)), m_ring(kCapacityFrames * m_frame, 0) {
  reset();
}

void FarEndBuffer::reset() {
  std::fill(m_ring.begin(), m_ring.end(), int16_t{0});
  m_head = 0;
  m_count = kDelayFrames * m_frame;
  m_started = false;
}

void FarEndBuffer::append(const int16_t* frame, size_t count) {
  const size_t copied = std::min(count, m_frame);
  // With N = 2880, head 2880 and count 11520 give (2880 + 11520) % 14400 = 0: writing wraps to the
  // start.
  size_t tail = (m_head + m_count) % m_ring.size();
  for (size_t i = 0; i < m_frame; ++i) {
    m_ring[tail] = i < copied ? frame[i] : int16_t{0};
    if (++tail == m_ring.size()) tail = 0;
  }
  m_count += m_frame;
}

FarEndPush FarEndBuffer::push(const int16_t* frame, size_t count) {
  if (!m_started) return FarEndPush::NotStarted;
  if (m_count > kDelayFrames * m_frame) return FarEndPush::Dropped;
  if (frame == nullptr) count = 0;
  append(frame, count);
  // Example with N = 2880: 5760 samples grow to 8640, not above 3 x 2880, so a second copy
  // restores 11520.
  if (m_count > (kDelayFrames - 1) * m_frame) return FarEndPush::Appended;
  append(frame, count);
  return FarEndPush::AppendedTwice;
}

FarEndTake FarEndBuffer::take(int16_t* out) {
  if (m_count >= m_frame) {
    for (size_t i = 0; i < m_frame; ++i) {
      out[i] = m_ring[m_head];
      if (++m_head == m_ring.size()) m_head = 0;
    }
    m_count -= m_frame;
    return FarEndTake::Frame;
  }
  if (m_count == 0) return FarEndTake::Empty;
  m_head = 0;
  m_count = 0;
  return FarEndTake::Partial;
}
