#include "net/world_connection.h"

WorldConnection::WorldConnection(ConnectionOwner& owner) : m_owner(&owner) {}

WorldConnection::~WorldConnection() = default;

void WorldConnection::Disconnect() { disconnectCommon(); }

int WorldConnection::Drain(int64_t now) { return drainUpTo(now, kDrainPolls); }

void WorldConnection::OnConnected() {
  resetCiphers();
  setNoDelay();
  m_owner->OnWorldConnected();
}

void WorldConnection::OnSocketReadable() {}

void WorldConnection::OnDisconnected() {
  resetCiphers();
  setInWorld(false);
  m_owner->OnWorldDisconnected();
}

void WorldConnection::OnMessage(ProtocolMessage& message) { m_owner->OnWorldMessage(message); }

void WorldConnection::OnTrace(const char* text) { m_owner->OnTrace(text); }
