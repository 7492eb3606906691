/*
 * Builds voice datagrams and clock replies in caller-owned buffers, enciphers them in place, and
 * checks and reads back what arrives. Writing leaves the datagram plain; Encipher is a separate
 * step that comes after the header is final, since the key is taken from header bytes. On the
 * receiving side IsConsistent gates Decipher, and ReadClockReply uses both.
 */
#include "net/udp_datagram.h"

#include <cstring>

#include "net/byte_order.h"
#include "net/datagram_cipher.h"

namespace {

constexpr size_t kMaxSlotPayload = VoiceDatagram::kSlotSize - VoiceDatagram::kHeaderSize;

// The sign of words picks the direction: Encipher passes a positive count, Decipher the same count
// negated. Callers check the lengths first.
void crypt(uint8_t* datagram, int32_t words) {
  // The key is read before the body changes; it lies wholly in front of it.
  uint8_t key[DatagramCipher::kKeyBytes];
  std::memcpy(key, datagram + VoiceDatagram::kKeyOffset, sizeof key);
  DatagramCipher::CryptBytes(datagram + VoiceDatagram::kBodyOffset, words, key);
}

}  // namespace

// ---- writing ----------------------------------------------------------------

uint32_t VoiceDatagram::Write(uint8_t* slot, uint64_t timestamp, int32_t sender, int32_t target,
                              int32_t payloadType, uint64_t nonce, const uint8_t* payload,
                              uint32_t length) {
  // Tested before the first store, so a refused call leaves the slot untouched; a null payload is
  // accepted only with length 0.
  if (length > kMaxSlotPayload || (length > 0 && payload == nullptr)) return 0;
  const uint32_t total = static_cast<uint32_t>(kHeaderSize) + length;
  StoreLe32(slot + kTotalLengthOffset, total);
  StoreLe64(slot + kTimestampOffset, timestamp);
  StoreLe16(slot + kPayloadLengthOffset, static_cast<uint16_t>(length));
  StoreLe32(slot + kSenderOffset, static_cast<uint32_t>(sender));
  StoreLe32(slot + kTargetOffset, static_cast<uint32_t>(target));
  StoreLe32(slot + kPayloadTypeOffset, static_cast<uint32_t>(payloadType));
  StoreLe32(slot + kNonceLowOffset, static_cast<uint32_t>(nonce));
  // Bits 48 to 63 of nonce are lost in the cast.
  StoreLe16(slot + kNonceHighOffset, static_cast<uint16_t>(nonce >> 32));
  if (length > 0) std::memcpy(slot + kPayloadOffset, payload, length);
  // For length 1455 total is 1487 and one byte is cleared; 1456 clears none.
  std::memset(slot + total, 0, kSlotSize - total);
  return total;
}

void VoiceDatagram::WriteClockReply(uint8_t out[kClockReplySize], int64_t serverTime, int32_t id,
                                    int64_t echoedTime, uint64_t nonce) {
  StoreLe32(out + kTotalLengthOffset, static_cast<uint32_t>(kClockReplySize));
  StoreLe64(out + kTimestampOffset, static_cast<uint64_t>(serverTime));
  StoreLe16(out + kPayloadLengthOffset, kClockReplyPayload);
  // The same id fills both fields because ReadClockReply rejects a reply whose sender and target
  // differ.
  StoreLe32(out + kSenderOffset, static_cast<uint32_t>(id));
  StoreLe32(out + kTargetOffset, static_cast<uint32_t>(id));
  StoreLe32(out + kPayloadTypeOffset, static_cast<uint32_t>(kPayloadClockReply));
  StoreLe32(out + kNonceLowOffset, static_cast<uint32_t>(nonce));
  StoreLe16(out + kNonceHighOffset, static_cast<uint16_t>(nonce >> 32));
  StoreLe64(out + kEchoedTimeOffset, static_cast<uint64_t>(echoedTime));
}

bool VoiceDatagram::Encipher(uint8_t* datagram, size_t room) {
  if (datagram == nullptr || room < kHeaderSize) return false;
  const uint32_t total = LoadLe32(datagram + kTotalLengthOffset);
  // total comes from the datagram itself, so the room test is what bounds the write; IsConsistent
  // then ties the payload length to it. A payload of 8 gives 4 words, bytes 22 to 37, leaving 38
  // and 39 plain.
  if (total > room || !IsConsistent(datagram, total)) return false;
  crypt(datagram, BodyWords(LoadLe16(datagram + kPayloadLengthOffset)));
  return true;
}

// ---- reading ----------------------------------------------------------------

VoiceDatagram::Header VoiceDatagram::ReadHeader(const uint8_t* datagram) {
  Header h;
  h.totalLength = LoadLe32(datagram + kTotalLengthOffset);
  h.timestamp = LoadLe64(datagram + kTimestampOffset);
  h.payloadLength = LoadLe16(datagram + kPayloadLengthOffset);
  h.sender = static_cast<int32_t>(LoadLe32(datagram + kSenderOffset));
  h.target = static_cast<int32_t>(LoadLe32(datagram + kTargetOffset));
  return h;
}

int32_t VoiceDatagram::PayloadType(const uint8_t* datagram) {
  return static_cast<int32_t>(LoadLe32(datagram + kPayloadTypeOffset));
}

bool VoiceDatagram::IsConsistent(const uint8_t* datagram, size_t received) {
  if (datagram == nullptr || received < kHeaderSize) return false;
  const uint32_t total = LoadLe32(datagram + kTotalLengthOffset);
  const uint16_t payload = LoadLe16(datagram + kPayloadLengthOffset);
  // With 40 bytes received, payload 8 passes; payload 9 would need 41 and fails.
  return total == received && payload <= kMaxSlotPayload && total == kHeaderSize + payload;
}

bool VoiceDatagram::Decipher(uint8_t* datagram, size_t received) {
  if (!IsConsistent(datagram, received)) return false;
  // The length field and key bytes lie before the body, so they are still plain and yield the
  // count and key Encipher used.
  crypt(datagram, -BodyWords(LoadLe16(datagram + kPayloadLengthOffset)));
  return true;
}

bool VoiceDatagram::ReadClockReply(const uint8_t* datagram, size_t received, ClockReply& out) {
  if (received != kClockReplySize || !IsConsistent(datagram, received)) return false;
  const Header h = ReadHeader(datagram);
  // Plain header fields are judged before the copy and the deciphering; out is written only once
  // the type matches too.
  if (h.payloadLength != kClockReplyPayload || h.sender != h.target || h.sender <= 0) return false;
  uint8_t copy[kClockReplySize];
  std::memcpy(copy, datagram, sizeof copy);
  if (!Decipher(copy, sizeof copy) || PayloadType(copy) != kPayloadClockReply) return false;
  out.serverTime = static_cast<int64_t>(LoadLe64(copy + kTimestampOffset));
  out.echoedTime = static_cast<int64_t>(LoadLe64(copy + kEchoedTimeOffset));
  return true;
}
