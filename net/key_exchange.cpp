// Sections:
//   random source      RAND_bytes and the readiness check
//   curves             the size rule and cached groups
//   key helpers        scalar draw, key pairs, point checks, ECDH, hashing
//   KeyExchangeState
//   KeyExchange        generate, export, import, encrypt, decrypt
#include "net/key_exchange.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "net/der.h"

namespace der = qv::der;

// ---- random source ----------------------------------------------------------

namespace {

class SystemCryptoRandom final : public CryptoRandom {
 public:
  bool Fill(std::uint8_t* out, std::size_t length) override {
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    return length == 0 || RAND_bytes(out, static_cast<int>(length)) == 1;
  }
  // RAND_status seeds the DRBG from the operating system when it has not
  // been seeded yet, and reports whether that worked.
  bool Seed() override { return RAND_status() == 1; }
};

}  // namespace

CryptoRandom& systemCryptoRandom() {
  static SystemCryptoRandom source;
  return source;
}

bool seedCryptoPrng(CryptoRandom& source) {
  return source.Seed();
}

// ---- curves -----------------------------------------------------------------

struct EcCurve {
  int nid;
  std::size_t size;  // bytes of a field element and of an ECDH secret
};

namespace {

const EcCurve kP256{NID_X9_62_prime256v1, 32};
const EcCurve kP384{NID_secp384r1, 48};
const EcCurve kP521{NID_secp521r1, 66};

// The key format picks the smallest curve of at least the given size.
// Sizes that would pick the 112- to 224-bit curves are refused: they would
// protect the session material with well under 128-bit strength.
const EcCurve* curveBySize(std::uint32_t size) {
  if (size <= 28) return nullptr;
  if (size <= 32) return &kP256;
  if (size <= 48) return &kP384;
  if (size <= 66) return &kP521;
  return nullptr;
}

// A unique_ptr deleter that calls the library's free function for the type.
template <auto freeFunction>
struct LibFree {
  template <typename T>
  void operator()(T* object) const {
    freeFunction(object);
  }
};

using GroupPtr = std::unique_ptr<EC_GROUP, LibFree<EC_GROUP_free>>;

const EC_GROUP* groupOf(const EcCurve& curve) {
  // Built once; EC_GROUP objects are read-only afterwards.
  static const GroupPtr p256(EC_GROUP_new_by_curve_name(kP256.nid));
  static const GroupPtr p384(EC_GROUP_new_by_curve_name(kP384.nid));
  static const GroupPtr p521(EC_GROUP_new_by_curve_name(kP521.nid));
  if (&curve == &kP256) return p256.get();
  if (&curve == &kP384) return p384.get();
  return p521.get();
}

// ---- key helpers ------------------------------------------------------------

using BnPtr = std::unique_ptr<BIGNUM, LibFree<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, LibFree<BN_CTX_free>>;
using PointPtr = std::unique_ptr<EC_POINT, LibFree<EC_POINT_clear_free>>;

// Wipes a fixed buffer when it goes out of scope, on every path.
template <std::size_t N>
struct SecretBuffer {
  std::uint8_t bytes[N];
  ~SecretBuffer() { OPENSSL_cleanse(bytes, N); }
};

// Largest uncompressed point (P-521): 1 + 2 x 66.
constexpr std::size_t kMaxPointBytes = 1 + 2 * 66;
// Candidates above the order are redrawn; for P-521 that almost never
// happens, for P-256 about once in 2^32 draws.
constexpr int kMaxScalarDraws = 64;

// A uniformly drawn private scalar 1 <= k < order.
bool drawScalar(const EcCurve& curve, CryptoRandom& random, BIGNUM* k) {
  const BIGNUM* order = EC_GROUP_get0_order(groupOf(curve));
  const int bits = BN_num_bits(order);
  const std::size_t bytes = static_cast<std::size_t>(bits + 7) / 8;
  const std::uint8_t topMask = bits % 8 ? static_cast<std::uint8_t>((1u << (bits % 8)) - 1) : 0xFF;
  SecretBuffer<66> candidate;
  for (int i = 0; i < kMaxScalarDraws; ++i) {
    if (!random.Fill(candidate.bytes, bytes)) return false;
    candidate.bytes[0] &= topMask;
    if (!BN_bin2bn(candidate.bytes, static_cast<int>(bytes), k)) return false;
    if (!BN_is_zero(k) && BN_cmp(k, order) < 0) return true;
  }
  return false;
}

// Keys are a scalar and a point on the shared, read-only group of their
// curve: building a library key object per key would set up a group and
// check the point again for every one, a sizeable part of the handshake.

// A fresh key pair on the curve. The scalar is marked for constant-time
// arithmetic, as the library does for its own private keys.
bool makeKeyPair(const EcCurve& curve, CryptoRandom& random, BnPtr& scalar, PointPtr& point) {
  const EC_GROUP* group = groupOf(curve);
  BnCtxPtr bnCtx(BN_CTX_secure_new());
  BnPtr k(BN_secure_new());
  PointPtr p(EC_POINT_new(group));
  if (!group || !bnCtx || !k || !p) return false;
  if (!drawScalar(curve, random, k.get())) return false;
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  if (EC_POINT_mul(group, p.get(), k.get(), nullptr, nullptr, bnCtx.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  scalar = std::move(k);
  point = std::move(p);
  return true;
}

bool encodePoint(const EcCurve& curve, const EC_POINT* point, point_conversion_form_t form,
                 std::vector<std::uint8_t>& out) {
  const std::size_t size =
      form == POINT_CONVERSION_COMPRESSED ? 1 + curve.size : 1 + 2 * curve.size;
  out.resize(size);
  return EC_POINT_point2oct(groupOf(curve), point, form, out.data(), out.size(), nullptr) == size;
}

// A peer's public point, accepted only in the compressed (02/03) or
// uncompressed (04) form of exactly the curve's size; that also keeps out
// the one-byte encoding of the point at infinity. Decoding refuses
// coordinates outside the field and points off the curve. On these
// prime-order curves (cofactor 1, checked) that is the whole validation:
// every point on the curve other than infinity has the full order, so
// multiplying by the order (the library's full key check, as dear as an
// ECDH) would prove nothing more.
PointPtr decodePoint(const EcCurve& curve, der::Bytes encoded) {
  const bool compressedForm =
      encoded.size() == 1 + curve.size && (encoded[0] == 0x02 || encoded[0] == 0x03);
  const bool uncompressedForm = encoded.size() == 1 + 2 * curve.size && encoded[0] == 0x04;
  if (!compressedForm && !uncompressedForm) return nullptr;
  const EC_GROUP* group = groupOf(curve);
  if (!group || !BN_is_one(EC_GROUP_get0_cofactor(group))) return nullptr;
  BnCtxPtr bnCtx(BN_CTX_new());
  PointPtr point(EC_POINT_new(group));
  if (!bnCtx || !point ||
      EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), bnCtx.get()) != 1 ||
      EC_POINT_is_at_infinity(group, point.get()) ||
      EC_POINT_is_on_curve(group, point.get(), bnCtx.get()) != 1) {
    ERR_clear_error();  // a refused point is an answer, not an error to leave queued
    return nullptr;
  }
  return point;
}

// The x-coordinate of scalar times the peer's point, zero-padded to the
// field size: the library's ECDH, on a peer point validated when it was
// decoded.
bool deriveSecret(const EcCurve& curve, const BIGNUM* scalar, const EC_POINT* peer,
                  std::uint8_t* out) {
  const EC_GROUP* group = groupOf(curve);
  BnCtxPtr bnCtx(BN_CTX_secure_new());
  PointPtr shared(EC_POINT_new(group));
  BnPtr x(BN_secure_new());
  const bool ok =
      bnCtx && shared && x &&
      EC_POINT_mul(group, shared.get(), nullptr, peer, scalar, bnCtx.get()) == 1 &&
      !EC_POINT_is_at_infinity(group, shared.get()) &&
      EC_POINT_get_affine_coordinates(group, shared.get(), x.get(), nullptr, bnCtx.get()) == 1 &&
      BN_bn2binpad(x.get(), out, static_cast<int>(curve.size)) == static_cast<int>(curve.size);
  if (!ok) {
    ERR_clear_error();
    OPENSSL_cleanse(out, curve.size);
  }
  return ok;
}

bool hashSecret(KeyHash hash, const std::uint8_t* data, std::size_t length, std::uint8_t* digest) {
  unsigned int digestLength = 0;
  const EVP_MD* md = hash == KeyHash::Sha3_512 ? EVP_sha3_512() : EVP_sha512();
  if (EVP_Digest(data, length, digest, &digestLength, md, nullptr) != 1 ||
      digestLength != kKeyHashSize) {
    OPENSSL_cleanse(digest, kKeyHashSize);
    return false;
  }
  return true;
}

der::Bytes oidOf(KeyHash hash) {
  return hash == KeyHash::Sha3_512 ? der::Bytes(kSha3_512Oid) : der::Bytes(kSha512Oid);
}

bool hashForOid(der::Bytes oid, KeyHash& hash) {
  if (oid.size() == sizeof kSha3_512Oid && std::memcmp(oid.data(), kSha3_512Oid, oid.size()) == 0) {
    hash = KeyHash::Sha3_512;
    return true;
  }
  if (oid.size() == sizeof kSha512Oid && std::memcmp(oid.data(), kSha512Oid, oid.size()) == 0) {
    hash = KeyHash::Sha512;
    return true;
  }
  return false;
}

std::uint32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool writeBigEndian(const BIGNUM* value, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(BN_num_bytes(value)));
  return BN_bn2bin(value, out.data()) == static_cast<int>(out.size());
}

}  // namespace

