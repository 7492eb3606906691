/*
 * Passes chat and channel data from one connection to the others that should get it. Each handler
 * finds the sender from its connection, drops the message when there is none, builds what goes out
 * once, then walks the world's members or the universe's logins and skips the sender's own
 * connection. Nothing is stored but a running count of chat lines sent, and a dropped message gets
 * no answer.
 */
#include "devserver/chat_relay.h"

#include <optional>
#include <string>

#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "devserver/voipcast_role.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

ProtocolMessage Line(const std::string& text, const std::string& name, int32_t session,
                     int32_t citizen, int32_t type, std::optional<int32_t> channel) {
  ProtocolMessage line = social::message(MSG_CHAT);
  line.AddString(TAG_CHAT_MESSAGE, text);
  line.AddString(TAG_AVATAR_NAME, name);
  line.AddInt(TAG_AVATAR_SESSION, session);
  line.AddInt(TAG_AVATAR_CITIZEN, citizen);
  line.AddInt(TAG_CHAT_TYPE, type);
  if (channel) line.AddInt(TAG_CHAT_CHANNEL, *channel);
  return line;
}

}  // namespace

ChatRelay::ChatRelay(DevServer& server, LoginRoles& roles) : m_server(server), m_roles(roles) {}

void ChatRelay::onWorldChat(ServerSession& session, const ProtocolMessage& message) {
  const DevWorldMember* sender = m_roles.world.memberOn(session.id());
  if (sender == nullptr) return;
  // The emptiness test comes after the cut, so a text that the cut leaves empty is dropped too.
  const std::string text = social::cut(message.GetString(TAG_CHAT_MESSAGE));
  if (text.empty()) return;
  const int32_t target = message.GetInt(TAG_AVATAR_SESSION);
  const bool whisper = target != 0;
  // Name, session and citizen come from the server's own record of the sender, whatever the
  // message says. FindInt keeps a missing channel apart from channel 0.
  ProtocolMessage line =
      Line(text, sender->name, sender->session, sender->citizen, whisper ? kWhisperType : kLineType,
           message.FindInt(TAG_CHAT_CHANNEL));
  for (const DevWorldMember* member : m_roles.world.members(sender->world)) {
    if (member->connection == sender->connection) continue;
    // Only members of the sender's world are searched, so a whisper to a session elsewhere reaches
    // nobody and the sender is not told.
    if (whisper && member->session != target) continue;
    ServerSession* peer = m_server.session(member->connection);
    // A member whose connection is already gone is passed over. With four members in the world and
    // one of them gone, a line adds 2 to the count.
    if (peer != nullptr && peer->Send(line) == SendResult::Sent) ++m_relayed;
  }
}

void ChatRelay::onUniverseChat(ServerSession& session, const ProtocolMessage& message) {
  const DevLogin* sender = m_roles.universe.loginOn(session.id());
  if (sender == nullptr) return;
  const std::string text = social::cut(message.GetString(TAG_CHAT_MESSAGE));
  if (text.empty()) return;
  ProtocolMessage line = Line(text, sender->name, sender->session, sender->citizen, kLineType,
                              message.FindInt(TAG_CHAT_CHANNEL));
  // There is no whisper here: a session number in the message is ignored and the line goes to all
  // other logins.
  for (const DevLogin* login : m_roles.universe.logins()) {
    if (login->connection == sender->connection) continue;
    ServerSession* peer = m_server.session(login->connection);
    if (peer != nullptr && peer->Send(line) == SendResult::Sent) ++m_relayed;
  }
}

void ChatRelay::onWorldChannelData(ServerSession& session, const ProtocolMessage& message) {
  const DevWorldMember* sender = m_roles.world.memberOn(session.id());
  if (sender == nullptr) return;
  // Split once, before the loop, so each receiver gets the same parts in the same order. These
  // sends are not counted in m_relayed.
  std::vector<ProtocolMessage> parts = splitChannelData(message);
  for (const DevWorldMember* member : m_roles.world.members(sender->world)) {
    if (member->connection == sender->connection) continue;
    ServerSession* peer = m_server.session(member->connection);
    if (peer == nullptr) continue;
    for (ProtocolMessage& part : parts) peer->Send(part);
  }
}
