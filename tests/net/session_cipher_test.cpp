/*
 * Compares the AES code and SessionCipher with OpenSSL, with published AES vectors and with a slow
 * model of the stepped keystream. The helpers derive the key and initial vector from the keying
 * material in the way the cipher must, then build the expected bytes independently. A
 * SessionCipher has to be keyed before Apply, which XORs a keystream into the data in place and
 * carries its position on to the next call. Two peers therefore stay in agreement only while they
 * process the same number of bytes with the same step setting.
 */
#include "net/session_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "net/aes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads digits in pairs and stops at the terminator, so a lone last digit is ignored. Characters
// are not checked and must be hex digits.
Bytes Hex(const char* hex) {
  Bytes out;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    // Setting bit 0x20 lowers a letter, so 'C' and 'c' both give 12.
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    out.push_back(static_cast<std::uint8_t>(nib(hex[i]) << 4 | nib(hex[i + 1])));
  }
  return out;
}

// Repeatable test data. As 29 is odd, any 256 bytes starting at a multiple of 256 are all
// different, and the i >> 8 term keeps the next 256 from repeating them: with salt 1, v[0] is 1
// and v[256] is 2.
Bytes Pattern(std::size_t n, std::uint8_t salt) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 29 + salt + (i >> 8));
  return v;
}

// ---- OpenSSL oracles --------------------------------------------------------

