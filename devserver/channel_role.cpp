// Sections: login and join, checks, peer control, leaving, sending,
// queries.
#include "devserver/channel_role.h"

#include "devserver/server_session.h"
#include "devserver/social_common.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "voip_client/channel_records.h"

using channel_records::MemberRecord;
using channel_records::RoomRecord;
using channel_wire::ChannelMessage;

namespace {

// One message may carry up to four blobs, handled in this tag order. The server itself sends one
// blob per message, under tag 16.
constexpr uint16_t kBlobTags[] = {16, 17, 18, 19};
constexpr uint16_t kTagBlob = 16;

// A view without a copy: it is valid only as long as the bytes of the payload are.
std::string_view textOf(std::span<const uint8_t> payload) {
  return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

}  // namespace

ChannelRole::ChannelRole(DevServer& server, LoginRoles& roles, VoipcastRole& voipcast)
    : m_server(server), m_roles(roles), m_voipcast(voipcast) {}

// ===== login and join =====

void ChannelRole::onVoipcastLogin(ServerSession& session) {
  // A second login on the same connection may be for another room, so the old membership ends
  // first, with its notices to the channel. leave() erases the entry, and old must not be used
  // after it.
  auto old = m_members.find(session.id());
  if (old != m_members.end()) leave(old->second);
  // The voice-cast role must have handled the login before this hook runs, since its member entry
  // is what tells an accepted login from a refused one.
  const DevVoipcastMember* login = m_voipcast.memberOn(session.id());
  if (login == nullptr) return;  // refused
  const DevLogin* universe = m_roles.universe.loginOfSession(login->session);
  DevChannelMember member;
  member.connection = session.id();
  member.session = login->session;
  member.name = universe != nullptr ? universe->name : "";
  member.world = login->world;
  // A room that is not in the list gives 0. The login is still accepted, but onJoin then drops the
  // join, so a joined member has a channel of at least 1.
  member.channel = channelOf(login->world);
  const DevChannelMember& stored = m_members[session.id()] = member;
  // The talk permissions travel in the id field of this message.
  send(stored, CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, kTalkPermissions, 0);
}

void ChannelRole::onJoin(DevChannelMember& member, const ChannelMessage& m) {
  // The name travels as a C string; the records carry the login's own.
  if (m.payload.empty() || m.payload.back() != 0) {
    drop(&member, "join without a terminated name");
    return;
  }
  if (member.channel == 0) {
    drop(&member, "join for a room without a channel");
    return;
  }
  const bool first = !member.joined;
  // Must come before the lists are built: channelMembers skips members that have not joined, and
  // the newcomer would be missing from its own member list and from the room counts.
  member.joined = true;
  member.talking = false;
  // Here the code field carries the permissions, the id field the channel and the value field the
  // member's own session.
  send(member, CH_KIND_SESSION_INFO, kTalkPermissions, member.channel, member.session);
  send(member, CH_KIND_ROOM_LIST, kRoomListCode, 0, 0, roomList());
  std::string list;
  for (const DevChannelMember* other : channelMembers(member.channel)) {
    list += memberRecord(*other);
  }
  send(member, CH_KIND_MEMBER_LIST, 0, 0, 0, list);
  // A repeated join gets fresh lists and ends the talking state, but the others are not told again
  // and no count changes.
  if (!first) return;
  m_server.log("channel: session " + std::to_string(member.session) + " joined channel " +
               std::to_string(member.channel) + " (" + member.world + ")");
  announceMember(member, false);
  sendRoomCount(member.channel);
}

// ===== checks =====

void ChannelRole::onChannelData(ServerSession& session, const ProtocolMessage& message) {
  auto it = m_members.find(session.id());
  if (it == m_members.end()) {
    drop(nullptr, "channel data from connection " + std::to_string(session.id()) +
                      ", which is not logged in");
    return;
  }
  for (uint16_t tag : kBlobTags) {
    const MessageAttribute* record = message.Find(tag, WIRE_DATA);
    // A tag that is absent or holds no data is skipped without counting as dropped; the tags after
    // it are still read.
    if (record == nullptr || !record->HasHeapValue()) continue;
    handleBlob(it->second, record->AsData());
    // A blob may have closed nothing, but stay safe should one ever do.
    if (m_members.find(session.id()) == m_members.end()) return;
  }
}

// Runs the checks from the cheapest claim to the most specific: form, sender, kind, and for kinds
// that need it, whether the member has joined. Nothing is stored or relayed until they pass.
void ChannelRole::handleBlob(DevChannelMember& member, std::span<const uint8_t> blob) {
  ChannelMessage m;
  const channel_wire::DecodeResult result = channel_wire::decode(blob, m);
  if (result != channel_wire::DecodeResult::Ok) {
    drop(&member, std::string("a malformed message: ") + channel_wire::describe(result) + " (" +
                      std::to_string(blob.size()) + " bytes)");
    return;
  }
  // What a member sends as itself names its own session.
  if (m.id != member.session) {
    // A member with session 7 that sends id 9 ends here, so the handlers below may take m.id and
    // member.session as equal.
    drop(&member, "kind " + std::to_string(m.kind) + " naming member " + std::to_string(m.id));
    return;
  }
  switch (m.kind) {
    case CH_KIND_CLIENT_VERSION:
      member.version = static_cast<uint32_t>(m.code);
      return;
    case CH_KIND_JOIN:
      onJoin(member, m);
      return;
    case CH_KIND_PEER_CONTROL:
      // The break leaves the switch for the drop at the end of the method, which logs that the
      // message came before the join; the other cases return.
      if (!member.joined) break;
      onPeerControl(member, m);
      return;
    case CH_KIND_SERVER_STATUS:
      if (!member.joined) break;
      onBusyAnswer(member, m);
      return;
    case CH_KIND_VIDEO_CHUNK:
      if (!member.joined) break;
      onVideoChunk(member, m);
      return;
    default:
      drop(&member, "kind " + std::to_string(m.kind) + ", which clients do not send");
      return;
  }
  drop(&member, "kind " + std::to_string(m.kind) + " before its join");
}

void ChannelRole::drop(const DevChannelMember* member, const std::string& why) {
  ++m_dropped;
  m_server.log("channel: dropped " + why +
               (member != nullptr ? " from session " + std::to_string(member->session) : ""));
}

// ===== peer control =====

DevChannelMember* ChannelRole::joinedMember(int32_t session, int32_t channel) {
  // The map is keyed by connection, so finding a session takes a search. The returned pointer
  // stays valid until that member is erased.
  for (auto& [connection, member] : m_members) {
    if (member.session == session && member.joined && member.channel == channel) return &member;
  }
  return nullptr;
}

void ChannelRole::onPeerControl(DevChannelMember& member, const ChannelMessage& m) {
  const int32_t channel = member.channel;
  // The target: this channel (as -channel; 0 in what a broadcast sends) or
  // one member of it.
  const bool broadcastCode = m.code == CH_CODE_SET_CHANNEL || m.code == CH_CODE_BROADCAST_START ||
                             m.code == CH_CODE_BROADCAST_STOP;
  // For channel 3, a value of -3 means the whole channel and 12 means member 12, if it has joined
  // channel 3. A value of -4 is dropped, and so is 0 unless the code is one of the three broadcast
  // codes.
  const bool toChannel = m.value == -channel || (broadcastCode && m.value == 0);
  DevChannelMember* target = m.value > 0 ? joinedMember(m.value, channel) : nullptr;
  if (!toChannel && target == nullptr) {
    drop(&member, "code " + std::to_string(m.code) + " for " + std::to_string(m.value) +
                      ", outside its channel");
    return;
  }
  // A channel seen for the first time gets an entry of 0 here, which means that the floor is free.
  int32_t& floor = m_floor[channel];
  // The holder itself does not count as blocked, so it can start talking or take the floor again.
  const bool floorTaken = floor != 0 && floor != member.session;
  switch (m.code) {
    case CH_CODE_TALK_START:
      // A held floor also blocks talk addressed to a single member. The refusal goes to the sender
      // alone, and its talking flag stays as it was.
      if (floorTaken) {
        send(member, CH_KIND_SERVER_STATUS, CH_CODE_TALK_START, member.session, 0);
        return;
      }
      member.talking = true;
      relay(member, m);
      return;
    case CH_CODE_TALK_STOP:
      // Stopping to talk does not give up the floor; that takes a floor release or the member
      // leaving.
      member.talking = false;
      relay(member, m);
      return;
    case CH_CODE_FLOOR_TAKE:
      // The floor belongs to a whole channel, so a take addressed to one member is refused with
      // the same status as a take of a held floor.
      if (floorTaken || !toChannel) {
        send(member, CH_KIND_SERVER_STATUS, CH_CODE_FLOOR_TAKE, member.session, 0);
        return;
      }
      floor = member.session;
      member.talking = true;
      relay(member, m);
      return;
    case CH_CODE_FLOOR_RELEASE:
      // This covers a free floor as well: 0 does not match the sender's session, and nothing is
      // relayed.
      if (floor != member.session) {
        drop(&member, "a floor release of a floor it does not hold");
        return;
      }
      floor = 0;
      member.talking = false;
      relay(member, m);
      return;
    case CH_CODE_SET_CHANNEL:
    case CH_CODE_BROADCAST_START:
      m_server.log("channel: broadcast not offered to session " + std::to_string(member.session));
      send(member, CH_KIND_SERVER_STATUS, m.code, member.session, 0);
      return;
    case CH_CODE_MUTE_USER:
    case CH_CODE_UNMUTE_USER: {
      // A mute addressed to the whole channel has no target and ends here, as does a member muting
      // itself.
      if (target == nullptr || target == &member) {
        drop(&member, "a mute of " + std::to_string(m.value));
        return;
      }
      if (m.code == CH_CODE_MUTE_USER) {
        // A set keeps one entry per muting member, so a repeated mute changes nothing and one
        // unmute lifts it.
        target->mutedBy.insert(member.session);
      } else {
        target->mutedBy.erase(member.session);
      }
      // The muted member sees it too.
      announceMember(*target, true);
      return;
    }
    case CH_CODE_SPEAK_REQUEST:
    case CH_CODE_SPEAK_REQUEST_CLEAR:
    case CH_CODE_CALL_REQUEST:
    case CH_CODE_CALL_END:
      relay(member, m);
      return;
    default:
      drop(&member, "peer-control code " + std::to_string(m.code));
      return;
  }
}

// The called member answers the caller through this. If 12 called 7 and 7 is busy, 7 sends value
// 12, and 12 receives the status with id 7. The caller must have joined the same channel, and a
// payload is refused.
void ChannelRole::onBusyAnswer(DevChannelMember& member, const ChannelMessage& m) {
  DevChannelMember* caller = joinedMember(m.value, member.channel);
  if (m.code != CH_CODE_CALL_REQUEST || caller == nullptr || !m.payload.empty()) {
    drop(&member, "status code " + std::to_string(m.code) + " for " + std::to_string(m.value));
    return;
  }
  send(*caller, CH_KIND_SERVER_STATUS, m.code, member.session, m.value);
}

void ChannelRole::onVideoChunk(DevChannelMember& member, const ChannelMessage& m) {
  for (const DevChannelMember* other : channelMembers(member.channel)) {
    // mutedBy belongs to the sender and holds those who muted it, so these are left out along with
    // the sender itself.
    if (other == &member || member.mutedBy.count(other->session) != 0) continue;
    send(*other, CH_KIND_VIDEO_CHUNK, m.code, member.session, m.value, textOf(m.payload));
  }
}

// ===== leaving =====

void ChannelRole::onClosed(ServerSession& session) {
  auto it = m_members.find(session.id());
  // Connections without an accepted voice-cast login have no entry and nothing to announce.
  if (it == m_members.end()) return;
  leave(it->second);
}

// Ends the membership and erases the entry, so the reference passed in is invalid on return.
// Members that had joined are announced as gone; others disappear without a message.
void ChannelRole::leave(DevChannelMember& member) {
  const uint32_t connection = member.connection;
  if (member.joined) {
    const int32_t channel = member.channel;
    const int32_t session = member.session;
    // Cleared first, so that channelMembers no longer counts this member while the notices and the
    // new room count go out.
    member.joined = false;
    int32_t& floor = m_floor[channel];
    if (floor == session) {
      // The floor must be freed, or the channel would stay blocked by a holder that is gone. The
      // release goes out in the leaver's name, in the form the holder itself would have used.
      floor = 0;
      sendToChannel(channel, session, CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_RELEASE, session,
                    -channel);
    }
    // Takes back the mutes the leaver had set. A session left in mutedBy would keep the muted flag
    // in the other member's record.
    for (auto& [other, peer] : m_members) peer.mutedBy.erase(session);
    MemberRecord record{session, 0, member.name};
    sendToChannel(channel, session, CH_KIND_MEMBERS_LEFT, 0, 0, 0,
                  channel_records::formatMemberRecord(record));
    m_server.log("channel: session " + std::to_string(session) + " left channel " +
                 std::to_string(channel));
    // The copies of connection, channel and session made above are what may be used from here on;
    // member itself is gone.
    m_members.erase(connection);
    sendRoomCount(channel);
    return;
  }
  m_members.erase(connection);
}

// ===== sending =====

void ChannelRole::send(const DevChannelMember& to, uint8_t kind, int32_t code, int32_t id,
                       int32_t value, std::string_view payload) {
  // The connection may already be closed while its member is still in the map; the message is then
  // skipped without a log line.
  ServerSession* session = m_server.session(to.connection);
  if (session == nullptr) return;
  const std::vector<uint8_t> blob = channel_wire::encode(kind, code, id, value, payload);
  // An empty result means that the message could not be encoded, so nothing is sent.
  if (blob.empty()) {
    m_server.log("channel: a message of kind " + std::to_string(kind) + " too long to send");
    return;
  }
  ProtocolMessage message = social::message(MSG_CHANNEL_DATA);
  message.AddData(kTagBlob, blob.data(), blob.size());
  session->Send(message);
}

void ChannelRole::sendToChannel(int32_t channel, int32_t except, uint8_t kind, int32_t code,
                                int32_t id, int32_t value, std::string_view payload) {
  for (const DevChannelMember* member : channelMembers(channel)) {
    if (member->session != except) send(*member, kind, code, id, value, payload);
  }
}

// The sender gets no copy. Receivers see the sender's session as id and the value unchanged, which
// lets them tell a private message from one to the channel. onPeerControl has checked the target
// beforehand.
void ChannelRole::relay(const DevChannelMember& from, const ChannelMessage& m) {
  if (m.value > 0) {
    if (const DevChannelMember* to = joinedMember(m.value, from.channel)) {
      send(*to, CH_KIND_PEER_CONTROL, m.code, from.session, m.value, textOf(m.payload));
    }
    return;
  }
  sendToChannel(from.channel, from.session, CH_KIND_PEER_CONTROL, m.code, from.session, m.value,
                textOf(m.payload));
}

void ChannelRole::announceMember(const DevChannelMember& member, bool toItself) {
  const std::string record = memberRecord(member);
  for (const DevChannelMember* other : channelMembers(member.channel)) {
    // A joining member is left out because the member list it has just received contains it.
    if (other->session == member.session && !toItself) continue;
    // A record would clear the local mute of a member that muted it.
    if (member.mutedBy.count(other->session) != 0) continue;
    send(*other, CH_KIND_MEMBERS_UPDATE, 0, 0, 0, record);
  }
}

void ChannelRole::sendRoomCount(int32_t channel) {
  const std::vector<DevWorld>& worlds = m_roles.world.worlds();
  // Keeps the index channel - 1 inside the list: with 4 rooms, channels 1 to 4 pass, and 0 or 5
  // sends nothing.
  if (channel < 1 || static_cast<size_t>(channel) > worlds.size()) return;
  const RoomRecord room{channel, static_cast<int32_t>(channelMembers(channel).size()), kRoomFlags,
                        worlds[channel - 1].name};
  const std::string record = channel_records::formatRoomRecord(room);
  for (const auto& [connection, member] : m_members) {
    // Goes to joined members of all channels, not just this one, because each client's room list
    // shows every room.
    if (member.joined) send(member, CH_KIND_ROOM_LIST_UPDATE, kRoomListCode, 0, 0, record);
  }
}

std::string ChannelRole::memberRecord(const DevChannelMember& member) const {
  int32_t flags = channel_records::kMemberMaySpeak;
  if (member.talking) flags |= channel_records::kMemberTalking;
  // One muting member is enough to set the flag, and the record is the same for everyone who
  // receives it.
  if (!member.mutedBy.empty()) flags |= channel_records::kMemberMuted;
  return channel_records::formatMemberRecord({member.session, flags, member.name});
}

std::string ChannelRole::roomList() const {
  std::string list;
  const std::vector<DevWorld>& worlds = m_roles.world.worlds();
  for (size_t i = 0; i < worlds.size(); ++i) {
    // The same numbering as in channelOf, so the ids in the list match the channels that members
    // are put into.
    const int32_t channel = static_cast<int32_t>(i + 1);
    list += channel_records::formatRoomRecord({channel,
                                               static_cast<int32_t>(channelMembers(channel).size()),
                                               kRoomFlags, worlds[i].name});
  }
  return list;
}

// ===== queries =====

const DevChannelMember* ChannelRole::memberOn(uint32_t connection) const {
  auto it = m_members.find(connection);
  return it == m_members.end() ? nullptr : &it->second;
}

// The order follows the connection ids, the key of m_members. The pointers lead into that map and
// are valid until the member in question is erased.
std::vector<const DevChannelMember*> ChannelRole::channelMembers(int32_t channel) const {
  std::vector<const DevChannelMember*> out;
  for (const auto& [connection, member] : m_members) {
    if (member.joined && member.channel == channel) out.push_back(&member);
  }
  return out;
}

// The third room in the list has channel 3. Members keep the number from their login, so the order
// of the rooms must not change while clients are connected.
int32_t ChannelRole::channelOf(std::string_view world) const {
  const std::vector<DevWorld>& worlds = m_roles.world.worlds();
  for (size_t i = 0; i < worlds.size(); ++i) {
    if (devNamesEqual(worlds[i].name, world)) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t ChannelRole::floorHolder(int32_t channel) const {
  auto it = m_floor.find(channel);
  // Uses find because operator[] would add an entry, which a const method cannot do; a channel
  // without an entry has a free floor.
  return it == m_floor.end() ? 0 : it->second;
}

bool ChannelRole::mutes(int32_t listener, int32_t speaker) const {
  for (const auto& [connection, member] : m_members) {
    // The first entry with the speaker's session decides. Without one the answer is false, so an
    // unknown speaker counts as not muted.
    if (member.session == speaker) return member.mutedBy.count(listener) != 0;
  }
  return false;
}
