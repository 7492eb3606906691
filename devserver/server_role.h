// The four server roles of the development server and the table of message
// handlers each role runs once a connection is secured.
//
// A role is data: one handler per message type, plus hooks for a secured and
// a closed connection. The server core handles MSG_HELLO, the key exchange
// and MSG_KEEPALIVE itself on every role; everything else a secured
// connection sends goes to its role's table, and a type without a handler is
// logged and dropped in one place (DevServer).
//
// Handlers run on the server's loop thread. Fill the tables before
// DevServer::start; they are not guarded afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "net/connection_kind.h"

class ProtocolMessage;
class ServerSession;

using MessageHandler = std::function<void(ServerSession&, const ProtocolMessage&)>;
using SessionHook = std::function<void(ServerSession&)>;

class RoleHandlers {
 public:
  // Replaces the handler of type.
  void on(uint16_t type, MessageHandler handler) { m_handlers[type] = std::move(handler); }
  // Runs once a connection of this role is secured (both ciphers keyed);
  // the universe role, for one, sends its attributes from here.
  void onSecured(SessionHook hook) { m_secured = std::move(hook); }
  // Runs when a connection of this role is closed, by either end.
  void onClosed(SessionHook hook) { m_closed = std::move(hook); }

  const MessageHandler* find(uint16_t type) const {
    auto it = m_handlers.find(type);
    return it == m_handlers.end() || !it->second ? nullptr : &it->second;
  }
  const SessionHook& securedHook() const { return m_secured; }
  const SessionHook& closedHook() const { return m_closed; }

 private:
  std::unordered_map<uint16_t, MessageHandler> m_handlers;
  SessionHook m_secured;
  SessionHook m_closed;
};
