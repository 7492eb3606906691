/*
 * Passes connection events on to an owner through a table of member-function pointers.
 * Construction picks the row for the kind and keeps a reference to it, and later events call
 * through that row. On connect and disconnect the connection settles its own state first, so the
 * owner's handler runs with the ciphers already reset.
 */
#include "net/server_connection.h"

const OwnerOperations& ownerOperationsOf(ConnectionKind kind) {
  using CO = ConnectionOwner;
  // In the order of the kinds, as the owner declares its operations.
  static const OwnerOperations kOperations[kConnectionKindCount] = {
      {&CO::OnUniverseMessage, &CO::OnUniverseConnected, &CO::OnUniverseDisconnected},
      {&CO::OnWorldMessage, &CO::OnWorldConnected, &CO::OnWorldDisconnected},
      {&CO::OnXferMessage, &CO::OnXferConnected, &CO::OnXferDisconnected},
      {&CO::OnVoipcastMessage, &CO::OnVoipcastConnected, &CO::OnVoipcastDisconnected},
  };
  // The table is static, so the reference kept in m_operations stays valid for the connection's
  // whole life.
  return kOperations[connectionIndex(kind)];
}

ServerConnection::ServerConnection(ConnectionOwner& owner, ConnectionKind kind, int drainPolls)
    : m_owner(&owner),
      m_kind(kind),
      m_operations(ownerOperationsOf(kind)),
      m_drainPolls(drainPolls) {}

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
