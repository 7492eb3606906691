/*
 * Exercises KeyExchange end to end: exporting and importing public key blobs, encrypting key
 * material for a peer, and decrypting it. Small DER builders and parsers take blobs and windows
 * apart, so a test can change one field, rebuild the bytes and see whether the class refuses them.
 * In the encryption tests the receiver's exported blob goes into the sender, whose output then
 * goes back to the receiver. Failures of the random source are scripted. A last test recomputes a
 * window directly with OpenSSL, so an error shared by encryption and decryption would still show.
 */
#include "net/key_exchange.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "net/der.h"

namespace der = qv::der;

namespace {

// ---- helpers ----------------------------------------------------------------

// Serves queued byte strings in order; a request of another length, or one
// with the queue empty, fails unless pass-through to the system is on.
class ScriptedRandom : public CryptoRandom {
 public:
  // The order of checks matters: the call is counted first, then the forced failure applies, then
  // the queue is consulted, and the system source serves only once the queue is empty. A queued
  // draw of the wrong length fails even with pass-through on, and stays queued.
  bool Fill(uint8_t* out, size_t length) override {
    ++fills;
    // The count already includes this call, so failFrom = 0 refuses the first call, while failFrom
    // = 1 serves one call and refuses the second. A negative value turns forced failures off.
    if (failFrom >= 0 && fills > failFrom) return false;
    if (draws.empty()) return passThrough && systemCryptoRandom().Fill(out, length);
    if (draws.front().size() != length) return false;
    std::memcpy(out, draws.front().data(), length);
    draws.pop_front();
    return true;
  }
  bool Seed() override { return seeded; }

