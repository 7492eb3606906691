/*
 * Turns session material into an AES key and starting block, then transforms bytes in place with a
 * keystream that can be nudged at chunk borders. SetKey has to succeed before Apply does any work.
 * Apply splits stepped data at those borders and carries its position from call to call, so the
 * way a stream is cut into calls does not change the result.
 */
#include "net/session_cipher.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "net/random.h"

SessionCipher::SessionCipher() : m_key{}, m_block{}, m_context{} {}

SessionCipher::~SessionCipher() {
  Wipe();
}

void SessionCipher::Wipe() {
  m_set = 0;
  OPENSSL_cleanse(m_key, sizeof m_key);
  OPENSSL_cleanse(m_block, sizeof m_block);
  AES::Wipe(m_context);
  m_chunkPosition = 0;
  m_chunkCounter = 0;
}

void SessionCipher::SetKey(const std::uint8_t* material, std::size_t length) {
  m_set = 0;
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
  std::memset(m_key, 0, sizeof m_key);
  // Additions wrap modulo 256. With 40 bytes, key byte 0 is material[39] + material[7], while key
  // byte 8 is material[31] alone.
  for (std::size_t i = 0; i < length; ++i)
    m_key[i % kKeySize] = static_cast<std::uint8_t>(m_key[i % kKeySize] + material[length - 1 - i]);
  // The minimum length checked above guarantees that bytes 16 to 31 exist.
  std::memcpy(m_block, material + 16, AES::kBlockSize);

  if (AES::SetKey(m_context, m_key, kKeySize) != 0) {
    Wipe();
    return;
  }
  m_chunkPosition = 0;
  m_chunkCounter = 0;
  m_set = 1;
}

// The extra keystream step between two 1024-byte chunks.
void SessionCipher::Step() {
  m_chunkCounter = m_chunkCounter + 1 >= kChunkCounterModulus ? 0 : m_chunkCounter + 1;
  // With position 0 and a counter that has just become 1, pos is 1: block byte 1 goes up by one
  // and the keystream resumes from there.
  const std::uint8_t pos =
      static_cast<std::uint8_t>((m_context.position + m_chunkCounter) % AES::kBlockSize);
  m_context.position = pos;
  m_block[pos] = static_cast<std::uint8_t>(m_block[pos] + 1);
  m_chunkPosition = 0;
}

std::int32_t SessionCipher::Apply(std::uint8_t* data, std::size_t length, bool step) {
  if (!m_set || length == 0 || data == nullptr) return -1;
  // Bytes handled here do not advance m_chunkPosition, so they do not count towards the next step.
  if (!step) return AES::OfbCrypt(data, data, length, m_block, m_context) == 0 ? 0 : 1;

  std::size_t done = 0;
  while (done < length) {
    // Taken only when a further byte follows the completed chunk.
    if (m_chunkPosition >= kChunkSize) Step();
    const std::size_t piece =
        std::min(length - done, static_cast<std::size_t>(kChunkSize - m_chunkPosition));
    // On failure, earlier pieces are already transformed and their keystream is used up, so the
    // call cannot simply be repeated.
    if (AES::OfbCrypt(data + done, data + done, piece, m_block, m_context) != 0) return 1;
    m_chunkPosition += static_cast<std::int32_t>(piece);
    done += piece;
  }
  return 0;
}

void SessionCipher::Reset() {
  m_set = 0;
  std::uint8_t* const targets[] = {m_key, m_block};
  const std::size_t sizes[] = {sizeof m_key, sizeof m_block};
  // Each Random::Next value fills four bytes, low byte first, so both array sizes must be
  // multiples of 4.
  for (int t = 0; t < 2; ++t) {
    for (std::size_t i = 0; i < sizes[t]; i += 4) {
      const std::uint32_t v = Random::Next();
      targets[t][i] = static_cast<std::uint8_t>(v);
      targets[t][i + 1] = static_cast<std::uint8_t>(v >> 8);
      targets[t][i + 2] = static_cast<std::uint8_t>(v >> 16);
      targets[t][i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
  }
  AES::Wipe(m_context);
  m_chunkPosition = 0;
  m_chunkCounter = 0;
}
