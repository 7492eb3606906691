// The collab channel on the development server's voice-cast role: what the
// room's channel server does for the clients logged in there.
//
// After a voice-cast login it accepts the client (kind 17 code 1, with the
// talk permissions). The client answers with its version (kind 19) and its
// join (kind 1); the join puts it into the channel of the room its login was
// for (one channel per room, channel id = the room's number), and the
// server sends it the session info (kind 6), the room list (0xF1) and the
// member list (0xF4), tells the channel's other members (0xF3) and every
// joined client the new count of the room (0xF0). A member that leaves (its
// connection closes) goes out of the lists the same way (0xF2, 0xF0).
//
// Peer control (kind 16) is relayed between the members of one channel, to
// the whole channel (value -channel) or to one member (value = its id),
// with these answers of the server itself:
//   talk start while another member holds the floor   kind 18 code 130
//   floor take while another member holds it          kind 18 code 133
//   set-channel and broadcast start (not offered)     kind 18 code 135, 136
//   mute and unmute                                   not relayed; the muted
//     member's record goes out with the muted flag to the channel, save
//     the members that muted it (whose local mute a record would clear),
//     and video of the member no longer reaches them
// Video chunks (kind 32) go to the rest of the channel.
//
// Every blob is checked before anything is done with it: the header and
// both lengths (channel_wire::decode), the kind, a sender that is logged in
// and, for what a member sends as itself, an id that is its own session;
// what fails is dropped with a log line. Names in the records are cut to
// what a record can carry (channel_records.h).
//
// Threads: the server's loop thread only, like every role.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/login_roles.h"
#include "devserver/voipcast_role.h"
#include "voip_client/channel_message.h"

class ProtocolMessage;
class ServerSession;

struct DevChannelMember {
  uint32_t connection = 0;  // ServerSession id of the voice-cast connection
  int32_t session = 0;      // the member id
  std::string name;         // the login's name, as the records carry it
  std::string world;        // canonical room name
  int32_t channel = 0;
  bool joined = false;        // sent its join
  bool talking = false;       // between a talk start and its stop
  uint32_t version = 0;       // its client version (kind 19)
  std::set<int32_t> mutedBy;  // members that muted it
};

class ChannelRole {
 public:
  // Private calls, channel talk and the floor; no broadcast, no moderation.
  static constexpr int32_t kTalkPermissions = 0x07;
  // Bit 1: the room offers every mode but moderation.
  static constexpr int32_t kRoomFlags = 0x01;
  // Room-list code: one playback stream per speaker.
  static constexpr int32_t kRoomListCode = 0x41;

  ChannelRole(DevServer& server, LoginRoles& roles, VoipcastRole& voipcast);

  // ---- hooks of the voice-cast role ------------------------------------------
  // After every voice-cast login: accepted ones are offered the channel.
  void onVoipcastLogin(ServerSession& session);
  void onChannelData(ServerSession& session, const ProtocolMessage& message);
  void onClosed(ServerSession& session);

  // ---- queries ------------------------------------------------------------------
  const DevChannelMember* memberOn(uint32_t connection) const;
  // The joined members of a channel, by member id.
  std::vector<const DevChannelMember*> channelMembers(int32_t channel) const;
  // The channel of a room (its position among the rooms, from 1); 0 for none.
  int32_t channelOf(std::string_view world) const;
  int32_t floorHolder(int32_t channel) const;
  // Whether listener muted speaker (the datagram relay asks too).
  bool mutes(int32_t listener, int32_t speaker) const;
  // Blobs dropped by the checks, for tests.
  int dropped() const { return m_dropped; }

 private:
  void handleBlob(DevChannelMember& member, std::span<const uint8_t> blob);
  void onJoin(DevChannelMember& member, const channel_wire::ChannelMessage& m);
  void onPeerControl(DevChannelMember& member, const channel_wire::ChannelMessage& m);
  void onVideoChunk(DevChannelMember& member, const channel_wire::ChannelMessage& m);
  void onBusyAnswer(DevChannelMember& member, const channel_wire::ChannelMessage& m);
  void leave(DevChannelMember& member);
  void drop(const DevChannelMember* member, const std::string& why);

  // ---- sending ----
  void send(const DevChannelMember& to, uint8_t kind, int32_t code, int32_t id, int32_t value,
            std::string_view payload = {});
  // To every joined member of channel but except (0: none).
  void sendToChannel(int32_t channel, int32_t except, uint8_t kind, int32_t code, int32_t id,
                     int32_t value, std::string_view payload = {});
  // A peer-control message of from, to the channel (value < 0) or a member.
  void relay(const DevChannelMember& from, const channel_wire::ChannelMessage& m);
  // The member's record (flags as the channel sees it) to the channel, save
  // the members that muted it (and the member itself unless toItself).
  void announceMember(const DevChannelMember& member, bool toItself);
  void sendRoomCount(int32_t channel);

  std::string memberRecord(const DevChannelMember& member) const;
  std::string roomList() const;
  DevChannelMember* joinedMember(int32_t session, int32_t channel);

  DevServer& m_server;
  LoginRoles& m_roles;
  VoipcastRole& m_voipcast;
  std::map<uint32_t, DevChannelMember> m_members;  // by connection
  std::map<int32_t, int32_t> m_floor;              // channel -> holder
  int m_dropped = 0;
};