  std::deque<std::vector<uint8_t>> draws;
  bool passThrough = true;
  bool seeded = true;
  int failFrom = -1;  // Fill calls after this many fail
  int fills = 0;
};

// The export buffer has a fixed size, so the result is cut to the length that ExportPublicKey
// reports. A failed export is recorded without stopping the caller.
std::vector<uint8_t> exportOwn(KeyExchange& own) {
  uint8_t buffer[KeyExchange::kExportBufferSize];
  size_t length = 0;
  EXPECT_TRUE(own.ExportPublicKey(buffer, sizeof buffer, length));
  return std::vector<uint8_t>(buffer, buffer + length);
}

// Needs at least four bytes. Each byte is widened before shifting, because 0xE1 << 24 would not
// fit a signed int.
uint32_t le32(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The defaults describe a public P-521 key with a 512-bit header, so a test sets only what it
// wants to differ. The coordinates have no default and must be filled in.
struct BlobFields {
  uint32_t header = 0xE1000200;
  bool privateBit = false;
  uint32_t size = 66;
  std::vector<uint8_t> x, y, k;
  std::vector<uint8_t> trailing;  // after the sequence
};

// Performs no checks of its own, so that tests can build invalid blobs. The header goes in front
// of the DER data in little-endian order: 0xE1000200 becomes 00 02 00 E1.
std::vector<uint8_t> buildBlob(const BlobFields& f) {
  der::Writer fields;
  fields.writeSingleBit(f.privateBit);
  fields.writeUint32(f.size);
  fields.writeUnsigned(f.x);
  fields.writeUnsigned(f.y);
  // An empty k leaves the field out altogether, which is the shape of a public blob.
  if (!f.k.empty()) fields.writeUnsigned(f.k);
  der::Writer seq;
  seq.writeSequence(fields);
  std::vector<uint8_t> out = {static_cast<uint8_t>(f.header), static_cast<uint8_t>(f.header >> 8),
                              static_cast<uint8_t>(f.header >> 16),
                              static_cast<uint8_t>(f.header >> 24)};
  out.insert(out.end(), seq.bytes().begin(), seq.bytes().end());
  out.insert(out.end(), f.trailing.begin(), f.trailing.end());
  return out;
}

// Splits an exported blob into its fields (asserting the exact shape).
BlobFields parseBlob(const std::vector<uint8_t>& blob) {
  // The blob must hold at least four bytes, since the header is read and skipped before any DER
  // check.
  BlobFields f;
  f.header = le32(blob);
  der::Reader outer(der::Bytes(blob.data() + 4, blob.size() - 4));
  der::Reader inner;
  der::Bytes x, y;
  // These are EXPECT checks because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(outer.enterSequence(inner));
  EXPECT_TRUE(outer.atEnd());
  EXPECT_TRUE(inner.readSingleBit(f.privateBit));
  EXPECT_TRUE(inner.readUint32(f.size));
  EXPECT_TRUE(inner.readUnsigned(x, 66));
  EXPECT_TRUE(inner.readUnsigned(y, 66));
  // Nothing may follow y, so this helper suits public exports only; a blob with k would fail here.
  EXPECT_TRUE(inner.atEnd());
  f.x.assign(x.begin(), x.end());
  f.y.assign(y.begin(), y.end());
  return f;
}

// Because 7 is odd, the 256 bytes are a permutation of 0 to 255: seed 3 gives 3, 10, 17 and so on,
// wrapping at 256. No two 64-byte chunks are alike, so a swapped or repeated chunk shows up in a
// comparison.
std::array<uint8_t, 256> material(uint8_t seed) {
  std::array<uint8_t, 256> m{};
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(seed + i * 7);
  return m;
}

struct Window {
  std::vector<uint8_t> oid, point, masked;
};

std::vector<Window> parseWindows(std::span<const uint8_t> out) {
  std::vector<Window> windows;
  der::Reader reader(out);
  // Testing failed() as well as atEnd() ends the loop when the outer reader has failed without
  // reaching the end.
  while (!reader.atEnd() && !reader.failed()) {
    der::Reader seq;
    der::Bytes oid, point, masked;
    EXPECT_TRUE(reader.enterSequence(seq));
    EXPECT_TRUE(seq.readObjectIdentifier(oid));
    // The limits here and on the next read are wider than the 67 and 64 bytes expected of a normal
    // window, so callers must check the exact sizes themselves.
    EXPECT_TRUE(seq.readOctetString(point, 256));
    EXPECT_TRUE(seq.readOctetString(masked, 144));
    EXPECT_TRUE(seq.atEnd());
    windows.push_back(
        {{oid.begin(), oid.end()}, {point.begin(), point.end()}, {masked.begin(), masked.end()}});
  }
  EXPECT_FALSE(reader.failed());
  return windows;
}

// ---- export -----------------------------------------------------------------

TEST(KeyExchangeExport, OwnBlobIsSha3And512BitsWithMinimalP521Coordinates) {
  // Each round makes a fresh random key, since the encoded length of the coordinates depends on
  // their values.
  for (int round = 0; round < 8; ++round) {
    KeyExchange own;
    ASSERT_TRUE(own.GenerateKey());
    const auto blob = exportOwn(own);
    ASSERT_GE(blob.size(), 4u);
    // These four bytes are 0xE1000200 in little-endian order; the low half, 0x0200, is the key
    // size of 512 bits.
    EXPECT_EQ(blob[0], 0x00);
    EXPECT_EQ(blob[1], 0x02);
    EXPECT_EQ(blob[2], 0x00);
    EXPECT_EQ(blob[3], 0xE1);
    EXPECT_GE(blob.size(), KeyExchange::kMinBlob);
    EXPECT_LE(blob.size(), KeyExchange::kMaxBlob);
    const BlobFields f = parseBlob(blob);
    EXPECT_FALSE(f.privateBit);
    EXPECT_EQ(f.size, 66u);
    EXPECT_LE(f.x.size(), 66u);
    EXPECT_LE(f.y.size(), 66u);
  }
}

TEST(KeyExchangeExport, WithoutKeyFailsWithZeroedBuffer) {
  KeyExchange own;
  uint8_t buffer[KeyExchange::kExportBufferSize];
  // The buffer and length start with values other than zero, so the checks below prove that the
  // failed call cleared them.
  std::memset(buffer, 0xCC, sizeof buffer);
  size_t length = 99;
  EXPECT_FALSE(own.ExportPublicKey(buffer, sizeof buffer, length));
  EXPECT_EQ(length, 0u);
  for (uint8_t b : buffer) ASSERT_EQ(b, 0);
}

TEST(KeyExchangeExport, UnseededRandomSourceLeavesNoKey) {
  ScriptedRandom random;
  // Only Seed() reports failure; Fill would still pass through to the system, so the refusal must
  // come from the seeding result.
  random.seeded = false;
  KeyExchange own(random);
  EXPECT_FALSE(own.GenerateKey());
  EXPECT_FALSE(own.HasOwnKey());
}

TEST(KeyExchangeExport, FailingRandomSourceLeavesNoKey) {
  ScriptedRandom random;
  // The mirror case: seeding succeeds, but the very first draw fails.
  random.failFrom = 0;
  KeyExchange own(random);
  EXPECT_FALSE(own.GenerateKey());
  EXPECT_FALSE(own.HasOwnKey());
}

// ---- import -----------------------------------------------------------------

class KeyExchangeImport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.GenerateKey());
    // Kept as parsed fields instead of bytes, so that each test can copy it, change one field and
    // encode it again with correct DER lengths.
    valid = parseBlob(exportOwn(server));
  }
  KeyExchange server;
  BlobFields valid;
};

