// DatagramCipher: the no-op range, round trips, the round count against a
// reference of the published algorithm, and the byte form.
#include "net/datagram_cipher.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "net/byte_order.h"

namespace {

constexpr uint32_t kKey[4] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};

// The standard fixes the output of mt19937, so a seed gives the same words on every run and a
// failing size can be repeated.
std::vector<uint32_t> Words(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint32_t> v(n);
  for (uint32_t& w : v) w = g();
  return v;
}

// XXTEA as Needham and Wheeler published it, with the round count as a
// parameter: the oracle for the variant's round count.
void ReferenceEncipher(uint32_t* v, uint32_t n, const uint32_t key[4], uint32_t rounds) {
  // z starts as the last word because the words form a ring: the left neighbour of v[0] is v[n -
  // 1]. n must not be 0, or the index wraps.
  uint32_t sum = 0, z = v[n - 1], y;
  while (rounds-- > 0) {
    sum += 0x9E3779B9u;
    const uint32_t e = (sum >> 2) & 3;
    uint32_t p;
    for (p = 0; p < n - 1; p++) {
      y = v[p + 1];
      // z takes the new value of v[p], so the next word mixes in a left neighbour already changed
      // this round and a right one not yet changed.
      z = v[p] += (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z)));
    }
    // The last word's right neighbour is v[0], already rewritten this round. p has left the loop
    // as n - 1 and still picks the key word, 3 for four words.
    y = v[0];
    z = v[n - 1] +=
        (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z)));
  }
}

TEST(DatagramCipher, CountsFromMinusOneToOneLeaveTheWordsAlone) {
  for (int32_t n : {-1, 0, 1}) {
    // Four words stand behind counts of at most one, so a write beyond the count would show too.
    std::vector<uint32_t> words = Words(4, 7);
    const std::vector<uint32_t> before = words;
    DatagramCipher::Crypt(words.data(), n, kKey);
    EXPECT_EQ(words, before) << "n = " << n;
  }
}

TEST(DatagramCipher, FourWordsEncipheredAndDecipheredComeBack) {
  std::vector<uint32_t> words = Words(4, 11);
  const std::vector<uint32_t> plain = words;
  DatagramCipher::Crypt(words.data(), 4, kKey);
  // Without this check a Crypt that did nothing would pass the round trip.
  EXPECT_NE(words, plain);
  // The sign of the count picks the direction: 4 enciphers four words, -4 deciphers them.
  DatagramCipher::Crypt(words.data(), -4, kKey);
  EXPECT_EQ(words, plain);
}

TEST(DatagramCipher, RoundTripsForEveryDatagramBodySize) {
  // From the keep-alive's 2 words to a full slot's 366.
  for (int32_t n = 2; n <= 366; ++n) {
    std::vector<uint32_t> words = Words(static_cast<size_t>(n), static_cast<uint32_t>(n));
    const std::vector<uint32_t> plain = words;
    DatagramCipher::Crypt(words.data(), n, kKey);
    DatagramCipher::Crypt(words.data(), -n, kKey);
    ASSERT_EQ(words, plain) << "n = " << n;
  }
}

TEST(DatagramCipher, RunsEightPlus52OverNRoundsNotThePublishedSix) {
  struct Case {
    uint32_t n;
    // The division drops its remainder: 3 words give 8 + 17 = 25 rounds, and 366 words give 8 + 0.
    uint32_t rounds;
  } cases[] = {{2, 34}, {3, 25}, {4, 21}, {13, 12}, {52, 9}, {366, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(DatagramCipher::Rounds(c.n), c.rounds) << c.n;
    std::vector<uint32_t> ours = Words(c.n, c.n + 100);
    std::vector<uint32_t> variant = ours, published = ours;
    DatagramCipher::Crypt(ours.data(), static_cast<int32_t>(c.n), kKey);
    ReferenceEncipher(variant.data(), c.n, kKey, c.rounds);
    ReferenceEncipher(published.data(), c.n, kKey, 6 + 52 / c.n);
    EXPECT_EQ(ours, variant) << c.n;
    // Four words would get 19 rounds by the published count and get 21 here. Comparing the output
    // shows that Crypt really runs the number Rounds reports.
    EXPECT_NE(ours, published) << c.n;
  }
}

TEST(DatagramCipher, ByteFormIsTheWordFormOnLittleEndianWordsAtAnyAlignment) {
  uint8_t keyBytes[16];
  // CryptBytes takes the key as bytes, and little-endian order makes them the same key as kKey:
  // 0x01234567 becomes 67 45 23 01.
  for (int i = 0; i < 4; ++i) StoreLe32(keyBytes + 4 * i, kKey[i]);
  for (size_t misalign : {0u, 1u, 2u, 3u}) {
    const std::vector<uint32_t> plain = Words(9, 3);
    // The 0xAA bytes on both sides are guards. With misalign 1 the buffer is 1 + 36 + 3 = 40
    // bytes.
    std::vector<uint8_t> bytes(misalign + plain.size() * 4 + 3, 0xAA);
    for (size_t i = 0; i < plain.size(); ++i) StoreLe32(bytes.data() + misalign + 4 * i, plain[i]);
    const std::vector<uint8_t> untouched = bytes;

    std::vector<uint32_t> words = plain;
    DatagramCipher::Crypt(words.data(), 9, kKey);
    DatagramCipher::CryptBytes(bytes.data() + misalign, 9, keyBytes);
    for (size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(LoadLe32(bytes.data() + misalign + 4 * i), words[i]) << misalign << " " << i;
    }
    // Nothing outside the words moves.
    for (size_t i = 0; i < misalign; ++i) EXPECT_EQ(bytes[i], untouched[i]);
    for (size_t i = misalign + 36; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], untouched[i]);

    DatagramCipher::CryptBytes(bytes.data() + misalign, -9, keyBytes);
    // Comparing the whole buffer covers the guards again after deciphering.
    EXPECT_EQ(bytes, untouched) << misalign;
  }
}

}  // namespace
