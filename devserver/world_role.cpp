// Sections: worlds, members, handlers.
#include "devserver/world_role.h"

#include "devserver/role_message.h"
#include "devserver/server_session.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// MSG_ENTER tags.

// MSG_STATE: the int records a member may send.
constexpr uint16_t kStateTags[] = {36, 37, 39, 38, 30, 34, 28, 349, 33};

}  // namespace

// ---- worlds -----------------------------------------------------------------

WorldRole::WorldRole(DevServer& server, UniverseRole& universe,
                     const std::vector<std::string>& names)
    : m_server(server), m_universe(universe) {
  // Each name is checked against the worlds already added, without regard to case: "Lobby"
  // followed by "lobby" gives one world, spelled "Lobby".
  for (const std::string& name : names) {
    if (name.empty() || world(name) != nullptr) continue;
    m_worlds.push_back(DevWorld{role_message::cut(name), {}, {}});
  }
  // Also covers a list that holds nothing but empty names, so there is at least one world from
  // here on.
  if (m_worlds.empty()) m_worlds.push_back(DevWorld{kDefaultWorld, {}, {}});
  // Runs after the list is complete so that the default world gets the same attributes as named
  // ones.
  for (DevWorld& w : m_worlds) {
    w.attributes[112] = w.name;                        // QV_WORLD_TITLE
    w.attributes[129] = "Welcome to " + w.name + ".";  // QV_WORLD_WELCOME_MESSAGE
    w.attributes[46] = "*";                            // QV_WORLD_ENTER_RIGHT
    w.attributes[105] = "*";                           // QV_WORLD_SPEAK_RIGHT
    w.attributes[113] = "*";                           // QV_WORLD_VOIP_RIGHT
    w.capabilities[5] = "Y";                           // QV_WORLD_SPEAK_CAPABILITY
  }
}

// The pointer leads into m_worlds. That vector grows only in the constructor, so the pointer stays
// valid as long as the role does.
DevWorld* WorldRole::world(std::string_view name) {
  for (DevWorld& w : m_worlds) {
    if (devNamesEqual(w.name, name)) return &w;
  }
  return nullptr;
}

// The result carries the world's own spelling, whatever case the caller used, and is empty for an
// unknown world.
std::optional<UniverseRole::WorldAddress> WorldRole::address(std::string_view name) {
  const DevWorld* w = world(name);
  if (w == nullptr) return std::nullopt;
  return UniverseRole::WorldAddress{w->name, m_server.hostIpv4(),
                                    m_server.port(ConnectionKind::World)};
}

// The pair is read each time attributes are sent, so a change reaches clients that enter later;
// members already inside are not told.
void WorldRole::setVoipcast(std::string host, uint16_t port) {
  m_voipcast = std::make_pair(std::move(host), port);
}

// ---- members ----------------------------------------------------------------

const DevWorldMember* WorldRole::memberOn(uint32_t connection) const {
  // The pointer is valid until the member leaves, is disconnected or enters again, since each of
  // these erases the entry.
  auto it = m_members.find(connection);
  return it == m_members.end() ? nullptr : &it->second;
}

std::vector<const DevWorldMember*> WorldRole::members(std::string_view world) const {
  std::vector<const DevWorldMember*> out;
  for (const auto& [connection, member] : m_members) {
    if (devNamesEqual(member.world, world)) out.push_back(&member);
  }
  return out;
}

// The one way out of m_members, shared by closing, disconnecting and entering again. An unknown
// connection returns before the log and the listeners, so a member that is disconnected and whose
// connection then closes is reported as left once.
void WorldRole::forget(uint32_t connection) {
  auto it = m_members.find(connection);
  if (it == m_members.end()) return;
  // Copied because the entry is erased before the listeners run: they receive the full record,
  // while memberOn no longer finds the member.
  const DevWorldMember member = it->second;
  m_members.erase(it);
  m_server.log("world: " + member.name + " left " + member.world);
  for (const auto& listener : m_left) listener(member);
}

bool WorldRole::disconnect(uint32_t connection, int32_t reason) {
  if (memberOn(connection) == nullptr) return false;
  // The message has to go out before forget, but a connection without a session is still forgotten
  // and still counts as disconnected. The connection itself is not closed here.
  if (ServerSession* session = m_server.session(connection)) {
    ProtocolMessage message = role_message::message(MSG_WORLD_DISCONNECT);
    message.AddInt(TAG_DISCONNECT_REASON, reason);
    session->Send(message);
  }
  forget(connection);
  return true;
}

// ---- handlers ---------------------------------------------------------------

void WorldRole::refuse(ServerSession& session, int32_t reason, const std::string& why) {
  ++m_refused;
  m_server.log("world: enter refused: " + why + " (reason " + std::to_string(reason) + ")");
  role_message::sendReason(session, MSG_ENTER, reason);
}