TEST_F(KeyExchangeImport, AcceptsTheExportOfAnotherHandle) {
  KeyExchange peer;
  const auto blob = buildBlob(valid);
  EXPECT_TRUE(peer.ImportPeerKey(blob.data(), blob.size()));
  EXPECT_TRUE(peer.HasPeerKey());
}

TEST_F(KeyExchangeImport, HeaderSelectsTheHash) {
  struct Case {
    uint32_t header;
    KeyHash hash;
  };
  // The cases pair both hashes with both ends of the key size range, 0x0100 for 256 bits and
  // 0x0200 for 512. The P-521 point stays the same throughout, so the key size in the header is
  // independent of the curve.
  for (const Case c : {Case{0xE1000200, KeyHash::Sha3_512}, Case{0xE0000200, KeyHash::Sha512},
                       Case{0x20000100, KeyHash::Sha512}, Case{0x21000100, KeyHash::Sha3_512}}) {
    KeyExchange peer;
    BlobFields f = valid;
    f.header = c.header;
    const auto blob = buildBlob(f);
    EXPECT_TRUE(peer.ImportPeerKey(blob.data(), blob.size())) << std::hex << c.header;
    EXPECT_EQ(peer.Hash(), c.hash) << std::hex << c.header;
  }
}

TEST_F(KeyExchangeImport, RefusesMalformedBlobs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
  };
  std::vector<Case> cases;
  // Every case starts from a fresh copy of the valid fields, so changes do not add up from one
  // case to the next.
  auto with = [&](const char* name, auto change) {
    BlobFields f = valid;
    change(f);
    cases.push_back({name, buildBlob(f)});
  };
  with("header below 0x20000000", [](BlobFields& f) { f.header = 0x1FFFFFFF; });
  // 0xFF is 255 and 0x0201 in the next case is 513, one step outside the accepted sizes of 256 and
  // 512 at either end.
  with("key size 255 bits", [](BlobFields& f) { f.header = 0xE10000FF; });
  with("key size 513 bits", [](BlobFields& f) { f.header = 0xE1000201; });
  with("curve size 67", [](BlobFields& f) { f.size = 67; });
  with("curve size 28 picks a weak curve", [](BlobFields& f) { f.size = 28; });
  with("curve size 32 with P-521 coordinates", [](BlobFields& f) { f.size = 32; });
  with("trailing byte after the sequence", [](BlobFields& f) { f.trailing = {0x00}; });
  // An x has at most two matching y values, so flipping the lowest bit of y leaves the curve
  // except by a negligible chance.
  with("y off the curve", [](BlobFields& f) { f.y.back() ^= 0x01; });
  with("x and y swapped", [](BlobFields& f) { std::swap(f.x, f.y); });
  with("private flag without k", [](BlobFields& f) { f.privateBit = true; });
  with("coordinate of 67 bytes", [](BlobFields& f) { f.x.assign(67, 0x01); });
  // x = p is out of range even though it reduces to a point.
  with("x equal to the field prime", [](BlobFields& f) {
    // The P-521 prime is 2^521 - 1. Its 521 bits fill 66 bytes: a single bit in the first byte,
    // then 65 bytes of 0xFF.
    f.x.assign(66, 0xFF);
    f.x[0] = 0x01;
  });
  with("point at infinity as zeros", [](BlobFields& f) {
    f.x.clear();
    f.y.clear();
  });

  auto base = buildBlob(valid);
  // The DER flag is a single bit; a two-bit string is not the format.
  {
    auto b = base;
    // BIT STRING 03 02 07 00 follows the 4-byte header and the sequence
    // header (30 81 xx); make it 03 02 06 00 (two bits).
    const size_t bitAt = 4 + 3;
    // Guards the offset. With full-width coordinates the content is 4 + 3 + 68 + 68 = 143 bytes,
    // above 127, so the sequence header takes three bytes. With a shorter header the patch below
    // would hit a different byte.
    ASSERT_EQ(b[bitAt], 0x03);
    // This is the count of unused bits in the last byte: 8 - 7 leaves one bit, 8 - 6 leaves two.
    b[bitAt + 2] = 0x06;
    cases.push_back({"flag of two bits", b});
  }
  cases.push_back({"43 bytes", std::vector<uint8_t>(base.begin(), base.begin() + 43)});
  {
    auto b = base;
    b.resize(205, 0x00);
    cases.push_back({"205 bytes", b});
  }
  {
    auto b = base;
    // The sequence length stays as it was and now promises one byte more than the blob holds.
    b.pop_back();
    cases.push_back({"truncated by one", b});
  }

  for (const auto& c : cases) {
    // A new handle for each case keeps the result of one import from affecting the next.
    KeyExchange peer;
    EXPECT_FALSE(peer.ImportPeerKey(c.blob.data(), c.blob.size())) << c.name;
    EXPECT_FALSE(peer.HasPeerKey()) << c.name;
  }
}