// ---- KeyExchangeState -------------------------------------------------------

KeyExchangeState::KeyExchangeState(CryptoRandom& source) : random(&source) {
  randomReady = seedCryptoPrng(source);
}

KeyExchangeState::~KeyExchangeState() {
  FreeKeys();
}

void KeyExchangeState::FreeKeys() {
  BN_clear_free(ownScalar);
  EC_POINT_clear_free(ownPoint);
  EC_POINT_clear_free(peerPoint);
  ownScalar = nullptr;
  ownPoint = nullptr;
  peerPoint = nullptr;
  ownCurve = nullptr;
  peerCurve = nullptr;
}

// ---- KeyExchange ------------------------------------------------------------

KeyExchange::KeyExchange(CryptoRandom& random) : m_random(&random) {
  m_state = new KeyExchangeState(random);
}

KeyExchange::~KeyExchange() {
  Destroy();
}

void KeyExchange::WipeOutput() {
  if (!m_output.empty()) OPENSSL_cleanse(m_output.data(), m_output.size());
  std::vector<std::uint8_t>().swap(m_output);
}

void KeyExchange::Reset() {
  Destroy();
  m_state = new KeyExchangeState(*m_random);
}

void KeyExchange::Destroy() {
  WipeOutput();
  delete m_state;
  m_state = nullptr;
}

