#include "net/xfer_connection.h"

XferConnection::XferConnection(ConnectionOwner& owner) : m_owner(&owner) {}

XferConnection::~XferConnection() = default;

void XferConnection::Disconnect() { disconnectCommon(); }

int XferConnection::Drain(int64_t now) { return drainUpTo(now, kDrainPolls); }

void XferConnection::OnConnected() {
  resetCiphers();
  setNoDelay();
  m_owner->OnXferConnected();
}

void XferConnection::OnSocketReadable() {}

void XferConnection::OnDisconnected() {
  resetCiphers();
  setLoggedIn(false);
  m_owner->OnXferDisconnected();
}

void XferConnection::OnMessage(ProtocolMessage& message) { m_owner->OnXferMessage(message); }

void XferConnection::OnTrace(const char* text) { m_owner->OnTrace(text); }
