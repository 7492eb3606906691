// A bounds-checked reader over one fuzz input. Reads past the end give
// zeros and empty spans, so a target never indexes the raw bytes itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return offset_ >= size_; }
  size_t remaining() const { return size_ - offset_; }

  uint8_t Byte() {
    if (empty()) return 0;
    return data_[offset_++];
  }
  // Big-endian, as on the wire.
  uint16_t U16() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>((high << 8) | Byte());
  }
  // At most count bytes; fewer when the input ends first.
  std::span<const uint8_t> Take(size_t count) {
    const size_t n = std::min(count, remaining());
    std::span<const uint8_t> out(data_ + offset_, n);
    offset_ += n;
    return out;
  }
  std::span<const uint8_t> Rest() { return Take(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};
