// XferConnection: connection 3, to the transfer server.
#pragma once

#include <cstdint>

#include "net/connection_owner.h"
#include "net/protocol_connection.h"

class XferConnection : public ProtocolConnection {
 public:
  static constexpr int kDrainPolls = 25;

  // The owner outlives the connection and never changes.
  explicit XferConnection(ConnectionOwner& owner);
  ~XferConnection() override;

  // Tears the connection down without telling the owner: logged-in flag
  // cleared, ciphers reset, framing state and container freed, socket closed.
  void Disconnect();

  int Drain(int64_t now) override;
  void OnConnected() override;

  bool loggedIn() const { return sessionFlag(); }
  void setLoggedIn(bool value) { setSessionFlag(value); }
  ConnectionOwner& owner() { return *m_owner; }

 protected:
  void OnSocketReadable() override;
  void OnDisconnected() override;
  void OnMessage(ProtocolMessage& message) override;
  void OnTrace(const char* text) override;

 private:
  ConnectionOwner* const m_owner;
};
