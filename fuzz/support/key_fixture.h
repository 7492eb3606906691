// What the key-exchange target and its seeds share: a repeatable random
// source (the same seed gives the same key pairs in the seed maker and in
// the target, so material encrypted to the target's own key decrypts
// there) and a fixed key-wrapping key. Never for real secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/key_exchange.h"
#include "net/key_wrap_key.h"

class RepeatableRandom : public CryptoRandom {
 public:
  explicit RepeatableRandom(uint64_t seed = 1) { Restart(seed); }

  void Restart(uint64_t seed) { m_state = seed * 0x9E3779B97F4A7C15ull + 1; }

  bool Fill(uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length; ++i) {
      // xorshift64*: plenty for drawing test scalars.
      m_state ^= m_state >> 12;
      m_state ^= m_state << 25;
      m_state ^= m_state >> 27;
      out[i] = static_cast<uint8_t>((m_state * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return true;
  }
  bool Seed() override { return true; }

 private:
  uint64_t m_state = 1;
};

// The seed of the key-exchange target's own key pair.
inline constexpr uint64_t kFuzzOwnKeySeed = 20240521;

// A key-wrapping key of the fuzz runs only, independent of the environment.
inline KeyWrapKey FuzzWrapKey() {
  KeyWrapKey key;
  std::string error;
  parseKeyWrapKey("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0", key, error);
  return key;
}
