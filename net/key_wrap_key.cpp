/*
 * Turns 64 hex digits into a 32-byte key and uses it to encipher a buffer in place. loadKeyWrapKey
 * chooses the text and parseKeyWrapKey checks and decodes it; the caller then passes the filled
 * KeyWrapKey to applyKeyWrap. Each KeyWrapKey wipes itself when destroyed, so copies need no
 * separate clean-up.
 */
#include "net/key_wrap_key.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "net/session_cipher.h"

#ifndef QV_DEFAULT_KEY_WRAP_KEY
#error "QV_DEFAULT_KEY_WRAP_KEY must be defined by the build (64 hex digits)"
#endif

// OPENSSL_cleanse, because a plain memset on a dying object may be optimised away.
KeyWrapKey::~KeyWrapKey() {
  OPENSSL_cleanse(bytes, sizeof bytes);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parseKeyWrapKey(std::string_view hex, KeyWrapKey& out, std::string& error) {
  // Cleared before the length check, so that early return also leaves no previous key in out.
  OPENSSL_cleanse(out.bytes, sizeof out.bytes);
  if (hex.size() != 2 * KeyWrapKey::kSize) {
    error = "expected 64 hex digits, got " + std::to_string(hex.size()) + " characters";
    return false;
  }
  uint8_t any = 0;
  for (size_t i = 0; i < KeyWrapKey::kSize; ++i) {
    const int hi = hexValue(hex[2 * i]);
    const int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      // Earlier pairs are already stored: a bad character at position 10 comes after bytes 0 to 4
      // were written.
      OPENSSL_cleanse(out.bytes, sizeof out.bytes);
      error = "not a hex digit at position " + std::to_string(hi < 0 ? 2 * i : 2 * i + 1);
      return false;
    }
    out.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    any |= out.bytes[i];
  }
  if (any == 0) {
    // The session cipher would refuse it, and it would protect nothing.
    error = "the key is all zero";
    return false;
  }
  return true;
}

bool loadKeyWrapKey(KeyWrapKey& out, std::string& error) {
  const char* fromEnvironment = std::getenv(kKeyWrapKeyVariable);
  // A variable set to an empty string still counts as set, and is refused for its length.
  const bool useEnvironment = fromEnvironment != nullptr;
  const std::string_view hex = useEnvironment ? fromEnvironment : QV_DEFAULT_KEY_WRAP_KEY;
  std::string why;
  if (parseKeyWrapKey(hex, out, why)) return true;
  error = std::string(useEnvironment ? "key-wrapping key in " : "built-in key-wrapping key ") +
          (useEnvironment ? kKeyWrapKeyVariable : "QV_DEFAULT_KEY_WRAP_KEY") + " refused: " + why;
  return false;
}

bool applyKeyWrap(const KeyWrapKey& key, std::span<std::uint8_t> data) {
  if (data.empty()) return false;
  // A new cipher per call starts the OFB keystream from the same point, so a second call with the
  // same key undoes the first.
  SessionCipher cipher;
  cipher.SetKey(key.bytes, sizeof key.bytes);
  if (!cipher.IsSet()) return false;
  return cipher.Apply(data, false) == 0;
}
