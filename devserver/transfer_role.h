// The transfer role of the development server: the grant the universe
// pushes after a login, the login on the transfer connection with that
// grant's ticket, and the world notice the client sends on every enter and
// leave.
//
// MSG_XFER_GRANT names this server's transfer role and carries a fresh
// 255-byte ticket that the transfer role takes back exactly once, for the
// session it was issued to. MSG_XFER_WORLD is answered with the session, the
// world and, for a world, the show capability. File transfers themselves
// are not played here.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devserver/login_roles.h"

class ProtocolMessage;
class ServerSession;

struct DevTransferLogin {
  uint32_t connection = 0;  // ServerSession id of the transfer connection
  int32_t session = 0;
  int32_t citizen = 0;
  std::string name;   // the login name form the client sent
  std::string world;  // last world notice; "" for none
  int worldNotices = 0;
};

class TransferRole {
 public:
  TransferRole(DevServer& server, UniverseRole& universe);

  // Universe side: pushes MSG_XFER_GRANT to a connection that just logged in.
  void pushGrant(ServerSession& universeSession, const DevLogin& login);

  // ---- handlers of the transfer role ----------------------------------------
  void onLogin(ServerSession& session, const ProtocolMessage& message);
  void onWorld(ServerSession& session, const ProtocolMessage& message);
  void onClosed(ServerSession& session);

  // ---- settings and queries -------------------------------------------------
  // The show capability given with a world notice (tag 329).
  void setShowCapability(int32_t value) { m_showCapability = value; }
  // Non-zero: every login is refused with it (tests).
  void setLoginRefusal(int32_t reason) { m_refusal = reason; }
  const DevTransferLogin* loginOn(uint32_t connection) const;
  std::vector<const DevTransferLogin*> logins() const;
  int grantsPushed() const { return m_grants; }

 private:
  DevServer& m_server;
  UniverseRole& m_universe;
  std::map<uint32_t, DevTransferLogin> m_logins;  // by connection
  int32_t m_showCapability = 1;
  int32_t m_refusal = 0;
  int m_grants = 0;
};
