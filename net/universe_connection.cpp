#include "net/universe_connection.h"

UniverseConnection::UniverseConnection(ConnectionOwner& owner) : m_owner(&owner) {}

UniverseConnection::~UniverseConnection() = default;

void UniverseConnection::Disconnect() { disconnectCommon(); }

int UniverseConnection::Drain(int64_t now) { return drainUpTo(now, kDrainPolls); }

void UniverseConnection::OnConnected() {
  resetCiphers();
  setLoggedIn(false);
  setNoDelay();
  m_owner->OnUniverseConnected();
}

void UniverseConnection::OnSocketReadable() {}

// The owner reads the login state while it handles the loss; it is cleared
// only afterwards.
void UniverseConnection::OnDisconnected() {
  resetCiphers();
  setLoggedIn(false);
  m_owner->OnUniverseDisconnected();
  m_login = UniverseLoginState{};
}

void UniverseConnection::OnMessage(ProtocolMessage& message) { m_owner->OnUniverseMessage(message); }

void UniverseConnection::OnTrace(const char* text) { m_owner->OnTrace(text); }
