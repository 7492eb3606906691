/*
 * Pins down the byte layout of a voice datagram, a 32-byte header followed by the payload, and the
 * rules by which one is written, accepted or ignored. The first tests fill a datagram through
 * sample(), write it into a slot and look at the raw bytes or read them back. The length table
 * sets raw bytes by hand instead, to get length fields that contradict each other or the buffer.
 * The last test needs no bytes: it runs the addressing rule on bare fields.
 */
#include "voip_client/voice_datagram.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

#include "net/byte_order.h"

namespace {

using Slot = std::array<uint8_t, kVoiceSlotBytes>;

VoiceDatagram sample(std::span<const uint8_t> payload) {
  VoiceDatagram d;
  // Eight different bytes, so a swapped or shifted byte shows: little-endian order puts 0x08
  // first, at slot[4].
  d.timestamp = 0x0102030405060708ull;
  d.sender = 77;
  d.target = -3;
  d.payloadType = VOICE_PAYLOAD_OPUS;
  setVoiceNonce(d, d.timestamp, 12345);
  // The payload is a view, so the caller's buffer has to outlive the returned datagram.
  d.payload = payload;
  return d;
}

TEST(VoiceDatagramLayout, FieldsAtTheirOffsetsLittleEndian) {
  const std::vector<uint8_t> payload = {0xAA, 0xBB, 0xCC};
  Slot slot{};
  ASSERT_EQ(writeVoiceDatagram(sample(payload), slot), 35u);
  EXPECT_EQ(LoadLe32(&slot[0]), 35u);
  EXPECT_EQ(LoadLe64(&slot[4]), 0x0102030405060708ull);
  EXPECT_EQ(LoadLe16(&slot[12]), 3u);
  EXPECT_EQ(LoadLe32(&slot[14]), 77u);
  EXPECT_EQ(static_cast<int32_t>(LoadLe32(&slot[18])), -3);
  EXPECT_EQ(LoadLe32(&slot[22]), 64u);
  // The multiplication wraps modulo 2^64. The nonce is the low 48 bits of the result: 32 at offset
  // 26 and the next 16 at offset 30.
  const uint64_t product = 0x0102030405060708ull * 12345u;
  EXPECT_EQ(LoadLe32(&slot[26]), static_cast<uint32_t>(product));
  EXPECT_EQ(LoadLe16(&slot[30]), static_cast<uint16_t>(product >> 32));
  EXPECT_EQ(slot[32], 0xAA);
  EXPECT_EQ(slot[34], 0xCC);
}

TEST(VoiceDatagramLayout, RoundTripsOverPayloadSizes) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{13}, size_t{1455}, kMaxVoicePayloadBytes}) {
    std::vector<uint8_t> payload(n);
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    Slot slot{};
    const VoiceDatagram in = sample(payload);
    ASSERT_EQ(writeVoiceDatagram(in, slot), n + 32) << n;
    VoiceDatagram out;
    ASSERT_TRUE(readVoiceDatagram(slot, out)) << n;
    EXPECT_EQ(out.timestamp, in.timestamp);
    EXPECT_EQ(out.sender, in.sender);
    EXPECT_EQ(out.target, in.target);
    EXPECT_EQ(out.payloadType, in.payloadType);
    EXPECT_EQ(out.nonceLow, in.nonceLow);
    EXPECT_EQ(out.nonceHigh, in.nonceHigh);
    EXPECT_EQ(std::vector<uint8_t>(out.payload.begin(), out.payload.end()), payload);
    // Exactly the datagram's bytes are enough.
    EXPECT_TRUE(readVoiceDatagram(std::span<const uint8_t>(slot.data(), n + 32), out));
  }
}

