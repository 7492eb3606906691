#include "net/voipcast_connection.h"

VoipcastConnection::VoipcastConnection(ConnectionOwner& owner) : m_owner(&owner) {}

VoipcastConnection::~VoipcastConnection() = default;

void VoipcastConnection::Disconnect() { disconnectCommon(); }

int VoipcastConnection::Drain(int64_t now) { return drainUpTo(now, kDrainPolls); }

void VoipcastConnection::OnConnected() {
  resetCiphers();
  setNoDelay();
  m_owner->OnVoipcastConnected();
}

void VoipcastConnection::OnSocketReadable() {}

void VoipcastConnection::OnDisconnected() {
  resetCiphers();
  setLoggedIn(false);
  m_owner->OnVoipcastDisconnected();
}

void VoipcastConnection::OnMessage(ProtocolMessage& message) { m_owner->OnVoipcastMessage(message); }

void VoipcastConnection::OnTrace(const char* text) { m_owner->OnTrace(text); }
