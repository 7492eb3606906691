/*
 * Checks the DER reader and writer against each other and against fixed byte strings. Malformed
 * input from a table goes through one reader call per row and must leave the reader failed for
 * good, while valid values go through a Writer, are compared with the expected encoding and are
 * read back. Nested data is built inside out: fields go into one Writer, which a second wraps as a
 * sequence, and reading opens the outer Reader first and then takes the fields from an inner one
 * in the order they were written.
 */
#include "net/der.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qv::der::Bytes;
using qv::der::Reader;
using qv::der::Writer;

namespace {

// Spaces are dropped before the digits are paired, so "02 01" and "0201" both give {0x02, 0x01}.
// An odd last digit is ignored, and std::stoul throws on a pair that does not start with a number.
std::vector<uint8_t> hex(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

enum class Shape { Unsigned, Uint32, Bit, Octets, Oid, Sequence };

struct Refusal {
  const char* name;
  Shape shape;
  const char* input;
};

// The values read are thrown away; the result and the state left in the caller's reader are what
// count. The limits 66 and 144 are those the truncation test uses as well.
bool readAs(Shape shape, Reader& reader) {
  Bytes bytes;
  uint32_t value = 0;
  bool bit = false;
  Reader inner;
  switch (shape) {
    case Shape::Unsigned:
      return reader.readUnsigned(bytes, 66);
    case Shape::Uint32:
      return reader.readUint32(value);
    case Shape::Bit:
      return reader.readSingleBit(bit);
    case Shape::Octets:
      return reader.readOctetString(bytes, 144);
    case Shape::Oid:
      return reader.readObjectIdentifier(bytes);
    case Shape::Sequence:
      return reader.enterSequence(inner);
  }
  return false;
}

// Each row breaks one encoding rule in few bytes. In "04 82 00 85" the length 0x85 would fit the
// one-byte form 81 85; in "03 02 07 01" seven bits are declared unused, yet the lowest of them is
// set; in "06 03 60 80 01" the second arc opens with 0x80, a group of zero bits that only pads it.
const Refusal kRefusals[] = {
    // truncated
    {"empty input", Shape::Unsigned, ""},
    {"tag only", Shape::Unsigned, "02"},
    {"content short by one", Shape::Unsigned, "02 03 01 02"},
    {"long length bytes missing", Shape::Octets, "04 82 01"},
    {"long form content short", Shape::Octets, "04 81 80 00"},
    {"sequence content short", Shape::Sequence, "30 05 02 01 01"},
    // overlong or unsupported lengths
    {"long form for a short length", Shape::Octets, "04 81 05 00 00 00 00 00"},
    {"two length bytes for one", Shape::Octets, "04 82 00 85"},
    {"indefinite length", Shape::Sequence, "30 80 00 00"},
    {"three length bytes", Shape::Octets, "04 83 00 00 01 00"},
    {"length above the maximum", Shape::Octets, "04 82 10 01"},
    // integers
    {"empty integer", Shape::Unsigned, "02 00"},
    {"non-minimal zero padding", Shape::Unsigned, "02 02 00 7F"},
    {"non-minimal zero", Shape::Unsigned, "02 02 00 00"},
    {"negative integer", Shape::Unsigned, "02 01 80"},
    {"negative non-minimal", Shape::Unsigned, "02 02 FF 80"},
    {"integer wider than allowed", Shape::Uint32, "02 05 01 00 00 00 00"},
    // wrong tags
    {"octet string where integer", Shape::Unsigned, "04 01 01"},
    {"integer where sequence", Shape::Sequence, "02 01 01"},
    {"constructed octet string", Shape::Octets, "24 00"},
    {"set where sequence", Shape::Sequence, "31 00"},
    {"bit string where oid", Shape::Oid, "03 02 07 00"},
    // bit strings
    {"bit string of eight bits", Shape::Bit, "03 02 00 00"},
    {"bit string padding set", Shape::Bit, "03 02 07 01"},
    {"bit string of two bytes", Shape::Bit, "03 03 07 00 00"},
    {"empty bit string", Shape::Bit, "03 00"},
    // object identifiers
    {"empty oid", Shape::Oid, "06 00"},
    {"oid last arc unterminated", Shape::Oid, "06 02 60 86"},
    {"oid padded arc", Shape::Oid, "06 03 60 80 01"},
};

class DerRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DerRefusal, IsRefusedAndStaysFailed) {
  const auto input = hex(GetParam().input);
  Reader reader{Bytes(input)};
  EXPECT_FALSE(readAs(GetParam().shape, reader));
  EXPECT_TRUE(reader.failed());
  // A failed reader has nothing remaining and still is not at its end, so a caller whose last
  // check is atEnd() cannot take a failed parse for a complete one.
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.remaining(), 0u);
  // Sticky: a later read of something valid-looking fails as well.
  Bytes any;
  EXPECT_FALSE(reader.readUnsigned(any, 66));
}

