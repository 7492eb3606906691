/*
 * Converts voice datagrams between the struct and their byte layout, and decides which received
 * ones are meant for this member. Reading depends on the length check succeeding first, which is
 * why the field loads after it need no bounds tests of their own.
 */
#include "voip_client/voice_datagram.h"

#include <cstring>

#include "net/byte_order.h"

namespace {

// Field offsets.
constexpr size_t kTotalAt = 0;
constexpr size_t kTimestampAt = 4;
constexpr size_t kPayloadLengthAt = 12;
constexpr size_t kSenderAt = 14;
constexpr size_t kTargetAt = 18;
constexpr size_t kTypeAt = 22;
constexpr size_t kNonceLowAt = 26;
constexpr size_t kNonceHighAt = 30;

}  // namespace

// The product wraps at 64 bits and its top 16 bits are dropped. A timestamp of 2^32 with r = 3
// gives 3 x 2^32, so nonceLow is 0 and nonceHigh is 3.
void setVoiceNonce(VoiceDatagram& datagram, uint64_t timestamp, uint32_t r) {
  const uint64_t product = timestamp * r;
  datagram.nonceLow = static_cast<uint32_t>(product);
  datagram.nonceHigh = static_cast<uint16_t>(product >> 32);
}

size_t writeVoiceDatagram(const VoiceDatagram& datagram, std::span<uint8_t> out) {
  const size_t n = datagram.payload.size();
  // Tested before the first store, so a refusal leaves out untouched; past it the total is at most
  // 1488 and the narrowing casts lose nothing.
  if (n > kMaxVoicePayloadBytes || out.size() < kVoiceHeaderBytes + n) return 0;
  uint8_t* p = out.data();
  const size_t total = kVoiceHeaderBytes + n;
  StoreLe32(p + kTotalAt, static_cast<uint32_t>(total));
  StoreLe64(p + kTimestampAt, datagram.timestamp);
  StoreLe16(p + kPayloadLengthAt, static_cast<uint16_t>(n));
  StoreLe32(p + kSenderAt, static_cast<uint32_t>(datagram.sender));
  StoreLe32(p + kTargetAt, static_cast<uint32_t>(datagram.target));
  StoreLe32(p + kTypeAt, static_cast<uint32_t>(datagram.payloadType));
  StoreLe32(p + kNonceLowAt, datagram.nonceLow);
  StoreLe16(p + kNonceHighAt, datagram.nonceHigh);
  // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (n > 0) std::memcpy(p + kVoiceHeaderBytes, datagram.payload.data(), n);
  return total;
}

VoiceDatagramCheck checkVoiceDatagram(std::span<const uint8_t> bytes, size_t& total) {
  ByteReader reader(bytes);
  uint32_t declared = 0;
  uint16_t payload = 0;
  reader.ReadLe32(declared);
  // The first read consumed 4 bytes, so skipping 8 more lands on offset 12.
  reader.Skip(kPayloadLengthAt - 4);
  reader.ReadLe16(payload);
  if (!reader.Ok() || bytes.size() < kVoiceHeaderBytes) return VoiceDatagramCheck::Short;
  if (declared > kVoiceSlotBytes) return VoiceDatagramCheck::TotalTooLong;
  if (payload > kMaxVoicePayloadBytes) return VoiceDatagramCheck::PayloadTooLong;
  // A payload of 100, for instance, is accepted only with a total of 132.
  if (declared != payload + kVoiceHeaderBytes) return VoiceDatagramCheck::LengthsDisagree;
  if (declared > bytes.size()) return VoiceDatagramCheck::Short;
  total = declared;
  return VoiceDatagramCheck::Ok;
}

bool readVoiceDatagram(std::span<const uint8_t> bytes, VoiceDatagram& out) {
  size_t total = 0;
  if (checkVoiceDatagram(bytes, total) != VoiceDatagramCheck::Ok) return false;
  const uint8_t* p = bytes.data();
  out.timestamp = LoadLe64(p + kTimestampAt);
  out.sender = static_cast<int32_t>(LoadLe32(p + kSenderAt));
  out.target = static_cast<int32_t>(LoadLe32(p + kTargetAt));
  out.payloadType = static_cast<int32_t>(LoadLe32(p + kTypeAt));
  out.nonceLow = LoadLe32(p + kNonceLowAt);
  out.nonceHigh = LoadLe16(p + kNonceHighAt);
  out.payload = bytes.subspan(kVoiceHeaderBytes, total - kVoiceHeaderBytes);
  return true;
}

bool voiceDatagramForUs(const VoiceDatagram& datagram, int32_t voiceSenderId,
                        int32_t voiceChannelId) {
  if (datagram.sender < kMinVoiceSender || datagram.sender > kMaxVoiceSender) return false;
  // Widened to 64 bits because negating the lowest 32-bit value would overflow.
  const int64_t target = datagram.target;
  const int64_t magnitude = target < 0 ? -target : target;
  return target == 0 || target == voiceSenderId || magnitude == voiceChannelId;
}
