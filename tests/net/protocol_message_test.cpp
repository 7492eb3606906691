/*
 * Checks the message reader and writer against each other and against bytes laid out by hand.
 * Building goes through SetHeader and the Add calls into Serialize, and the result is compared
 * with literal bytes. Reading starts from frames that the small builders below assemble field by
 * field, so a mistake shared by writer and reader still shows. Two layouts run through it: a short
 * one with a 10-byte header and 4-byte record headers for versions 1 to 3, and a long one with 16
 * and 12 bytes for versions 4 and 5. Order matters in the building calls, because a record takes
 * the version in force when it is added.
 */
#include "net/protocol_message.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/byte_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void. A failed write is therefore recorded and the test goes on with whatever length
// was reported, so tests about refusals use TryWrite instead.
Bytes Write(ProtocolMessage& message) {
  Bytes out(ProtocolMessage::kMaxSize);
  size_t length = 0;
  EXPECT_TRUE(message.Serialize(out.data(), out.size(), length));
  out.resize(length);
  return out;
}

// Hands back the writer's verdict without recording a failure. The buffer has exactly capacity
// bytes, so the boundary tests can move the limit by one byte and a sanitizer build would notice a
// write beyond it.
bool TryWrite(ProtocolMessage& message, size_t capacity = ProtocolMessage::kMaxSize) {
  Bytes out(capacity);
  size_t length = 0;
  return message.Serialize(out.data(), out.size(), length);
}

// Drops the first from bytes, mostly to skip a header: 16 in the long form, 10 in the short. from
// must not exceed the size, since the iterator would otherwise pass the end.
Bytes Slice(const Bytes& bytes, size_t from) {
  return Bytes(bytes.begin() + from, bytes.end());
}

// Drops the consumed length, so it suits tests of one whole frame. Tests that care where the
// message ended call Unserialize themselves.
UnserializeResult Read(const Bytes& bytes, ProtocolMessage& message) {
  size_t length = 0;
  return message.Unserialize(bytes.data(), bytes.size(), length);
}

UnserializeResult Read(const Bytes& bytes) {
  ProtocolMessage message;
  return Read(bytes, message);
}

