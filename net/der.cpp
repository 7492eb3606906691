/*
 * Turns DER bytes into values and values back into DER. Reading goes through readElement, which
 * matches the tag, decodes the length and moves past the element; the typed reads then check the
 * content and may still fail the reader. Byte results are views, so the input must outlive them.
 * Writing appends header and content to a growing buffer, and nesting means filling a separate
 * Writer and wrapping it.
 */
#include "net/der.h"

namespace qv::der {

// ---- reader -----------------------------------------------------------------

bool Reader::readElement(uint8_t tag, Bytes& content) {
  if (m_failed || m_rest.size() < 2 || m_rest[0] != tag) return fail();
  size_t pos = 1;
  size_t length = m_rest[pos++];
  if (length & 0x80) {
    // Long form: 1 or 2 length bytes, no leading zero, and only for
    // lengths the short form cannot hold. 0x80 alone (indefinite) is BER.
    const size_t count = length & 0x7F;
    if (count < 1 || count > 2 || m_rest.size() < pos + count) return fail();
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | m_rest[pos++];
    // Length bytes this value needs: 81 7F is refused because 127 fits the short form, 82 00 FF
    // because 255 fits one byte, while 81 80 passes.
    const size_t shortest = length < 0x80 ? 0 : length <= 0xFF ? 1 : 2;
    if (count != shortest) return fail();
  }
  // Subtracting pos, which the checks above keep within m_rest, avoids an overflowing sum.
  if (length > kMaxElementLength || length > m_rest.size() - pos) return fail();
  content = m_rest.subspan(pos, length);
  m_rest = m_rest.subspan(pos + length);
  return true;
}

bool Reader::enterSequence(Reader& inner) {
  Bytes content;
  if (!readElement(TAG_SEQUENCE, content)) return false;
  // This reader already stands after the whole sequence. inner keeps its own failure flag and end,
  // so the two are checked separately.
  inner = Reader(content);
  return true;
}

bool Reader::readUnsigned(Bytes& magnitude, size_t maxBytes) {
  Bytes content;
  if (!readElement(TAG_INTEGER, content)) return false;
  if (content.empty() || (content[0] & 0x80)) return fail();  // empty or negative
  if (content.size() > 1 && content[0] == 0x00 && !(content[1] & 0x80)) {
    return fail();  // a leading zero only where the sign bit needs it
  }
  // 00 80 becomes the single byte 80 (128); a lone 00 becomes empty, so zero passes with any
  // maxBytes.
  if (content[0] == 0x00) content = content.subspan(1);
  if (content.size() > maxBytes) return fail();
  magnitude = content;
  return true;
}

bool Reader::readUint32(uint32_t& value) {
  Bytes magnitude;
  // The limit applies after the sign byte is dropped, so 00 FF FF FF FF still fits, and the shifts
  // below lose no bits.
  if (!readUnsigned(magnitude, 4)) return false;
  uint32_t v = 0;
  for (uint8_t b : magnitude) v = (v << 8) | b;
  value = v;
  return true;
}

bool Reader::readSingleBit(bool& bit) {
  Bytes content;
  if (!readElement(TAG_BIT_STRING, content)) return false;
  // One data byte with seven unused bits, which DER requires to be zero.
  if (content.size() != 2 || content[0] != 7 || (content[1] & 0x7F)) return fail();
  bit = content[1] != 0;
  return true;
}

bool Reader::readOctetString(Bytes& content, size_t maxBytes) {
  if (!readElement(TAG_OCTET_STRING, content)) return false;
  if (content.size() > maxBytes) return fail();
  return true;
}

bool Reader::readObjectIdentifier(Bytes& content) {
  if (!readElement(TAG_OBJECT_IDENTIFIER, content)) return false;
  // A set top bit means another byte follows, so the last byte must have it clear.
  if (content.empty() || (content.back() & 0x80)) return fail();
  bool startOfArc = true;
  for (uint8_t b : content) {
    if (startOfArc && b == 0x80) return fail();  // padded sub-identifier
    startOfArc = !(b & 0x80);
  }
  return true;
}

// ---- writer -----------------------------------------------------------------

void Writer::writeHeader(uint8_t tag, size_t length) {
  m_out.push_back(tag);
  if (length < 0x80) {
    m_out.push_back(static_cast<uint8_t>(length));
  } else if (length <= 0xFF) {
    m_out.push_back(0x81);
    m_out.push_back(static_cast<uint8_t>(length));
  } else {
    // The handshake never builds anything near 64 KiB.
    m_out.push_back(0x82);
    m_out.push_back(static_cast<uint8_t>(length >> 8));
    m_out.push_back(static_cast<uint8_t>(length));
  }
}

void Writer::writeUnsigned(Bytes magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
  if (magnitude.empty()) {
    writeHeader(TAG_INTEGER, 1);
    m_out.push_back(0);
    return;
  }
  const bool signByte = (magnitude[0] & 0x80) != 0;
  // 128 is written as 02 02 00 80: without the extra zero its top bit would read as a minus sign.
  writeHeader(TAG_INTEGER, magnitude.size() + (signByte ? 1 : 0));
  if (signByte) m_out.push_back(0);
  m_out.insert(m_out.end(), magnitude.begin(), magnitude.end());
}

void Writer::writeUint32(uint32_t value) {
  const uint8_t be[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  writeUnsigned(be);
}

void Writer::writeSingleBit(bool bit) {
  writeHeader(TAG_BIT_STRING, 2);
  m_out.push_back(7);
  m_out.push_back(bit ? 0x80 : 0x00);
}

void Writer::writeOctetString(Bytes content) {
  writeHeader(TAG_OCTET_STRING, content.size());
  m_out.insert(m_out.end(), content.begin(), content.end());
}

void Writer::writeObjectIdentifier(Bytes content) {
  writeHeader(TAG_OBJECT_IDENTIFIER, content.size());
  m_out.insert(m_out.end(), content.begin(), content.end());
}

// The length precedes the content, so inner must be complete by now; later writes to it are not
// picked up. It must be a different Writer, as its bytes are inserted into m_out.
void Writer::writeSequence(const Writer& inner) {
  writeHeader(TAG_SEQUENCE, inner.m_out.size());
  m_out.insert(m_out.end(), inner.m_out.begin(), inner.m_out.end());
}

}  // namespace qv::der
