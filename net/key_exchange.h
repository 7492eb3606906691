// Elliptic-curve key exchange of the connection handshake.
//
// Sections:
//   CryptoRandom       the random source for session material and scalars
//   KeyHash            the two hashes a peer may ask for, with their OIDs
//   KeyExchangeState   keys, hash and readiness of one exchange
//   KeyExchange        the handle a connection keeps (own key or peer key)
//
// Wire formats (all lengths for secp521r1 and a 64-byte hash):
//   key blob      4-byte little-endian header word (0xE0000000 | 0x01000000
//                 for SHA3-512 | key size in bits), then DER
//                 SEQUENCE { BIT STRING one bit (0 public, 1 private),
//                 INTEGER curve size in bytes, INTEGER x, INTEGER y [, k] }.
//                 44 to 204 bytes.
//   session key   256 bytes of material in four 64-byte chunks, each as
//                 SEQUENCE { OID of the hash, OCTET STRING compressed
//                 ephemeral point, OCTET STRING chunk XOR hash(x of the
//                 ECDH point) } = 149 bytes; 596 in all.
//
// Curves follow the size rule of the original key format: a size in bytes
// picks the smallest curve of at least that size, so 64 (the own key: 512
// bits / 8) and 66 (what a blob carries) both give secp521r1.
//
// Thread: a handle is used only by the thread that polls its connection,
// under qv_api_mutex; OpenSSL itself needs no process-wide set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/types.h>

// As <openssl/ec.h> declares it; that header is not needed here otherwise.
typedef struct ec_point_st EC_POINT;

// ---- CryptoRandom -----------------------------------------------------------

// Source of every secret the handshake draws. Tests substitute one that
// fails or repeats; the system source is OpenSSL's RAND_bytes.
class CryptoRandom {
 public:
  virtual ~CryptoRandom() = default;
  // Fills all length bytes, or returns false; on false the caller wipes
  // the buffer and gives up, never uses it.
  virtual bool Fill(std::uint8_t* out, std::size_t length) = 0;
  // Makes sure the source is seeded and working.
  virtual bool Seed() = 0;
};

CryptoRandom& systemCryptoRandom();

// Readies a state's generator: with OpenSSL this checks that its DRBG is
// seeded from the operating system. False leaves the state unable to draw,
// so every operation that needs randomness fails instead of running on an
// unseeded generator.
bool seedCryptoPrng(CryptoRandom& source);

// ---- KeyHash ----------------------------------------------------------------

enum class KeyHash : std::uint8_t { Sha512, Sha3_512 };

inline constexpr std::size_t kKeyHashSize = 64;  // both hashes
// Content octets of the DER OBJECT IDENTIFIERs 2.16.840.1.101.3.4.2.3 and
// 2.16.840.1.101.3.4.2.10.
inline constexpr std::uint8_t kSha512Oid[9] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                               0x03, 0x04, 0x02, 0x03};
inline constexpr std::uint8_t kSha3_512Oid[9] = {0x60, 0x86, 0x48, 0x01, 0x65,
                                                 0x03, 0x04, 0x02, 0x0A};

// ---- KeyExchangeState -------------------------------------------------------

struct EcCurve;

class KeyExchangeState {
 public:
  static constexpr std::int32_t kKeySizeBits = 512;

  explicit KeyExchangeState(CryptoRandom& random);
  ~KeyExchangeState();
  KeyExchangeState(const KeyExchangeState&) = delete;
  KeyExchangeState& operator=(const KeyExchangeState&) = delete;

  void FreeKeys();

  BIGNUM* ownScalar = nullptr;    // private, from GenerateKey
  EC_POINT* ownPoint = nullptr;   // its public point
  EC_POINT* peerPoint = nullptr;  // validated public point, from ImportPeerKey
  const EcCurve* ownCurve = nullptr;
  const EcCurve* peerCurve = nullptr;
  KeyHash hash = KeyHash::Sha3_512;
  bool randomReady = false;  // seedCryptoPrng succeeded
  std::int32_t keySizeBits = kKeySizeBits;
  CryptoRandom* random;
};

// ---- KeyExchange ------------------------------------------------------------

class KeyExchange {
 public:
  static constexpr std::size_t kExportBufferSize = 1028;
  static constexpr std::size_t kMaxExportDer = 1024;
  static constexpr std::size_t kMinBlob = 44;
  static constexpr std::size_t kMaxBlob = 204;
  static constexpr std::size_t kHeaderSize = 4;
  static constexpr std::size_t kSessionMaterialSize = 256;
  static constexpr std::size_t kChunkSize = 64;
  // Per sequence beyond the hash size: the DER overhead plus the 67-byte
  // compressed secp521r1 point (3 + 11 + 69 + 2 = 85).
  static constexpr std::size_t kWindowOverhead = 85;
  static constexpr std::size_t kMaxEphemeralPoint = 256;
  static constexpr std::size_t kMaxMaskedChunk = 144;
  static constexpr std::uint32_t kHeaderFlags = 0xE0000000;
  static constexpr std::uint32_t kHeaderSha3Bit = 0x01000000;
  static constexpr std::uint32_t kHeaderMinimum = 0x20000000;
  static constexpr std::uint32_t kHeaderSizeMask = 0x1EFFFFFF;

  explicit KeyExchange(CryptoRandom& random = systemCryptoRandom());
  ~KeyExchange();  // Destroy
  KeyExchange(const KeyExchange&) = delete;
  KeyExchange& operator=(const KeyExchange&) = delete;

  // Wipes and frees the output and the state, then makes a fresh state.
  void Reset();
  // Wipes and frees the output and the state; the handle then refuses
  // every operation until Reset.
  void Destroy();

  // A fresh secp521r1 key pair. False (no key) when the random source fails.
  bool GenerateKey();
  // Header word and DER of the own public key into out (capacity at least
  // kExportBufferSize). On failure out is zeroed and length is 0.
  bool ExportPublicKey(std::uint8_t* out, std::size_t capacity, std::size_t& length);
  // Sets the peer key from an unwrapped blob and adopts the hash its
  // header asks for. False on any malformed, out-of-range or invalid key.
  bool ImportPeerKey(const std::uint8_t* blob, std::size_t length);
  // Encrypts 256 bytes of session material to the peer key; the result is
  // Output(). False (empty output) without a peer key or when the random
  // source or a computation fails.
  bool EncryptForPeer(const std::uint8_t* material, std::size_t length);
  // Decrypts session material with the own private key into Output().
  // False (empty output) without an own key or on any malformed window.
  bool DecryptFromPeer(const std::uint8_t* data, std::size_t length);

  std::span<const std::uint8_t> Output() const { return m_output; }
  const KeyExchangeState* State() const { return m_state; }
  bool HasOwnKey() const { return m_state && m_state->ownScalar && m_state->ownPoint; }
  bool HasPeerKey() const { return m_state && m_state->peerPoint; }
  KeyHash Hash() const { return m_state ? m_state->hash : KeyHash::Sha3_512; }

 private:
  void WipeOutput();

  KeyExchangeState* m_state = nullptr;
  std::vector<std::uint8_t> m_output;  // session material or its encryption
  CryptoRandom* m_random;
};