// Short-form header followed by raw record bytes; the total is filled in.
Bytes ShortMessage(uint16_t type, uint16_t version, uint16_t count, const Bytes& records) {
  // The order is total, B, type, version, count, each a big-endian 16-bit field. The total is cast
  // to 16 bits, so records may take at most 65525 bytes before it wraps. The count is written as
  // given, which lets a test state one that disagrees with the records.
  Bytes out(10);
  StoreBe16(out.data(), static_cast<uint16_t>(10 + records.size()));
  StoreBe16(out.data() + 2, 2);
  StoreBe16(out.data() + 4, type);
  StoreBe16(out.data() + 6, version);
  StoreBe16(out.data() + 8, count);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// Compared with the short header, version and B change places, and the first field holds the
// header size 16 instead of the total. The real total sits at offset 12 as two big-endian halves,
// low half first: 0x72002 is stored as 20 02 00 07. Bytes 10 and 11 stay zero.
Bytes LongMessage(uint16_t type, uint16_t version, uint16_t count, const Bytes& records) {
  Bytes out(16);
  StoreBe16(out.data(), 16);
  StoreBe16(out.data() + 2, version);
  StoreBe16(out.data() + 4, type);
  StoreBe16(out.data() + 6, 2);
  StoreBe16(out.data() + 8, count);
  StoreSplit32(out.data() + 12, static_cast<uint32_t>(16 + records.size()));
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// Type and length share one field, four bits above twelve: an int of 4 bytes gives (2 << 12) | 4 =
// 0x2004. A value over 4095 bytes would run into the type bits, so callers keep below that.
Bytes ShortRecord(uint16_t tag, uint16_t wireType, const Bytes& value) {
  Bytes out(4);
  StoreBe16(out.data(), tag);
  StoreBe16(out.data() + 2, static_cast<uint16_t>((wireType << 12) | value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Opens with its own header size, 12, as a mark. Type has a full 16-bit field here, which is why a
// test can use type 0xFFFF, and the length is split low half first like the message total. Bytes 6
// and 7 stay zero.
Bytes LongRecord(uint16_t tag, uint16_t wireType, const Bytes& value) {
  Bytes out(12);
  StoreBe16(out.data(), 12);
  StoreBe16(out.data() + 2, wireType);
  StoreBe16(out.data() + 4, tag);
  StoreSplit32(out.data() + 8, static_cast<uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// ---- header layouts ---------------------------------------------------------

TEST(ProtocolMessageHeader, EmptyKeepaliveDefaultsToVersion5LongForm) {
  // Both zeros ask for defaults: B becomes 2 and the version becomes 5. The last four bytes, 00 10
  // 00 00, are the total 16 with its low half first.
  ProtocolMessage m;
  m.SetHeader(MSG_KEEPALIVE, 0, 0);
  EXPECT_EQ(m.B(), 2);
  EXPECT_EQ(m.Version(), 5);
  EXPECT_EQ(Write(m), (Bytes{0x00, 0x10, 0x00, 0x05, 0x00, 0x25, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x10, 0x00, 0x00}));
}

// The second field is now B and the fourth is the version, the reverse of the long form, and the
// leading 0x0A is the total itself.
TEST(ProtocolMessageHeader, EmptyKeepaliveAtVersion3ShortForm) {
  ProtocolMessage m;
  m.SetHeader(MSG_KEEPALIVE, 0, 3);
  EXPECT_EQ(Write(m), (Bytes{0x00, 0x0A, 0x00, 0x02, 0x00, 0x25, 0x00, 0x03, 0x00, 0x00}));
}

TEST(ProtocolMessageHeader, VersionChoice) {
  struct Case {
    uint16_t given;
    uint16_t expected;
  } cases[] = {{0, 5}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 5}, {9, 5}, {0xFFFF, 5}};
  // Zero and anything above 5 end up as 5; 1 to 5 are kept. The table takes both sides of the
  // upper edge and the largest 16-bit value.
  for (const Case& c : cases) {
    ProtocolMessage m;
    m.SetHeader(MSG_CHAT, 0, c.given);
    EXPECT_EQ(m.Version(), c.expected) << "given " << c.given;
  }
}

TEST(ProtocolMessageHeader, NonZeroBIsKept) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 7, 5);
  EXPECT_EQ(m.B(), 7);
  Bytes out = Write(m);
  EXPECT_EQ(LoadBe16(out.data() + 6), 7);
}

// A record added to a message that has no version yet is stamped 1, and that then outweighs
// whatever SetHeader is given, even 5. This differs from calling SetHeader again on a message that
// already had a version, which does change it, as the conversion tests rely on. Callers must set
// the header first to get the version they ask for.
TEST(ProtocolMessageHeader, RecordAddedBeforeHeaderFixesVersion1) {
  for (uint16_t given : {0, 3, 5, 9}) {
    ProtocolMessage m;
    m.AddInt(1, 2);
    EXPECT_EQ(m.Record(0).Version(), 1);
    m.SetHeader(MSG_CHAT, 0, given);
    EXPECT_EQ(m.Version(), 1) << "given " << given;
  }
}

TEST(ProtocolMessageHeader, RecordTakesMessageVersionWhenAdded) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 4);
  m.AddInt(1, 1);
  EXPECT_EQ(m.Record(0).Version(), 4);
}

// ---- record layouts ---------------------------------------------------------

TEST(ProtocolMessageRecord, IntAtVersion5) {
  ProtocolMessage m;
  // The size is 16 for the header, 12 for the record header and 4 for the value. Header fields are
  // big-endian but the value is little-endian, so tag 262 appears as 01 06 while 0x1234 appears as
  // 34 12 00 00.
  m.SetHeader(MSG_STATE, 0, 5).AddInt(262, 0x1234);
  Bytes out = Write(m);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(Slice(out, 16), (Bytes{0x00, 0x0C, 0x00, 0x02, 0x01, 0x06, 0x00, 0x00, 0x00, 0x04, 0x00,
                                   0x00, 0x34, 0x12, 0x00, 0x00}));
  EXPECT_EQ(LoadBe16(out.data() + 8), 1);  // count
  EXPECT_EQ(LoadSplit32(out.data() + 12), 32u);
}

TEST(ProtocolMessageRecord, IntAtVersion3) {
  ProtocolMessage m;
  m.SetHeader(MSG_STATE, 0, 3).AddInt(262, 0x1234);
  Bytes out = Write(m);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(LoadBe16(out.data()), 18);
  EXPECT_EQ(Slice(out, 10), (Bytes{0x01, 0x06, 0x20, 0x04, 0x34, 0x12, 0x00, 0x00}));
}

// Offset 14 is the first value byte in the short form: 10 for the message header plus 4 for the
// record header.
TEST(ProtocolMessageRecord, NegativeIntIsTwosComplementLittleEndian) {
  ProtocolMessage m;
  m.SetHeader(MSG_STATE, 0, 3).AddInt(1, -2);
  EXPECT_EQ(Slice(Write(m), 14), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(ProtocolMessageRecord, DoubleAtVersion5And3) {
  ProtocolMessage m;
  m.SetHeader(MSG_STATE, 0, 5).AddDouble(9, 1.5);
  Bytes v5 = Write(m);
  // Offset 16 + 8 is the length field of the first long record, and its value starts at 16 + 12 =
  // 28.
  EXPECT_EQ(LoadSplit32(v5.data() + 16 + 8), 8u);
  EXPECT_EQ(Slice(v5, 28), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}));

  // Lowering converts the stored record at once, before any write. The 8-byte double becomes a
  // 4-byte float, yet the wire type stays WIRE_DOUBLE, so the short header reads 0x7004. A reader
  // has to go by the length, not the type alone, to know which width it holds.
  m.SetHeader(MSG_STATE, 0, 3);
  EXPECT_EQ(m.Record(0).WireType(), WIRE_DOUBLE);
  EXPECT_EQ(m.Record(0).Length(), 4u);
  Bytes v3 = Write(m);
  EXPECT_EQ(Slice(v3, 10), (Bytes{0x00, 0x09, 0x70, 0x04, 0x00, 0x00, 0xC0, 0x3F}));
}

// 1e300 is far above the largest float, about 3.4e38, and C++ leaves a plain conversion of such a
// value undefined. The lowered record must hold infinity of the matching sign.
TEST(ProtocolMessageRecord, DoubleOutsideFloatRangeSaturates) {
  ProtocolMessage m;
  m.SetHeader(MSG_STATE, 0, 5).AddDouble(1, 1e300).AddDouble(2, -1e300);
  m.SetVersion(3);
  EXPECT_EQ(m.Record(0).AsFloat(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(m.Record(1).AsFloat(), -std::numeric_limits<float>::infinity());
}

TEST(ProtocolMessageRecord, Int64LowersToLow32Bits) {
  ProtocolMessage m;
  m.SetHeader(MSG_STATE, 0, 5).AddInt64(3, 0x1122334455667788LL);
  Bytes v5 = Write(m);
  EXPECT_EQ(Slice(v5, 28), (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  // Only the low half 0x55667788 remains after lowering, written little-endian under a length of
  // 4. The value is truncated, not saturated as an out-of-range double is.
  m.SetVersion(2);
  Bytes v2 = Write(m);
  EXPECT_EQ(Slice(v2, 10), (Bytes{0x00, 0x03, 0x60, 0x04, 0x88, 0x77, 0x66, 0x55}));
}

TEST(ProtocolMessageRecord, ByteIsWritable) {
  ProtocolMessage m;
  m.SetHeader(MSG_ENTER, 0, 5).AddByte(200, 1);
  EXPECT_EQ(Slice(Write(m), 16),
            (Bytes{0x00, 0x0C, 0x00, 0x01, 0x00, 0xC8, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01}));
  ProtocolMessage s;
  s.SetHeader(MSG_ENTER, 0, 3).AddByte(200, 0xFF);
  EXPECT_EQ(Slice(Write(s), 10), (Bytes{0x00, 0xC8, 0x10, 0x01, 0xFF}));
}

TEST(ProtocolMessageRecord, StringCountsItsNul) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 3).AddString(66, "hi");
  EXPECT_EQ(Slice(Write(m), 10), (Bytes{0x00, 0x42, 0x40, 0x03, 'h', 'i', 0x00}));
}

// Absent text still makes a real string record of length 1, holding just the terminator. AddData
// treats null or zero-length input differently and leaves an empty-type record.
TEST(ProtocolMessageRecord, NullAndEmptyTextGiveOneNul) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 3).AddString(1, static_cast<const char*>(nullptr)).AddString(2, "");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.Record(i).WireType(), WIRE_STRING);
    EXPECT_EQ(m.Record(i).Length(), 1u);
    EXPECT_EQ(m.Record(i).AsString(), "");
  }
}