bool KeyExchange::GenerateKey() {
  if (!m_state) return false;
  m_state->FreeKeys();
  if (!m_state->randomReady) return false;
  const EcCurve* curve = curveBySize(static_cast<std::uint32_t>(m_state->keySizeBits / 8));
  if (!curve) return false;
  BnPtr scalar;
  PointPtr point;
  if (!makeKeyPair(*curve, *m_state->random, scalar, point)) return false;
  m_state->ownScalar = scalar.release();
  m_state->ownPoint = point.release();
  m_state->ownCurve = curve;
  return true;
}

bool KeyExchange::ExportPublicKey(std::uint8_t* out, std::size_t capacity, std::size_t& length) {
  length = 0;
  if (!out) return false;
  auto fail = [&] {
    std::memset(out, 0, capacity);
    length = 0;
    return false;
  };
  if (capacity < kExportBufferSize || !HasOwnKey() || !m_state->ownCurve) return fail();
  if (m_state->keySizeBits < 256 || m_state->keySizeBits > 512 || m_state->ownCurve->size < 40)
    return fail();

  BnPtr x(BN_new()), y(BN_new());
  if (!x || !y ||
      EC_POINT_get_affine_coordinates(groupOf(*m_state->ownCurve), m_state->ownPoint, x.get(),
                                      y.get(), nullptr) != 1) {
    ERR_clear_error();
    return fail();
  }
  std::vector<std::uint8_t> xBytes, yBytes;
  if (!writeBigEndian(x.get(), xBytes) || !writeBigEndian(y.get(), yBytes)) return fail();

  der::Writer fields;
  fields.writeSingleBit(false);
  fields.writeUint32(static_cast<std::uint32_t>(m_state->ownCurve->size));
  fields.writeUnsigned(xBytes);
  fields.writeUnsigned(yBytes);
  der::Writer blob;
  blob.writeSequence(fields);
  if (blob.bytes().size() > kMaxExportDer) return fail();

  const std::uint32_t word = kHeaderFlags |
                             (m_state->hash == KeyHash::Sha3_512 ? kHeaderSha3Bit : 0) |
                             static_cast<std::uint32_t>(m_state->keySizeBits);
  out[0] = static_cast<std::uint8_t>(word);
  out[1] = static_cast<std::uint8_t>(word >> 8);
  out[2] = static_cast<std::uint8_t>(word >> 16);
  out[3] = static_cast<std::uint8_t>(word >> 24);
  std::memcpy(out + kHeaderSize, blob.bytes().data(), blob.bytes().size());
  length = kHeaderSize + blob.bytes().size();
  return true;
}

