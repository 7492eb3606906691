// The world role of the development server: the worlds (rooms) and who is
// in each.
//
// Worlds come from --world NAME (repeatable); without any there is one,
// "RARidivur". A client enters with the ticket the universe role gave it for
// that world: the world role takes the ticket back (it works once, for the
// session and world it was issued to), then sends the room's MSG_ATTRIBUTES
// (with QV_WORLD_VOIPCAST_HOST and QV_WORLD_VOIPCAST_PORT naming this
// server's voice-cast role), its MSG_WORLD_CAPABILITIES and the MSG_ENTER
// reply, in that order, so the attributes are in place when the client
// learns it is in. The own state, event mask and conference mode a member
// sends are kept.
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/universe_role.h"

class ProtocolMessage;
class ServerSession;

struct DevWorld {
  std::string name;
  // MSG_ATTRIBUTES records by tag, as text. Tags 160 and 161 (voice-cast
  // host and port) are added at sending time unless set here.
  std::map<uint16_t, std::string> attributes;
  // MSG_WORLD_CAPABILITIES records by tag (0 to 6), as text.
  std::map<uint16_t, std::string> capabilities;
};

struct DevWorldMember {
  uint32_t connection = 0;  // ServerSession id of the world connection
  int32_t session = 0;
  int32_t citizen = 0;
  std::string name;
  std::string world;  // canonical name
  bool global = false;
  int32_t eventMask = 0;
  int32_t conferenceMode = -1;        // -1: never sent
  std::map<uint16_t, int32_t> state;  // the last MSG_STATE, int records by tag
  int statesReceived = 0;
};

class WorldRole {
 public:
  static constexpr const char* kDefaultWorld = "RARidivur";
  static constexpr uint16_t kTagVoipcastHost = 160;
  static constexpr uint16_t kTagVoipcastPort = 161;

  WorldRole(DevServer& server, UniverseRole& universe, const std::vector<std::string>& names);

  // ---- handlers (registered by installLoginRoles) ---------------------------
  void onEnter(ServerSession& session, const ProtocolMessage& message);
  void onState(ServerSession& session, const ProtocolMessage& message);
  void onEventMask(ServerSession& session, const ProtocolMessage& message);
  void onConferenceMode(ServerSession& session, const ProtocolMessage& message);
  void onClosed(ServerSession& session);

  // ---- worlds ---------------------------------------------------------------
  // Names compare without regard to ASCII case.
  DevWorld* world(std::string_view name);
  const std::vector<DevWorld>& worlds() const { return m_worlds; }
  // Where the universe sends a client for a world: this server's world role.
  std::optional<UniverseRole::WorldAddress> address(std::string_view name);
  // The voice-cast server named in the attributes; by default this server's
  // voice-cast role.
  void setVoipcast(std::string host, uint16_t port);

  // ---- members --------------------------------------------------------------
  const DevWorldMember* memberOn(uint32_t connection) const;
  std::vector<const DevWorldMember*> members(std::string_view world) const;
  // Sends MSG_WORLD_DISCONNECT with reason to a member and forgets it; false
  // when the connection is not in a world.
  bool disconnect(uint32_t connection, int32_t reason);
  // Run after a member has entered (its enter reply sent) and after one has
  // left (connection closed or disconnected).
  void addEnteredListener(std::function<void(ServerSession&, const DevWorldMember&)> listener) {
    m_entered.push_back(std::move(listener));
  }
  void addLeftListener(std::function<void(const DevWorldMember&)> listener) {
    m_left.push_back(std::move(listener));
  }
  int refusedEnters() const { return m_refused; }

 private:
  void refuse(ServerSession& session, int32_t reason, const std::string& why);
  void sendAttributes(ServerSession& session, const DevWorld& world);
  void sendCapabilities(ServerSession& session, const DevWorld& world);
  void forget(uint32_t connection);

  DevServer& m_server;
  UniverseRole& m_universe;
  std::vector<DevWorld> m_worlds;
  std::map<uint32_t, DevWorldMember> m_members;  // by connection
  std::optional<std::pair<std::string, uint16_t>> m_voipcast;
  std::vector<std::function<void(ServerSession&, const DevWorldMember&)>> m_entered;
  std::vector<std::function<void(const DevWorldMember&)>> m_left;
  int m_refused = 0;
};