// The terminator counts towards the limit: 4093 characters make 4094 bytes and are taken, while
// 4094 characters would make 4095 and are refused. Refusal does not remove the record, so record
// indexes and the count stay as the caller expects. The limit is the same at version 5, although
// the long layout has room for more.
TEST(ProtocolMessageRecord, StringLengthLimit) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 3);
  m.AddString(1, std::string(4093, 'x'));
  m.AddString(2, std::string(4094, 'x'));
  EXPECT_EQ(m.Record(0).WireType(), WIRE_STRING);
  EXPECT_EQ(m.Record(0).Length(), 4094u);
  EXPECT_EQ(m.Record(1).WireType(), WIRE_EMPTY);
  EXPECT_EQ(m.Record(1).Length(), 0u);

  Bytes out = Write(m);
  // The refused text leaves a bare header with its tag, type 0, length 0.
  EXPECT_EQ(Slice(out, out.size() - 4), (Bytes{0x00, 0x02, 0x00, 0x00}));

  ProtocolMessage l;
  l.SetHeader(MSG_CHAT, 0, 5).AddString(2, std::string(4094, 'x'));
  Bytes lo = Write(l);
  EXPECT_EQ(Slice(lo, 16),
            (Bytes{0x00, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(ProtocolMessageRecord, DataSizeLimits) {
  struct Case {
    size_t size;
    uint16_t wireType;
  } cases[] = {{0, WIRE_EMPTY}, {1, WIRE_DATA}, {65000, WIRE_DATA}, {65001, WIRE_EMPTY}};
  // The blob is one byte longer than the largest accepted size, so the last case can pass 65001
  // without reading beyond it. Too much data is not reported by AddData; it shows only as
  // WIRE_EMPTY with length 0, and the message remains writable.
  Bytes blob(65001, 0xAB);
  for (const Case& c : cases) {
    ProtocolMessage m;
    m.SetHeader(MSG_CHANNEL_DATA, 0, 5).AddData(7, blob.data(), c.size);
    EXPECT_EQ(m.Record(0).WireType(), c.wireType) << c.size;
    EXPECT_EQ(m.Record(0).Length(), c.wireType == WIRE_EMPTY ? 0u : c.size);
    EXPECT_TRUE(TryWrite(m));
  }
  // A null pointer wins over the stated length of 10, so nothing is read through it.
  ProtocolMessage n;
  n.SetHeader(MSG_CHANNEL_DATA, 0, 5).AddData(7, nullptr, 10);
  EXPECT_EQ(n.Record(0).WireType(), WIRE_EMPTY);
}

// ---- down-conversion --------------------------------------------------------

TEST(ProtocolMessageConversion, LoweringCutsDataTo4095) {
  Bytes blob(5000);
  // The counting pattern makes a cut at the wrong end or a shifted copy visible, which a constant
  // fill would hide.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i);
  ProtocolMessage m;
  m.SetHeader(MSG_CHANNEL_DATA, 0, 5).AddData(7, blob.data(), blob.size());
  // This second SetHeader lowers the message with its record already inside. Data is shortened to
  // 4095, the most that twelve length bits can state, and the bytes past that are lost without an
  // error.
  m.SetHeader(MSG_CHANNEL_DATA, 0, 3);
  ASSERT_EQ(m.Record(0).Length(), 4095u);
  EXPECT_EQ(m.Record(0).Version(), 3);
  EXPECT_TRUE(std::equal(blob.begin(), blob.begin() + 4095, m.Record(0).AsData().begin()));
  Bytes out = Write(m);
  EXPECT_EQ(out.size(), 10u + 4 + 4095);
  EXPECT_EQ(LoadBe16(out.data() + 12), (5 << 12) | 4095);
}

TEST(ProtocolMessageConversion, LoweringCutsReceivedLongStringWithNul) {
  Bytes text(5000, 'q');  // no NUL anywhere
  ProtocolMessage m;
  // The text has to arrive through the reader, because AddString refuses anything this long.
  ASSERT_EQ(Read(LongMessage(MSG_CHAT, 5, 1, LongRecord(66, WIRE_STRING, text)), m),
            UnserializeResult::Ok);
  EXPECT_EQ(m.Record(0).Length(), 5000u);
  // A string is cut to 4095 bytes like data, but its last byte is then made NUL, leaving 4094
  // characters. Without that the shortened value would have no terminator.
  m.SetVersion(3);
  ASSERT_EQ(m.Record(0).Length(), 4095u);
  EXPECT_EQ(m.Record(0).AsData()[4094], 0);
  EXPECT_EQ(m.Record(0).AsString().size(), 4094u);
  Bytes out = Write(m);
  EXPECT_EQ(out.size(), 10u + 4 + 4095);
  EXPECT_EQ(out.back(), 0);
}

TEST(ProtocolMessageConversion, DataExBecomesDataKeepingLength) {
  Bytes blob(100, 0x5A);
  ProtocolMessage m;
  m.SetHeader(MSG_CHANNEL_DATA, 0, 5).AddDataEx(4, blob.data(), blob.size());
  EXPECT_EQ(m.Record(0).WireType(), WIRE_DATA_EX);
  // The extended data type is rewritten as plain WIRE_DATA when the record is lowered. At 100
  // bytes nothing has to be cut, so only the type changes and the header field becomes 0x5064.
  m.SetVersion(1);
  EXPECT_EQ(m.Record(0).WireType(), WIRE_DATA);
  EXPECT_EQ(m.Record(0).Length(), 100u);
  Bytes out = Write(m);
  EXPECT_EQ(LoadBe16(out.data() + 12), (5 << 12) | 100);
}

TEST(ProtocolMessageConversion, RaisingOrKeepingShortSideDoesNotConvert) {
  ProtocolMessage m;
  m.SetHeader(MSG_STATE, 0, 5).AddDouble(1, 1.5);
  m.SetVersion(4);  // both long: no conversion
  EXPECT_EQ(m.Record(0).Length(), 8u);
  EXPECT_EQ(m.Record(0).AsDouble(), 1.5);

  ProtocolMessage s;
  s.SetHeader(MSG_STATE, 0, 3).AddInt(1, 5);
  // Raising is postponed: the record keeps version 3 until Write, which both produces the long
  // form, 16 + 12 + 4 bytes, and moves the record to version 5. Writing therefore changes the
  // message, so the version has to be checked once before it and once after.
  s.SetVersion(5);  // raising leaves the records alone until written
  EXPECT_EQ(s.Record(0).Version(), 3);
  Bytes out = Write(s);
  EXPECT_EQ(out.size(), 32u);  // written in the long form all the same
  EXPECT_EQ(s.Record(0).Version(), 5);
}

// The other side of the cut: a value that already fits is left untouched, so no NUL is forced over
// its last byte even though the text has none.
TEST(ProtocolMessageConversion, StringOfExactly4095Survives) {
  ProtocolMessage m;
  ASSERT_EQ(Read(LongMessage(MSG_CHAT, 5, 1, LongRecord(66, WIRE_STRING, Bytes(4095, 'a'))), m),
            UnserializeResult::Ok);
  m.SetVersion(3);
  EXPECT_EQ(m.Record(0).Length(), 4095u);
  EXPECT_EQ(m.Record(0).AsData()[4094], 'a');
}

// ---- write failures ---------------------------------------------------------

TEST(ProtocolMessageSerialize, FailsWithoutVersion) {
  // A fresh message has no version, and adding a record does not give it one; only the record is
  // stamped. SetHeader or SetVersion has to come before a write.
  ProtocolMessage m;
  EXPECT_FALSE(TryWrite(m));
  m.AddInt(1, 1);
  EXPECT_FALSE(TryWrite(m));
}

// Exact fit is enough: 16 + 12 + 4 = 32 in the long form and 10 + 4 + 4 = 18 in the short, with
// one byte less refused.
TEST(ProtocolMessageSerialize, CapacityBoundary) {
  ProtocolMessage m;
  m.SetHeader(MSG_STATE, 0, 5).AddInt(262, 1);
  EXPECT_FALSE(TryWrite(m, 31));
  EXPECT_TRUE(TryWrite(m, 32));
  ProtocolMessage s;
  s.SetHeader(MSG_STATE, 0, 3).AddInt(262, 1);
  EXPECT_FALSE(TryWrite(s, 17));
  EXPECT_TRUE(TryWrite(s, 18));
}

TEST(ProtocolMessageSerialize, ShortFormRefusesValueOver4095) {
  // Added at version 3 the record was never long-form, so nothing cuts it;
  // writing it would spill the length into the type bits.
  Bytes blob(4096, 1);
  // AddData takes the 4096 bytes because its own limit is 65000 at any version shown here, so the
  // refusal comes only at the write. Callers on short versions must check the result of Serialize.
  ProtocolMessage m;
  m.SetHeader(MSG_CHANNEL_DATA, 0, 3).AddData(1, blob.data(), blob.size());
  EXPECT_FALSE(TryWrite(m));
  ProtocolMessage ok;
  ok.SetHeader(MSG_CHANNEL_DATA, 0, 3).AddData(1, blob.data(), 4095);
  EXPECT_TRUE(TryWrite(ok));
}

TEST(ProtocolMessageSerialize, ShortFormRefusesTotalOver65535) {
  Bytes blob(4000, 1);
  ProtocolMessage m;
  m.SetHeader(MSG_CHANNEL_DATA, 0, 3);
  for (int i = 0; i < 16; ++i) m.AddData(1, blob.data(), blob.size());
  EXPECT_TRUE(TryWrite(m));  // 10 + 16 * 4004 = 64074
  // A seventeenth record brings the total to 10 + 17 * 4004 = 68078, more than the 16-bit total
  // field can hold.
  m.AddData(1, blob.data(), blob.size());
  EXPECT_FALSE(TryWrite(m));
  // The long form has a 32-bit total, so the same records fit: 16 + 17 * 4012 = 68220. The failed
  // write left them intact.
  m.SetVersion(5);
  EXPECT_TRUE(TryWrite(m));
}

// The message is small, 16 + 1024 * 16 = 16400 bytes, so it is the record count and not the size
// that stops the 1025th.
TEST(ProtocolMessageSerialize, RefusesMoreRecordsThanAReaderTakes) {
  ProtocolMessage m;
  m.SetHeader(MSG_ATTRIBUTES, 0, 5);
  for (int i = 0; i < 1024; ++i) m.AddInt(1, i);
  EXPECT_TRUE(TryWrite(m));
  m.AddInt(1, 0);
  EXPECT_FALSE(TryWrite(m));
}

TEST(ProtocolMessageSerialize, RefusesMessageOverMaximumSize) {
  Bytes blob(65000, 1);
  ProtocolMessage m;
  m.SetHeader(MSG_CHANNEL_DATA, 0, 5);
  for (int i = 0; i < 6; ++i) m.AddData(1, blob.data(), blob.size());  // 16 + 6 * 65012 = 390088
  EXPECT_TRUE(TryWrite(m, 400000));
  // Adds 4012 bytes for a total of 394100. That is still under the 400000 bytes of room, so the
  // refusal comes from the message maximum rather than from the buffer.
  m.AddData(1, blob.data(), 4000);
  EXPECT_FALSE(TryWrite(m, 400000));
}

// ---- Unserialize results ----------------------------------------------------

TEST(ProtocolMessageUnserialize, ResultTable) {
  const Bytes intRecord = ShortRecord(1, WIRE_INT, {1, 0, 0, 0});
  const Bytes keepalive3 = ShortMessage(MSG_KEEPALIVE, 3, 0, {});
  Bytes totalTooBig = keepalive3;
  // States 11 bytes where 10 are present, so the reader has to wait for one more.
  StoreBe16(totalTooBig.data(), 11);

  Bytes longTotalTooBig = LongMessage(MSG_KEEPALIVE, 5, 0, {});
  // Too large a long total makes the reader try the short layout, where the leading 16 is the
  // total and the count is 0. The records then end at byte 10 instead of 16, so the frame fails
  // there.
  StoreSplit32(longTotalTooBig.data() + 12, ProtocolMessage::kMaxSize + 1);

  Bytes longIncomplete = LongMessage(MSG_KEEPALIVE, 5, 1, LongRecord(1, WIRE_INT, {1, 0, 0, 0}));
  longIncomplete.pop_back();

  Bytes recordTooLong = ShortMessage(MSG_CHAT, 3, 1, ShortRecord(1, WIRE_DATA, {1, 2, 3}));
  // Claims 4 value bytes with only 3 left. The whole message is present, so more input could not
  // help and the answer is Malformed, not Incomplete.
  StoreBe16(recordTooLong.data() + 12, (WIRE_DATA << 12) | 4);

  // The total is 20 but the single record ends at 18. The records must end exactly at the total;
  // two spare bytes are an error and are not skipped.
  Bytes endsBeforeTotal = ShortMessage(MSG_CHAT, 3, 1, Concat({intRecord, {0, 0}}));
  // Here the buffer has 26 bytes while the total says 18. Bytes beyond the total may belong to the
  // next message, so a second record must not be taken from them.
  Bytes endsAfterTotal = ShortMessage(MSG_CHAT, 3, 2, intRecord);
  endsAfterTotal.insert(endsAfterTotal.end(), intRecord.begin(), intRecord.end());
  // the second record lies past the stated total
  StoreBe16(endsAfterTotal.data(), 18);

  // Numeric values may have up to 8 bytes. The next two frames sit on either side of that limit.
  Bytes inline9 = ShortMessage(MSG_CHAT, 3, 1, ShortRecord(1, WIRE_INT, Bytes(9, 0)));
  Bytes inline8 = ShortMessage(MSG_CHAT, 3, 1, ShortRecord(1, WIRE_INT64, Bytes(8, 0)));

  // Types are accepted from 0 to 275, plus 0xFFFF for containers. The short form takes versions 1
  // to 3 and the long form up to 5, except that type 101 passes with any version shown. Count 1024
  // fails here only because no records follow it; a full set of 1024 is accepted in a later test.
  struct Case {
    const char* name;
    Bytes bytes;
    UnserializeResult expected;
  } cases[] = {
      {"empty", {}, UnserializeResult::Incomplete},
      {"nine bytes", Bytes(keepalive3.begin(), keepalive3.begin() + 9),
       UnserializeResult::Incomplete},
      {"short keepalive", keepalive3, UnserializeResult::Ok},
      {"short total above bytes", totalTooBig, UnserializeResult::Incomplete},
      {"count 1024", ShortMessage(MSG_CHAT, 3, 1024, {}), UnserializeResult::Malformed},
      {"count 1025", ShortMessage(MSG_CHAT, 3, 1025, {}), UnserializeResult::Malformed},
      {"type 275", ShortMessage(275, 3, 0, {}), UnserializeResult::Ok},
      {"type 276", ShortMessage(276, 3, 0, {}), UnserializeResult::Malformed},
      {"type 0xFFFE", ShortMessage(0xFFFE, 3, 0, {}), UnserializeResult::Malformed},
      {"type 0xFFFF version 1", ShortMessage(MSG_COMPRESSED, 1, 0, {}), UnserializeResult::Ok},
      {"type 0xFFFF version 0", ShortMessage(MSG_COMPRESSED, 0, 0, {}),
       UnserializeResult::Malformed},
      {"short version 0", ShortMessage(MSG_CHAT, 0, 0, {}), UnserializeResult::Malformed},
      {"short version 4", ShortMessage(MSG_CHAT, 4, 0, {}), UnserializeResult::Malformed},
      {"type 101 short version 0", ShortMessage(MSG_GATEWAY_CONNECT, 0, 0, {}),
       UnserializeResult::Ok},
      {"type 101 short version 9", ShortMessage(MSG_GATEWAY_CONNECT, 9, 0, {}),
       UnserializeResult::Ok},
      {"long keepalive", LongMessage(MSG_KEEPALIVE, 5, 0, {}), UnserializeResult::Ok},
      {"long version 6", LongMessage(MSG_KEEPALIVE, 6, 0, {}), UnserializeResult::Malformed},
      {"long type 101 version 0", LongMessage(MSG_GATEWAY_CONNECT, 0, 0, {}),
       UnserializeResult::Ok},
      {"long total above bytes", longIncomplete, UnserializeResult::Incomplete},
      {"long total over maximum", longTotalTooBig, UnserializeResult::Malformed},
      {"record past available", recordTooLong, UnserializeResult::Malformed},
      {"records end before total", endsBeforeTotal, UnserializeResult::Malformed},
      {"records end after total", endsAfterTotal, UnserializeResult::Malformed},
      {"record count beyond bytes", ShortMessage(MSG_CHAT, 3, 2, intRecord),
       UnserializeResult::Malformed},
      {"inline length 9", inline9, UnserializeResult::Malformed},
      {"inline length 8", inline8, UnserializeResult::Ok},
  };
  for (const Case& c : cases) {
    ProtocolMessage m;
    // An unlikely starting value, so that a reader which forgets to set the length on failure is
    // caught by the check for 0.
    size_t length = 12345;
    EXPECT_EQ(m.Unserialize(c.bytes.data(), c.bytes.size(), length), c.expected) << c.name;
    if (c.expected == UnserializeResult::Ok) {
      EXPECT_EQ(length, c.bytes.size()) << c.name;
      EXPECT_EQ(m.Total(), c.bytes.size()) << c.name;
    } else {
      EXPECT_EQ(length, 0u) << c.name;
    }
  }
}

TEST(ProtocolMessageUnserialize, InvalidHeaderIsMalformedEvenWhenIncomplete) {
  // An incomplete frame whose header can never pass is an error at once
  // rather than a wait for bytes that would not help.
  Bytes bad = ShortMessage(276, 3, 0, {});
  // Only 10 of the claimed 5000 bytes are present, so a reader that looked at the total before the
  // type would ask for more.
  StoreBe16(bad.data(), 5000);
  EXPECT_EQ(Read(bad), UnserializeResult::Malformed);
}

TEST(ProtocolMessageUnserialize, NullBytesAreIncomplete) {
  ProtocolMessage m;
  size_t length = 1;
  EXPECT_EQ(m.Unserialize(nullptr, 100, length), UnserializeResult::Incomplete);
  EXPECT_EQ(length, 0u);
}

// A version of 0 is allowed for this type and is kept as read, not replaced by 5 as SetHeader
// would do. The records still need a layout, so they are read at version 1 even though the message
// header is the long one.
TEST(ProtocolMessageUnserialize, StoresHeaderFieldsAndVersionAsRead) {
  ProtocolMessage m;
  ASSERT_EQ(Read(LongMessage(MSG_GATEWAY_CONNECT, 0, 1, ShortRecord(3, WIRE_INT, {7, 0, 0, 0})), m),
            UnserializeResult::Ok);
  // Version 0 records are read as version 1, so in the short form.
  EXPECT_EQ(m.Version(), 0);
  EXPECT_EQ(m.Type(), MSG_GATEWAY_CONNECT);
  EXPECT_EQ(m.B(), 2);
  ASSERT_EQ(m.RecordCount(), 1u);
  EXPECT_EQ(m.Record(0).Version(), 1);
  EXPECT_EQ(m.GetInt(3), 7);
}

TEST(ProtocolMessageUnserialize, UnknownWireTypeConsumesHeaderOnly) {
  // Type 9 claims 3 bytes, but those bytes are the next record's header...
  Bytes records = Concat({ShortRecord(5, 9, {}), ShortRecord(6, WIRE_INT, {0x10, 0, 0, 0})});
  StoreBe16(records.data() + 2, (9 << 12) | 3);
  ProtocolMessage m;
  ASSERT_EQ(Read(ShortMessage(MSG_CHAT, 3, 2, records), m), UnserializeResult::Ok);
  ASSERT_EQ(m.RecordCount(), 2u);
  // The record stays in the list with its tag, but as an empty one of length 0. The claimed length
  // is dropped, so a later write does not repeat it.
  EXPECT_EQ(m.Record(0).WireType(), WIRE_EMPTY);
  EXPECT_EQ(m.Record(0).Tag(), 5);
  EXPECT_EQ(m.Record(0).Length(), 0u);
  EXPECT_EQ(m.GetInt(6), 0x10);

  // ...and in the long form the same holds; type 0xFFFF is unknown too.
  Bytes lrec = Concat({LongRecord(5, 0xFFFF, {}), LongRecord(6, WIRE_INT, {0x20, 0, 0, 0})});
  // The claimed 4 bytes overlap the mark of the next record. Skipping them would leave the reader
  // in the middle of that header and tag 6 would be lost.
  StoreSplit32(lrec.data() + 8, 4);
  ASSERT_EQ(Read(LongMessage(MSG_CHAT, 5, 2, lrec), m), UnserializeResult::Ok);
  EXPECT_EQ(m.GetInt(6), 0x20);
}

// The claimed length is not used to advance, yet it must still fit in what remains. Here 4000
// bytes are claimed and none follow.
TEST(ProtocolMessageUnserialize, UnknownWireTypeLengthStillBoundsChecked) {
  Bytes records = ShortRecord(5, 9, {});
  StoreBe16(records.data() + 2, (9 << 12) | 4000);
  EXPECT_EQ(Read(ShortMessage(MSG_CHAT, 3, 1, records)), UnserializeResult::Malformed);
}

TEST(ProtocolMessageUnserialize, LongRecordNeedsItsMark) {
  // All 16 bytes of the record are present, enough for the long layout, so its first field has to
  // be 12.
  Bytes rec = LongRecord(1, WIRE_INT, {1, 0, 0, 0});
  StoreBe16(rec.data(), 11);
  EXPECT_EQ(Read(LongMessage(MSG_CHAT, 5, 1, rec)), UnserializeResult::Malformed);
}

TEST(ProtocolMessageUnserialize, LongTotalOverMaximumReadAsShortHeader) {
  // As a long header the total is 0x72002; as a short one it is 16, with
  // one record whose value is the high half.
  Bytes bytes{0x00, 0x10, 0x00, 0x02, 0x00, 0x25, 0x00, 0x02,
              0x00, 0x01, 0x00, 0x07, 0x20, 0x02, 0x00, 0x07};
  // Read as short, the fields are total 16, B 2, type 37, version 2 and count 1. The record then
  // has tag 7 and header 0x2002, an int of only 2 bytes. Its bytes 00 07 are little-endian, giving
  // 0x0700, and the missing upper bytes count as zero.
  ProtocolMessage m;
  size_t length = 0;
  ASSERT_EQ(m.Unserialize(bytes.data(), bytes.size(), length), UnserializeResult::Ok);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(m.Type(), MSG_KEEPALIVE);
  EXPECT_EQ(m.B(), 2);
  EXPECT_EQ(m.Version(), 2);
  EXPECT_EQ(m.GetInt(7), 0x0700);

  MessageHeader h;
  ASSERT_EQ(ReadMessageHeader(bytes.data(), bytes.size(), h), UnserializeResult::Ok);
  EXPECT_FALSE(h.longForm);
  EXPECT_EQ(h.total, 16u);
}

TEST(ProtocolMessageUnserialize, ShortFrameOfLength16WithLongFieldsIsLong) {
  // 00 10 | 00 03 | 00 25 | ... : as a long header: version 3, type 37.
  Bytes bytes = LongMessage(MSG_KEEPALIVE, 3, 0, {});
  MessageHeader h;
  ASSERT_EQ(ReadMessageHeader(bytes.data(), bytes.size(), h), UnserializeResult::Ok);
  EXPECT_TRUE(h.longForm);
  ProtocolMessage m;
  ASSERT_EQ(Read(bytes, m), UnserializeResult::Ok);
  EXPECT_EQ(m.Version(), 3);
  // With only 10 bytes at hand the same start is a short header.
  ASSERT_EQ(ReadMessageHeader(bytes.data(), 10, h), UnserializeResult::Ok);
  // The long total lies in bytes 12 to 15, so a shorter prefix cannot be judged as long. The form
  // seen on a partial frame may change once more bytes arrive, and callers should read the header
  // again instead of keeping it.
  EXPECT_FALSE(h.longForm);
}

TEST(ProtocolMessageUnserialize, FewerThan12BytesReadAsShortRecordAtAnyVersion) {
  // A version-5 record with only 4..11 bytes left falls back to the short
  // layout; here that makes an empty-type short record of 4 bytes.
  Bytes rec{0x00, 0x08, 0x00, 0x00};
  // Read as short, 00 08 is the tag and 00 00 means type 0 with length 0, which uses up all four
  // bytes and ends exactly at the total of 20.
  ProtocolMessage m;
  ASSERT_EQ(Read(LongMessage(MSG_CHAT, 5, 1, rec), m), UnserializeResult::Ok);
  EXPECT_EQ(m.Record(0).Tag(), 8);
  EXPECT_EQ(m.Record(0).WireType(), WIRE_EMPTY);
}

TEST(ProtocolMessageUnserialize, ClearsPreviousContent) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 5).AddInt(1, 1).AddInt(2, 2);
  ASSERT_EQ(Read(ShortMessage(MSG_KEEPALIVE, 3, 0, {}), m), UnserializeResult::Ok);
  EXPECT_EQ(m.RecordCount(), 0u);
  EXPECT_EQ(m.Version(), 3);
  // Four bytes are too few for any header, and even this unsuccessful read empties the message.
  // Callers cannot rely on the earlier content after an Incomplete result.
  EXPECT_EQ(Read(Bytes(4, 0), m), UnserializeResult::Incomplete);
  EXPECT_EQ(m.RecordCount(), 0u);
  EXPECT_EQ(m.Type(), 0);
  EXPECT_EQ(m.Total(), 0u);
}

TEST(ProtocolMessageUnserialize, ReceivedStringWithoutNulStaysInsideItsValue) {
  // The sender omits the NUL; readers must still stop at the value's end.
  Bytes records = ShortRecord(66, WIRE_STRING, {'a', 'b', 'c'});
  Bytes frame = ShortMessage(MSG_CHAT, 3, 1, records);
  frame.push_back('Z');  // a byte after the message that must not show up
  ProtocolMessage m;
  size_t length = 0;
  ASSERT_EQ(m.Unserialize(frame.data(), frame.size(), length), UnserializeResult::Ok);
  // The message itself is 10 + 4 + 3 = 17 bytes, so the extra one is left for the next read.
  EXPECT_EQ(length, frame.size() - 1);
  EXPECT_EQ(m.GetString(66), "abc");
  // CStr has to end in a NUL although the byte after the value in the frame is Z, so it cannot
  // simply point into the input. Length still reports the 3 bytes received, without the added
  // terminator.
  EXPECT_STREQ(m.Find(66, WIRE_STRING)->CStr(), "abc");
  EXPECT_EQ(m.Record(0).Length(), 3u);
}

TEST(ProtocolMessageUnserialize, ReceivedStringStopsAtFirstNul) {
  Bytes records = ShortRecord(66, WIRE_STRING, {'a', 0, 'c', 0});
  ProtocolMessage m;
  ASSERT_EQ(Read(ShortMessage(MSG_CHAT, 3, 1, records), m), UnserializeResult::Ok);
  EXPECT_EQ(m.GetString(66), "a");
  // Length counts all received bytes, including those after the first NUL, so it can be larger
  // than the text that GetString returns.
  EXPECT_EQ(m.Record(0).Length(), 4u);
}

TEST(ProtocolMessageUnserialize, EmptyHeapValueReadsAsEmpty) {
  Bytes records = Concat({ShortRecord(1, WIRE_STRING, {}), ShortRecord(2, WIRE_DATA, {})});
  ProtocolMessage m;
  ASSERT_EQ(Read(ShortMessage(MSG_CHAT, 3, 2, records), m), UnserializeResult::Ok);
  EXPECT_EQ(m.GetString(1), "");
  // EXPECT_STREQ treats a null pointer and an empty string as different, so this also demands a
  // real pointer for a value of no bytes.
  EXPECT_STREQ(m.Record(0).CStr(), "");
  EXPECT_TRUE(m.GetData(2).empty());
}

TEST(ProtocolMessageUnserialize, RecordReaderDirect) {
  MessageAttribute a(0, 5);
  size_t consumed = 99;
  // One byte short of the smallest record header. The count must be put back to 0 from 99, so a
  // caller that adds it to an offset does not move.
  const uint8_t three[3] = {0, 1, 0x20};
  EXPECT_FALSE(a.Unserialize(three, sizeof three, consumed));
  EXPECT_EQ(consumed, 0u);
  EXPECT_FALSE(a.Unserialize(nullptr, 12, consumed));
  const uint8_t shortInt[] = {0x00, 0x02, 0x20, 0x04, 0x01, 0x00, 0x00, 0x80};
  MessageAttribute s(0, 2);
  ASSERT_TRUE(s.Unserialize(shortInt, sizeof shortInt, consumed));
  EXPECT_EQ(consumed, 8u);
  // The top bit of the last little-endian byte becomes the sign, so the result is negative:
  // -2147483647.
  EXPECT_EQ(s.AsInt(), static_cast<int32_t>(0x80000001u));
}

// ---- lookups ----------------------------------------------------------------

TEST(ProtocolMessageLookup, FirstRecordWithTagAndType) {
  ProtocolMessage m;
  uint8_t blob[3] = {9, 8, 7};
  // Tag 209 is used once as a string and twice as a byte, so a lookup has to match both tag and
  // type and then take the first hit in the order added.
  m.SetHeader(MSG_AVATAR_CHANGE, 0, 5)
      .AddString(209, "not a byte")
      .AddByte(209, 0xFF)
      .AddByte(209, 0x01)
      .AddInt(32, 11)
      .AddInt(32, 12)
      .AddFloat(292, 0.25f)
      .AddData(190, blob, sizeof blob);
  EXPECT_EQ(m.GetByte(209), 0xFF);
  EXPECT_EQ(static_cast<int8_t>(m.GetByte(209)), -1);
  EXPECT_EQ(m.GetInt(209), 0);  // wrong type counts as absent
  // GetInt cannot tell an absent record from one holding 0. FindInt can, as it returns an empty
  // optional.
  EXPECT_FALSE(m.FindInt(209).has_value());
  EXPECT_EQ(m.GetInt(32), 11);
  EXPECT_EQ(m.GetFloat(292), 0.25f);
  EXPECT_EQ(m.GetFloat(1), 0.0f);
  EXPECT_EQ(m.GetString(209), "not a byte");
  EXPECT_EQ(m.GetString(1), "");
  auto data = m.GetData(190);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[2], 7);
  EXPECT_TRUE(m.GetData(209).empty());
  EXPECT_EQ(m.Find(32, WIRE_STRING), nullptr);
}