bool KeyExchange::ImportPeerKey(const std::uint8_t* blob, std::size_t length) {
  if (!m_state || !blob || length < kMinBlob || length > kMaxBlob) return false;
  if (m_state->keySizeBits < 256 || m_state->keySizeBits > 512) return false;
  const std::uint32_t word = readLe32(blob);
  if (word < kHeaderMinimum) return false;

  // Encryption to this peer uses the hash it announced.
  const KeyHash hash = (word & kHeaderSha3Bit) ? KeyHash::Sha3_512 : KeyHash::Sha512;
  if (hash != m_state->hash) {
    m_state->hash = hash;
    m_state->randomReady = seedCryptoPrng(*m_state->random);
  }
  const std::uint32_t bits = word & kHeaderSizeMask;
  if (bits < 256 || bits > 512) return false;

  m_state->FreeKeys();
  der::Reader outer(der::Bytes(blob + kHeaderSize, length - kHeaderSize));
  der::Reader fields;
  if (!outer.enterSequence(fields) || !outer.atEnd()) return false;
  bool isPrivate = false;
  std::uint32_t sizeBytes = 0;
  if (!fields.readSingleBit(isPrivate) || !fields.readUint32(sizeBytes)) return false;
  const EcCurve* curve = curveBySize(sizeBytes);
  if (!curve) return false;
  der::Bytes x, y, k;
  if (!fields.readUnsigned(x, curve->size) || !fields.readUnsigned(y, curve->size)) return false;
  // A private-key export carries k as well; only the public half is kept.
  if (isPrivate && !fields.readUnsigned(k, curve->size)) return false;
  if (!fields.atEnd()) return false;

  std::uint8_t point[kMaxPointBytes] = {};
  point[0] = 0x04;
  std::memcpy(point + 1 + curve->size - x.size(), x.data(), x.size());
  std::memcpy(point + 1 + 2 * curve->size - y.size(), y.data(), y.size());
  PointPtr peer = decodePoint(*curve, der::Bytes(point, 1 + 2 * curve->size));
  if (!peer) return false;
  m_state->peerPoint = peer.release();
  m_state->peerCurve = curve;
  return true;
}

