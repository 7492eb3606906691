/*
 * Small builders shared by the roles, layered so that a reason-only reply is made by withReason,
 * which starts from message.
 */
#include "devserver/role_message.h"

#include <algorithm>

#include "devserver/server_session.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace role_message {

std::string cut(std::string_view text, size_t max) {
  return std::string(text.substr(0, std::min(text.size(), max)));
}

ProtocolMessage message(uint16_t type) {
  ProtocolMessage m;
  m.SetHeader(type, 0, kVersion);
  return m;
}

// The reason goes in first, so records a caller adds later follow it.
ProtocolMessage withReason(uint16_t type, int32_t reason) {
  ProtocolMessage m = message(type);
  m.AddInt(TAG_REASON, reason);
  return m;
}

SendResult sendReason(ServerSession& session, uint16_t type, int32_t reason) {
  ProtocolMessage reply = withReason(type, reason);
  return session.Send(reply);
}

}  // namespace role_message
