// Sections: grant, login, relay, queries.
#include "devserver/voipcast_role.h"

#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// MSG_VOIPCAST_GRANT and MSG_VOIPCAST_LOGIN tags.

constexpr uint16_t kBlobTags[] = {TAG_DATA_1, TAG_DATA_2, TAG_DATA_3, TAG_DATA_4};

}  // namespace

// Each tag is looked up once, so at most four parts come back. A message with blobs under
// TAG_DATA_1 and TAG_DATA_3 gives two parts, both holding their blob as TAG_DATA_1. Without a
// usable blob the vector is empty and the relay sends nothing.
std::vector<ProtocolMessage> splitChannelData(const ProtocolMessage& message) {
  std::vector<ProtocolMessage> out;
  for (uint16_t tag : kBlobTags) {
    const MessageAttribute* record = message.Find(tag, WIRE_DATA);
    // The order of these tests matters: AsData is reached only for a record that was found and
    // holds a heap value.
    if (record == nullptr || !record->HasHeapValue() || record->AsData().empty()) continue;
    const std::span<const uint8_t> blob = record->AsData();
    // The client's framing bounds a record far below this; a larger one is
    // not a blob the protocol carries.
    if (blob.size() > ProtocolMessage::kMaxDataSize) continue;
    ProtocolMessage part = social::message(MSG_CHANNEL_DATA);
    part.AddData(TAG_DATA_1, blob.data(), blob.size());
    out.push_back(std::move(part));
  }
  return out;
}

VoipcastRole::VoipcastRole(DevServer& server, LoginRoles& roles)
    : m_server(server), m_roles(roles) {}

// ---- grant ------------------------------------------------------------------

void VoipcastRole::onGrantRequest(ServerSession& universeSession, const ProtocolMessage& message) {
  // The login is found by the connection the request came in on; the session number in the message
  // only has to agree with it.
  const DevLogin* login = m_roles.universe.loginOn(universeSession.id());
  const std::string world = social::cut(message.GetString(TAG_VOIPCAST_WORLD));
  const DevWorldMember* member =
      login != nullptr ? social::memberOfSession(m_roles.world, login->session) : nullptr;
  int32_t reason = 0;
  // A null login is tested first because the comparison after it reads login->session. It also
  // explains a null member, so it must be ruled out before the room check.
  if (login == nullptr || message.GetInt(TAG_SESSION_NUMBER) != login->session) {
    reason = dev_reason::kNoSuchSession;
  } else if (member == nullptr || !devNamesEqual(member->world, world)) {
    // Only for the room the client is in.
    reason = dev_reason::kNoSuchWorld;
  }
  if (reason != 0) {
    m_server.log("voice-cast: grant refused (reason " + std::to_string(reason) + ")");
    social::sendReason(universeSession, MSG_VOIPCAST_GRANT, reason);
    return;
  }
  // The ticket is bound to the stored spelling of the world, not to the text the client sent.
  const DevTicket ticket =
      m_roles.universe.issueTicket(DevTicketKind::Voipcast, login->session, member->world);
  ProtocolMessage reply = social::withReason(MSG_VOIPCAST_GRANT, 0);
  reply.AddData(TAG_VOIPCAST_TICKET, ticket.bytes.data(), ticket.bytes.size());
  // A grant whose reply could not be sent is not counted.
  if (universeSession.Send(reply) == SendResult::Sent) ++m_grants;
}

// ---- login ------------------------------------------------------------------

void VoipcastRole::onLogin(ServerSession& session, const ProtocolMessage& message) {
  // A second login on one connection drops the earlier membership first, so a refused attempt
  // leaves the connection outside every room.
  m_members.erase(session.id());
  // Redeeming comes before all checks, so the ticket is used up even when the login is then
  // refused, also by m_refusal.
  const std::optional<DevTicket> ticket =
      m_roles.universe.redeemTicket(DevTicketKind::Voipcast, message.GetData(TAG_VOIPCAST_TICKET));
  const int32_t sessionNumber = message.GetInt(TAG_SESSION_NUMBER);
  int32_t reason = 0;
  // A set refusal wins over the ticket checks. After it, a missing ticket is ruled out before its
  // fields are read, and the last test catches a session that logged out after its grant.
  if (m_refusal != 0) {
    reason = m_refusal;
  } else if (!ticket || ticket->session != sessionNumber ||
             !devNamesEqual(ticket->world, social::cut(message.GetString(TAG_VOIPCAST_WORLD))) ||
             m_roles.universe.loginOfSession(sessionNumber) == nullptr) {
    reason = dev_reason::kNoSuchSession;
  }
  if (reason != 0) {
    ++m_refused;
    m_server.log("voice-cast: login refused (reason " + std::to_string(reason) + ")");
    social::sendReason(session, MSG_VOIPCAST_LOGIN, reason);
    return;
  }
  DevVoipcastMember member;
  member.connection = session.id();
  member.session = sessionNumber;
  member.citizen = ticket->citizen;
  member.world = ticket->world;
  // The record is in the map before the zero reason goes out, so the relay already knows this
  // member when the client learns of its success.
  const DevVoipcastMember& stored = m_members[session.id()] = member;
  session.admit();
  m_server.log("voice-cast: session " + std::to_string(stored.session) + " joined " + stored.world);
  social::sendReason(session, MSG_VOIPCAST_LOGIN, 0);
}

// ---- relay ------------------------------------------------------------------

void VoipcastRole::onChannelData(ServerSession& session, const ProtocolMessage& message) {
  // Data from a connection that has not logged in is dropped without a reply.
  auto it = m_members.find(session.id());
  if (it == m_members.end()) return;
  std::vector<ProtocolMessage> parts = splitChannelData(message);
  // Counts the parts that survived the split, whether or not anyone else is in the room to hear
  // them.
  it->second.blobsIn += parts.size();
  const std::string world = it->second.world;
  // With connections 3 and 5 in one room and 8 in another, a message with two blobs from 3 becomes
  // two sends to 5 and none to 3 or 8.
  for (const auto& [connection, member] : m_members) {
    if (connection == session.id() || !devNamesEqual(member.world, world)) continue;
    ServerSession* peer = m_server.session(connection);
    if (peer == nullptr) continue;
    for (ProtocolMessage& part : parts) peer->Send(part);
  }
}

// Erasing an id that has no entry does nothing, so a connection that closes before its login needs
// no special case.
void VoipcastRole::onClosed(ServerSession& session) {
  m_members.erase(session.id());
}

// ---- queries ----------------------------------------------------------------

const DevVoipcastMember* VoipcastRole::memberOn(uint32_t connection) const {
  // The pointer leads into m_members and is valid until this connection closes or sends another
  // login, which erases the entry.
  auto it = m_members.find(connection);
  return it == m_members.end() ? nullptr : &it->second;
}

// Results come in ascending connection id, the order of the map. The pointers have the same
// lifetime as the one from memberOn.
std::vector<const DevVoipcastMember*> VoipcastRole::members(std::string_view world) const {
  std::vector<const DevVoipcastMember*> out;
  for (const auto& [connection, member] : m_members) {
    if (devNamesEqual(member.world, world)) out.push_back(&member);
  }
  return out;
}
