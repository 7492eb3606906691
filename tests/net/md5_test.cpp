/*
 * Compares the MD5 class with two independent references: the digests listed in RFC 1321 and
 * OpenSSL's EVP digest of the same bytes. Input goes through the one-call form or through Update
 * in pieces followed by Final, and both routes must agree however the bytes are cut. The cases aim
 * at the 64-byte block edges, at the padding and at reuse of an object after Final.
 */
#include "net/md5.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

std::string Hex(const MD5::Digest& d) {
  std::string s;
  char buf[3];
  for (std::uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

MD5::Digest OpenSslMd5(const std::vector<std::uint8_t>& data) {
  MD5::Digest d{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_md5(), nullptr), 1);
  EXPECT_EQ(len, d.size());
  return d;
}

// 131 is odd, so the values run through all 256 bytes before repeating (7, 138, 13, ...).
// Neighbouring 64-byte blocks differ by 192 in each byte, so hashing them in the wrong order would
// change the digest.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

struct Rfc1321Case {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Rfc1321Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteInOneUpdate) {
  for (const auto& c : kRfc1321) {
    const std::string in = c.input;
    EXPECT_EQ(Hex(MD5::Of(in.data(), in.size())), c.digest) << '"' << in << '"';
  }
}

TEST(Md5, Rfc1321SuiteInPiecesOfEverySize) {
  for (const auto& c : kRfc1321) {
    const std::string in = c.input;
    for (std::size_t piece = 1; piece <= 80; ++piece) {
      MD5 md5;
      // The empty input skips this loop, so Final is also tried with no Update before it.
      for (std::size_t off = 0; off < in.size(); off += piece)
        md5.Update(in.data() + off, std::min(piece, in.size() - off));
      EXPECT_EQ(Hex(md5.Final()), c.digest) << '"' << in << "\" in pieces of " << piece;
    }
  }
}

// Splits that end a piece right at, just before and just after a 64-byte
// block boundary, with the buffer partly filled or empty.
TEST(Md5, PiecesAcrossBlockBoundariesMatchOneShot) {
  const auto data = Pattern(300);
  const std::vector<std::vector<std::size_t>> splits = {
      {64, 236},          {63, 1, 236},         {65, 235},     {0, 64, 0, 64, 172},
      {32, 32, 64, 172},  {1, 63, 64, 128, 44}, {127, 2, 171}, {128, 128, 44},
      {10, 118, 10, 162}, {200, 100},
  };
  const auto expected = OpenSslMd5(data);
  for (const auto& split : splits) {
    MD5 md5;
    std::size_t off = 0;
    for (std::size_t n : split) {
      md5.Update(data.data() + off, n);
      off += n;
    }
    ASSERT_EQ(off, data.size());
    EXPECT_EQ(md5.Final(), expected);
  }
}

// Every length around the padding edges (55, 56, 63, 64, 119, 120 ...).
TEST(Md5, EveryLengthUpTo300MatchesOpenSsl) {
  // Padding takes one byte and the length eight: 55 + 9 = 64 still fits one block, 56 spills into
  // a second.
  for (std::size_t n = 0; n <= 300; ++n) {
    const auto data = Pattern(n);
    EXPECT_EQ(MD5::Of(data.data(), data.size()), OpenSslMd5(data)) << "length " << n;
  }
}

TEST(Md5, LargeInputMatchesOpenSsl) {
  const auto data = Pattern(1 << 20);
  MD5 md5;
  // 4099 is 64 * 64 + 3, so each piece starts three bytes further into a block than the one
  // before.
  for (std::size_t off = 0; off < data.size(); off += 4099)
    md5.Update(data.data() + off, std::min<std::size_t>(4099, data.size() - off));
  EXPECT_EQ(md5.Final(), OpenSslMd5(data));
}

// A Final straight after another Final must give the digest of empty input, not repeat the
// previous one.
TEST(Md5, ObjectStartsOverAfterFinal) {
  MD5 md5;
  md5.Update("abc", 3);
  md5.Final();
  md5.Update("a", 1);
  EXPECT_EQ(Hex(md5.Final()), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(Hex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
