// The session material both ends of a fuzzed connection key their ciphers
// with, so the seed maker can encipher a stream the targets decipher.
#pragma once

#include <cstdint>

#include "net/session_cipher.h"

inline void KeyWithFuzzMaterial(SessionCipher& cipher) {
  uint8_t material[256];
  for (int i = 0; i < 256; ++i) material[i] = static_cast<uint8_t>(i * 29 + 3);
  cipher.SetKey(material, sizeof material);
}
