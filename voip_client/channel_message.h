// ChannelMessage: the collab channel's message, one blob of MSG_CHANNEL_DATA
// in either direction.
//
//   offset size field
//   0      2    u16 total length       20 + payload length
//   2      1    u8 kind                CH_KIND_*
//   3      1    reserved               written 0, ignored
//   4      4    i32 code               CH_CODE_* or a kind-specific value
//   8      4    i32 id                 as a rule the acting member
//   12     4    i32 value              as a rule the target: a member id or -channel
//   16     2    u16 payload length     n
//   18     2    reserved               written 0, ignored
//   20     n    payload
// Every field is little-endian.
//
// Header-only, so the development server reads and writes channel messages
// with the very code the client uses (it links nothing of voip_client).
//
// Sections: kinds and codes, member ids, decode, encode.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "net/byte_order.h"

// ===== kinds and codes =====

enum ChannelKind : uint8_t {
  CH_KIND_JOIN = 1,             // sent: code joinParameter, id own, value -channel, name + NUL
  CH_KIND_VOICE_DATA = 3,       // received: an Opus frame relayed over the connection
  CH_KIND_JOIN_PARAM = 4,       // received: joinParameter := code
  CH_KIND_SESSION_INFO = 6,     // received: code permissions, id channel, value session
  CH_KIND_PEER_CONTROL = 16,    // both: member-to-member control
  CH_KIND_SERVER_REPLY = 17,    // received: accepted (1), grants and call offers
  CH_KIND_SERVER_STATUS = 18,   // both: refusals and revocations; sent: the busy answer
  CH_KIND_CLIENT_VERSION = 19,  // sent: code CLIENT_VOICE_VERSION, id own
  CH_KIND_VIDEO_CHUNK = 32,     // both: one piece of a screen-share frame
  CH_KIND_ROOM_LIST_UPDATE = 0xF0,
  CH_KIND_ROOM_LIST = 0xF1,
  CH_KIND_MEMBERS_LEFT = 0xF2,
  CH_KIND_MEMBERS_UPDATE = 0xF3,
  CH_KIND_MEMBER_LIST = 0xF4,
};

enum ChannelCode : int32_t {
  // Codes of kinds 17 and 18 that are not control codes.
  CH_CODE_ACCEPTED = 1,  // kind 17: the channel server accepted the client; kind 18: closed
  CH_CODE_CLOSED = 252,  // kind 18: the channel is closed
  CH_CODE_MUTE_USER = 128,
  CH_CODE_UNMUTE_USER = 129,
  CH_CODE_TALK_START = 130,
  CH_CODE_TALK_STOP = 131,
  CH_CODE_FLOOR_TAKE = 133,
  CH_CODE_FLOOR_RELEASE = 134,
  CH_CODE_SET_CHANNEL = 135,
  CH_CODE_BROADCAST_START = 136,
  CH_CODE_BROADCAST_STOP = 137,
  CH_CODE_SPEAK_RIGHT = 145,
  CH_CODE_SPEAK_REQUEST = 147,
  CH_CODE_CALL_REQUEST = 148,
  CH_CODE_CALL_END = 149,
  CH_CODE_SPEAK_REQUEST_CLEAR = 150,
};