bool KeyExchange::EncryptForPeer(const std::uint8_t* material, std::size_t length) {
  WipeOutput();
  if (!HasPeerKey() || !m_state->peerCurve || !m_state->randomReady) return false;
  if (!material || length == 0 || length > kSessionMaterialSize) return false;
  const EcCurve& curve = *m_state->peerCurve;

  const std::size_t chunks = (length + kChunkSize - 1) / kChunkSize;
  m_output.reserve(chunks * (kKeyHashSize + kWindowOverhead));
  for (std::size_t offset = 0; offset < length; offset += kChunkSize) {
    const std::size_t chunkLength = std::min(kChunkSize, length - offset);
    BnPtr ephemeral;
    PointPtr ephemeralPoint;
    std::vector<std::uint8_t> encodedPoint;
    SecretBuffer<66> secret;
    SecretBuffer<kKeyHashSize> digest;
    if (!makeKeyPair(curve, *m_state->random, ephemeral, ephemeralPoint) ||
        !encodePoint(curve, ephemeralPoint.get(), POINT_CONVERSION_COMPRESSED, encodedPoint) ||
        !deriveSecret(curve, ephemeral.get(), m_state->peerPoint, secret.bytes) ||
        !hashSecret(m_state->hash, secret.bytes, curve.size, digest.bytes)) {
      WipeOutput();
      return false;
    }
    for (std::size_t i = 0; i < chunkLength; ++i) digest.bytes[i] ^= material[offset + i];

    der::Writer fields;
    fields.writeObjectIdentifier(oidOf(m_state->hash));
    fields.writeOctetString(encodedPoint);
    fields.writeOctetString(der::Bytes(digest.bytes, chunkLength));
    der::Writer sequence;
    sequence.writeSequence(fields);
    m_output.insert(m_output.end(), sequence.bytes().begin(), sequence.bytes().end());
  }
  return true;
}

bool KeyExchange::DecryptFromPeer(const std::uint8_t* data, std::size_t length) {
  WipeOutput();
  if (!HasOwnKey() || !m_state->ownCurve || !data || length == 0) return false;
  const EcCurve& curve = *m_state->ownCurve;
  const std::size_t window = kKeyHashSize + kWindowOverhead;
  m_output.reserve((length + window - 1) / window * kMaxMaskedChunk);

  for (std::size_t offset = 0; offset < length; offset += window) {
    // Each window holds exactly one sequence; anything else is refused.
    der::Reader reader(der::Bytes(data + offset, std::min(window, length - offset)));
    der::Reader fields;
    der::Bytes oid, point, masked;
    KeyHash hash{};
    if (!reader.enterSequence(fields) || !reader.atEnd() || !fields.readObjectIdentifier(oid) ||
        !hashForOid(oid, hash) || !fields.readOctetString(point, kMaxEphemeralPoint) ||
        !fields.readOctetString(masked, kMaxMaskedChunk) || !fields.atEnd() ||
        masked.size() > kKeyHashSize) {
      WipeOutput();
      return false;
    }
    PointPtr ephemeral = decodePoint(curve, point);
    SecretBuffer<66> secret;
    SecretBuffer<kKeyHashSize> digest;
    if (!ephemeral || !deriveSecret(curve, m_state->ownScalar, ephemeral.get(), secret.bytes) ||
        !hashSecret(hash, secret.bytes, curve.size, digest.bytes)) {
      WipeOutput();
      return false;
    }
    for (std::size_t i = 0; i < masked.size(); ++i) m_output.push_back(masked[i] ^ digest.bytes[i]);
  }
  return true;
}
