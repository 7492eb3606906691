// Chat on the development server: the world role relays a member's chat
// line to everyone else in its room, or a whisper to its target only; the
// universe role relays a logged-in client's universe line to every other
// login. The world role also relays channel data among the members of a
// room, for rooms used without a voice-cast server.
//
// A chat line from a client: string 102 text, int 376 channel (left out
// when the client sent none), and for a whisper int 32 = the session of the
// member whispered to. Relayed: 102 text, 29 sender name, 32 sender session,
// 27 sender citizen, 103 type (0 for a line, 2 for a whisper), and 376 as it
// came.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstdint>

#include "devserver/login_roles.h"

class ProtocolMessage;
class ServerSession;

class ChatRelay {
 public:
  static constexpr int32_t kLineType = 0;
  static constexpr int32_t kWhisperType = 2;

  ChatRelay(DevServer& server, LoginRoles& roles);

  void onWorldChat(ServerSession& session, const ProtocolMessage& message);
  void onUniverseChat(ServerSession& session, const ProtocolMessage& message);
  void onWorldChannelData(ServerSession& session, const ProtocolMessage& message);

  // Lines handed on so far, one per receiver.
  int relayed() const { return m_relayed; }

 private:
  DevServer& m_server;
  LoginRoles& m_roles;
  int m_relayed = 0;
};
