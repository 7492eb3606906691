// A small strict DER reader and writer for the shapes the handshake uses:
// SEQUENCE, INTEGER (non-negative), BIT STRING, OCTET STRING and OBJECT
// IDENTIFIER, all with single-byte tags.
//
// The reader accepts only the distinguished encoding: definite lengths in
// their shortest form, minimal integers, zero padding bits. Every declared
// length is checked against what is left before anything is read, so a
// hostile blob can make a read fail but never makes it reach past the input.
// Reads chain: the first failure sets a sticky flag and every later read
// returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::der {

inline constexpr uint8_t TAG_INTEGER = 0x02;
inline constexpr uint8_t TAG_BIT_STRING = 0x03;
inline constexpr uint8_t TAG_OCTET_STRING = 0x04;
inline constexpr uint8_t TAG_OBJECT_IDENTIFIER = 0x06;
inline constexpr uint8_t TAG_SEQUENCE = 0x30;

// Largest content any element of the handshake may declare. A key blob is at
// most 204 bytes and a session-material window 149, so two length bytes
// (0x82) are the most a valid input ever needs.
inline constexpr size_t kMaxElementLength = 4096;

using Bytes = std::span<const uint8_t>;

class Reader {
 public:
  Reader() = default;
  explicit Reader(Bytes input) : m_rest(input) {}

  // Reads one element with exactly this tag; content views the input.
  bool readElement(uint8_t tag, Bytes& content);
  // Reads a SEQUENCE and gives a reader over its content.
  bool enterSequence(Reader& inner);
  // A non-negative INTEGER in minimal form. magnitude is its value without
  // the sign byte (empty for zero); refused when it needs more than
  // maxBytes bytes.
  bool readUnsigned(Bytes& magnitude, size_t maxBytes);
  // A non-negative INTEGER that fits 32 bits.
  bool readUint32(uint32_t& value);
  // A BIT STRING of exactly one bit.
  bool readSingleBit(bool& bit);
  bool readOctetString(Bytes& content, size_t maxBytes);
  // An OBJECT IDENTIFIER whose encoded content is well formed (no padded
  // sub-identifier, last one terminated); content is the raw encoding.
  bool readObjectIdentifier(Bytes& content);

  bool atEnd() const { return !m_failed && m_rest.empty(); }
  bool failed() const { return m_failed; }
  size_t remaining() const { return m_rest.size(); }

 private:
  bool fail() {
    m_failed = true;
    m_rest = {};
    return false;
  }

  Bytes m_rest;
  bool m_failed = false;
};

class Writer {
 public:
  void writeUnsigned(Bytes bigEndianMagnitude);
  void writeUint32(uint32_t value);
  void writeSingleBit(bool bit);
  void writeOctetString(Bytes content);
  // content is the encoded sub-identifiers, as they appear on the wire.
  void writeObjectIdentifier(Bytes content);
  // Wraps everything written into inner as one SEQUENCE.
  void writeSequence(const Writer& inner);

  // Everything the handshake encodes is public (points, masked chunks,
  // identifiers), so the buffer needs no wiping.
  const std::vector<uint8_t>& bytes() const { return m_out; }

 private:
  void writeHeader(uint8_t tag, size_t length);

  std::vector<uint8_t> m_out;
};

}  // namespace qv::der