// ---- compression ------------------------------------------------------------

namespace {

ProtocolMessage MessageOfLength(size_t frameLength, uint16_t version) {
  // One string record padded so the whole frame has the asked length.
  const bool longForm = version > 3;
  // This comes to 29 bytes in the long form and 15 in the short. frameLength must be at least that
  // or the unsigned subtraction wraps, and the text must not pass 4093 characters or AddString
  // leaves an empty record. For 240 at version 5 the text is 211 characters.
  const size_t fixed = (longForm ? 16 + 12 : 10 + 4) + 1;  // headers and NUL
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, version).AddString(66, std::string(frameLength - fixed, 'a'));
  return m;
}

Bytes Inflate(const uint8_t* bytes, size_t size) {
  Bytes out(ProtocolMessage::kMaxSize);
  // zlib uses this both ways: the room available on entry, the inflated size on return.
  uLongf outLength = out.size();
  EXPECT_EQ(uncompress(out.data(), &outLength, bytes, size), Z_OK);
  out.resize(outLength);
  return out;
}

}  // namespace

TEST(ProtocolMessageCompress, ThresholdIs240Bytes) {
  ProtocolMessage at239 = MessageOfLength(239, 5);
  ProtocolMessage at240 = MessageOfLength(240, 5);
  Bytes f239 = Write(at239);
  Bytes f240 = Write(at240);
  ASSERT_EQ(f239.size(), 239u);
  ASSERT_EQ(f240.size(), 240u);
  EXPECT_FALSE(ProtocolMessage::IsCompressible(MSG_CHAT, f239.size()));
  EXPECT_TRUE(ProtocolMessage::IsCompressible(MSG_CHAT, f240.size()));

  Bytes container(f240.size() + 512);
  // Compress uses length in both directions too: the capacity going in and the complete container
  // size, header included, coming out. It has to be set again before each call.
  size_t length = container.size();
  ASSERT_TRUE(at240.Compress(container.data(), length, f240.data(), f240.size()));
  EXPECT_LT(length, f240.size());
}