TEST_F(KeyExchangeImport, PrivateExportIsAcceptedAndOnlyThePublicHalfKept) {
  BlobFields f = valid;
  f.privateBit = true;
  // Filling k makes buildBlob add the fifth field. The value does not belong to the public point,
  // so acceptance also shows that the import does not compare the two.
  f.k = {0x01, 0x23, 0x45};  // any minimal integer; never used
  const auto blob = buildBlob(f);
  KeyExchange peer;
  ASSERT_TRUE(peer.ImportPeerKey(blob.data(), blob.size()));
  EXPECT_TRUE(peer.HasPeerKey());
  EXPECT_FALSE(peer.HasOwnKey());
}

TEST_F(KeyExchangeImport, ARefusedImportDropsAnEarlierPeerKey) {
  KeyExchange peer;
  const auto good = buildBlob(valid);
  ASSERT_TRUE(peer.ImportPeerKey(good.data(), good.size()));
  BlobFields f = valid;
  f.y.back() ^= 0x01;
  const auto bad = buildBlob(f);
  // Without this rule, a caller that missed the failure could go on encrypting for the earlier
  // peer.
  EXPECT_FALSE(peer.ImportPeerKey(bad.data(), bad.size()));
  EXPECT_FALSE(peer.HasPeerKey());
}

// ---- encrypt and decrypt ----------------------------------------------------

class KeyExchangeMaterial : public ::testing::Test {
 protected:
  // The sender never generates a key of its own: encryption needs only the peer's public key, and
  // decryption only the receiver's own key.
  void SetUp() override {
    ASSERT_TRUE(receiver.GenerateKey());
    receiverBlob = exportOwn(receiver);
    ASSERT_TRUE(sender.ImportPeerKey(receiverBlob.data(), receiverBlob.size()));
  }
  KeyExchange receiver;
  KeyExchange sender;
  std::vector<uint8_t> receiverBlob;
};

TEST_F(KeyExchangeMaterial, FourWindowsOf149BytesWithCompressedPoints) {
  const auto m = material(3);
  ASSERT_TRUE(sender.EncryptForPeer(m.data(), m.size()));
  // A window holds 11 bytes of OID, 69 of point and 66 of masked chunk, 146 in all, plus a
  // three-byte sequence header: 149. The 256 bytes of material make four 64-byte chunks, and 4 *
  // 149 = 596.
  ASSERT_EQ(sender.Output().size(), 596u);
  const auto windows = parseWindows(sender.Output());
  ASSERT_EQ(windows.size(), 4u);
  for (const auto& w : windows) {
    EXPECT_EQ(w.oid, std::vector<uint8_t>(kSha3_512Oid, kSha3_512Oid + 9));
    ASSERT_EQ(w.point.size(), 67u);
    EXPECT_TRUE(w.point[0] == 0x02 || w.point[0] == 0x03);
    EXPECT_EQ(w.masked.size(), 64u);
  }
  // Every chunk has its own ephemeral key.
  EXPECT_NE(windows[0].point, windows[1].point);
  EXPECT_NE(windows[2].point, windows[3].point);
}

