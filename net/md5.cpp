/*
 * Computes MD5 digests, piece by piece or in one call. Update collects input into 64-byte blocks
 * and runs Transform on each full one, which folds it into m_state. Final pads the message through
 * Update itself, writes out m_state and restarts the object for another message. m_count holds the
 * message length in bits and also tells how full m_buffer is, so the two must change together.
 */
#include "net/md5.h"

#include <cstring>

#include <openssl/crypto.h>

namespace {

// Bitwise choice: where a bit of x is 1 the result takes y's bit, otherwise z's.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & y) | (~x & z);
}
// The same choice with z as the selector: x where z is 1, y where it is 0.
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & z) | (y & ~z);
}
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return x ^ y ^ z;
}
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return y ^ (x | ~z);
}

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the rounds use 4 to 23.
constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) {
  return (x << n) | (x >> (32 - n));
}

// One step: only a changes, and the additions wrap modulo 2^32. The mixing function is a template
// argument, so it is fixed at compile time for each round.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Round(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                  std::uint32_t x, unsigned s, std::uint32_t ac) {
  a = Rotl(a + Fn(b, c, d) + x + ac, s) + b;
}

// Written byte by byte, so the digest is the same on any host byte order: 0x67452301 is stored as
// 01 23 45 67.
void StoreLe32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
  out[2] = static_cast<std::uint8_t>(v >> 16);
  out[3] = static_cast<std::uint8_t>(v >> 24);
}

// Needs no alignment, which lets Transform read straight from the caller's input. The casts come
// before the shifts so that a high top byte is not shifted into the sign of an int.
std::uint32_t LoadLe32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

MD5::MD5() {
  Start();
}

// The buffer may still hold the unprocessed tail of a message.
MD5::~MD5() {
  OPENSSL_cleanse(m_buffer, sizeof m_buffer);
}

void MD5::Start() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_count[0] = 0;
  m_count[1] = 0;
  std::memset(m_buffer, 0, sizeof m_buffer);
}

void MD5::Update(const void* data, std::size_t length) {
  // Returning here keeps a null pointer with zero length away from memcpy.
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);

  // Bytes waiting in m_buffer, read before the count advances: after 100 bytes the count is 800
  // bits, and 100 mod 64 gives 36. The low word is enough, because 2^32 bits is a whole number of
  // blocks.
  std::size_t used = (m_count[0] >> 3) & 0x3f;
  // The bit count is modulo 2^64, as the padding records it.
  const std::uint64_t bits = (static_cast<std::uint64_t>(m_count[1]) << 32 | m_count[0]) +
                             (static_cast<std::uint64_t>(length) << 3);
  m_count[0] = static_cast<std::uint32_t>(bits);
  m_count[1] = static_cast<std::uint32_t>(bits >> 32);

  std::size_t i = 0;
  const std::size_t room = kBlockSize - used;
  // With 36 bytes waiting and 100 arriving, 28 complete the buffer, the next 64 are hashed
  // directly from the input, and the last 8 go to the start of the buffer.
  if (length >= room) {
    std::memcpy(m_buffer + used, in, room);
    Transform(m_buffer);
    for (i = room; i + kBlockSize <= length; i += kBlockSize) Transform(in + i);
    used = 0;
  }
  // Fewer than 64 bytes are left in total, so the buffer is never left full. If no block was
  // completed, i is 0 and the input is appended after the waiting bytes.
  std::memcpy(m_buffer + used, in + i, length - i);
}

void MD5::Final(std::uint8_t digest[kDigestSize]) {
  std::uint8_t bits[8];
  // The length must be saved first, because the padding calls to Update advance m_count.
  StoreLe32(bits, m_count[0]);
  StoreLe32(bits + 4, m_count[1]);

  // Pad to 56 mod 64: one 0x80 byte, then zeros, then the 64-bit count.
  static constexpr std::uint8_t kPadding[kBlockSize] = {0x80};
  const std::size_t used = (m_count[0] >> 3) & 0x3f;
  // Between 1 and 64 bytes: 3 waiting bytes need 53, while 60 need 60 and spill into an extra
  // block.
  const std::size_t padLength = used < 56 ? 56 - used : 120 - used;
  Update(kPadding, padLength);
  // These 8 bytes fill the block exactly, so Update runs the last Transform and m_state is
  // complete.
  Update(bits, sizeof bits);

  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, m_state[i]);
  OPENSSL_cleanse(m_buffer, sizeof m_buffer);
  Start();
}

