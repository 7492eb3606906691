// MD5 message digest (RFC 1321). Used for the login digests; not a security
// primitive anywhere else in the client.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class MD5 {
 public:
  static constexpr std::size_t kDigestSize = 16;
  static constexpr std::size_t kBlockSize = 64;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  // Starts a digest with the RFC 1321 initial state and a bit count of 0.
  MD5();
  ~MD5();

  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  // Adds length bytes; pieces of any size give the same digest as one call.
  void Update(const void* data, std::size_t length);

  // Pads, writes the 16-byte digest (state words little-endian), then wipes
  // the buffered input and starts over, so a reused object digests afresh.
  void Final(std::uint8_t digest[kDigestSize]);
  Digest Final();

  // The block step: mixes one 64-byte block into the state words. It does
  // not touch the bit count; Update and Final call it.
  void Transform(const std::uint8_t block[kBlockSize]);

  // One-shot digest of a byte range.
  static Digest Of(const void* data, std::size_t length);

 private:
  void Start();

  std::uint32_t m_state[4];
  std::uint32_t m_count[2];  // message length in bits, low half first
  std::uint8_t m_buffer[kBlockSize];
};
