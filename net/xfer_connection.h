// XferConnection: connection 3, to the transfer server.
#pragma once

#include "net/server_connection.h"

class XferConnection : public ServerConnection {
 public:
  static constexpr int kDrainPolls = 25;

  // The owner outlives the connection and never changes.
  explicit XferConnection(ConnectionOwner& owner);
  ~XferConnection() override;

  bool loggedIn() const { return sessionFlag(); }
  void setLoggedIn(bool value) { setSessionFlag(value); }
};