TEST(ProtocolMessageCompress, ExcludedTypes) {
  // The size is far over the threshold, so only the type can be the reason for the refusal. The
  // second loop then uses exactly 240 bytes with types that include close neighbours of the
  // excluded ones.
  for (uint16_t type : {94, 101, 128, 129, 192}) {
    EXPECT_FALSE(ProtocolMessage::IsCompressible(type, 100000)) << type;
  }
  for (uint16_t type : {0, 48, 93, 95, 127, 130, 191, 193, 275}) {
    EXPECT_TRUE(ProtocolMessage::IsCompressible(type, 240)) << type;
  }
}

TEST(ProtocolMessageCompress, ContainerLayoutAndContentBothForms) {
  for (uint16_t version : {1, 3, 4, 5}) {
    ProtocolMessage m = MessageOfLength(1000, version);
    Bytes frame = Write(m);
    Bytes container(frame.size() + 512);
    size_t length = container.size();
    ASSERT_TRUE(m.Compress(container.data(), length, frame.data(), frame.size())) << version;
    container.resize(length);

    MessageHeader h;
    ASSERT_EQ(ReadMessageHeader(container.data(), container.size(), h), UnserializeResult::Ok);
    EXPECT_EQ(h.longForm, version > 3);
    EXPECT_EQ(h.type, MSG_COMPRESSED);
    // A container keeps B at 0, where an ordinary header would turn 0 into 2, and its count is 0
    // because the payload is a zlib stream and not a list of records.
    EXPECT_EQ(h.b, 0);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.version, version);
    EXPECT_EQ(h.total, length);

    // The stream starts directly after the header, at 10 or 16 depending on the form, and runs to
    // the total.
    const uint8_t* payload = container.data() + h.HeaderSize();
    EXPECT_EQ(payload[0], 0x78);  // zlib stream header
    Bytes inflated = Inflate(payload, length - h.HeaderSize());
    EXPECT_EQ(inflated, frame);

    ProtocolMessage back;
    size_t used = 0;
    ASSERT_EQ(back.Unserialize(inflated.data(), inflated.size(), used), UnserializeResult::Ok);
    EXPECT_EQ(back.GetString(66).size(), m.GetString(66).size());
  }
}