TEST(VoiceDatagramLayout, WriteRefusesWhatDoesNotFit) {
  std::vector<uint8_t> payload(kMaxVoicePayloadBytes + 1);
  Slot slot{};
  EXPECT_EQ(writeVoiceDatagram(sample(payload), slot), 0u);
  std::vector<uint8_t> small(40);
  payload.resize(9);
  // 9 + 32 = 41 bytes, one more than the buffer has. Its first byte must stay 0: a total length
  // stored before the size check would leave 41 there.
  EXPECT_EQ(writeVoiceDatagram(sample(payload), small), 0u);
  EXPECT_EQ(small[0], 0);
}

// Every length field is checked before anything past the header is read.
TEST(VoiceDatagramCheck, Table) {
  struct Case {
    const char* what;
    size_t bytes;      // bytes handed over
    uint32_t total;    // total-length field
    uint16_t payload;  // payload-length field
    VoiceDatagramCheck expected;
  };
  // Some rows break more than one rule and so fix the order of the checks: 1489 exceeds both the
  // slot and the 1488 bytes at hand, yet gives TotalTooLong, and payload 1457 with total 1488
  // gives PayloadTooLong although 1457 + 32 is not 1488 either.
  const Case cases[] = {
      {"keep-alive", 32, 32, 0, VoiceDatagramCheck::Ok},
      {"voice", 45, 45, 13, VoiceDatagramCheck::Ok},
      {"largest", 1488, 1488, 1456, VoiceDatagramCheck::Ok},
      {"in a slot", 1488, 100, 68, VoiceDatagramCheck::Ok},
      {"header cut", 31, 31, 0, VoiceDatagramCheck::Short},
      {"nothing", 0, 0, 0, VoiceDatagramCheck::Short},
      {"total past the bytes", 100, 200, 168, VoiceDatagramCheck::Short},
      {"total past the slot", 1488, 1489, 1457, VoiceDatagramCheck::TotalTooLong},
      {"total huge", 1488, UINT32_MAX, 1456, VoiceDatagramCheck::TotalTooLong},
      {"payload field 0xFFFF", 1488, 1000, 0xFFFF, VoiceDatagramCheck::PayloadTooLong},
      {"payload 1457", 1488, 1488, 1457, VoiceDatagramCheck::PayloadTooLong},
      {"total not payload + 32", 100, 100, 67, VoiceDatagramCheck::LengthsDisagree},
      {"total below the header", 100, 20, 0, VoiceDatagramCheck::LengthsDisagree},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.bytes, 0x5A);
    if (c.bytes >= 4) StoreLe32(bytes.data(), c.total);
    if (c.bytes >= 14) StoreLe16(bytes.data() + 12, c.payload);
    size_t total = 0;
    EXPECT_EQ(checkVoiceDatagram(bytes, total), c.expected) << c.what;
    if (c.expected == VoiceDatagramCheck::Ok) {
      EXPECT_EQ(total, c.total) << c.what;
    }
    VoiceDatagram out;
    EXPECT_EQ(readVoiceDatagram(bytes, out), c.expected == VoiceDatagramCheck::Ok) << c.what;
  }
}

TEST(VoiceDatagramFilter, TargetsAndSenders) {
  // The refused senders all aim at this member, so only the sender can be the reason. Both signs
  // of 9 reach the channel. INT_MIN has no positive counterpart in int32_t, so code that negates
  // the target has to deal with it first.
  struct Case {
    const char* what;
    int32_t sender, target;
    bool expected;
  };
  // This member is 5 in channel 9.
  const Case cases[] = {
      {"to this member", 7, 5, true},           {"to the channel", 7, -9, true},
      {"to the channel, positive", 7, 9, true}, {"broadcast", 7, 0, true},
      {"to another member", 7, 6, false},       {"to another channel", 7, -8, false},
      {"INT_MIN target", 7, INT_MIN, false},    {"sender 0", 0, 5, false},
      {"sender 100001", 100001, 5, true},       {"sender 100002", 100002, 5, false},
      {"negative sender", -7, 5, false},
  };
  for (const Case& c : cases) {
    VoiceDatagram d;
    d.sender = c.sender;
    d.target = c.target;
    EXPECT_EQ(voiceDatagramForUs(d, 5, 9), c.expected) << c.what;
  }
}

}  // namespace
