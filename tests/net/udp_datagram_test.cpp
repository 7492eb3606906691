// VoiceDatagram: the layout round trip, encipherment of the body words only,
// consistency of received lengths, and the clock reply's checks.
#include "net/udp_datagram.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "net/byte_order.h"

namespace {

using Slot = std::array<uint8_t, VoiceDatagram::kSlotSize>;

// Multiplying by the odd number 7 gives 256 different bytes before the pattern repeats, so a
// payload copied a few bytes out of place fails the comparison.
std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
  return p;
}

// The 0xEE fill makes the last loop meaningful: a byte that Write leaves alone keeps 0xEE and
// fails the zero check. The size returned is header plus payload, 32 + 100 = 132.
TEST(VoiceDatagram, WrittenFieldsReadBackLittleEndian) {
  Slot slot;
  slot.fill(0xEE);
  const std::vector<uint8_t> payload = Payload(100);
  // The top 16 bits, 0xABCD, are there to be lost. The low four bytes land at offset 26 and 0xBEEF
  // at 30, which fills the header up to the payload at 32.
  const uint64_t nonce = 0x0000BEEF12345678ull | (0xABCDull << 48);
  ASSERT_EQ(VoiceDatagram::Write(slot.data(), 0x1122334455667788ull, 42, -7, 64, nonce,
                                 payload.data(), 100),
            132u);
  const VoiceDatagram::Header h = VoiceDatagram::ReadHeader(slot.data());
  EXPECT_EQ(h.totalLength, 132u);
  EXPECT_EQ(h.timestamp, 0x1122334455667788ull);
  EXPECT_EQ(h.payloadLength, 100);
  EXPECT_EQ(h.sender, 42);
  EXPECT_EQ(h.target, -7);
  EXPECT_EQ(VoiceDatagram::PayloadType(slot.data()), 64);
  EXPECT_EQ(slot[0], 132);
  EXPECT_EQ(slot[4], 0x88);
  // Only 48 bits of the nonce travel.
  EXPECT_EQ(LoadLe32(slot.data() + 26), 0x12345678u);
  EXPECT_EQ(LoadLe16(slot.data() + 30), 0xBEEF);
  EXPECT_EQ(std::memcmp(slot.data() + 32, payload.data(), 100), 0);
  // The bytes after the datagram are cleared.
  for (size_t i = 132; i < slot.size(); ++i) ASSERT_EQ(slot[i], 0) << i;
}

TEST(VoiceDatagram, WriteRefusesMoreThanASlotHolds) {
  Slot slot{};
  const std::vector<uint8_t> payload = Payload(1457);
  EXPECT_EQ(VoiceDatagram::Write(slot.data(), 1, 1, 1, 64, 0, payload.data(), 1456), 1488u);
  EXPECT_EQ(VoiceDatagram::Write(slot.data(), 1, 1, 1, 64, 0, payload.data(), 1457), 0u);
}

TEST(VoiceDatagram, EncipherChangesOnlyTheWholeBodyWords) {
  // Ten body bytes lie in the header, so 8 to 11 cover each remainder of (n + 10) / 4: 2, 3, 0 and
  // 1 bytes stay plain at the end.
  for (uint32_t n : {0u, 8u, 9u, 10u, 11u, 12u, 100u, 1455u}) {
    Slot slot{};
    const std::vector<uint8_t> payload = Payload(n);
    const uint32_t total =
        VoiceDatagram::Write(slot.data(), 1700000000123ull, 5, 5, 64, 99, payload.data(), n);
    const Slot plain = slot;
    ASSERT_TRUE(VoiceDatagram::Encipher(slot.data(), slot.size())) << n;
    // The body starts at offset 22, inside the header. For n = 0 the 10 bytes there hold two whole
    // words, so end is 22 + 8 = 30 and bytes 30 and 31 stay plain.
    const size_t end = 22 + 4 * static_cast<size_t>(VoiceDatagram::BodyWords(n));
    EXPECT_LE(end, total) << n;
    EXPECT_EQ(std::memcmp(slot.data(), plain.data(), 22), 0) << n;
    EXPECT_NE(std::memcmp(slot.data() + 22, plain.data() + 22, end - 22), 0) << n;
    EXPECT_EQ(std::memcmp(slot.data() + end, plain.data() + end, slot.size() - end), 0) << n;
    // Decipher gets the datagram's own length, not the slot size, because a received length that
    // differs from the total field is refused.
    ASSERT_TRUE(VoiceDatagram::Decipher(slot.data(), total)) << n;
    EXPECT_EQ(slot, plain) << n;
  }
}