TEST(ProtocolMessageCompress, ExactContainerBytesVersion5) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 5);
  // Compress treats its input as plain bytes, so it need not be a valid message.
  const uint8_t payload[] = {1, 2, 3};
  Bytes container(64);
  size_t length = container.size();
  ASSERT_TRUE(m.Compress(container.data(), length, payload, sizeof payload));
  Bytes expected(16);
  StoreBe16(expected.data(), 16);
  StoreBe16(expected.data() + 2, 5);
  StoreBe16(expected.data() + 4, 0xFFFF);
  StoreSplit32(expected.data() + 12, static_cast<uint32_t>(length));
  // B, count and the two spare bytes stay zero in the expected header. Only the header is
  // compared, since the exact compressed bytes are up to zlib.
  EXPECT_EQ(Bytes(container.begin(), container.begin() + 16), expected);
}

TEST(ProtocolMessageCompress, VersionZeroWritesVersion1ShortHeader) {
  // No header is set, so the version is 0. Serialize refuses such a message, but Compress falls
  // back to a version 1 header.
  ProtocolMessage m;
  const uint8_t payload[] = {1, 2, 3};
  Bytes container(64);
  size_t length = container.size();
  ASSERT_TRUE(m.Compress(container.data(), length, payload, sizeof payload));
  EXPECT_EQ(LoadBe16(container.data()), length);
  EXPECT_EQ(LoadBe16(container.data() + 4), 0xFFFF);
  EXPECT_EQ(LoadBe16(container.data() + 6), 1);
}

