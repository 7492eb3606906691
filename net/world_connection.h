// WorldConnection: connection 2, to the world server of the current room
// (entry, room state, chat; channel data while the room has no voice-cast
// server).
#pragma once

#include <cstdint>

#include "net/connection_owner.h"
#include "net/protocol_connection.h"

class WorldConnection : public ProtocolConnection {
 public:
  static constexpr int kDrainPolls = 100;

  // The owner outlives the connection and never changes.
  explicit WorldConnection(ConnectionOwner& owner);
  ~WorldConnection() override;

  // Tears the connection down without telling the owner: in-world flag
  // cleared, ciphers reset, framing state and container freed, socket closed.
  void Disconnect();

  int Drain(int64_t now) override;
  void OnConnected() override;

  bool inWorld() const { return sessionFlag(); }
  void setInWorld(bool value) { setSessionFlag(value); }
  ConnectionOwner& owner() { return *m_owner; }

 protected:
  void OnSocketReadable() override;
  void OnDisconnected() override;
  void OnMessage(ProtocolMessage& message) override;
  void OnTrace(const char* text) override;

 private:
  ConnectionOwner* const m_owner;
};