void WorldRole::sendAttributes(ServerSession& session, const DevWorld& world) {
  // No sender session (tag 61441): these come from the server itself, so the
  // client starts from its defaults.
  ProtocolMessage message = role_message::message(MSG_ATTRIBUTES);
  for (const auto& [tag, text] : world.attributes) message.AddString(tag, text);
  // Host and port are replaced together: either both come from setVoipcast or both name this
  // server.
  const std::string host = m_voipcast ? m_voipcast->first : m_server.host();
  const uint16_t port = m_voipcast ? m_voipcast->second : m_server.port(ConnectionKind::Voipcast);
  // An attribute set on the world itself wins, and host and port are tested separately. A world
  // that sets only tag 160 keeps its own host and gets the port chosen above.
  if (world.attributes.count(kTagVoipcastHost) == 0) message.AddString(kTagVoipcastHost, host);
  if (world.attributes.count(kTagVoipcastPort) == 0) {
    message.AddString(kTagVoipcastPort, std::to_string(port));
  }
  session.Send(message);
}

// Built from the map at each enter, so a change made through world() reaches the clients that
// enter after it.
void WorldRole::sendCapabilities(ServerSession& session, const DevWorld& world) {
  ProtocolMessage message = role_message::message(MSG_WORLD_CAPABILITIES);
  for (const auto& [tag, text] : world.capabilities) message.AddString(tag, text);
  session.Send(message);
}

void WorldRole::onEnter(ServerSession& session, const ProtocolMessage& message) {
  // A second enter on one connection starts over.
  forget(session.id());

  const std::string asked = role_message::cut(message.GetString(TAG_WORLD_NAME));
  // The ticket is taken back before the other checks, so an enter that fails further down has used
  // it up and the client needs a new one to try again.
  const std::optional<DevTicket> ticket =
      m_universe.redeemTicket(DevTicketKind::World, message.GetData(TAG_WORLD_TICKET));
  if (!ticket) return refuse(session, dev_reason::kNoSuchSession, "ticket not known");
  const int32_t sessionNumber = message.GetInt(TAG_SESSION_NUMBER);
  if (ticket->session != sessionNumber || !devNamesEqual(ticket->world, asked)) {
    return refuse(session, dev_reason::kNoSuchSession, "ticket of another session or world");
  }
  // A ticket can outlive its login, so the session must still be logged in at this moment.
  const DevLogin* login = m_universe.loginOfSession(sessionNumber);
  if (login == nullptr) return refuse(session, dev_reason::kNoSuchSession, "session logged out");
  const DevWorld* entered = world(asked);
  if (entered == nullptr) return refuse(session, dev_reason::kNoSuchWorld, "no such world");

  DevWorldMember member;
  member.connection = session.id();
  member.session = sessionNumber;
  // Citizen and name come from the login the universe role holds, not from what the client claims
  // in this message.
  member.citizen = login->citizen;
  member.name = login->name;
  // The world's own spelling is kept: a client that asks for "lobby" is stored under "Lobby" if
  // the world is named so.
  member.world = entered->name;
  member.global = message.GetByte(TAG_ENTER_GLOBAL) != 0;
  member.eventMask = message.GetInt(TAG_INTEREST_MASK);

  sendAttributes(session, *entered);
  sendCapabilities(session, *entered);
  role_message::sendReason(session, MSG_ENTER, 0);

  // The reference leads to the map entry and holds only while the member stays in m_members.
  // Listeners run last, when the replies are sent and memberOn already finds the member.
  const DevWorldMember& stored = m_members[session.id()] = member;
  session.admit();
  m_server.log("world: " + stored.name + " entered " + stored.world + " (session " +
               std::to_string(stored.session) + ", citizen " +
               std::to_string(message.GetInt(TAG_OWN_CITIZEN_NUMBER)) + ")");
  for (const auto& listener : m_entered) listener(session, stored);
}

// Each message replaces the whole state: after one with tags 36 and 37, one with only 37 leaves
// just 37. Tags outside kStateTags are ignored, yet the message still counts in statesReceived.
void WorldRole::onState(ServerSession& session, const ProtocolMessage& message) {
  auto it = m_members.find(session.id());
  if (it == m_members.end()) return;
  DevWorldMember& member = it->second;
  member.state.clear();
  for (uint16_t tag : kStateTags) {
    if (const std::optional<int32_t> value = message.FindInt(tag)) member.state[tag] = *value;
  }
  ++member.statesReceived;
}

// A mask from a connection that is in no world is ignored; otherwise it replaces the one given at
// enter.
void WorldRole::onEventMask(ServerSession& session, const ProtocolMessage& message) {
  auto it = m_members.find(session.id());
  if (it != m_members.end()) it->second.eventMask = message.GetInt(TAG_INTEREST_MASK);
}

// Until a member sends this message its mode stays -1, and entering again resets it to that.
void WorldRole::onConferenceMode(ServerSession& session, const ProtocolMessage& message) {
  auto it = m_members.find(session.id());
  if (it != m_members.end()) it->second.conferenceMode = message.GetInt(TAG_CONFERENCE_MODE);
}

// A connection that never entered has no entry, so its closing runs no listener.
void WorldRole::onClosed(ServerSession& session) {
  forget(session.id());
}
