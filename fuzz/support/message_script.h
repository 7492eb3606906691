// A compact description of protocol messages that fuzzing mutates well:
// record lengths are one byte or a counted run, so inserting or dropping a
// byte changes one value instead of breaking the framing of a wire message.
//
//   message := flags:u8 type:u16 count:u8 record{count}
//   record  := tag:u16 wire:u8 value
//   value   := n:u8 bytes[n]                 n below 0xFE
//            | 0xFE n:u16 fill:u8            n copies of fill
//            | 0xFF n:u16 bytes[n]
//
// Words are big-endian. The flags byte belongs to the target. A type above
// 275 other than 0xFFFF (MSG_COMPRESSED) is taken modulo 276, except that
// 0xFF00 to 0xFFFE mark a request (see IsRequest). Inline wire types keep
// at most 8 value bytes, the empty types (0 and above 8) none; a record
// that would take the message past 393210 bytes is left out.
//
// The description is turned into a long-form wire frame and read back with
// ProtocolMessage::Unserialize, so a target receives what the project's
// own reader makes of bytes a server could send.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "net/protocol_message.h"

namespace message_script {

inline constexpr uint16_t kFirstRequest = 0xFF00;

// Reads the next message. False when the input has ended. request is set
// (and message left empty of type) when the type marks a request; its
// number is then in requestNumber and its arguments in message's records.
struct Item {
  uint8_t flags = 0;
  bool request = false;
  uint8_t requestNumber = 0;
  ProtocolMessage message;
};
bool Next(FuzzInput& input, Item& item);

// The type a raw description word stands for.
uint16_t MapType(uint16_t raw);

// Seed side: appends the description of message (at most 255 records).
void Append(std::vector<uint8_t>& out, uint8_t flags, const ProtocolMessage& message);
// Appends a request with its argument records.
void AppendRequest(std::vector<uint8_t>& out, uint8_t flags, uint8_t number,
                   const ProtocolMessage& arguments);

}  // namespace message_script