Bytes OpenSslCrypt(const EVP_CIPHER* type, const Bytes& key, const Bytes* iv, const Bytes& in) {
  // The checks in this function are EXPECT and not ASSERT because ASSERT returns without a value,
  // which only a void function allows.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, type, nullptr, key.data(), iv ? iv->data() : nullptr), 1);
  // Without this, ECB would add a whole padding block to a 16-byte input and the result would be
  // 32 bytes long. It follows the init call because it acts on a context that is already set up.
  // Input for ECB must then be whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// OFB only XORs a keystream into the data, so this encrypting call gives the expected result for
// decryption as well.
Bytes OpenSslOfb(const Bytes& key, const Bytes& iv, const Bytes& in) {
  return OpenSslCrypt(EVP_aes_256_ofb(), key, &iv, in);
}

// ECB over a single block is the bare AES block function, from which the stepped keystream below
// can be built.
Bytes OpenSslBlock(const Bytes& key, const Bytes& block) {
  return OpenSslCrypt(EVP_aes_256_ecb(), key, nullptr, block);
}

// The key and initial vector that keying from material must give: the
// material folded last byte first into 32 bytes, and bytes 16 to 31.
Bytes FoldedKey(const Bytes& m) {
  // Sums wrap modulo 256. With 33 bytes, key[0] is m[32] + m[0], because index 32 wraps round to
  // 0, while the other key bytes get one byte each. With exactly 32 bytes the key is simply the
  // material reversed.
  Bytes key(32, 0);
  for (std::size_t i = 0; i < m.size(); ++i)
    key[i % 32] = static_cast<std::uint8_t>(key[i % 32] + m[m.size() - 1 - i]);
  return key;
}
Bytes InitialVector(const Bytes& m) {
  // The material must hold at least 32 bytes, or these iterators run past its end.
  return Bytes(m.begin() + 16, m.begin() + 32);
}

// The stepped keystream built on OpenSSL's block function, one byte at a
// time, straight from the stream's description.
class SteppedKeystream {
 public:
  explicit SteppedKeystream(const Bytes& material)
      : m_key(FoldedKey(material)), m_block(InitialVector(material)) {}

  // The step is tested before a byte is produced, not after, so a finished chunk leaves it pending
  // until another byte is asked for. Callers see the same order in SessionCipher: 1024 bytes
  // processed, counter still unchanged.
  std::uint8_t NextByte() {
    if (m_chunkPos == 1024) {
      // The counter takes the 3863 values 0 to 3862. When it wraps to 0 the position does not
      // move, but the block byte there is still incremented.
      m_counter = m_counter == 3862 ? 0 : m_counter + 1;
      // A chunk is 64 whole blocks and leaves the position as it was, so only the steps move it:
      // to 1, then 1 + 2 = 3, then 3 + 3 = 6. It first returns to 0 at step 31, where the sum is
      // 496 = 31 * 16.
      m_pos = (m_pos + m_counter) % 16;
      m_block[m_pos] = static_cast<std::uint8_t>(m_block[m_pos] + 1);
      m_chunkPos = 0;
    }
    // Must come after the step. If the step lands on position 0, the incremented byte goes into
    // this encryption; otherwise the rest of the changed block is used up first and the change
    // reaches the next block later.
    if (m_pos == 0) m_block = OpenSslBlock(m_key, m_block);
    const std::uint8_t k = m_block[m_pos];
    m_pos = (m_pos + 1) % 16;
    ++m_chunkPos;
    return k;
  }

  Bytes Apply(Bytes data) {
    for (auto& b : data) b ^= NextByte();
    return data;
  }

 private:
  Bytes m_key;
  Bytes m_block;
  unsigned m_pos = 0;
  unsigned m_chunkPos = 0;
  unsigned m_counter = 0;
};

// Works on its own copy of data, so the caller's plaintext stays available for comparison, while
// the state of c moves on.
Bytes Applied(SessionCipher& c, Bytes data, bool step) {
  EXPECT_EQ(c.Apply(data.data(), data.size(), step), 0);
  return data;
}

// data through c in consecutive pieces of the given sizes (they add up to
// the whole).
Bytes AppliedInPieces(SessionCipher& c, Bytes data, const std::vector<std::size_t>& pieces,
                      bool step) {
  // The cipher is not rekeyed between pieces, so a match with the one-call result proves that its
  // state carries over.
  std::size_t off = 0;
  for (std::size_t n : pieces) {
    EXPECT_EQ(c.Apply(data.data() + off, n, step), 0);
    off += n;
  }
  return data;
}

// ---- AES block --------------------------------------------------------------

struct AesVector {
  // The number of digits selects the key size: 32, 48 or 64 digits for AES-128, AES-192 or
  // AES-256.
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// FIPS-197 appendix C.
const AesVector kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, Fips197Vectors) {
  for (const auto& v : kFips197) {
    const Bytes key = Hex(v.key);
    AesContext ctx{};
    ASSERT_EQ(AES::SetKey(ctx, key.data(), key.size()), 0);
    // The field holds the round count times 16, the byte size of a round key: 160, 192 and 224 for
    // 10, 12 and 14 rounds.
    EXPECT_EQ(ctx.rounds, static_cast<std::int32_t>(16 * (key.size() / 4 + 6)));
    Bytes block = Hex(v.plaintext);
    ASSERT_EQ(AES::EncryptBlock(block.data(), ctx), 0);
    EXPECT_EQ(block, Hex(v.ciphertext)) << "key " << v.key;
  }
}

TEST(Aes, Aes256MatchesOpenSslOnManyKeys) {
  for (std::uint8_t salt = 0; salt < 40; ++salt) {
    const Bytes key = Pattern(32, salt);
    Bytes block = Pattern(16, static_cast<std::uint8_t>(salt * 3 + 1));
    AesContext ctx{};
    ASSERT_EQ(AES::SetKey(ctx, key.data(), key.size()), 0);
    // Computed before EncryptBlock, which overwrites block with its result.
    const Bytes expected = OpenSslBlock(key, block);
    ASSERT_EQ(AES::EncryptBlock(block.data(), ctx), 0);
    EXPECT_EQ(block, expected);
  }
}

TEST(Aes, RefusesOtherKeySizes) {
  // One buffer of 33 bytes covers the longest size tried, so even a SetKey that read all n bytes
  // would stay inside it.
  const Bytes key = Pattern(33, 1);
  for (std::size_t n : {0u, 15u, 17u, 31u, 33u}) {
    AesContext ctx{};
    // Starts from the valid AES-256 value, so the check for 0 proves that a refused key clears the
    // field. A context with 0 rounds is then refused by EncryptBlock too.
    ctx.rounds = 224;
    EXPECT_EQ(AES::SetKey(ctx, key.data(), n), 1) << n;
    EXPECT_EQ(ctx.rounds, 0);
  }
}

TEST(Aes, BadRoundCountFailsAndLeavesDataUnchanged) {
  const Bytes key = Pattern(32, 9);
  // Only 160, 192 and 224 are valid. The list has the unscaled count 14, the value just under 160,
  // and other multiples of 16 between and above the valid ones.
  for (std::int32_t rounds : {0, 14, 159, 176, 208, 240}) {
    AesContext ctx{};
    ASSERT_EQ(AES::SetKey(ctx, key.data(), key.size()), 0);
    ctx.rounds = rounds;
    Bytes block = Pattern(16, 4);
    const Bytes before = block;
    EXPECT_EQ(AES::EncryptBlock(block.data(), ctx), 1);
    EXPECT_EQ(block, before);

    Bytes iv = Pattern(16, 5), data = Pattern(40, 6);
    const Bytes ivBefore = iv, dataBefore = data;
    // Input and output are the same buffer here, so any byte written before the round count is
    // checked would show up in data.
    EXPECT_EQ(AES::OfbCrypt(data.data(), data.data(), data.size(), iv.data(), ctx), 1);
    EXPECT_EQ(data, dataBefore);
    EXPECT_EQ(iv, ivBefore);
    EXPECT_EQ(ctx.position, 0);
  }
}

TEST(Aes, OfbCarriesPositionAcrossCalls) {
  const Bytes key = Pattern(32, 11), iv = Pattern(16, 12), data = Pattern(777, 13);
  const Bytes expected = OpenSslOfb(key, iv, data);
  for (std::size_t piece : {1u, 5u, 15u, 16u, 17u, 100u}) {
    AesContext ctx{};
    AES::SetKey(ctx, key.data(), key.size());
    // block starts as the initial vector and goes into every call unchanged by the test; together
    // with ctx.position it is the whole running state of the stream.
    Bytes block = iv, out(data.size());
    for (std::size_t off = 0; off < data.size(); off += piece) {
      const std::size_t n = std::min(piece, data.size() - off);
      ASSERT_EQ(AES::OfbCrypt(data.data() + off, out.data() + off, n, block.data(), ctx), 0);
      // The position is the offset inside the current keystream block: after four pieces of 5
      // bytes it is 20 % 16 = 4.
      EXPECT_EQ(ctx.position, (off + n) % 16);
    }
    EXPECT_EQ(out, expected) << "pieces of " << piece;
  }
}

// One keyed context serves any block after any other: right after keying
// (the zero block included), the block it produced last, the same block
// twice, and OFB runs from unrelated initial vectors in between.
TEST(Aes, OneContextServesAnyBlockInAnyOrder) {
  const Bytes key = Pattern(32, 21);
  AesContext ctx{};
  ASSERT_EQ(AES::SetKey(ctx, key.data(), key.size()), 0);
  Bytes produced;
  auto encrypt = [&](Bytes block) {
    const Bytes expected = OpenSslBlock(key, block);
    EXPECT_EQ(AES::EncryptBlock(block.data(), ctx), 0);
    EXPECT_EQ(block, expected);
    produced = block;
  };
  auto ofb = [&](const Bytes& iv, std::size_t n) {
    Bytes block = iv, data = Pattern(n, 3), out(n);
    // The position outlives a run: 100 bytes leave it at 4, and the next run would start in the
    // middle of a block instead of at its initial vector.
    ctx.position = 0;
    EXPECT_EQ(AES::OfbCrypt(data.data(), out.data(), n, block.data(), ctx), 0);
    EXPECT_EQ(out, OpenSslOfb(key, iv, data)) << n << " bytes";
  };
  encrypt(Bytes(16, 0));
  // Feeding the last output back in is what OFB does for each new block, here through the
  // single-block call.
  encrypt(produced);
  encrypt(produced);
  encrypt(Pattern(16, 22));
  encrypt(Pattern(16, 22));
  ofb(Pattern(16, 23), 100);
  ofb(Pattern(16, 23), 2100);
  encrypt(Pattern(16, 24));
  ofb(produced, 33);
  encrypt(Bytes(16, 0));
}

// ---- Keying -----------------------------------------------------------------

TEST(SessionCipherKey, ThirtyTwoBytesGiveReversedKeyAndMiddleAsVector) {
  // Nothing wraps at 32 bytes, so the key is the plain reversal and the vector is the second half
  // of the same material.
  const Bytes m = Pattern(32, 42);
  const Bytes reversed(m.rbegin(), m.rend());
  SessionCipher c;
  c.SetKey(m.data(), m.size());
  ASSERT_TRUE(c.IsSet());
  const Bytes data = Pattern(100, 1);
  EXPECT_EQ(Applied(c, data, false), OpenSslOfb(reversed, InitialVector(m), data));
}

TEST(SessionCipherKey, LongMaterialIsFolded) {
  for (std::size_t n : {33u, 45u, 64u, 256u, 1000u}) {
    const Bytes m = Pattern(n, static_cast<std::uint8_t>(n));
    SessionCipher c;
    c.SetKey(m);
    ASSERT_TRUE(c.IsSet());
    const Bytes data = Pattern(300, 2);
    EXPECT_EQ(Applied(c, data, false), OpenSslOfb(FoldedKey(m), InitialVector(m), data)) << n;
  }
}

TEST(SessionCipherKey, RefusedMaterialLeavesCipherUnsetEvenIfSetBefore) {
  const Bytes good = Pattern(256, 3);
  const Bytes shortMaterial = Pattern(31, 3);
  const Bytes zeros32(32, 0);
  const Bytes zeros256(256, 0);
  for (const Bytes* refused : {&shortMaterial, &zeros32, &zeros256}) {
    SessionCipher c;
    // Keyed with good material first, so that a refused SetKey which merely kept the old key would
    // be caught.
    c.SetKey(good);
    ASSERT_TRUE(c.IsSet());
    c.SetKey(*refused);
    EXPECT_FALSE(c.IsSet());
    for (bool step : {false, true}) {
      Bytes data = Pattern(64, 7);
      const Bytes before = data;
      EXPECT_EQ(c.Apply(data.data(), data.size(), step), -1);
      EXPECT_EQ(data, before);
    }
  }
  SessionCipher c;
  c.SetKey(good);
  c.SetKey(nullptr, 256);
  EXPECT_FALSE(c.IsSet());
}

TEST(SessionCipherKey, OneNonZeroByteIsEnough) {
  Bytes m(32, 0);
  // The only non-zero byte is the last one, so the test for all-zero material has to look at the
  // whole of it.
  m[31] = 1;
  SessionCipher c;
  c.SetKey(m);
  EXPECT_TRUE(c.IsSet());
}

TEST(SessionCipherKey, UnsetAndEmptyApplyDoNothing) {
  SessionCipher fresh;
  Bytes data = Pattern(10, 1);
  const Bytes before = data;
  EXPECT_EQ(fresh.Apply(data.data(), data.size(), true), -1);
  EXPECT_EQ(data, before);

  SessionCipher c;
  c.SetKey(Pattern(32, 1));
  // A length of zero is an error even on a keyed cipher, not a success with nothing to do, and
  // neither refused call moves the stream.
  EXPECT_EQ(c.Apply(data.data(), 0, true), -1);
  EXPECT_EQ(c.Apply(nullptr, 10, false), -1);
  EXPECT_EQ(c.ChunkPosition(), 0);
}

TEST(SessionCipherKey, ResetUnsetsAndRekeyStartsAfresh) {
  const Bytes m = Pattern(256, 8);
  const Bytes data = Pattern(3000, 9);
  SessionCipher reference;
  reference.SetKey(m);
  const Bytes expected = Applied(reference, data, true);

  SessionCipher c;
  c.SetKey(m);
  // Leaves the cipher past its first step, with counter 1 and chunk position 1500 - 1024 = 476, so
  // the zeros expected after Reset are a real change.
  Applied(c, Pattern(1500, 1), true);
  c.Reset();
  EXPECT_FALSE(c.IsSet());
  EXPECT_EQ(c.ChunkPosition(), 0);
  EXPECT_EQ(c.ChunkCounter(), 0u);
  Bytes probe = Pattern(20, 2);
  EXPECT_EQ(c.Apply(probe.data(), probe.size(), true), -1);
  EXPECT_EQ(probe, Pattern(20, 2));

  c.SetKey(m);
  EXPECT_EQ(Applied(c, data, true), expected);
}

// ---- Plain OFB --------------------------------------------------------------

TEST(SessionCipherOfb, WithoutStepEqualsAes256OfbInAnySplit) {
  const Bytes m = Pattern(256, 21);
  const Bytes data = Pattern(5000, 22);
  const Bytes expected = OpenSslOfb(FoldedKey(m), InitialVector(m), data);
  const std::vector<std::vector<std::size_t>> splits = {
      {5000}, {1, 4999}, {15, 1, 16, 17, 4951}, {1024, 1024, 2952}, {1023, 2, 3975}, {4999, 1},
  };
  // The cuts fall on, just before and just after the 16-byte block and 1024-byte chunk borders,
  // where carried state is easiest to get wrong.
  for (const auto& split : splits) {
    SessionCipher c;
    c.SetKey(m);
    EXPECT_EQ(AppliedInPieces(c, data, split, false), expected) << "split starting " << split[0];
    EXPECT_EQ(c.ChunkCounter(), 0u);  // no step is ever taken
  }
}

TEST(SessionCipherOfb, DecryptsWhatItEncrypts) {
  const Bytes m = Pattern(256, 31);
  const Bytes plain = Pattern(4000, 32);
  for (bool step : {false, true}) {
    // Two ciphers are needed because encrypting moves the stream on; the sender's own cipher could
    // not decrypt its output without being rekeyed.
    SessionCipher sender, receiver;
    sender.SetKey(m);
    receiver.SetKey(m);
    const Bytes wire = Applied(sender, plain, step);
    EXPECT_NE(wire, plain);
    EXPECT_EQ(Applied(receiver, wire, step), plain);
  }
}

// ---- The 1024-byte step -----------------------------------------------------

TEST(SessionCipherStep, FirstChunkEqualsPlainOfb) {
  const Bytes m = Pattern(256, 41);
  const Bytes data = Pattern(1024, 42);
  SessionCipher c;
  c.SetKey(m);
  EXPECT_EQ(Applied(c, data, true), OpenSslOfb(FoldedKey(m), InitialVector(m), data));
  // The step waits for a further byte.
  EXPECT_EQ(c.ChunkPosition(), 1024);
  EXPECT_EQ(c.ChunkCounter(), 0u);
}

TEST(SessionCipherStep, SplitsGiveTheSameStream) {
  const Bytes m = Pattern(256, 51);
  const Bytes data = Pattern(1500, 52);
  SessionCipher whole;
  whole.SetKey(m);
  const Bytes expected = Applied(whole, data, true);
  // Ties the one-call result to the model. Otherwise the splits below could agree with each other
  // and all be wrong.
  EXPECT_EQ(expected, SteppedKeystream(m).Apply(data));

  const std::vector<std::vector<std::size_t>> splits = {
      {1000, 500},
      {1024, 476},
      {1023, 1, 476},
      {1025, 475},
      {1, 1023, 1, 475},
      {16, 1008, 476},
      std::vector<std::size_t>(data.size(), 1),  // byte by byte
  };
  for (const auto& split : splits) {
    SessionCipher c;
    c.SetKey(m);
    EXPECT_EQ(AppliedInPieces(c, data, split, true), expected)
        << "split starting " << split[0] << ", " << split.size() << " pieces";
  }
}

// On a fresh cipher the step before byte 1024 moves the position from 0 to 1
// and increments block byte 1 of the last keystream block.
TEST(SessionCipherStep, Byte1024UsesTheSteppedBlock) {
  const Bytes m = Pattern(256, 61);
  const Bytes key = FoldedKey(m);
  // OFB makes each block by encrypting the one before, so 64 of them cover the first 1024 bytes.
  std::vector<Bytes> keystream{OpenSslBlock(key, InitialVector(m))};
  while (keystream.size() < 64) keystream.push_back(OpenSslBlock(key, keystream.back()));
  Bytes stepped = keystream.back();
  stepped[1] = static_cast<std::uint8_t>(stepped[1] + 1);
  // The incremented block is also the input of the next encryption, so a step changes the whole
  // stream after it, not just one byte.
  const Bytes following = OpenSslBlock(key, stepped);

  SessionCipher c;
  c.SetKey(m);
  // Zeros as input make the output the keystream itself.
  const Bytes out = Applied(c, Bytes(1100, 0), true);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i], keystream[i / 16][i % 16]) << i;
  // Starting at position 1, the stepped block has 15 bytes left, for output bytes 1024 to 1038;
  // the next block starts at 1039.
  for (std::size_t i = 1024; i <= 1038; ++i) EXPECT_EQ(out[i], stepped[i - 1024 + 1]) << i;
  for (std::size_t i = 1039; i < 1055; ++i) EXPECT_EQ(out[i], following[i - 1039]) << i;
  EXPECT_EQ(c.ChunkCounter(), 1u);
}