INSTANTIATE_TEST_SUITE_P(Table, DerRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "tag only" becomes tag_only. Names must stay unique after the
                             // replacement. The cast is needed because isalnum is undefined for
                             // negative values.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Truncating a valid element anywhere must fail, never read past the end:
// the vector is sized exactly, so an over-read would show under ASan.
TEST(DerReader, EveryTruncationOfAValidSequenceIsRefused) {
  Writer fields;
  fields.writeSingleBit(false);
  fields.writeUint32(66);
  std::vector<uint8_t> big(66, 0xA5);
  // A leading 0xA5 has its top bit set and would gain a 00 sign byte; 0x01 keeps the integer's
  // content at exactly 66 bytes.
  big[0] = 0x01;
  fields.writeUnsigned(big);
  fields.writeOctetString(std::vector<uint8_t>(140, 7));
  Writer whole;
  whole.writeSequence(fields);
  const auto& bytes = whole.bytes();
  // The fields take 4 + 3 + 68 + 143 = 218 bytes and the sequence header 3, so the cuts run from 0
  // to 220. The full 221 bytes are left out because they are valid.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    Reader reader{Bytes(prefix)};
    Reader inner;
    bool bit = false;
    uint32_t size = 0;
    Bytes x, octets;
    // At cut 220 the header still promises 218 bytes while 217 follow, so entering the sequence
    // already fails and the later reads are skipped.
    const bool ok = reader.enterSequence(inner) && inner.readSingleBit(bit) &&
                    inner.readUint32(size) && inner.readUnsigned(x, 66) &&
                    inner.readOctetString(octets, 144) && inner.atEnd();
    EXPECT_FALSE(ok) << "cut at " << cut;
  }
}

struct UnsignedCase {
  const char* magnitude;  // input to the writer, may carry leading zeros
  const char* encoded;
};

// Leading zeros go first, then one 00 comes back if the top bit is set, which would otherwise mean
// a negative number. So "80" and "00 80" both encode as 02 02 00 80, and zero keeps a single 00
// byte.
const UnsignedCase kUnsignedCases[] = {
    {"", "02 01 00"},         {"00", "02 01 00"},          {"0000", "02 01 00"},
    {"01", "02 01 01"},       {"7F", "02 01 7F"},          {"80", "02 02 00 80"},
    {"00 80", "02 02 00 80"}, {"FF FF", "02 03 00 FF FF"}, {"01 00", "02 02 01 00"},
};

TEST(DerWriter, UnsignedIntegersAreMinimalAndRoundTrip) {
  for (const auto& c : kUnsignedCases) {
    Writer writer;
    writer.writeUnsigned(hex(c.magnitude));
    EXPECT_EQ(writer.bytes(), hex(c.encoded)) << c.magnitude;

    Reader reader{Bytes(writer.bytes())};
    Bytes back;
    ASSERT_TRUE(reader.readUnsigned(back, 8)) << c.magnitude;
    EXPECT_TRUE(reader.atEnd());
    // The reader drops the sign byte; compare without leading zeros.
    std::vector<uint8_t> expected = hex(c.magnitude);
    while (!expected.empty() && expected[0] == 0) expected.erase(expected.begin());
    // Zero is stripped to an empty vector on both sides, so its three spellings compare equal.
    std::vector<uint8_t> got(back.begin(), back.end());
    while (!got.empty() && got[0] == 0) got.erase(got.begin());
    EXPECT_EQ(got, expected) << c.magnitude;
  }
}

