// What every role of the development server writes and reads the same way:
// the header form of its messages, the reason record that opens a reply, and
// the cut of the texts it reads from a client.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/record_tags.h"
#include "net/send_result.h"

class ProtocolMessage;
class ServerSession;

namespace role_message {

inline constexpr uint16_t kVersion = 5;
// Texts read from a client are cut here, as the client cuts what it reads.
inline constexpr size_t kMaxText = 767;

// At most max characters of text.
std::string cut(std::string_view text, size_t max = kMaxText);

// A message of type in the server's header form.
ProtocolMessage message(uint16_t type);

// A message of type whose first record is its reason.
ProtocolMessage withReason(uint16_t type, int32_t reason);

// Sends a reply that carries nothing but its reason; what Send returned.
SendResult sendReason(ServerSession& session, uint16_t type, int32_t reason);

}  // namespace role_message
