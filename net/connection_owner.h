// The interface through which a protocol connection reports to whoever owns
// it: for each of the four server connections a received message, a
// completed TCP connect and a lost connection, then a trace text.
//
// Every operation runs on the thread that polls or sends on the connection,
// which holds qv_api_mutex. A message operation may run while that thread
// still holds the connection's protocol and socket mutexes (the first
// message of a read), so an owner may send on, poll or disconnect the same
// connection from inside it, but must not wait for another thread that
// needs those mutexes.
#pragma once

class ProtocolMessage;

class ConnectionOwner {
 public:
  // The operations are declared in their table order, the destructor after
  // them so that it takes no slot in between.

  // The message is borrowed: it is destroyed when the operation returns.
  virtual void OnUniverseMessage(ProtocolMessage& message) = 0;
  virtual void OnUniverseConnected() = 0;
  virtual void OnUniverseDisconnected() = 0;

  virtual void OnWorldMessage(ProtocolMessage& message) = 0;
  virtual void OnWorldConnected() = 0;
  virtual void OnWorldDisconnected() = 0;

  virtual void OnXferMessage(ProtocolMessage& message) = 0;
  virtual void OnXferConnected() = 0;
  virtual void OnXferDisconnected() = 0;

  virtual void OnVoipcastMessage(ProtocolMessage& message) = 0;
  virtual void OnVoipcastConnected() = 0;
  virtual void OnVoipcastDisconnected() = 0;

  // Protocol error texts of the receive path; never carries a secret.
  virtual void OnTrace(const char* text) = 0;

  virtual ~ConnectionOwner() = default;
};
