// WorldConnection: connection 2, to the world server of the current room
// (entry, room state, chat; channel data while the room has no voice-cast
// server).
#pragma once

#include "net/server_connection.h"

class WorldConnection : public ServerConnection {
 public:
  static constexpr int kDrainPolls = 100;

  // The owner outlives the connection and never changes.
  explicit WorldConnection(ConnectionOwner& owner);
  ~WorldConnection() override;

  bool inWorld() const { return sessionFlag(); }
  void setInWorld(bool value) { setSessionFlag(value); }
};
