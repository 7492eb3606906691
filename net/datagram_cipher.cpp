/*
 * Enciphers or deciphers a run of 32-bit words in place, changing each word by its two neighbours
 * in a ring, the key and a running sum. The sign of n picks the direction. Both public forms share
 * one template and differ in how a word is fetched and stored; the byte form also builds its key
 * words from little-endian bytes, so its result does not depend on the host.
 */
#include "net/datagram_cipher.h"

#include "net/byte_order.h"

namespace {

// Word access for the one algorithm below: host words or little-endian
// bytes.
struct HostWords {
  uint32_t* words;
  uint32_t Get(uint32_t i) const { return words[i]; }
  void Set(uint32_t i, uint32_t v) const { words[i] = v; }
};

struct LittleEndianBytes {
  uint8_t* bytes;
  uint32_t Get(uint32_t i) const { return LoadLe32(bytes + 4 * size_t{i}); }
  void Set(uint32_t i, uint32_t v) const { StoreLe32(bytes + 4 * size_t{i}, v); }
};

inline uint32_t mix(uint32_t sum, uint32_t y, uint32_t z, uint32_t p, uint32_t e,
                    const uint32_t key[4]) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

template <typename Words>
void crypt(Words v, int32_t n, const uint32_t key[4]) {
  // Also keeps count at 2 or more below, so Rounds never divides by zero and last never wraps.
  if (n >= -1 && n <= 1) return;
  // |n| without overflow for INT32_MIN.
  const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0u - static_cast<uint32_t>(n);
  const uint32_t last = count - 1;
  uint32_t rounds = DatagramCipher::Rounds(count);
  if (n > 0) {
    uint32_t sum = 0;
    uint32_t z = v.Get(last);
    do {
      sum += DatagramCipher::kDelta;
      const uint32_t e = (sum >> 2) & 3;
      uint32_t p = 0;
      for (; p < last; ++p) {
        const uint32_t y = v.Get(p + 1);
        z = v.Get(p) + mix(sum, y, z, p, e, key);
        v.Set(p, z);
      }
      // p has left the loop equal to last, as the key index needs; the right neighbour wraps to
      // word 0, already changed this round.
      const uint32_t y = v.Get(0);
      z = v.Get(last) + mix(sum, y, z, p, e, key);
      v.Set(last, z);
    } while (--rounds);
  } else {
    // The sum enciphering ended on, modulo 2^32; stepping it down replays the rounds in reverse.
    uint32_t sum = rounds * DatagramCipher::kDelta;
    uint32_t y = v.Get(0);
    do {
      const uint32_t e = (sum >> 2) & 3;
      uint32_t p = last;
      // Undoing words from the last down gives each mix the neighbours enciphering used: word p -
      // 1 not yet undone, word p + 1 already restored.
      for (; p > 0; --p) {
        const uint32_t z = v.Get(p - 1);
        y = v.Get(p) - mix(sum, y, z, p, e, key);
        v.Set(p, y);
      }
      const uint32_t z = v.Get(last);
      y = v.Get(0) - mix(sum, y, z, p, e, key);
      v.Set(0, y);
      sum -= DatagramCipher::kDelta;
    } while (--rounds);
  }
}

}  // namespace

void DatagramCipher::Crypt(uint32_t* words, int32_t n, const uint32_t key[4]) {
  crypt(HostWords{words}, n, key);
}

void DatagramCipher::CryptBytes(uint8_t* bytes, int32_t n, const uint8_t keyBytes[kKeyBytes]) {
  const uint32_t key[4] = {LoadLe32(keyBytes), LoadLe32(keyBytes + 4), LoadLe32(keyBytes + 8),
                           LoadLe32(keyBytes + 12)};
  crypt(LittleEndianBytes{bytes}, n, key);
}