MD5::Digest MD5::Final() {
  Digest digest;
  Final(digest.data());
  return digest;
}

MD5::Digest MD5::Of(const void* data, std::size_t length) {
  MD5 md5;
  md5.Update(data, length);
  return md5.Final();
}

// Mixes one 64-byte block into m_state, in four rounds of 16 steps that each use all 16 message
// words once.
void MD5::Transform(const std::uint8_t block[kBlockSize]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);

  std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

  // The variables shift by one place per step, so the value just computed becomes the next step's
  // b argument. Reordering these lines changes the digest.
  Round<F>(a, b, c, d, x[0], 7, 0xd76aa478);
  Round<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
  Round<F>(c, d, a, b, x[2], 17, 0x242070db);
  Round<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
  Round<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
  Round<F>(d, a, b, c, x[5], 12, 0x4787c62a);
  Round<F>(c, d, a, b, x[6], 17, 0xa8304613);
  Round<F>(b, c, d, a, x[7], 22, 0xfd469501);
  Round<F>(a, b, c, d, x[8], 7, 0x698098d8);
  Round<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
  Round<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
  Round<F>(b, c, d, a, x[11], 22, 0x895cd7be);
  Round<F>(a, b, c, d, x[12], 7, 0x6b901122);
  Round<F>(d, a, b, c, x[13], 12, 0xfd987193);
  Round<F>(c, d, a, b, x[14], 17, 0xa679438e);
  Round<F>(b, c, d, a, x[15], 22, 0x49b40821);

  // The word index now advances by 5 modulo 16, starting at 1: 1, 6, 11, 0.
  Round<G>(a, b, c, d, x[1], 5, 0xf61e2562);
  Round<G>(d, a, b, c, x[6], 9, 0xc040b340);
  Round<G>(c, d, a, b, x[11], 14, 0x265e5a51);
  Round<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  Round<G>(a, b, c, d, x[5], 5, 0xd62f105d);
  Round<G>(d, a, b, c, x[10], 9, 0x02441453);
  Round<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
  Round<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  Round<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
  Round<G>(d, a, b, c, x[14], 9, 0xc33707d6);
  Round<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
  Round<G>(b, c, d, a, x[8], 20, 0x455a14ed);
  Round<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
  Round<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
  Round<G>(c, d, a, b, x[7], 14, 0x676f02d9);
  Round<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Here it advances by 3 from 5: 5, 8, 11, 14, 1.
  Round<H>(a, b, c, d, x[5], 4, 0xfffa3942);
  Round<H>(d, a, b, c, x[8], 11, 0x8771f681);
  Round<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
  Round<H>(b, c, d, a, x[14], 23, 0xfde5380c);
  Round<H>(a, b, c, d, x[1], 4, 0xa4beea44);
  Round<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
  Round<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
  Round<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
  Round<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
  Round<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
  Round<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
  Round<H>(b, c, d, a, x[6], 23, 0x04881d05);
  Round<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
  Round<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
  Round<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
  Round<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

  // And here by 7 from 0: 0, 7, 14, 5.
  Round<I>(a, b, c, d, x[0], 6, 0xf4292244);
  Round<I>(d, a, b, c, x[7], 10, 0x432aff97);
  Round<I>(c, d, a, b, x[14], 15, 0xab9423a7);
  Round<I>(b, c, d, a, x[5], 21, 0xfc93a039);
  Round<I>(a, b, c, d, x[12], 6, 0x655b59c3);
  Round<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
  Round<I>(c, d, a, b, x[10], 15, 0xffeff47d);
  Round<I>(b, c, d, a, x[1], 21, 0x85845dd1);
  Round<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
  Round<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  Round<I>(c, d, a, b, x[6], 15, 0xa3014314);
  Round<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
  Round<I>(a, b, c, d, x[4], 6, 0xf7537e82);
  Round<I>(d, a, b, c, x[11], 10, 0xbd3af235);
  Round<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  Round<I>(b, c, d, a, x[9], 21, 0xeb86d391);

  // Adding to the old state, rather than replacing it, chains the blocks and keeps the steps from
  // simply being run backwards.
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
  // x is a copy of the message block, so it is wiped like the buffer.
  OPENSSL_cleanse(x, sizeof x);
}
