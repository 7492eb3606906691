#include "net/aes.h"

#include <array>
#include <cstring>

#include <openssl/crypto.h>

namespace {

// ---- Tables, built at compile time -----------------------------------------

constexpr std::uint8_t Rotl8(std::uint8_t x, unsigned n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::uint8_t Xtime(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Walks the multiplicative group with generator 3 and its inverse, so each
// element's inverse is at hand for the affine map.
constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> sbox{};
  std::uint8_t p = 1, q = 1;
  do {
    p = static_cast<std::uint8_t>(p ^ Xtime(p));  // p * 3
    q ^= static_cast<std::uint8_t>(q << 1);       // q / 3
    q ^= static_cast<std::uint8_t>(q << 2);
    q ^= static_cast<std::uint8_t>(q << 4);
    if (q & 0x80) q ^= 0x09;
    const std::uint8_t x =
        static_cast<std::uint8_t>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
    sbox[p] = static_cast<std::uint8_t>(x ^ 0x63);
  } while (p != 1);
  sbox[0] = 0x63;
  return sbox;
}

constexpr auto kSbox = MakeSbox();

constexpr std::uint32_t Rotr32(std::uint32_t x, unsigned n) {
  return (x >> n) | (x << (32 - n));
}

// Te[k][x]: the column (2s, s, s, 3s) of s = S(x), rotated right by 8k bits;
// one round is then four lookups and XORs per column.
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakeTe() {
  std::array<std::array<std::uint32_t, 256>, 4> te{};
  for (unsigned x = 0; x < 256; ++x) {
    const std::uint8_t s = kSbox[x];
    const std::uint8_t s2 = Xtime(s);
    const std::uint8_t s3 = static_cast<std::uint8_t>(s2 ^ s);
    const std::uint32_t w =
        (std::uint32_t{s2} << 24) | (std::uint32_t{s} << 16) | (std::uint32_t{s} << 8) | s3;
    for (unsigned k = 0; k < 4; ++k) te[k][x] = k == 0 ? w : Rotr32(w, 8 * k);
  }
  return te;
}

constexpr auto kTe = MakeTe();

static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7c && kSbox[0x53] == 0xed &&
              kSbox[0xff] == 0x16);

inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline std::uint32_t SubWord(std::uint32_t w) {
  return (std::uint32_t{kSbox[w >> 24]} << 24) | (std::uint32_t{kSbox[(w >> 16) & 0xff]} << 16) |
         (std::uint32_t{kSbox[(w >> 8) & 0xff]} << 8) | kSbox[w & 0xff];
}

inline int RoundsOf(const AesContext& ctx) {
  switch (ctx.rounds) {
    case 160:
      return 10;
    case 192:
      return 12;
    case 224:
      return 14;
    default:
      return 0;
  }
}

inline void XorBlock(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* keystream) {
  std::uint64_t a[2], k[2];
  std::memcpy(a, in, 16);
  std::memcpy(k, keystream, 16);
  a[0] ^= k[0];
  a[1] ^= k[1];
  std::memcpy(out, a, 16);
}

}  // namespace

namespace AES {

int SetKey(AesContext& ctx, const std::uint8_t* key, std::size_t keyBytes) {
  if (key == nullptr || (keyBytes != 16 && keyBytes != 24 && keyBytes != 32)) {
    Wipe(ctx);
    return 1;
  }
  const std::size_t nk = keyBytes / 4;
  const std::size_t rounds = nk + 6;
  const std::size_t total = 4 * (rounds + 1);

  for (std::size_t i = 0; i < nk; ++i) ctx.schedule[i] = LoadBe32(key + 4 * i);
  std::uint8_t rcon = 1;
  for (std::size_t i = nk; i < total; ++i) {
    std::uint32_t temp = ctx.schedule[i - 1];
    if (i % nk == 0) {
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (std::uint32_t{rcon} << 24);
      rcon = Xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(temp);
    }
    ctx.schedule[i] = ctx.schedule[i - nk] ^ temp;
  }
  for (std::size_t i = total; i < AesContext::kScheduleWords; ++i) ctx.schedule[i] = 0;
  ctx.rounds = static_cast<std::int32_t>(16 * rounds);
  ctx.position = 0;
  return 0;
}

int EncryptBlock(std::uint8_t block[kBlockSize], const AesContext& ctx) {
  const int rounds = RoundsOf(ctx);
  if (rounds == 0) return 1;
  const std::uint32_t* rk = ctx.schedule;
  const auto& te0 = kTe[0];
  const auto& te1 = kTe[1];
  const auto& te2 = kTe[2];
  const auto& te3 = kTe[3];

  std::uint32_t s0 = LoadBe32(block) ^ rk[0];
  std::uint32_t s1 = LoadBe32(block + 4) ^ rk[1];
  std::uint32_t s2 = LoadBe32(block + 8) ^ rk[2];
  std::uint32_t s3 = LoadBe32(block + 12) ^ rk[3];

  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const std::uint32_t t0 =
        te0[s0 >> 24] ^ te1[(s1 >> 16) & 0xff] ^ te2[(s2 >> 8) & 0xff] ^ te3[s3 & 0xff] ^ rk[0];
    const std::uint32_t t1 =
        te0[s1 >> 24] ^ te1[(s2 >> 16) & 0xff] ^ te2[(s3 >> 8) & 0xff] ^ te3[s0 & 0xff] ^ rk[1];
    const std::uint32_t t2 =
        te0[s2 >> 24] ^ te1[(s3 >> 16) & 0xff] ^ te2[(s0 >> 8) & 0xff] ^ te3[s1 & 0xff] ^ rk[2];
    const std::uint32_t t3 =
        te0[s3 >> 24] ^ te1[(s0 >> 16) & 0xff] ^ te2[(s1 >> 8) & 0xff] ^ te3[s2 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }

  // Last round: no MixColumns, so plain S-box bytes.
  rk += 4;
  auto last = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t k) {
    return ((std::uint32_t{kSbox[a >> 24]} << 24) | (std::uint32_t{kSbox[(b >> 16) & 0xff]} << 16) |
            (std::uint32_t{kSbox[(c >> 8) & 0xff]} << 8) | kSbox[d & 0xff]) ^
           k;
  };
  StoreBe32(block, last(s0, s1, s2, s3, rk[0]));
  StoreBe32(block + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBe32(block + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBe32(block + 12, last(s3, s0, s1, s2, rk[3]));
  return 0;
}

int OfbCrypt(const std::uint8_t* input, std::uint8_t* output, std::size_t length,
             std::uint8_t block[kBlockSize], AesContext& ctx) {
  std::size_t pos = ctx.position;
  if (pos >= kBlockSize) return 1;
  // Fail before touching anything when the bytes reach past the current
  // keystream block and no block can be encrypted.
  const std::size_t buffered = pos == 0 ? 0 : kBlockSize - pos;
  if (length > buffered && RoundsOf(ctx) == 0) return 1;

  std::size_t i = 0;
  while (pos != 0 && i < length) {
    output[i] = input[i] ^ block[pos];
    ++i;
    pos = (pos + 1) % kBlockSize;
  }
  while (length - i >= kBlockSize) {
    EncryptBlock(block, ctx);
    XorBlock(input + i, output + i, block);
    i += kBlockSize;
  }
  if (i < length) {
    EncryptBlock(block, ctx);
    for (; i < length; ++i, ++pos) output[i] = input[i] ^ block[pos];
  }
  ctx.position = static_cast<std::uint8_t>(pos);
  return 0;
}

void Wipe(AesContext& ctx) {
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

}  // namespace AES
