#include "net/server_connection.h"

ServerConnection::ServerConnection(ConnectionOwner& owner, const OwnerOperations& operations,
                                   int drainPolls)
    : m_owner(&owner), m_operations(operations), m_drainPolls(drainPolls) {}

ServerConnection::~ServerConnection() = default;

void ServerConnection::Disconnect() {
  disconnectCommon();
}

int ServerConnection::Drain(int64_t now) {
  return drainUpTo(now, m_drainPolls);
}

void ServerConnection::OnConnected() {
  resetCiphers();
  setNoDelay();
  (m_owner->*m_operations.connected)();
}

void ServerConnection::OnSocketReadable() {}

void ServerConnection::OnDisconnected() {
  resetCiphers();
  setSessionFlag(false);
  (m_owner->*m_operations.disconnected)();
}

void ServerConnection::OnMessage(ProtocolMessage& message) {
  (m_owner->*m_operations.message)(message);
}

void ServerConnection::OnTrace(const char* text) {
  m_owner->OnTrace(text);
}
