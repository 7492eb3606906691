// Fixed-width loads and stores in a stated byte order, independent of the
// host's, plus a bounds-checked reader for untrusted buffers.
//
// The raw Load/Store helpers take a pointer and trust the caller to have
// checked the room; anything that parses bytes from the network goes
// through ByteReader instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// ---- big-endian -------------------------------------------------------------

inline constexpr uint16_t LoadBe16(const uint8_t* p) {
  return static_cast<uint16_t>((uint16_t{p[0]} << 8) | p[1]);
}

inline constexpr void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline constexpr uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline constexpr void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// ---- little-endian ----------------------------------------------------------

inline constexpr uint16_t LoadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (uint16_t{p[1]} << 8));
}

inline constexpr void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline constexpr uint32_t LoadLe32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline constexpr void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline constexpr uint64_t LoadLe64(const uint8_t* p) {
  return LoadLe32(p) | (uint64_t{LoadLe32(p + 4)} << 32);
}

inline constexpr void StoreLe64(uint8_t* p, uint64_t v) {
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// ---- split 32-bit word ------------------------------------------------------
// The protocol's 32-bit lengths travel as two big-endian 16-bit halves with
// the low half first: 0x00012345 is 23 45 00 01.

inline constexpr uint32_t LoadSplit32(const uint8_t* p) {
  return LoadBe16(p) | (uint32_t{LoadBe16(p + 2)} << 16);
}

inline constexpr void StoreSplit32(uint8_t* p, uint32_t v) {
  StoreBe16(p, static_cast<uint16_t>(v));
  StoreBe16(p + 2, static_cast<uint16_t>(v >> 16));
}

// ---- ByteReader -------------------------------------------------------------
// Reads forward through a borrowed buffer. Every read checks the room first;
// a read that does not fit fails, leaves its output untouched and makes the
// reader fail from then on (sticky), so a chain of reads can be checked once
// with Ok().

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  bool Ok() const { return m_ok; }
  size_t Offset() const { return m_offset; }
  size_t Remaining() const { return m_size - m_offset; }
  // The unread bytes; valid as long as the underlying buffer is.
  const uint8_t* Cursor() const { return m_data + m_offset; }

  bool ReadU8(uint8_t& out) {
    if (!Take(1)) return false;
    out = m_data[m_offset - 1];
    return true;
  }
  bool ReadBe16(uint16_t& out) {
    if (!Take(2)) return false;
    out = LoadBe16(m_data + m_offset - 2);
    return true;
  }
  bool ReadBe32(uint32_t& out) {
    if (!Take(4)) return false;
    out = LoadBe32(m_data + m_offset - 4);
    return true;
  }
  bool ReadLe16(uint16_t& out) {
    if (!Take(2)) return false;
    out = LoadLe16(m_data + m_offset - 2);
    return true;
  }
  bool ReadLe32(uint32_t& out) {
    if (!Take(4)) return false;
    out = LoadLe32(m_data + m_offset - 4);
    return true;
  }
  bool ReadSplit32(uint32_t& out) {
    if (!Take(4)) return false;
    out = LoadSplit32(m_data + m_offset - 4);
    return true;
  }
  // Copies n bytes out; out may be null only when n is 0.
  bool ReadBytes(uint8_t* out, size_t n) {
    if (!Take(n)) return false;
    if (n) std::memcpy(out, m_data + m_offset - n, n);
    return true;
  }
  // Borrows n bytes in place.
  bool ReadSpan(size_t n, std::span<const uint8_t>& out) {
    if (!Take(n)) return false;
    out = std::span<const uint8_t>(m_data + m_offset - n, n);
    return true;
  }
  bool Skip(size_t n) { return Take(n); }

 private:
  bool Take(size_t n) {
    if (!m_ok || n > m_size - m_offset) {
      m_ok = false;
      return false;
    }
    m_offset += n;
    return true;
  }

  const uint8_t* m_data;
  size_t m_size;
  size_t m_offset = 0;
  bool m_ok = true;
};
