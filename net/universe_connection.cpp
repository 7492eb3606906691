#include "net/universe_connection.h"

UniverseConnection::UniverseConnection(ConnectionOwner& owner)
    : ServerConnection(owner, ConnectionKind::Universe, kDrainPolls) {}

UniverseConnection::~UniverseConnection() = default;

void UniverseConnection::OnConnected() {
  setLoggedIn(false);
  ServerConnection::OnConnected();
}

// The owner reads the login state while it handles the loss; it is cleared
// only afterwards.
void UniverseConnection::OnDisconnected() {
  ServerConnection::OnDisconnected();
  m_login = UniverseLoginState{};
}
