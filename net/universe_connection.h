// UniverseConnection: connection 1, to the universe server (authentication,
// citizens, contacts, telegrams, the world list and the grants).
//
// Besides the owner's logged-in flag it carries the universe login state
// that the login reply fills; the connection clears it after telling the
// owner that the connection went away.
#pragma once

#include <cstdint>

#include "net/server_connection.h"

struct UniverseLoginState {
  int32_t sessionNumber = 0;    // tag 140 of the login reply; non-zero: logged in
  int32_t citizenNumber = 0;    // own citizen number at login
  int32_t privilegeNumber = 0;  // own privilege number at login
  // Name form, from the first character of the citizen name in the reply.
  bool touristForm = false;  // a double quote
  bool botForm = false;      // an opening square bracket
  bool citizenForm = false;  // anything else
  bool customAvatarsAllowed = false;
};

class UniverseConnection : public ServerConnection {
 public:
  static constexpr int kDrainPolls = 25;

  // The owner outlives the connection and never changes.
  explicit UniverseConnection(ConnectionOwner& owner);
  ~UniverseConnection() override;

  // Also logs out: a new connection starts without a session.
  void OnConnected() override;

  bool loggedIn() const { return sessionFlag(); }
  void setLoggedIn(bool value) { setSessionFlag(value); }
  UniverseLoginState& loginState() { return m_login; }
  const UniverseLoginState& loginState() const { return m_login; }

 protected:
  void OnDisconnected() override;

 private:
  UniverseLoginState m_login;
};
