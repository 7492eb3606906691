/*
 * Turns the names and numbers clients send into accounts, logins, connections and world members. A
 * citizen leads to its logins, and a login leads to a connection for sending and to a session
 * number that finds its world. The lookups read the roles' current tables on every call and keep
 * nothing themselves.
 */
#include "devserver/social_common.h"

#include "devserver/server_session.h"
#include "net/protocol_message.h"

namespace social {

const DevAccount* accountNamed(const UniverseRole& universe, std::string_view name) {
  std::string cutName = cut(name);
  // Only one star goes: "*Ann" is looked up as "Ann", "**Ann" as "*Ann".
  if (!cutName.empty() && cutName.front() == '*') cutName.erase(0, 1);
  return universe.account(cutName);
}

std::vector<const DevLogin*> loginsOf(const UniverseRole& universe, int32_t citizen) {
  std::vector<const DevLogin*> out;
  if (citizen == 0) return out;
  for (const DevLogin* login : universe.logins()) {
    if (login->citizen == citizen) out.push_back(login);
  }
  return out;
}

int sendToCitizen(DevServer& server, const UniverseRole& universe, int32_t citizen,
                  ProtocolMessage& message) {
  int sent = 0;
  for (const DevLogin* login : loginsOf(universe, citizen)) {
    ServerSession* session = server.session(login->connection);
    // A login whose connection is gone or whose send fails is passed over, not counted.
    if (session != nullptr && session->Send(message) == SendResult::Sent) ++sent;
  }
  return sent;
}

const DevWorldMember* memberOfSession(const WorldRole& world, int32_t session) {
  for (const DevWorld& w : world.worlds()) {
    for (const DevWorldMember* member : world.members(w.name)) {
      if (member->session == session) return member;
    }
  }
  return nullptr;
}

std::string worldOfCitizen(const LoginRoles& roles, int32_t citizen) {
  for (const DevLogin* login : loginsOf(roles.universe, citizen)) {
    if (const DevWorldMember* member = memberOfSession(roles.world, login->session)) {
      return member->world;
    }
  }
  return "";
}

}  // namespace social