TEST(SessionCipherStep, CounterWrapsToZeroAtStep3863) {
  const Bytes m = Pattern(256, 71);
  SessionCipher c;
  c.SetKey(m);
  SteppedKeystream reference(m);
  // Uneven call sizes so that pieces start and end everywhere in a chunk.
  const std::size_t sizes[] = {1, 1023, 1024, 1025, 4096, 7, 2000, 3};
  // 3865 chunks contain 3864 steps, one more than it takes to bring the counter back to 0.
  const std::size_t total = 1024u * 3865u;
  Bytes buf;
  std::size_t done = 0;
  for (std::size_t k = 0; done < total; ++k) {
    const std::size_t n = std::min(sizes[k % std::size(sizes)], total - done);
    buf.assign(n, static_cast<std::uint8_t>(k));
    const Bytes expected = reference.Apply(buf);
    ASSERT_EQ(c.Apply(buf.data(), buf.size(), true), 0);
    ASSERT_EQ(buf, expected) << "at byte " << done;
    done += n;

    // Steps taken so far: one per chunk started after the first.
    const std::size_t steps = (done - 1) / 1024;
    // Subtracting 1 from done keeps a step pending at a chunk's end: 1024 bytes give 0 steps and
    // position 1024, and 1025 bytes give 1 step and position 1.
    ASSERT_EQ(c.ChunkCounter(), steps % 3863) << "at byte " << done;
    ASSERT_EQ(c.ChunkPosition(), static_cast<std::int32_t>(done - 1024 * steps));
  }
  EXPECT_EQ(c.ChunkCounter(), 1u);  // 3864 steps: ..., 3862, 0, 1
}

