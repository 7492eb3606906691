// SessionCipher: AES-256 in OFB mode for one direction of one connection,
// keyed from the handshake's session material. With step true the keystream
// takes one extra step after every 1024 bytes, counted from keying across
// all calls; both ends must apply it to the same byte sequence. With step
// false it is plain OFB (the handshake's key-blob wrapping).
//
// No lock: a connection's ciphers are used under its protocol mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/aes.h"

class SessionCipher {
 public:
  static constexpr std::size_t kMinMaterial = 32;
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::int32_t kChunkSize = 1024;
  // The step counter runs 1, 2, ... 3862, then 0 at step 3863.
  static constexpr std::uint32_t kChunkCounterModulus = 3863;

  // Unset and all zero.
  SessionCipher();
  // Scrubs the key material.
  ~SessionCipher();

  // Key material is never copied around.
  SessionCipher(const SessionCipher&) = delete;
  SessionCipher& operator=(const SessionCipher&) = delete;

  // Keys the cipher from at least 32 bytes of material that are not all 0:
  // the material folded last byte first into a 32-byte key, initial block
  // = material bytes 16 to 31. A refused material (too short, all zero or
  // null), or a key OpenSSL cannot set up, leaves the cipher unset and its
  // old key wiped; check IsSet().
  void SetKey(const std::uint8_t* material, std::size_t length);
  void SetKey(std::span<const std::uint8_t> material) { SetKey(material.data(), material.size()); }

  // Transforms length bytes in place (encrypt and decrypt are the same).
  // Returns 0 done; -1 nothing done (unset, or length 0; data unchanged);
  // 1 a block encryption failed (that piece and the rest unchanged).
  std::int32_t Apply(std::uint8_t* data, std::size_t length, bool step);
  std::int32_t Apply(std::span<std::uint8_t> data, bool step) {
    return Apply(data.data(), data.size(), step);
  }

  // Unsets the cipher and overwrites key and block with outputs of
  // Random::Next; clears the AES context and the chunk bookkeeping.
  void Reset();

  bool IsSet() const { return m_set != 0; }

  // Stream bookkeeping, for diagnostics and tests.
  std::int32_t ChunkPosition() const { return m_chunkPosition; }
  std::uint32_t ChunkCounter() const { return m_chunkCounter; }

 private:
  void Step();
  // Unset, key, block and schedule cleared.
  void Wipe();

  std::uint8_t m_set = 0;
  std::uint8_t m_key[kKeySize];
  std::uint8_t m_block[AES::kBlockSize];  // initial vector, then keystream
  AesContext m_context;
  std::int32_t m_chunkPosition = 0;  // 0 to 1024
  std::uint32_t m_chunkCounter = 0;  // 0 to 3862
};