namespace channel_wire {

inline constexpr size_t kHeaderSize = 20;
// The largest blob MSG_CHANNEL_DATA carries, and so the largest message.
inline constexpr size_t kMaxMessage = 65000;
inline constexpr size_t kMaxPayload = kMaxMessage - kHeaderSize;  // 64980

// ===== member ids =====

// Member ids are 1..100001; the per-member tables hold ids 0..100001.
inline constexpr int32_t kMaxMemberId = 100001;
inline constexpr size_t kMemberTableSize = kMaxMemberId + 1;

inline constexpr bool isMemberId(int32_t id) {
  return id >= 1 && id <= kMaxMemberId;
}

// |v| for ids and channels read from the network: INT_MIN has no positive
// counterpart in 32 bits and saturates to INT_MAX instead of overflowing.
inline constexpr int32_t magnitude(int32_t v) {
  if (v == INT32_MIN) return INT32_MAX;
  return v < 0 ? -v : v;
}

// ===== decode =====

struct ChannelMessage {
  uint8_t kind = 0;
  int32_t code = 0;
  int32_t id = 0;
  int32_t value = 0;
  std::span<const uint8_t> payload;  // borrowed from the blob
};

enum class DecodeResult {
  Ok,
  ShortBlob,        // fewer than 20 bytes
  LongBlob,         // more than the carrier holds
  TotalMismatch,    // total length field is not the blob's length
  PayloadMismatch,  // payload length field is not total - 20
};

inline const char* describe(DecodeResult result) {
  switch (result) {
    case DecodeResult::Ok:
      return "ok";
    case DecodeResult::ShortBlob:
      return "shorter than its header";
    case DecodeResult::LongBlob:
      return "longer than a channel message";
    case DecodeResult::TotalMismatch:
      return "total length differs from the blob";
    case DecodeResult::PayloadMismatch:
      return "payload length differs from the total";
  }
  return "?";
}

// Reads one message from the blob that carried it. The two length fields
// must both agree with the blob: a message is exactly one blob, so anything
// else is damage (or a blob the carrier cut). out is written only on Ok.
inline DecodeResult decode(std::span<const uint8_t> blob, ChannelMessage& out) {
  if (blob.size() < kHeaderSize) return DecodeResult::ShortBlob;
  if (blob.size() > kMaxMessage) return DecodeResult::LongBlob;
  ByteReader reader(blob);
  uint16_t total = 0, payloadLength = 0;
  uint8_t kind = 0;
  uint32_t code = 0, id = 0, value = 0;
  reader.ReadLe16(total);
  reader.ReadU8(kind);
  reader.Skip(1);
  reader.ReadLe32(code);
  reader.ReadLe32(id);
  reader.ReadLe32(value);
  reader.ReadLe16(payloadLength);
  reader.Skip(2);
  if (total != blob.size()) return DecodeResult::TotalMismatch;
  std::span<const uint8_t> payload;
  if (size_t{payloadLength} != total - kHeaderSize || !reader.ReadSpan(payloadLength, payload)) {
    return DecodeResult::PayloadMismatch;
  }
  out.kind = kind;
  out.code = static_cast<int32_t>(code);
  out.id = static_cast<int32_t>(id);
  out.value = static_cast<int32_t>(value);
  out.payload = payload;
  return DecodeResult::Ok;
}

// ===== encode =====

// Writes the 20-byte header for a payload of payloadLength bytes (at most
// kMaxPayload; the caller checks).
inline void encodeHeader(uint8_t* out, uint8_t kind, int32_t code, int32_t id, int32_t value,
                         size_t payloadLength) {
  StoreLe16(out, static_cast<uint16_t>(kHeaderSize + payloadLength));
  out[2] = kind;
  out[3] = 0;
  StoreLe32(out + 4, static_cast<uint32_t>(code));
  StoreLe32(out + 8, static_cast<uint32_t>(id));
  StoreLe32(out + 12, static_cast<uint32_t>(value));
  StoreLe16(out + 16, static_cast<uint16_t>(payloadLength));
  out[18] = 0;
  out[19] = 0;
}

// A whole message as bytes; empty when the payload is over kMaxPayload.
inline std::vector<uint8_t> encode(uint8_t kind, int32_t code, int32_t id, int32_t value,
                                   std::span<const uint8_t> payload = {}) {
  if (payload.size() > kMaxPayload) return {};
  std::vector<uint8_t> out(kHeaderSize + payload.size());
  encodeHeader(out.data(), kind, code, id, value, payload.size());
  if (!payload.empty()) std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  return out;
}

// The same with a text payload (its bytes as they stand, no terminator).
inline std::vector<uint8_t> encode(uint8_t kind, int32_t code, int32_t id, int32_t value,
                                   std::string_view payload) {
  return encode(
      kind, code, id, value,
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

}  // namespace channel_wire
