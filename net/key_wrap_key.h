// The 32-byte key-wrapping key: the key under which the public-key blobs of
// the handshake travel, the same for all four connections and shared with the
// servers. A setting of the client library: QV_KEY_WRAP_KEY (64 hex digits)
// when set in the environment, else the build's QV_DEFAULT_KEY_WRAP_KEY.
//
// The key is a secret: nothing here logs, prints or returns it in an error
// text. Wrapping is plain AES-256-OFB (a SessionCipher keyed from the key,
// applied without the 1024-byte step), started fresh for each blob.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct KeyWrapKey {
  static constexpr std::size_t kSize = 32;
  std::uint8_t bytes[kSize] = {};

  KeyWrapKey() = default;
  KeyWrapKey(const KeyWrapKey&) = default;
  KeyWrapKey& operator=(const KeyWrapKey&) = default;
  ~KeyWrapKey();
};

inline constexpr const char* kKeyWrapKeyVariable = "QV_KEY_WRAP_KEY";

// Parses exactly 64 hex digits (either case). False, with a description
// that never contains the input, for any other length, a non-hex character
// or a key of all zero bytes; out is then all zero.
bool parseKeyWrapKey(std::string_view hex, KeyWrapKey& out, std::string& error);

// The key in force: the environment variable when it is set (even when it is
// refused: a typo must not fall back to the built-in key silently), else the
// build default. False with an error naming the source.
bool loadKeyWrapKey(KeyWrapKey& out, std::string& error);

// Enciphers or deciphers data in place with a cipher freshly keyed from key.
// False when the cipher refuses the key or data is empty; data is then left
// unchanged.
bool applyKeyWrap(const KeyWrapKey& key, std::span<std::uint8_t> data);
