// ServerConnection: what the four server connections share. Each is of one
// ConnectionKind, reports to the three operations of the owner that belong
// to its kind, polls up to its own bound in Drain and keeps one session
// flag; the classes themselves add their flag's name and whatever else is
// theirs alone.
#pragma once

#include <cstdint>

#include "net/connection_kind.h"
#include "net/connection_owner.h"
#include "net/protocol_connection.h"

// The owner operations that belong to one connection kind.
struct OwnerOperations {
  void (ConnectionOwner::*message)(ProtocolMessage& message);
  void (ConnectionOwner::*connected)();
  void (ConnectionOwner::*disconnected)();
};
const OwnerOperations& ownerOperationsOf(ConnectionKind kind);

class ServerConnection : public ProtocolConnection {
 public:
  ~ServerConnection() override;

  // Tears the connection down without telling the owner: session flag
  // cleared, ciphers reset, framing state and container freed, socket closed.
  void Disconnect();

  int Drain(int64_t now) override;
  // Resets both ciphers, sets TCP_NODELAY and tells the owner.
  void OnConnected() override;

  ConnectionOwner& owner() { return *m_owner; }
  ConnectionKind kind() const { return m_kind; }

 protected:
  // The owner outlives the connection and never changes.
  ServerConnection(ConnectionOwner& owner, ConnectionKind kind, int drainPolls);

  void OnSocketReadable() override;
  // Resets both ciphers, clears the session flag and tells the owner.
  void OnDisconnected() override;
  void OnMessage(ProtocolMessage& message) override;
  void OnTrace(const char* text) override;

 private:
  ConnectionOwner* const m_owner;
  const ConnectionKind m_kind;
  const OwnerOperations& m_operations;
  const int m_drainPolls;
};
