// DatagramCipher: the block cipher of the voice datagrams.
//
// XXTEA (the corrected block TEA of Wheeler and Needham): delta 0x9E3779B9,
// the standard mixing function and key index (p XOR (sum >> 2)) AND 3, but
// 8 + 52 / |n| rounds instead of the published 6 + 52 / |n|. Both ends of
// the voice link run this variant, so the round count is part of the wire
// format: n = 2 runs 34 rounds, n = 52 and more run 9.
//
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

class DatagramCipher {
 public:
  static constexpr uint32_t kDelta = 0x9E3779B9u;
  static constexpr size_t kKeyBytes = 16;

  // Rounds for a block of count words (count 2 or more).
  static constexpr uint32_t Rounds(uint32_t count) { return 8 + 52 / count; }

  // Enciphers (n > 1) or deciphers (n < -1) |n| 32-bit words in place with
  // a key of four words. With n from -1 to 1 nothing happens. The caller
  // guarantees |n| words of room.
  static void Crypt(uint32_t* words, int32_t n, const uint32_t key[4]);

  // The same over |n| little-endian words stored in bytes (any alignment),
  // keyed by 16 little-endian key bytes: the datagram form.
  static void CryptBytes(uint8_t* bytes, int32_t n, const uint8_t key[kKeyBytes]);
};