TEST(ProtocolMessageCompress, FailsWithoutRoom) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 5);
  Bytes frame = Write(m);
  Bytes container(64);
  size_t length = 16;  // not larger than the header
  EXPECT_FALSE(m.Compress(container.data(), length, frame.data(), frame.size()));
  // One byte is left after the 16-byte header. A zlib stream needs more than that for its own
  // header and checksum, so the library's failure has to be passed on.
  length = 17;  // zlib cannot fit its stream
  EXPECT_FALSE(m.Compress(container.data(), length, frame.data(), frame.size()));
  ProtocolMessage s;
  s.SetHeader(MSG_CHAT, 0, 3);
  length = 10;
  EXPECT_FALSE(s.Compress(container.data(), length, frame.data(), frame.size()));
}

TEST(ProtocolMessageCompress, IncompressibleInputIsNotShorter) {
  std::mt19937 rng(7);
  Bytes noise(2000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, 5).AddData(1, noise.data(), noise.size());
  Bytes frame = Write(m);
  Bytes container(frame.size() + 512);
  size_t length = container.size();
  // True means only that the result fitted, not that it is smaller. A caller must compare the
  // lengths before choosing the container over the plain frame.
  ASSERT_TRUE(m.Compress(container.data(), length, frame.data(), frame.size()));
  EXPECT_GE(length, frame.size());  // the sender keeps the plain frame
}

// ---- round trips ------------------------------------------------------------

