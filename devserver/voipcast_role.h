// The voice-cast role of the development server: the grant the universe
// gives for it, the login with that grant's ticket, and the relay of
// MSG_CHANNEL_DATA among the clients logged in for the same room.
//
// A grant (universe MSG_VOIPCAST_GRANT) is given to a logged-in session for
// the world it is in, with a fresh 255-byte ticket that the voice-cast role
// takes back exactly once, for that session and world. The relay hands each
// data blob of a message (tags 16 to 19) to every other client of the room
// as a message of its own under tag 16, since a receiving client keeps only
// the first blob of a message. The collab channel's own messages are not
// played here: everything is relayed as it came.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/login_roles.h"

class ProtocolMessage;
class ServerSession;

struct DevVoipcastMember {
  uint32_t connection = 0;  // ServerSession id of the voice-cast connection
  int32_t session = 0;
  int32_t citizen = 0;
  std::string world;     // canonical name
  uint64_t blobsIn = 0;  // blobs received from this client
};

class VoipcastRole {
 public:
  VoipcastRole(DevServer& server, LoginRoles& roles);

  // Universe side: the grant request of a client in a world.
  void onGrantRequest(ServerSession& universeSession, const ProtocolMessage& message);

  // ---- handlers of the voice-cast role --------------------------------------
  void onLogin(ServerSession& session, const ProtocolMessage& message);
  void onChannelData(ServerSession& session, const ProtocolMessage& message);
  void onClosed(ServerSession& session);

  // ---- settings and queries -------------------------------------------------
  // Non-zero: every login is refused with it (tests; 20 is final for the
  // client).
  void setLoginRefusal(int32_t reason) { m_refusal = reason; }
  const DevVoipcastMember* memberOn(uint32_t connection) const;
  std::vector<const DevVoipcastMember*> members(std::string_view world) const;
  int grantsGiven() const { return m_grants; }
  int loginsRefused() const { return m_refused; }

 private:
  DevServer& m_server;
  LoginRoles& m_roles;
  std::map<uint32_t, DevVoipcastMember> m_members;  // by connection
  int32_t m_refusal = 0;
  int m_grants = 0;
  int m_refused = 0;
};

// The blobs of a MSG_CHANNEL_DATA (tags 16 to 19, non-empty data only), each
// as a message of its own under tag 16, in tag order.
std::vector<ProtocolMessage> splitChannelData(const ProtocolMessage& message);