TEST(SessionCipherStep, CounterTakesEveryValueOnceThenZero) {
  SessionCipher c;
  c.SetKey(Pattern(256, 72));
  Bytes chunk(1024);
  ASSERT_EQ(c.Apply(chunk.data(), chunk.size(), true), 0);
  EXPECT_EQ(c.ChunkCounter(), 0u);
  // The first chunk took no step, so each full chunk from here on begins with exactly one.
  for (std::uint32_t step = 1; step <= 3864; ++step) {
    ASSERT_EQ(c.Apply(chunk.data(), chunk.size(), true), 0);
    const std::uint32_t want = step == 3863 ? 0 : step == 3864 ? 1 : step;
    ASSERT_EQ(c.ChunkCounter(), want) << "step " << step;
  }
}

TEST(SessionCipherStep, PeersStayInStepOnlyOverTheSameByteCount) {
  const Bytes m = Pattern(256, 81);
  SessionCipher send, receive;
  send.SetKey(m);
  receive.SetKey(m);
  const Bytes first = Pattern(1500, 1), second = Pattern(900, 2);
  // The inner call encrypts before the outer one decrypts, and both ciphers end at byte 1500,
  // inside their second chunk.
  EXPECT_EQ(Applied(receive, Applied(send, first, true), true), first);
  EXPECT_EQ(Applied(receive, Applied(send, second, true), true), second);

  // One byte the receiver never saw puts the streams out of step.
  Applied(send, Bytes(1, 0), true);
  const Bytes third = Pattern(200, 3);
  // The sender encrypts this from stream byte 2401 while the receiver decrypts from 2400.
  EXPECT_NE(Applied(receive, Applied(send, third, true), true), third);
}

}  // namespace
