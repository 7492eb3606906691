// VoiceDatagram: the layout of one voice datagram, its encipherment, and the
// size rules that the sender, the datagram worker and the receivers share.
//
// Sections:
//   layout    offsets and sizes
//   writing   filling a datagram, the clock reply
//   reading   header fields, consistency, deciphering
//
// All fields are little-endian:
//
//   offset size field
//    0     4    total length     32 + payload length
//    4     8    timestamp        ms; for the clock reply the server's time
//   12     2    payload length
//   14     4    sender           member id
//   18     4    target           member id, minus the channel id, or 0
//   22     4    payload type     64 Opus, 253 clock reply, random keep-alive
//   26     4    nonce, low       bits 0..31 of timestamp * r
//   30     2    nonce, high      bits 32..47 of the same product
//   32     n    payload          (clock reply: the echoed sender time, int64)
//
// Encipherment: the (n + 10) / 4 whole 32-bit words from offset 22 (payload
// type, nonce, payload) are enciphered with DatagramCipher keyed by the 16
// bytes at offsets 6 to 21; bytes 0 to 21 and up to three bytes after the
// last whole word stay plain.
//
// Sizes. A slot holds 1488 bytes, but the worker sends nothing above 1487
// bytes and receivers take 45 to 1487 bytes as voice and exactly 40 as the
// clock reply. So the largest payload that leaves and is received is 1455
// bytes, and senders refuse more instead of queueing a datagram the worker
// would drop. Below 40 bytes only the 32-byte keep-alive (a header alone)
// is a datagram: payloads of 1 to 7 bytes are refused.
#pragma once

#include <cstddef>
#include <cstdint>

struct VoiceDatagram {
  // ---- layout ----------------------------------------------------------------
  static constexpr size_t kTotalLengthOffset = 0;
  static constexpr size_t kTimestampOffset = 4;
  static constexpr size_t kKeyOffset = 6;  // 16 key bytes: 6 to 21
  static constexpr size_t kPayloadLengthOffset = 12;
  static constexpr size_t kSenderOffset = 14;
  static constexpr size_t kTargetOffset = 18;
  static constexpr size_t kBodyOffset = 22;  // first enciphered word
  static constexpr size_t kPayloadTypeOffset = 22;
  static constexpr size_t kNonceLowOffset = 26;
  static constexpr size_t kNonceHighOffset = 30;
  static constexpr size_t kPayloadOffset = 32;

  static constexpr size_t kSlotSize = 1488;
  static constexpr size_t kHeaderSize = 32;  // the keep-alive: a header alone
  static constexpr size_t kMaxDatagram = 1487;
  static constexpr size_t kMaxPayload = kMaxDatagram - kHeaderSize;  // 1455
  static constexpr size_t kMinNonEmptyPayload = 8;
  // Received voice: 45 to 1487 bytes. 40 is the clock reply; 41 to 44 are
  // nothing.
  static constexpr size_t kMinReceivedVoice = 45;

  static constexpr int32_t kPayloadOpus = 64;
  static constexpr int32_t kPayloadDefault = 32;  // a sender's 0 or less
  static constexpr int32_t kPayloadClockReply = 253;
  static constexpr size_t kClockReplySize = 40;
  static constexpr uint16_t kClockReplyPayload = 8;  // the echoed time
  static constexpr size_t kEchoedTimeOffset = kPayloadOffset;

  // Whole words enciphered for a payload of n bytes.
  static constexpr int32_t BodyWords(uint32_t payloadLength) {
    return static_cast<int32_t>((payloadLength + 10) / 4);
  }

  // ---- writing ---------------------------------------------------------------

  // Writes a plain datagram into slot (kSlotSize bytes): the header, payload
  // type, the low 48 bits of nonce and length payload bytes; the rest of the
  // slot is zeroed. Returns the total length, or 0 (slot untouched) when
  // length exceeds what a slot holds (1456). Size policy (kMaxPayload, the
  // 1..7 gap) is the caller's.
  static uint32_t Write(uint8_t* slot, uint64_t timestamp, int32_t sender, int32_t target,
                        int32_t payloadType, uint64_t nonce, const uint8_t* payload,
                        uint32_t length);

  // The server's clock reply to a keep-alive of id: 40 bytes, plain.
  static void WriteClockReply(uint8_t out[kClockReplySize], int64_t serverTime, int32_t id,
                              int64_t echoedTime, uint64_t nonce);

  // Enciphers the body of a written datagram of room bytes in place. False,
  // nothing changed, unless the header is consistent (IsConsistent) within
  // room.
  static bool Encipher(uint8_t* datagram, size_t room);

  // ---- reading ---------------------------------------------------------------

  struct Header {
    uint32_t totalLength = 0;
    uint64_t timestamp = 0;
    uint16_t payloadLength = 0;
    int32_t sender = 0;
    int32_t target = 0;
  };
  // The plain fields; datagram holds at least kBodyOffset bytes.
  static Header ReadHeader(const uint8_t* datagram);
  // The payload type (deciphered datagrams); at least kPayloadOffset bytes.
  static int32_t PayloadType(const uint8_t* datagram);

  // True when the received bytes form a datagram: total-length field equal
  // to received, total = payload length + 32, payload at most the slot's
  // 1456. Reads nothing beyond the header, and nothing at all when received
  // is below the header size.
  static bool IsConsistent(const uint8_t* datagram, size_t received);

  // Deciphers a received datagram of received bytes in place. False, nothing
  // changed, unless IsConsistent: the word count comes from a length field
  // the peer chose, so it is checked against the bytes that arrived first.
  static bool Decipher(uint8_t* datagram, size_t received);

  // A clock reply: exactly 40 bytes, consistent, payload length 8, sender
  // and target fields equal and positive, and type 253 once deciphered (on a
  // copy; the input stays as it is).
  struct ClockReply {
    int64_t serverTime = 0;  // the server clock when it answered
    int64_t echoedTime = 0;  // the keep-alive's timestamp, echoed
  };
  static bool ReadClockReply(const uint8_t* datagram, size_t received, ClockReply& out);
};
