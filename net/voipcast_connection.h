// VoipcastConnection: connection 4, to the room's voice-cast server (the
// collab channel in channel data).
#pragma once

#include "net/server_connection.h"

class VoipcastConnection : public ServerConnection {
 public:
  static constexpr int kDrainPolls = 100;

  // The owner outlives the connection and never changes.
  explicit VoipcastConnection(ConnectionOwner& owner);
  ~VoipcastConnection() override;

  bool loggedIn() const { return sessionFlag(); }
  void setLoggedIn(bool value) { setSessionFlag(value); }
};
