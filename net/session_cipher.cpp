#include "net/session_cipher.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "net/random.h"

SessionCipher::SessionCipher() : key_{}, block_{}, context_{} {}

SessionCipher::~SessionCipher() {
  Wipe();
}

void SessionCipher::Wipe() {
  set_ = 0;
  OPENSSL_cleanse(key_, sizeof key_);
  OPENSSL_cleanse(block_, sizeof block_);
  AES::Wipe(context_);
  chunkPosition_ = 0;
  chunkCounter_ = 0;
}

void SessionCipher::SetKey(const std::uint8_t* material, std::size_t length) {
  set_ = 0;
  const bool usable =
      material != nullptr && length >= kMinMaterial &&
      std::any_of(material, material + length, [](std::uint8_t b) { return b != 0; });
  if (!usable) {
    // An unset cipher keeps no usable key behind.
    Wipe();
    return;
  }

  // Fold from the last byte to the first: 32 bytes give the material
  // reversed, 256 bytes the sum of eight material bytes in each key byte.
  std::memset(key_, 0, sizeof key_);
  for (std::size_t i = 0; i < length; ++i)
    key_[i % kKeySize] = static_cast<std::uint8_t>(key_[i % kKeySize] + material[length - 1 - i]);
  std::memcpy(block_, material + 16, AES::kBlockSize);

  if (AES::SetKey(context_, key_, kKeySize) != 0) {
    Wipe();
    return;
  }
  chunkPosition_ = 0;
  chunkCounter_ = 0;
  set_ = 1;
}

// The extra keystream step between two 1024-byte chunks.
void SessionCipher::Step() {
  chunkCounter_ = chunkCounter_ + 1 >= kChunkCounterModulus ? 0 : chunkCounter_ + 1;
  const std::uint8_t pos =
      static_cast<std::uint8_t>((context_.position + chunkCounter_) % AES::kBlockSize);
  context_.position = pos;
  block_[pos] = static_cast<std::uint8_t>(block_[pos] + 1);
  chunkPosition_ = 0;
}

std::int32_t SessionCipher::Apply(std::uint8_t* data, std::size_t length, bool step) {
  if (!set_ || length == 0 || data == nullptr) return -1;
  if (!step) return AES::OfbCrypt(data, data, length, block_, context_) == 0 ? 0 : 1;

  std::size_t done = 0;
  while (done < length) {
    // Taken only when a further byte follows the completed chunk.
    if (chunkPosition_ >= kChunkSize) Step();
    const std::size_t piece =
        std::min(length - done, static_cast<std::size_t>(kChunkSize - chunkPosition_));
    if (AES::OfbCrypt(data + done, data + done, piece, block_, context_) != 0) return 1;
    chunkPosition_ += static_cast<std::int32_t>(piece);
    done += piece;
  }
  return 0;
}

void SessionCipher::Reset() {
  set_ = 0;
  std::uint8_t* const targets[] = {key_, block_};
  const std::size_t sizes[] = {sizeof key_, sizeof block_};
  for (int t = 0; t < 2; ++t) {
    for (std::size_t i = 0; i < sizes[t]; i += 4) {
      const std::uint32_t v = Random::Next();
      targets[t][i] = static_cast<std::uint8_t>(v);
      targets[t][i + 1] = static_cast<std::uint8_t>(v >> 8);
      targets[t][i + 2] = static_cast<std::uint8_t>(v >> 16);
      targets[t][i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
  }
  AES::Wipe(context_);
  chunkPosition_ = 0;
  chunkCounter_ = 0;
}
