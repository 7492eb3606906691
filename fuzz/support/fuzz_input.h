// A bounds-checked reader over one fuzz input. Reads past the end give
// zeros and empty spans, so a target never indexes the raw bytes itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool empty() const { return m_offset >= m_size; }
  size_t remaining() const { return m_size - m_offset; }

  uint8_t Byte() {
    if (empty()) return 0;
    return m_data[m_offset++];
  }
  // Big-endian, as on the wire.
  uint16_t U16() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>((high << 8) | Byte());
  }
  // At most count bytes; fewer when the input ends first.
  std::span<const uint8_t> Take(size_t count) {
    const size_t n = std::min(count, remaining());
    std::span<const uint8_t> out(m_data + m_offset, n);
    m_offset += n;
    return out;
  }
  std::span<const uint8_t> Rest() { return Take(remaining()); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
};