TEST(DerWriter, LengthFormsAtTheirBoundaries) {
  struct Case {
    size_t length;
    std::vector<uint8_t> header;
  };
  // Lengths up to 127 fit in the length byte itself. From 128 on, 0x81 announces one length byte,
  // and from 256 on, 0x82 announces two: 4096 is 0x1000, hence 10 00.
  const Case cases[] = {
      {0, {0x04, 0x00}},
      {127, {0x04, 0x7F}},
      {128, {0x04, 0x81, 0x80}},
      {255, {0x04, 0x81, 0xFF}},
      {256, {0x04, 0x82, 0x01, 0x00}},
      {4096, {0x04, 0x82, 0x10, 0x00}},
  };
  for (const auto& c : cases) {
    Writer writer;
    const std::vector<uint8_t> content(c.length, 0x5A);
    writer.writeOctetString(content);
    // This must stop the test on a mismatch, since std::equal below reads a full header's worth of
    // bytes from the output.
    ASSERT_EQ(writer.bytes().size(), c.header.size() + c.length);
    EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), writer.bytes().begin())) << c.length;

    Reader reader{Bytes(writer.bytes())};
    Bytes back;
    ASSERT_TRUE(reader.readOctetString(back, 4096)) << c.length;
    EXPECT_EQ(back.size(), c.length);
    EXPECT_TRUE(reader.atEnd());
  }
}

TEST(DerWriter, SingleBitAndOidRoundTrip) {
  // These are content bytes without tag and length. 0x60 is 96 = 2 * 40 + 16, the arcs 2.16, and
  // 86 48 is 6 * 128 + 72 = 840.
  const uint8_t oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0A};
  Writer fields;
  fields.writeSingleBit(true);
  fields.writeSingleBit(false);
  fields.writeObjectIdentifier(oid);
  Writer seq;
  seq.writeSequence(fields);
  // The length 0x13 is 19: two bit strings of 4 bytes and an identifier of 2 + 9. A single bit
  // sits at the top of its byte with 7 unused below, so true is 80.
  EXPECT_EQ(seq.bytes(), hex("30 13 03 02 07 80 03 02 07 00 06 09 60 86 48 01 65 03 04 02 0A"));

  Reader reader{Bytes(seq.bytes())};
  Reader inner;
  // Both start as the opposite of what is expected, so a read that left them untouched would be
  // noticed.
  bool first = false, second = true;
  Bytes gotOid;
  ASSERT_TRUE(reader.enterSequence(inner));
  ASSERT_TRUE(inner.readSingleBit(first));
  ASSERT_TRUE(inner.readSingleBit(second));
  ASSERT_TRUE(inner.readObjectIdentifier(gotOid));
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(std::vector<uint8_t>(gotOid.begin(), gotOid.end()),
            std::vector<uint8_t>(oid, oid + sizeof oid));
  EXPECT_TRUE(inner.atEnd());
  EXPECT_TRUE(reader.atEnd());
}

TEST(DerReader, OctetStringOverTheCallersLimitIsRefused) {
  Writer writer;
  writer.writeOctetString(std::vector<uint8_t>(145, 0));
  Reader over{Bytes(writer.bytes())};
  Bytes content;
  EXPECT_FALSE(over.readOctetString(content, 144));
  // A fresh reader is needed because the refusal above is sticky. The limit is inclusive: 145
  // bytes pass a limit of 145.
  Reader exact{Bytes(writer.bytes())};
  EXPECT_TRUE(exact.readOctetString(content, 145));
}

TEST(DerReader, Uint32TakesFourMagnitudeBytes) {
  struct Case {
    const char* encoded;
    bool ok;
    uint32_t value;
  };
  // The sign byte does not count towards the four: 00 FF FF FF FF is accepted, while 01 00 00 00
  // 00 has five magnitude bytes, one past the largest value.
  const Case cases[] = {
      {"02 01 42", true, 0x42},
      {"02 05 00 FF FF FF FF", true, 0xFFFFFFFF},
      {"02 04 7F FF FF FF", true, 0x7FFFFFFF},
      {"02 05 01 00 00 00 00", false, 0},
  };
  for (const auto& c : cases) {
    const auto input = hex(c.encoded);
    Reader reader{Bytes(input)};
    uint32_t value = 0;
    EXPECT_EQ(reader.readUint32(value), c.ok) << c.encoded;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.encoded;
    }
  }
}

TEST(DerReader, TrailingBytesAreLeftForTheCallerToRefuse) {
  const auto input = hex("02 01 05 00");
  Reader reader{Bytes(input)};
  uint32_t value = 0;
  ASSERT_TRUE(reader.readUint32(value));
  // The integer ends after 02 01 05 and the read succeeds with one byte left over, so only a check
  // of atEnd() by the caller rejects the extra 00.
  EXPECT_FALSE(reader.atEnd());
  EXPECT_EQ(reader.remaining(), 1u);
}

}  // namespace
