// VoiceDatagram: the layout of one voice datagram, its checks and its
// encipherment. All fields little-endian:
//
//   offset size field
//    0     4    total length     32 + payload length
//    4     8    timestamp        ms (sender's clock + voiceClockOffset)
//   12     2    payload length   0..1456
//   14     4    sender           member id (voiceSenderId in a keep-alive)
//   18     4    target           member id, minus the channel id, 0 broadcast
//   22     4    payload type     VOICE_PAYLOAD_OPUS 64, ...
//   26     4    nonce, low       low 32 bits of timestamp x r
//   30     2    nonce, high      bits 32..47 of the same product
//   32     n    payload          an Opus frame
//
// The (n + 10) / 4 whole 32-bit words from offset 22 (type, nonce and
// payload) are enciphered with DatagramCipher::Crypt, keyed by the 16 bytes
// at offsets 6 to 21; the bytes before stay plain, so a receiver checks the
// lengths before it deciphers anything.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t kVoiceHeaderBytes = 32;
inline constexpr size_t kVoiceSlotBytes = 1488;
// The payload-length field's limit; what a sender may send is lower
// (kMaxVoiceFrameBytes, voice_frame_encoder.h).
inline constexpr size_t kMaxVoicePayloadBytes = 1456;
inline constexpr int32_t VOICE_PAYLOAD_OPUS = 64;
inline constexpr int32_t VOICE_PAYLOAD_DEFAULT = 32;
inline constexpr int32_t VOICE_PAYLOAD_CLOCK_REPLY = 253;
// Member ids of senders that are played.
inline constexpr int32_t kMinVoiceSender = 1;
inline constexpr int32_t kMaxVoiceSender = 100001;

struct VoiceDatagram {
  uint64_t timestamp = 0;
  int32_t sender = 0;
  int32_t target = 0;
  int32_t payloadType = 0;
  uint32_t nonceLow = 0;
  uint16_t nonceHigh = 0;
  std::span<const uint8_t> payload;  // borrowed
};

// The nonce fields for a timestamp and a random value r >= 0.
void setVoiceNonce(VoiceDatagram& datagram, uint64_t timestamp, uint32_t r);

// Writes the datagram, plain, at the start of out. Returns its total length,
// or 0 (out untouched) when the payload exceeds kMaxVoicePayloadBytes or out
// cannot hold the datagram.
size_t writeVoiceDatagram(const VoiceDatagram& datagram, std::span<uint8_t> out);

enum class VoiceDatagramCheck {
  Ok,
  Short,           // fewer than 32 bytes, or fewer than the total says
  TotalTooLong,    // total above the slot's 1488 bytes
  PayloadTooLong,  // payload length above 1456
  LengthsDisagree  // total is not payload length + 32
};

// Checks the plain length fields of the datagram at the start of bytes
// (bytes may be a whole slot, longer than the datagram). On Ok, total is
// the datagram's length.
VoiceDatagramCheck checkVoiceDatagram(std::span<const uint8_t> bytes, size_t& total);

// Enciphers (encipher true) or deciphers in place the body of a datagram
// that checkVoiceDatagram accepted or writeVoiceDatagram wrote; false and
// nothing done otherwise.
bool cryptVoiceDatagram(std::span<uint8_t> bytes, bool encipher);

// Reads a plain (deciphered) datagram that checkVoiceDatagram accepts; the
// payload borrows from bytes. False when the check fails.
bool readVoiceDatagram(std::span<const uint8_t> bytes, VoiceDatagram& out);

// Whether a received datagram is one to play: for this member
// (voiceSenderId), for its channel (minus voiceChannelId, or the channel id
// itself), or a broadcast (0), from a sender 1..100001.
bool voiceDatagramForUs(const VoiceDatagram& datagram, int32_t voiceSenderId,
                        int32_t voiceChannelId);
