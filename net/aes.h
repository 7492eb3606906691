// AES block encryption (FIPS-197) on OpenSSL's AES, which uses the
// processor's AES instructions where it has them, and the OFB transform
// whose position carries over from call to call. Only the encryption
// direction exists: OFB never decrypts a block.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

namespace AES {
constexpr std::size_t kBlockSize = 16;
}  // namespace AES

// One key's expanded schedule and the OFB position. Owns OpenSSL's cipher
// context, so it is neither copied nor moved; the destructor wipes it.
//
// OpenSSL's context runs as a block chain (see aes.cpp) whose whole state
// is its last output block, mirrored in `chained`; any caller block can be
// encrypted next without setting the context up again.
struct AesContext {
  AesContext() = default;
  ~AesContext();
  AesContext(const AesContext&) = delete;
  AesContext& operator=(const AesContext&) = delete;

  EVP_CIPHER_CTX* cipher = nullptr;            // AES-CBC keyed with the key; null when unkeyed
  std::uint8_t chained[AES::kBlockSize] = {};  // the context's last output block
  std::int32_t rounds = 0;                     // 16 * rounds: 160, 192 or 224; others fail
  std::uint8_t position = 0;                   // OFB: bytes of the current keystream block used
};

namespace AES {

// Expands a 16-, 24- or 32-byte key into ctx and sets the matching round
// count and OFB position 0. Returns 0, or 1 (ctx wiped) for another size or
// when OpenSSL cannot set up the key.
int SetKey(AesContext& ctx, const std::uint8_t* key, std::size_t keyBytes);

// Encrypts one block in place. Returns 0, or 1 when the context holds no
// key or a round count other than its key's (160, 192 or 224), or the
// encryption fails; the block is then left unchanged.
int EncryptBlock(std::uint8_t block[kBlockSize], AesContext& ctx);

// OFB over length bytes from input to output (which may be the same
// buffer), continuing from ctx.position within block. Returns 0, or 1 when
// a block encryption would fail; output, block and position are then left
// unchanged. (That is checked before any byte changes. OpenSSL does not
// fail on a keyed context; if it ever did, the bytes already done would
// stay done, with block and position matching them.)
int OfbCrypt(const std::uint8_t* input, std::uint8_t* output, std::size_t length,
             std::uint8_t block[kBlockSize], AesContext& ctx);

// Frees OpenSSL's context (which clears the schedule) and zeroes the round
// count and position. Harmless when repeated.
void Wipe(AesContext& ctx);

}  // namespace AES
