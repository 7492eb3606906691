// AES block encryption (FIPS-197) with 32-bit lookup tables, and the OFB
// transform whose position carries over from call to call. Only the
// encryption direction exists: OFB never decrypts a block.
#pragma once

#include <cstddef>
#include <cstdint>

struct AesContext {
  static constexpr std::size_t kScheduleWords = 60;  // 4 * (14 + 1)

  std::uint32_t schedule[kScheduleWords];  // expanded key, big-endian words
  std::int32_t rounds;                     // 16 * rounds: 160, 192 or 224; others fail
  std::uint8_t position;                   // OFB: bytes of the current keystream block used
};

namespace AES {

constexpr std::size_t kBlockSize = 16;

// Expands a 16-, 24- or 32-byte key into ctx and sets the matching round
// count and OFB position 0. Returns 0, or 1 (ctx zeroed) for another size.
int SetKey(AesContext& ctx, const std::uint8_t* key, std::size_t keyBytes);

// Encrypts one block in place. Returns 0, or 1 when the round count is not
// 160, 192 or 224 (the block is then left unchanged).
int EncryptBlock(std::uint8_t block[kBlockSize], const AesContext& ctx);

// OFB over length bytes from input to output (which may be the same
// buffer), continuing from ctx.position within block. Returns 0, or 1 when a
// block encryption would fail; output, block and position are then left
// unchanged.
int OfbCrypt(const std::uint8_t* input, std::uint8_t* output, std::size_t length,
             std::uint8_t block[kBlockSize], AesContext& ctx);

// Zeroes the key schedule, round count and position so that no compiler
// elides it.
void Wipe(AesContext& ctx);

}  // namespace AES
