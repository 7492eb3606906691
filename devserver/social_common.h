// What the development server's social features (transfer and voice-cast
// roles, telegrams, contacts, chat relay, world and user lists) share: the
// reasons they give, the message helpers of every role, the accounts clients
// name, and the way from a citizen or session to its connections.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/login_roles.h"
#include "devserver/role_message.h"

class ProtocolMessage;
class ServerSession;

// Reasons of the social features, besides those of dev_reason.
namespace social_reason {
// The recipient keeps too many telegrams waiting, or the own contact list
// is full.
inline constexpr int32_t kStoreFull = 32;
// A login of the transfer or voice-cast role that the server turns down
// whatever its ticket (set by tests; the client takes 20 as final).
inline constexpr int32_t kVoipcastClosed = 20;
}  // namespace social_reason

namespace social {

using role_message::cut;
using role_message::message;
using role_message::sendReason;
using role_message::withReason;

// The account a client names in a text record, cut like every text read and
// with one leading '*' of the citizen form dropped; null when there is none.
const DevAccount* accountNamed(const UniverseRole& universe, std::string_view name);

// The universe logins of a citizen (a citizen may be logged in more than
// once); none for citizen 0.
std::vector<const DevLogin*> loginsOf(const UniverseRole& universe, int32_t citizen);

// Sends message on every universe connection logged in as citizen; the
// number of connections it went to.
int sendToCitizen(DevServer& server, const UniverseRole& universe, int32_t citizen,
                  ProtocolMessage& message);

// The world member of a session, or null outside every world.
const DevWorldMember* memberOfSession(const WorldRole& world, int32_t session);

// The world a citizen is in (through any of its logins), or "".
std::string worldOfCitizen(const LoginRoles& roles, int32_t citizen);

}  // namespace social