TEST(VoiceDatagram, ReceivedLengthsMustAgreeBeforeAnythingIsDeciphered) {
  // A datagram passes when the received length, the total field and payload + 32 are equal and the
  // payload is at most 1456. The 1489 case agrees with itself, 1457 + 32, and fails on the last
  // rule alone.
  struct Case {
    const char* what;
    size_t received;
    uint32_t totalField;
    uint16_t payloadField;
    bool consistent;
  } cases[] = {
      {"keep-alive", 32, 32, 0, true},
      {"1000 bytes saying 1000, payload 968", 1000, 1000, 968, true},
      {"1000 bytes saying 999", 1000, 999, 967, false},
      {"total is not payload + 32", 1000, 1000, 900, false},
      {"payload 0xFFFF in 40 bytes", 40, 40, 0xFFFF, false},
      {"a full slot", 1488, 1488, 1456, true},
      {"payload beyond a slot", 1489, 1489, 1457, false},
      {"shorter than a header", 31, 31, 0, false},
  };
  for (const Case& c : cases) {
    // At least 32 bytes are allocated so that the two stores below stay in bounds for the 31-byte
    // case; the length passed on is still c.received.
    std::vector<uint8_t> bytes(std::max<size_t>(c.received, 32), 0x5A);
    StoreLe32(bytes.data(), c.totalField);
    StoreLe16(bytes.data() + 12, c.payloadField);
    EXPECT_EQ(VoiceDatagram::IsConsistent(bytes.data(), c.received), c.consistent) << c.what;
    // Exactly the received bytes: ASan reports any read or write past them.
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<long>(c.received));
    EXPECT_EQ(VoiceDatagram::Decipher(exact.data(), exact.size()), c.consistent) << c.what;
  }
}

std::vector<uint8_t> ClockReply(int64_t serverTime, int32_t id, int64_t echoed) {
  std::vector<uint8_t> reply(40);
  VoiceDatagram::WriteClockReply(reply.data(), serverTime, id, echoed, 0x1234);
  EXPECT_TRUE(VoiceDatagram::Encipher(reply.data(), reply.size()));
  return reply;
}

TEST(VoiceDatagram, ClockReplyIsReadOnlyInItsOwnLayout) {
  const std::vector<uint8_t> good = ClockReply(1'700'000'001'000, 9, 1'700'000'000'000);
  VoiceDatagram::ClockReply reply;
  ASSERT_TRUE(VoiceDatagram::ReadClockReply(good.data(), good.size(), reply));
  EXPECT_EQ(reply.serverTime, 1'700'000'001'000);
  EXPECT_EQ(reply.echoedTime, 1'700'000'000'000);

  struct Case {
    const char* what;
    // The edits are made to the enciphered reply. Bytes before 22 travel plain, so lengths and ids
    // can be overwritten directly; byte 22 is the first enciphered one, and changing it alters the
    // type read after deciphering.
    void (*spoil)(std::vector<uint8_t>&);
  } cases[] = {
      {"payload length 0xFFFF", [](std::vector<uint8_t>& b) { StoreLe16(b.data() + 12, 0xFFFF); }},
      {"payload length 0", [](std::vector<uint8_t>& b) { StoreLe16(b.data() + 12, 0); }},
      {"total field 41", [](std::vector<uint8_t>& b) { StoreLe32(b.data(), 41); }},
      {"ids differ", [](std::vector<uint8_t>& b) { StoreLe32(b.data() + 18, 10); }},
      {"ids zero",
       [](std::vector<uint8_t>& b) {
         StoreLe32(b.data() + 14, 0);
         StoreLe32(b.data() + 18, 0);
       }},
      {"ids negative",
       [](std::vector<uint8_t>& b) {
         StoreLe32(b.data() + 14, 0xFFFFFFFFu);
         StoreLe32(b.data() + 18, 0xFFFFFFFFu);
       }},
      {"another type", [](std::vector<uint8_t>& b) { b[22] ^= 1; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.spoil(bytes);
    const std::vector<uint8_t> before = bytes;
    EXPECT_FALSE(VoiceDatagram::ReadClockReply(bytes.data(), bytes.size(), reply)) << c.what;
    EXPECT_EQ(bytes, before) << c.what;
  }
  // Here the total field and the received length agree at 41, unlike the case above where 40 bytes
  // claim 41, so comparing just those two would let it through.
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  StoreLe32(longer.data(), 41);
  EXPECT_FALSE(VoiceDatagram::ReadClockReply(longer.data(), longer.size(), reply));
}

}  // namespace