TEST_F(KeyExchangeMaterial, RoundTripRestoresTheMaterial) {
  // The same two handles serve all three seeds, so each call must replace the output of the one
  // before.
  for (uint8_t seed : {0, 1, 200}) {
    const auto m = material(seed);
    ASSERT_TRUE(sender.EncryptForPeer(m.data(), m.size()));
    ASSERT_TRUE(receiver.DecryptFromPeer(sender.Output().data(), sender.Output().size()));
    // Must stop the test on a mismatch, because std::equal below reads 256 bytes from the output.
    ASSERT_EQ(receiver.Output().size(), 256u);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), receiver.Output().begin()));
  }
}

TEST_F(KeyExchangeMaterial, Sha512PeerGetsTheSha512OidAndStillDecrypts) {
  BlobFields f = parseBlob(receiverBlob);
  // Only the hash selection changes; the point is still the receiver's, so its private key still
  // fits.
  f.header = 0xE0000200;
  const auto blob = buildBlob(f);
  KeyExchange sha512Sender;
  ASSERT_TRUE(sha512Sender.ImportPeerKey(blob.data(), blob.size()));
  const auto m = material(9);
  ASSERT_TRUE(sha512Sender.EncryptForPeer(m.data(), m.size()));
  const auto windows = parseWindows(sha512Sender.Output());
  ASSERT_EQ(windows.size(), 4u);
  for (const auto& w : windows) EXPECT_EQ(w.oid, std::vector<uint8_t>(kSha512Oid, kSha512Oid + 9));
  // The receiver takes the hash from each window's OID.
  ASSERT_TRUE(receiver.DecryptFromPeer(sha512Sender.Output().data(), sha512Sender.Output().size()));
  EXPECT_TRUE(std::equal(m.begin(), m.end(), receiver.Output().begin()));
}

TEST_F(KeyExchangeMaterial, EncryptWithoutPeerKeyFails) {
  KeyExchange lone;
  const auto m = material(1);
  EXPECT_FALSE(lone.EncryptForPeer(m.data(), m.size()));
  EXPECT_TRUE(lone.Output().empty());
}

TEST_F(KeyExchangeMaterial, EncryptWithFailingRandomFailsWithEmptyOutput) {
  ScriptedRandom random;
  random.failFrom = 1;  // the second chunk's scalar cannot be drawn
  KeyExchange failing(random);
  ASSERT_TRUE(failing.ImportPeerKey(receiverBlob.data(), receiverBlob.size()));
  const auto m = material(1);
  EXPECT_FALSE(failing.EncryptForPeer(m.data(), m.size()));
  // The first chunk had its scalar, yet no partial output may remain.
  EXPECT_TRUE(failing.Output().empty());
}

TEST_F(KeyExchangeMaterial, DecryptWithoutOwnKeyFails) {
  const auto m = material(1);
  ASSERT_TRUE(sender.EncryptForPeer(m.data(), m.size()));
  KeyExchange fresh;
  EXPECT_FALSE(fresh.DecryptFromPeer(sender.Output().data(), sender.Output().size()));
  EXPECT_TRUE(fresh.Output().empty());
}

