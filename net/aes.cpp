// The keystream comes from OpenSSL's AES in CBC mode, used as a block
// chain: CBC encrypts input XOR the previous output, so over zero input it
// yields E(c), E(E(c)), ... from its chaining value c, which is exactly OFB's
// keystream. An input block of b XOR c instead yields E(b): that moves the
// chain to any block (a new initial vector, the session's extra step)
// without setting OpenSSL's context up again, which would add about a
// tenth to every 1024-byte chunk of a session.
#include "net/aes.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

using AES::kBlockSize;

// Keystream bytes made per OpenSSL call: one 1024-byte chunk of the
// session stream, so a connection's piece normally takes one call.
constexpr std::size_t kGroupBytes = 1024;
constexpr std::uint8_t kZeros[kGroupBytes] = {};

std::int32_t roundsForKey(std::size_t keyBytes) {
  return static_cast<std::int32_t>(16 * (keyBytes / 4 + 6));
}

const EVP_CIPHER* cbcCipherFor(std::size_t keyBytes) {
  switch (keyBytes) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

// Keyed, and the round count is the one its key runs: OpenSSL cannot run
// any other, so a changed count fails rather than giving another cipher.
bool usable(const AesContext& ctx) {
  if (ctx.cipher == nullptr) return false;
  const EVP_CIPHER* type = EVP_CIPHER_CTX_get0_cipher(ctx.cipher);
  return type != nullptr &&
         ctx.rounds == roundsForKey(static_cast<std::size_t>(EVP_CIPHER_get_key_length(type)));
}

// In 8-byte words, as OpenSSL stores its output, so that reading it back
// never waits on a split store.
void copyBlock(std::uint8_t* out, const std::uint8_t* in) {
  std::uint64_t a, b;
  std::memcpy(&a, in, 8);
  std::memcpy(&b, in + 8, 8);
  std::memcpy(out, &a, 8);
  std::memcpy(out + 8, &b, 8);
}

// out = in XOR keystream over n bytes; in and out may be the same buffer.
void xorBytes(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* keystream,
              std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a, k;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&k, keystream + i, 8);
    a ^= k;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; ++i) out[i] = in[i] ^ keystream[i];
}

bool cbcUpdate(EVP_CIPHER_CTX* cipher, const std::uint8_t* in, std::uint8_t* out,
               std::size_t length) {
  int written = 0;
  return EVP_EncryptUpdate(cipher, out, &written, in, static_cast<int>(length)) == 1 &&
         written == static_cast<int>(length);
}

// length bytes (whole blocks, at most kGroupBytes) of keystream into out:
// E(from), E(E(from)), ... Afterwards the chain continues from the last.
// On failure OpenSSL's chain is set back to ctx.chained, or when even that
// fails the context is wiped, so no later call runs on an unknown chain.
bool keystreamFrom(AesContext& ctx, const std::uint8_t* from, std::uint8_t* out,
                   std::size_t length) {
  std::uint64_t move[2], chained[2];
  std::memcpy(move, from, kBlockSize);
  std::memcpy(chained, ctx.chained, kBlockSize);
  move[0] ^= chained[0];
  move[1] ^= chained[1];
  bool ok;
  if ((move[0] | move[1]) == 0) {
    ok = cbcUpdate(ctx.cipher, kZeros, out, length);
  } else {
    std::uint8_t first[kBlockSize];
    std::memcpy(first, move, kBlockSize);
    ok = cbcUpdate(ctx.cipher, first, out, kBlockSize) &&
         (length == kBlockSize ||
          cbcUpdate(ctx.cipher, kZeros, out + kBlockSize, length - kBlockSize));
    OPENSSL_cleanse(first, sizeof first);
  }
  if (!ok) {
    ERR_clear_error();
    if (EVP_EncryptInit_ex2(ctx.cipher, nullptr, nullptr, ctx.chained, nullptr) != 1) {
      ERR_clear_error();
      AES::Wipe(ctx);
    }
    return false;
  }
  copyBlock(ctx.chained, out + length - kBlockSize);
  return true;
}

}  // namespace

AesContext::~AesContext() {
  AES::Wipe(*this);
}

namespace AES {

int SetKey(AesContext& ctx, const std::uint8_t* key, std::size_t keyBytes) {
  const EVP_CIPHER* type = key != nullptr ? cbcCipherFor(keyBytes) : nullptr;
  if (type == nullptr) {
    Wipe(ctx);
    return 1;
  }
  if (ctx.cipher == nullptr) ctx.cipher = EVP_CIPHER_CTX_new();
  std::memset(ctx.chained, 0, sizeof ctx.chained);
  if (ctx.cipher == nullptr ||
      EVP_EncryptInit_ex2(ctx.cipher, type, key, ctx.chained, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.cipher, 0) != 1) {
    ERR_clear_error();
    Wipe(ctx);
    return 1;
  }
  ctx.rounds = roundsForKey(keyBytes);
  ctx.position = 0;
  return 0;
}

int EncryptBlock(std::uint8_t block[kBlockSize], AesContext& ctx) {
  if (!usable(ctx)) return 1;
  std::uint8_t out[kBlockSize];
  if (!keystreamFrom(ctx, block, out, kBlockSize)) return 1;
  copyBlock(block, out);
  OPENSSL_cleanse(out, sizeof out);
  return 0;
}

int OfbCrypt(const std::uint8_t* input, std::uint8_t* output, std::size_t length,
             std::uint8_t block[kBlockSize], AesContext& ctx) {
  const std::size_t pos = ctx.position;
  if (pos >= kBlockSize) return 1;
  const std::size_t fromCurrent = std::min(length, pos == 0 ? 0 : kBlockSize - pos);
  const std::size_t rest = length - fromCurrent;
  // Fail before touching anything when the bytes reach past the current
  // keystream block and no block can be encrypted.
  if (rest > 0 && !usable(ctx)) return 1;

  xorBytes(input, output, block + pos, fromCurrent);
  ctx.position = static_cast<std::uint8_t>((pos + fromCurrent) % kBlockSize);
  if (rest == 0) return 0;

  // The last block of a group may be partly used; it is there whole, for
  // the next call to continue from.
  std::uint8_t keystream[kGroupBytes];
  int result = 0;
  for (std::size_t done = fromCurrent; done < length; done += kGroupBytes) {
    const std::size_t n = std::min(kGroupBytes, length - done);
    const std::size_t run = (n + kBlockSize - 1) / kBlockSize * kBlockSize;
    if (!keystreamFrom(ctx, block, keystream, run)) {
      result = 1;
      break;
    }
    xorBytes(input + done, output + done, keystream, n);
    copyBlock(block, keystream + run - kBlockSize);
    ctx.position = static_cast<std::uint8_t>(n % kBlockSize);
  }
  OPENSSL_cleanse(keystream, std::min(rest + kBlockSize, kGroupBytes));
  return result;
}

void Wipe(AesContext& ctx) {
  // Freeing OpenSSL's context clears the key schedule it holds.
  EVP_CIPHER_CTX_free(ctx.cipher);
  ctx.cipher = nullptr;
  OPENSSL_cleanse(ctx.chained, sizeof ctx.chained);
  ctx.rounds = 0;
  ctx.position = 0;
}

}  // namespace AES
