// Sections: grant, handlers, queries.
#include "devserver/transfer_role.h"

#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// MSG_XFER_GRANT, MSG_XFER_LOGIN and MSG_XFER_WORLD tags.

}  // namespace

TransferRole::TransferRole(DevServer& server, UniverseRole& universe)
    : m_server(server), m_universe(universe) {}

// ---- grant ------------------------------------------------------------------

void TransferRole::pushGrant(ServerSession& universeSession, const DevLogin& login) {
  // The ticket is tied to the universe session; onLogin later compares that number with the one
  // the client states.
  const DevTicket ticket = m_universe.issueTicket(DevTicketKind::Xfer, login.session, "");
  ProtocolMessage grant = social::withReason(MSG_XFER_GRANT, 0);
  grant.AddInt(TAG_XFER_ADDRESS, static_cast<int32_t>(m_server.hostIpv4()));
  grant.AddInt(TAG_XFER_PORT, m_server.port(ConnectionKind::Xfer));
  grant.AddData(TAG_XFER_TICKET, ticket.bytes.data(), ticket.bytes.size());
  // Counts only grants that were actually sent.
  if (universeSession.Send(grant) == SendResult::Sent) ++m_grants;
}

// ---- handlers ---------------------------------------------------------------

void TransferRole::onLogin(ServerSession& session, const ProtocolMessage& message) {
  // A repeated login starts from nothing: if it is refused, the connection has no login left and
  // onWorld ignores it.
  m_logins.erase(session.id());
  // Taken back whatever follows, so a ticket never works twice.
  const std::optional<DevTicket> ticket =
      m_universe.redeemTicket(DevTicketKind::Xfer, message.GetData(TAG_XFER_TICKET));
  // The number stated must be the one the ticket was issued to, and that session must still be
  // logged in to the universe. A ticket for session 7 sent with number 8 fails, and so does a
  // correct pair after session 7 has logged out. All these cases give the same reason.
  const int32_t sessionNumber = message.GetInt(TAG_SESSION_NUMBER);
  int32_t reason = 0;
  if (m_refusal != 0) {
    reason = m_refusal;
  } else if (!ticket || ticket->session != sessionNumber ||
             m_universe.loginOfSession(sessionNumber) == nullptr) {
    reason = dev_reason::kNoSuchSession;
  }
  if (reason != 0) {
    m_server.log("transfer: login refused (reason " + std::to_string(reason) + ")");
    social::sendReason(session, MSG_XFER_LOGIN, reason);
    return;
  }
  DevTransferLogin login;
  login.connection = session.id();
  login.session = sessionNumber;
  // The citizen comes from the ticket, so the client can't choose it; the name is what the client
  // sent, merely cut.
  login.citizen = ticket->citizen;
  login.name = social::cut(message.GetString(TAG_LOGIN_NAME));
  const DevTransferLogin& stored = m_logins[session.id()] = login;
  session.admit();
  m_server.log("transfer: session " + std::to_string(stored.session) + " logged in");
  social::sendReason(session, MSG_XFER_LOGIN, 0);
}

void TransferRole::onWorld(ServerSession& session, const ProtocolMessage& message) {
  auto it = m_logins.find(session.id());
  // A connection without an accepted login gets no answer at all.
  if (it == m_logins.end()) return;
  DevTransferLogin& login = it->second;
  login.world = social::cut(message.GetString(TAG_XFER_WORLD_NAME));
  ++login.worldNotices;
  ProtocolMessage reply = social::message(MSG_XFER_WORLD);
  reply.AddInt(TAG_SESSION_NUMBER, login.session);
  // An empty name means the client is in no world; it replaces the old one, and the reply then
  // carries the session alone.
  if (!login.world.empty()) {
    reply.AddString(TAG_WORLD_NAME, login.world);
    reply.AddInt(TAG_XFER_SHOW_CAPABILITY, m_showCapability);
  }
  session.Send(reply);
}

void TransferRole::onClosed(ServerSession& session) {
  // Does nothing for a connection that never logged in.
  m_logins.erase(session.id());
}

// ---- queries ----------------------------------------------------------------

const DevTransferLogin* TransferRole::loginOn(uint32_t connection) const {
  auto it = m_logins.find(connection);
  return it == m_logins.end() ? nullptr : &it->second;
}

std::vector<const DevTransferLogin*> TransferRole::logins() const {
  std::vector<const DevTransferLogin*> out;
  // The pointers lead into the map, in order of connection id. Each stays valid until its entry is
  // erased, by a close or a new login on that connection.
  for (const auto& [connection, login] : m_logins) out.push_back(&login);
  return out;
}