TEST_F(KeyExchangeMaterial, DecryptRefusesDamagedInput) {
  const auto m = material(5);
  ASSERT_TRUE(sender.EncryptForPeer(m.data(), m.size()));
  // An owned copy of the output, from which each case takes its own bytes to damage.
  const std::vector<uint8_t> good(sender.Output().begin(), sender.Output().end());

  struct Case {
    const char* name;
    std::vector<uint8_t> input;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, auto change) {
    auto b = good;
    change(b);
    cases.push_back({name, b});
  };
  with("one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); });
  with("one byte extra", [](std::vector<uint8_t>& b) { b.push_back(0); });
  with("unknown hash oid",
       [](std::vector<uint8_t>& b) { b[3 + 2 + 8] = 0x02; });  // ...04 02 02 = SHA-256
  // Offset 149 is the first byte of the second window, so the first one is still intact when the
  // damage is met.
  with("sequence tag damaged", [](std::vector<uint8_t>& b) { b[149] = 0x31; });
  // 0x93 is 147, one more than the real content of 146 bytes, so the first sequence would reach
  // into the second window.
  with("sequence length overlong", [](std::vector<uint8_t>& b) { b[2] = 0x93; });
  with("point prefix 04 with compressed length",
       [](std::vector<uint8_t>& b) { b[3 + 11 + 2] = 0x04; });
  with("all zero", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0); });

  for (const auto& c : cases) {
    EXPECT_FALSE(receiver.DecryptFromPeer(c.input.data(), c.input.size())) << c.name;
    EXPECT_TRUE(receiver.Output().empty()) << c.name;
  }
}

TEST_F(KeyExchangeMaterial, EphemeralXWithoutAPointIsRefused) {
  const auto m = material(5);
  ASSERT_TRUE(sender.EncryptForPeer(m.data(), m.size()));
  std::vector<uint8_t> input(sender.Output().begin(), sender.Output().end());
  // Find, independently, an x in the first window that has no point on
  // the curve (about every second value).
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp521r1);
  EC_POINT* probe = EC_POINT_new(group);
  // Skips the sequence header (3), the whole OID field (11) and the octet string header (2),
  // landing on the prefix byte of the compressed point.
  const size_t pointAt = 3 + 11 + 2;
  bool found = false;
  for (int v = 0; v < 256 && !found; ++v) {
    // Offset 66 from the prefix is the lowest byte of x. Varying it keeps every DER length valid,
    // so only the point itself can be at fault.
    input[pointAt + 66] = static_cast<uint8_t>(v);
    found = EC_POINT_oct2point(group, probe, &input[pointAt], 67, nullptr) != 1;
  }
  // Freed before the assertion below, which returns from the test when it fails.
  EC_POINT_free(probe);
  EC_GROUP_free(group);
  ASSERT_TRUE(found);
  EXPECT_FALSE(receiver.DecryptFromPeer(input.data(), input.size()));
  EXPECT_TRUE(receiver.Output().empty());
}

TEST_F(KeyExchangeMaterial, MaskedChunkLongerThanTheDigestIsRefused) {
  // A window with a 65-byte chunk (151 bytes) cannot be unmasked with a
  // 64-byte digest.
  const auto m = material(5);
  ASSERT_TRUE(sender.EncryptForPeer(m.data(), 64));
  const auto w = parseWindows(sender.Output());
  ASSERT_EQ(w.size(), 1u);
  // Encoding the window anew gives it correct lengths throughout, leaving the oversized chunk as
  // the only reason to refuse it.
  der::Writer fields;
  fields.writeObjectIdentifier(w[0].oid);
  fields.writeOctetString(w[0].point);
  auto longer = w[0].masked;
  longer.push_back(0);
  fields.writeOctetString(longer);
  der::Writer seq;
  seq.writeSequence(fields);
  EXPECT_FALSE(receiver.DecryptFromPeer(seq.bytes().data(), seq.bytes().size()));
}

TEST_F(KeyExchangeMaterial, ResetDropsKeysAndOutput) {
  const auto m = material(5);
  ASSERT_TRUE(sender.EncryptForPeer(m.data(), m.size()));
  sender.Reset();
  EXPECT_TRUE(sender.Output().empty());
  EXPECT_FALSE(sender.HasPeerKey());
  EXPECT_EQ(sender.Hash(), KeyHash::Sha3_512);
  EXPECT_FALSE(sender.EncryptForPeer(m.data(), m.size()));

  // Destroy goes further than losing the key: the handle refuses to generate a new one until Reset
  // is called.
  receiver.Destroy();
  EXPECT_FALSE(receiver.GenerateKey());
  receiver.Reset();
  EXPECT_TRUE(receiver.GenerateKey());
}

// ---- known answer -----------------------------------------------------------