TEST(ProtocolMessageRoundTrip, EveryVersionAndWireType) {
  Bytes blob(3000);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
  for (uint16_t version = 1; version <= 5; ++version) {
    ProtocolMessage m;
    // Sizes are chosen to fit every version: 3000 bytes stay under the short form's 4095, and 4093
    // characters are the most AddString takes. No value is cut, so one set of expectations serves
    // all five rounds.
    m.SetHeader(MSG_ENTER, 0, version)
        .AddString(88, "world")
        .AddData(190, blob.data(), blob.size())
        .AddInt(140, -5)
        .AddByte(200, 1)
        .AddFloat(292, -2.5f)
        .AddInt64(6, -3)
        .AddDouble(7, 0.125)
        .AddString(9, std::string(4093, 'z'));
    Bytes frame = Write(m);

    ProtocolMessage back;
    size_t length = 0;
    ASSERT_EQ(back.Unserialize(frame.data(), frame.size(), length), UnserializeResult::Ok)
        << version;
    EXPECT_EQ(length, frame.size());
    EXPECT_EQ(back.Type(), MSG_ENTER);
    EXPECT_EQ(back.Version(), version);
    EXPECT_EQ(back.B(), 2);
    ASSERT_EQ(back.RecordCount(), m.RecordCount());
    for (size_t i = 0; i < m.RecordCount(); ++i) {
      EXPECT_EQ(back.Record(i).Tag(), m.Record(i).Tag());
      EXPECT_EQ(back.Record(i).WireType(), m.Record(i).WireType());
      EXPECT_EQ(back.Record(i).Length(), m.Record(i).Length());
    }
    EXPECT_EQ(back.GetString(88), "world");
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), back.GetData(190).begin()));
    EXPECT_EQ(back.GetInt(140), -5);
    EXPECT_EQ(back.GetByte(200), 1);
    EXPECT_EQ(back.GetFloat(292), -2.5f);
    EXPECT_EQ(back.GetString(9).size(), 4093u);
    // The two wide values are compared only in the long form; the record tests above cover what
    // lowering leaves of them.
    if (version >= 4) {
      EXPECT_EQ(back.GetInt64(6), -3);
      EXPECT_EQ(back.GetDouble(7), 0.125);
    }
    // Writing what was read gives the same bytes.
    EXPECT_EQ(Write(back), frame) << version;
  }
}

TEST(ProtocolMessageRoundTrip, TwoMessagesBackToBack) {
  ProtocolMessage a, b;
  a.SetHeader(MSG_CHAT, 0, 5).AddString(1, "first");
  b.SetHeader(MSG_CHAT, 0, 3).AddString(1, "second");
  // The two frames use different forms, and each is recognised from its own header. The first is
  // 16 + 12 + 6 = 34 bytes and the second 10 + 4 + 7 = 21, so the second read starts at 34 and the
  // sum is 55.
  Bytes stream = Concat({Write(a), Write(b)});
  ProtocolMessage m;
  size_t used = 0;
  ASSERT_EQ(m.Unserialize(stream.data(), stream.size(), used), UnserializeResult::Ok);
  EXPECT_EQ(m.GetString(1), "first");
  size_t second = 0;
  ASSERT_EQ(m.Unserialize(stream.data() + used, stream.size() - used, second),
            UnserializeResult::Ok);
  EXPECT_EQ(m.GetString(1), "second");
  EXPECT_EQ(used + second, stream.size());
}

TEST(ProtocolMessageRoundTrip, EveryTruncationIsIncomplete) {
  ProtocolMessage m;
  uint8_t blob[40] = {};
  m.SetHeader(MSG_CHAT, 0, 5).AddInt(1, 1).AddData(2, blob, sizeof blob).AddString(3, "x");
  // The frame has 98 bytes: 16 for the header, then records of 16, 52 and 14. No prefix may be
  // called Malformed, or a connection receiving it in pieces would fail on a good message.
  Bytes frame = Write(m);
  for (size_t n = 0; n < frame.size(); ++n) {
    ProtocolMessage r;
    size_t length = 0;
    // From 10 to 15 bytes the start reads as a short header of total 16,
    // which is still waiting for bytes too.
    EXPECT_EQ(r.Unserialize(frame.data(), n, length), UnserializeResult::Incomplete) << n;
  }
}

// ---- hostile input ----------------------------------------------------------

TEST(ProtocolMessageHostile, MutatedFramesNeverReadPastTheirBuffer) {
  // Runs under the sanitizer build as well: every read must stay inside the
  // exact-size copy handed to Unserialize.
  std::mt19937 rng(12345);
  std::vector<Bytes> seeds;
  for (uint16_t version : {1, 3, 5}) {
    ProtocolMessage m;
    uint8_t blob[64];
    for (int i = 0; i < 64; ++i) blob[i] = static_cast<uint8_t>(i);
    m.SetHeader(MSG_AVATAR_ADD, 0, version)
        .AddString(29, "name")
        .AddInt(32, 7)
        .AddData(1, blob, sizeof blob)
        .AddByte(3, 4)
        .AddDouble(5, 2.0);
    seeds.push_back(Write(m));
  }
  for (int round = 0; round < 20000; ++round) {
    Bytes frame = seeds[rng() % seeds.size()];
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int f = 0; f < flips; ++f) frame[rng() % frame.size()] = static_cast<uint8_t>(rng());
    // Cuts to any length from 0 to the full size, so damaged headers and missing tails occur
    // together.
    frame.resize(rng() % (frame.size() + 1));
    // Shrinking a vector keeps its old capacity, which could hide a read past the end. A separate
    // heap block of the exact size lets the sanitizer catch it.
    auto exact = std::make_unique<uint8_t[]>(frame.size());
    std::memcpy(exact.get(), frame.data(), frame.size());
    ProtocolMessage m;
    size_t length = 0;
    UnserializeResult r = m.Unserialize(exact.get(), frame.size(), length);
    if (r == UnserializeResult::Ok) {
      ASSERT_LE(length, frame.size());
      for (const auto& rec : m.Records()) {
        ASSERT_LE(rec->AsString().size(), rec->Length());
        ASSERT_LE(rec->AsData().size(), rec->Length());
      }
      // Whatever was accepted can be written again.
      Bytes out(ProtocolMessage::kMaxSize);
      size_t written = 0;
      // Type 101 is accepted with versions outside 1 to 5, and Serialize needs a usable version,
      // so those messages are left out of the write check.
      if (m.Version() >= 1 && m.Version() <= 5) {
        EXPECT_TRUE(m.Serialize(out.data(), out.size(), written));
      }
    } else {
      ASSERT_EQ(length, 0u);
    }
  }
}

TEST(ProtocolMessageHostile, MaximumRecordCountAccepted) {
  Bytes records;
  // Each record is 4 + 1 bytes, for a total of 10 + 5120 = 5130. The value is the low byte of the
  // tag, so the last one, 1023 = 0x3FF, holds 0xFF and shows that the final record was reached.
  for (int i = 0; i < 1024; ++i) {
    Bytes r = ShortRecord(static_cast<uint16_t>(i), WIRE_BYTE, {static_cast<uint8_t>(i)});
    records.insert(records.end(), r.begin(), r.end());
  }
  ProtocolMessage m;
  ASSERT_EQ(Read(ShortMessage(MSG_ATTRIBUTES, 3, 1024, records), m), UnserializeResult::Ok);
  EXPECT_EQ(m.RecordCount(), 1024u);
  EXPECT_EQ(m.GetByte(1023), 0xFF);
}