// Rebuilds a window independently of the implementation: with the ephemeral
// scalar fixed, the point is e*G compressed and the mask is SHA3-512 of the
// x-coordinate of e*P, zero-padded to 66 bytes. Small scalars are scripted;
// several are tried so that both a full-width and a zero-led x occur.
TEST_F(KeyExchangeMaterial, WindowMatchesAnIndependentComputation) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp521r1);
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_TRUE(group && ctx);
  const BlobFields f = parseBlob(receiverBlob);
  BIGNUM* px = BN_bin2bn(f.x.data(), static_cast<int>(f.x.size()), nullptr);
  BIGNUM* py = BN_bin2bn(f.y.data(), static_cast<int>(f.y.size()), nullptr);
  EC_POINT* peer = EC_POINT_new(group);
  ASSERT_EQ(EC_POINT_set_affine_coordinates(group, peer, px, py, ctx), 1);

  bool sawShortX = false, sawFullX = false;
  // A P-521 x has one bit in its first byte, so about half of all points have a zero there. The 38
  // possible scalars make it very unlikely that either kind is missed, and the loop stops once
  // both have occurred.
  for (uint8_t e = 2; e < 40 && !(sawShortX && sawFullX); ++e) {
    ScriptedRandom random;
    // The scalar is drawn as 66 big-endian bytes, so the small value goes into the last one.
    std::vector<uint8_t> scalar(66, 0);
    scalar.back() = e;
    random.draws.push_back(scalar);
    // With pass-through off, a second draw would fail, so success proves that one chunk uses
    // exactly one 66-byte draw.
    random.passThrough = false;
    KeyExchange scripted(random);
    ASSERT_TRUE(scripted.ImportPeerKey(receiverBlob.data(), receiverBlob.size()));
    const auto m = material(e);
    ASSERT_TRUE(scripted.EncryptForPeer(m.data(), 64));
    const auto windows = parseWindows(scripted.Output());
    ASSERT_EQ(windows.size(), 1u);

    BIGNUM* k = BN_new();
    BN_set_word(k, e);
    EC_POINT* ephemeral = EC_POINT_new(group);
    EC_POINT* shared = EC_POINT_new(group);
    // EC_POINT_mul adds generator * n and q * m. This call passes only n and gives e*G; the next
    // passes only q and m and gives e*P.
    ASSERT_EQ(EC_POINT_mul(group, ephemeral, k, nullptr, nullptr, ctx), 1);
    ASSERT_EQ(EC_POINT_mul(group, shared, nullptr, peer, k, ctx), 1);
    uint8_t compressed[67];
    ASSERT_EQ(
        EC_POINT_point2oct(group, ephemeral, POINT_CONVERSION_COMPRESSED, compressed, 67, ctx),
        67u);
    EXPECT_EQ(windows[0].point, std::vector<uint8_t>(compressed, compressed + 67));

    BIGNUM* sx = BN_new();
    ASSERT_EQ(EC_POINT_get_affine_coordinates(group, shared, sx, nullptr, ctx), 1);
    uint8_t x66[66];
    // The padded form matters: plain BN_bn2bin drops leading zero bytes, and hashing 65 bytes
    // instead of 66 would give a different mask.
    ASSERT_EQ(BN_bn2binpad(sx, x66, 66), 66);
    (x66[0] == 0 ? sawShortX : sawFullX) = true;
    uint8_t digest[64];
    unsigned int dl = 0;
    ASSERT_EQ(EVP_Digest(x66, 66, digest, &dl, EVP_sha3_512(), nullptr), 1);
    // Masking is a plain XOR of chunk and digest, so each byte can be compared on its own and a
    // failure names the scalar and the position.
    for (size_t i = 0; i < 64; ++i)
      EXPECT_EQ(windows[0].masked[i], m[i] ^ digest[i]) << int(e) << " " << i;

    BN_free(sx);
    EC_POINT_free(shared);
    EC_POINT_free(ephemeral);
    BN_free(k);
  }
  // Unless both kinds of x were met, the padding rule was not really tested, so a run without one
  // of them counts as a failure.
  EXPECT_TRUE(sawShortX);
  EXPECT_TRUE(sawFullX);
  EC_POINT_free(peer);
  BN_free(px);
  BN_free(py);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
}

}  // namespace
