// Sections: chooseTalkMode, MemberVoiceTables, talk procedures of
// ChannelClient, receipt of kinds 16, 17 and 18.
#include "voip_client/talk_control.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "client/qv_api.h"
#include "voip_client/channel_client.h"
#include "voip_client/channel_records.h"

using channel_wire::ChannelMessage;
using channel_wire::isMemberId;
using channel_wire::magnitude;

// ===== chooseTalkMode =====

bool talkModeAllowed(int32_t mode, int32_t permissions, int32_t capabilities) {
  // Private, channel, floor and moderated talk need the member's permission and the room's
  // capability together; broadcast asks for the permission alone. An unknown mode is refused.
  switch (mode) {
    case TALK_PRIVATE:
      return (permissions & talk::kPermitPrivate) && (capabilities & talk::kCapsPrivate);
    case TALK_CHANNEL:
      return (permissions & talk::kPermitChannel) && (capabilities & talk::kCapsChannel);
    case TALK_FLOOR:
      return (permissions & talk::kPermitFloor) && (capabilities & talk::kCapsFloor);
    case TALK_BROADCAST:
      return (permissions & talk::kPermitBroadcast) != 0;
    case TALK_MODERATED:
      return (capabilities & talk::kCapsModerated) && (permissions & talk::kPermitModerated);
    default:
      return false;
  }
}

namespace {

// The first mode of a list whose permission is held decides alone: it is
// taken when the room offers it, else the list stops.
struct Decisive {
  int32_t mode;
  int32_t permission;  // held: the mode alone decides
};

int32_t walk(std::initializer_list<int32_t> tail, std::optional<Decisive> head, int32_t permissions,
             int32_t capabilities, int32_t current) {
  // With ChannelFirst and the channel permission held, a room without the channel capability gives
  // current, even if private talk would be allowed. Without that permission the head is passed
  // over.
  if (head && (permissions & head->permission)) {
    return talkModeAllowed(head->mode, permissions, capabilities) ? head->mode : current;
  }
  // In a moderated room only moderated talk is possible.
  if (capabilities & talk::kCapsModerated) {
    return (permissions & talk::kPermitModerated) ? TALK_MODERATED : current;
  }
  for (int32_t mode : tail) {
    if (talkModeAllowed(mode, permissions, capabilities)) return mode;
  }
  return current;
}

}  // namespace

int32_t pickTalkMode(TalkPreference list, int32_t permissions, int32_t capabilities,
                     int32_t current) {
  // A list without a head lets the moderated rule come first. The other three look at their head
  // before it, so PrivateFirst can pick private talk in a moderated room that offers it.
  switch (list) {
    case TalkPreference::ModeratedFirst:
      return walk({TALK_CHANNEL, TALK_PRIVATE, TALK_FLOOR, TALK_BROADCAST}, std::nullopt,
                  permissions, capabilities, current);
    case TalkPreference::ChannelFirst:
      return walk({TALK_PRIVATE, TALK_FLOOR, TALK_BROADCAST},
                  Decisive{TALK_CHANNEL, talk::kPermitChannel}, permissions, capabilities, current);
    case TalkPreference::PrivateFirst:
      return walk({TALK_CHANNEL, TALK_FLOOR, TALK_BROADCAST},
                  Decisive{TALK_PRIVATE, talk::kPermitPrivate}, permissions, capabilities, current);
    case TalkPreference::FloorFirst:
      return walk({TALK_CHANNEL, TALK_PRIVATE, TALK_BROADCAST},
                  Decisive{TALK_FLOOR, talk::kPermitFloor}, permissions, capabilities, current);
  }
  return current;
}

int32_t chooseTalkMode(int32_t requested, int32_t permissions, int32_t capabilities,
                       int32_t current) {
  // The mode is used as a bit mask on the permissions. On overlap the request decides alone: it is
  // taken when allowed, otherwise current stays. Without overlap, for instance for a request of 0,
  // the ModeratedFirst list chooses.
  if (permissions & requested) {
    return talkModeAllowed(requested, permissions, capabilities) ? requested : current;
  }
  return pickTalkMode(TalkPreference::ModeratedFirst, permissions, capabilities, current);
}

// ===== MemberVoiceTables =====

namespace {

bool inTable(int32_t id) {
  // Guards the indexing in entry(), which has no check of its own. Id 0 passes here, so the table
  // getters and setters accept it.
  return id >= 0 && id <= channel_wire::kMaxMemberId;
}

}  // namespace

// The byte tables are plain bytes, zeroed by their allocation, and every
// access after that goes through an atomic_ref.
std::atomic_ref<uint8_t> MemberVoiceTables::entry(const std::unique_ptr<uint8_t[]>& table,
                                                  int32_t id) {
  return std::atomic_ref<uint8_t>(table[static_cast<size_t>(id)]);
}

MemberVoiceTables::MemberVoiceTables()
    : m_flags(std::make_unique<uint8_t[]>(channel_wire::kMemberTableSize)),
      m_talkModes(std::make_unique<uint8_t[]>(channel_wire::kMemberTableSize)) {}

uint8_t MemberVoiceTables::flags(int32_t id) const {
  return inTable(id) ? entry(m_flags, id).load() : 0;
}

void MemberVoiceTables::setFlags(int32_t id, uint8_t flags) {
  if (!inTable(id)) return;
  // Has to be set by the methods that can make a byte nonzero, or clearFlagsAndTalkModes would
  // take the tables for untouched and leave their values in place.
  m_written = true;
  entry(m_flags, id).store(flags);
}

void MemberVoiceTables::addFlags(int32_t id, uint8_t bits) {
  if (!inTable(id)) return;
  m_written = true;
  // One atomic step, so bits that another thread changes at the same moment are not lost, as they
  // could be with flags() followed by setFlags().
  entry(m_flags, id).fetch_or(bits);
}

void MemberVoiceTables::removeFlags(int32_t id, uint8_t bits) {
  // m_written is not touched: taking bits away cannot turn a zero byte nonzero.
  if (inTable(id)) entry(m_flags, id).fetch_and(static_cast<uint8_t>(~bits));
}

uint8_t MemberVoiceTables::talkMode(int32_t id) const {
  return inTable(id) ? entry(m_talkModes, id).load() : 0;
}

void MemberVoiceTables::setTalkMode(int32_t id, uint8_t mode) {
  if (!inTable(id)) return;
  m_written = true;
  entry(m_talkModes, id).store(mode);
}

void MemberVoiceTables::clearFlagsAndTalkModes() {
  // Tables never written are zero still. Relaxed stores otherwise: 200004
  // ordered ones would cost milliseconds, and the caller's next ordered
  // store (channelStarted) publishes the cleared tables.
  if (!m_written.exchange(false)) return;
  for (size_t i = 0; i < channel_wire::kMemberTableSize; ++i) {
    const auto id = static_cast<int32_t>(i);
    entry(m_flags, id).store(0, std::memory_order_relaxed);
    entry(m_talkModes, id).store(0, std::memory_order_relaxed);
  }
}

int32_t MemberVoiceTables::defaultState(int32_t id) const {
  return (flags(id) & VOICE_USER_MAY_SPEAK) ? VOICE_STATE_IDLE : VOICE_STATE_NO_RIGHT;
}

// Turns a requested state into the one to store, trying these rules in order: the default request,
// the floor holder, a muted member, then the plain cases. The order matters, since the first two
// get past the mute.
void MemberVoiceTables::setVoiceState(int32_t id, int32_t state, int32_t floorHolder) {
  if (!isMemberId(id)) return;
  const int32_t fallback = defaultState(id);
  std::lock_guard lock(m_mutex);
  auto entry = m_states.find(id);
  const int32_t stored = entry == m_states.end() ? -1 : entry->second;
  // Stores idle or no right outright, whatever was there. unmuteChannelUser depends on this,
  // because the mute rule below turns other requests back into a muted state.
  if (state == kVoiceStateDefault) {
    m_states[id] = fallback;
    return;
  }
  // Example: a muted member takes the floor. The talking request keeps MUTED in m_floorHolderState
  // and stores TALKING; a repeated one finds TALKING stored and leaves the saved value alone; the
  // idle request then stores MUTED again.
  if (id == floorHolder) {
    if (state == VOICE_STATE_TALKING) {
      // What it showed before the floor comes back when it stops (talking
      // itself is not kept, and a muted talker goes back to muted).
      int32_t before = stored < 0 ? fallback : stored;
      if (before == VOICE_STATE_MUTED_TALKING) before = VOICE_STATE_MUTED;
      if (before != VOICE_STATE_TALKING) m_floorHolderState = before;
    } else if (state == VOICE_STATE_IDLE || state == VOICE_STATE_NO_RIGHT) {
      state = m_floorHolderState;
    }
  } else if (stored == VOICE_STATE_MUTED || stored == VOICE_STATE_MUTED_TALKING) {
    // A mute outlasts ordinary requests: talking or private becomes MUTED_TALKING, and the rest,
    // idle and negative states included, becomes MUTED.
    const bool talking = state == VOICE_STATE_TALKING || state == VOICE_STATE_PRIVATE;
    m_states[id] = talking ? VOICE_STATE_MUTED_TALKING : VOICE_STATE_MUTED;
    return;
  }
  // Idle is resolved through the speaking right, so a member without VOICE_USER_MAY_SPEAK ends up
  // with no right. Callers that change that flag must do so before they request idle.
  if (state == VOICE_STATE_IDLE) {
    m_states[id] = fallback;
  } else if (state < 0) {
    m_states.erase(id);
  } else {
    m_states[id] = state;
  }
}

void MemberVoiceTables::storeVoiceState(int32_t id, int32_t state) {
  if (!inTable(id)) return;
  std::lock_guard lock(m_mutex);
  m_states[id] = state;
}

void MemberVoiceTables::eraseVoiceState(int32_t id) {
  std::lock_guard lock(m_mutex);
  m_states.erase(id);
}

void MemberVoiceTables::clearVoiceStates() {
  std::lock_guard lock(m_mutex);
  m_states.clear();
}

std::optional<int32_t> MemberVoiceTables::voiceState(int32_t id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_states.find(id);
  if (it == m_states.end()) return std::nullopt;
  return it->second;
}

int32_t MemberVoiceTables::currentVoiceState(int32_t id, int32_t floorHolder) const {
  std::lock_guard lock(m_mutex);
  // While a member talks on the floor the map holds TALKING for it, so the answer is the state
  // saved from before. A holder of 0 means nobody, and -1 that no state is stored.
  if (floorHolder != 0 && id == floorHolder) return m_floorHolderState;
  auto it = m_states.find(id);
  return it == m_states.end() ? -1 : it->second;
}

std::unordered_map<int32_t, int32_t> MemberVoiceTables::voiceStates() const {
  std::lock_guard lock(m_mutex);
  return m_states;
}

// ===== talk procedures =====

int32_t ChannelClient::minusChannel() const {
  // Control targets tell channels from members by sign: the channel goes out negative, a member as
  // its positive id.
  return -magnitude(m_core.channelId);
}

void ChannelClient::chooseTalkMode(int32_t requested) {
  std::lock_guard api(qv_api_mutex());
  m_talk.talkMode =
      ::chooseTalkMode(requested, m_talk.talkPermissions, m_talk.roomCapabilities, m_talk.talkMode);
}

void ChannelClient::pickTalkMode(TalkPreference list) {
  m_talk.talkMode =
      ::pickTalkMode(list, m_talk.talkPermissions, m_talk.roomCapabilities, m_talk.talkMode);
}

void ChannelClient::setUserVoiceState(int32_t id, int32_t state) {
  // Takes the tables' own mutex, often with qv_api_mutex already held. That fixes the lock order:
  // the API mutex first, then the tables.
  m_voices.setVoiceState(id, state, m_talk.floorHolderId);
}

// Undoes the start that startTalking sends for the same mode. The private stop relies on
// privateTalkTarget still naming the member the start went to.
void ChannelClient::sendStopCode(int32_t mode) {
  const int32_t own = m_core.ownSessionId;
  switch (mode) {
    case TALK_PRIVATE:
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_TALK_STOP, own, m_talk.privateTalkTarget);
      break;
    case TALK_CHANNEL:
    case TALK_MODERATED:
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_TALK_STOP, own, minusChannel());
      break;
    case TALK_FLOOR:
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_RELEASE, own, minusChannel());
      break;
    case TALK_BROADCAST:
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_STOP, own, 0);
      break;
    default:
      break;
  }
}

// Checks whether talk may begin, sends the start code of the mode, then opens capture and records
// the own talk. A check that fails returns before a message goes out.
void ChannelClient::startTalking() {
  std::lock_guard api(qv_api_mutex());
  if (m_core.state != CHANNEL_JOINED || !m_core.started) return;
  const int32_t own = m_core.ownSessionId;
  const int32_t mode = m_talk.talkMode;
  const int32_t floorHolder = m_talk.floorHolderId;
  const int32_t broadcaster = m_talk.broadcasterId;
  // Someone holds the floor or broadcasts: only a broadcast may start.
  if (floorHolder != 0 || broadcaster != 0) {
    // Example: member 5 holds the floor, nobody broadcasts and the mode is floor. 5 differs from 0
    // and the mode is not broadcast, so the call returns without a second start. With 5 as
    // broadcaster too, it goes on.
    const bool mayGoOn = own == floorHolder ? (floorHolder == broadcaster || mode == TALK_BROADCAST)
                                            : mode == TALK_BROADCAST;
    if (!mayGoOn) return;
  }
  if (m_core.memberCount <= 1 && mode != TALK_FLOOR && mode != TALK_BROADCAST) return;

  const int32_t channel = magnitude(m_core.channelId);
  m_core.channelId = channel;
  const bool inChannel = channel != 0 && isMemberId(own);
  switch (mode) {
    case TALK_PRIVATE: {
      // An open private call overrides the chosen target. Storing the peer, rather than just using
      // it here, sends the later stop to the same member.
      if (m_talk.privatePeerId != 0) m_talk.privateTalkTarget = m_talk.privatePeerId.load();
      const int32_t target = m_talk.privateTalkTarget;
      if (!isMemberId(target) || target == own) return;
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, own, target, "P");
      break;
    }
    case TALK_CHANNEL:
      if (!inChannel) return;
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, own, -channel, "C");
      break;
    case TALK_FLOOR:
      if (!inChannel) return;
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_FLOOR_TAKE, own, -channel);
      m_talk.holdsFloor = true;
      break;
    case TALK_BROADCAST:
      // Only once the server made the own member the broadcaster.
      if (!isMemberId(own) || own != broadcaster) return;
      // Saved before channelId is zeroed, since the end of the broadcast, or a refused channel
      // change, returns to this number.
      m_talk.savedChannelId = channel;
      m_core.channelId = 0;
      m_talk.holdsFloor = true;
      if (sendControl(CH_KIND_PEER_CONTROL, CH_CODE_SET_CHANNEL, own, 0) > 0) {
        m_talk.talkModeStale = true;
        sendControl(CH_KIND_PEER_CONTROL, CH_CODE_BROADCAST_START, own, 0);
      }
      break;
    case TALK_MODERATED:
      if (!inChannel) return;
      if (!(m_voices.flags(own) & VOICE_USER_MAY_SPEAK) &&
          !(m_talk.talkPermissions & talk::kPermitModerator)) {
        return;
      }
      sendControl(CH_KIND_PEER_CONTROL, CH_CODE_TALK_START, own, -channel, "C");
      break;
    default:
      break;
  }

  // Capture opens after the start code, and 0 means success. On failure the stop code in the else
  // branch takes the announced start back.
  if (m_voice->setCaptureEnabled(true) == 0) {
    m_talk.ownTalking = true;
    const bool privateCall = mode == TALK_PRIVATE && m_talk.privatePeerId != 0;
    setUserVoiceState(own, privateCall ? VOICE_STATE_PRIVATE : VOICE_STATE_TALKING);
    m_voices.setTalkMode(own, privateCall ? talk::kDoingPrivate : talk::kDoingChannel);
    // A nonzero time marks the spell as announced, so announceTalkSpell does not send the start a
    // second time.
    m_talk.lastOwnAudioMs = nowMs();
  } else {
    m_talk.ownTalking = false;
    sendStopCode(mode);
    m_talk.lastOwnAudioMs = 0;
  }
}

void ChannelClient::stopTalking() {
  std::lock_guard api(qv_api_mutex());
  // The cleanup runs even when the own member was not talking. A repeated call sends no further
  // stop, because ownTalking is false by then.
  m_voice->setCaptureEnabled(false);
  // The stop code follows the mode set at this moment. A caller that wants the old mode's stop has
  // to call here before it picks another mode.
  const int32_t mode = m_talk.talkMode;
  if (m_talk.ownTalking && m_core.state > CHANNEL_IDLE) {
    m_core.channelId = magnitude(m_core.channelId);
    sendStopCode(mode);
  }
  m_talk.ownTalking = false;
  m_talk.holdsFloor = false;
  const int32_t own = m_core.ownSessionId;
  // With the call still open the own member stays marked private after it stops; the handling of
  // CH_CODE_CALL_END puts idle over it.
  const bool privateCall = m_talk.privatePeerId != 0 && mode == TALK_PRIVATE;
  setUserVoiceState(own, privateCall ? VOICE_STATE_PRIVATE : VOICE_STATE_IDLE);
  m_voices.setTalkMode(own, talk::kDoingNothing);
}

// Fills target for the current mode and announces the start when no spell is running. False means
// private mode without a target; lastOwnAudioMs is then left alone, so a later call can still
// announce.
bool ChannelClient::announceTalkSpell(int32_t& target) {
  const int32_t mode = m_talk.talkMode;
  const int32_t channel = magnitude(m_core.channelId);
  int32_t code = CH_CODE_TALK_START;
  std::string_view payload = "C";
  int32_t state = VOICE_STATE_TALKING;
  uint8_t doing = talk::kDoingChannel;
  switch (mode) {
    case TALK_BROADCAST:
      target = 0;
      code = CH_CODE_BROADCAST_START;
      payload = {};
      doing = talk::kDoingBroadcast;
      break;
    case TALK_FLOOR:
      target = -channel;
      code = CH_CODE_FLOOR_TAKE;
      payload = {};
      doing = talk::kDoingFloor;
      break;
    case TALK_PRIVATE:
      target = m_talk.privateTalkTarget;
      if (target < 1) return false;
      payload = "P";
      state = VOICE_STATE_PRIVATE;
      doing = talk::kDoingPrivate;
      break;
    default:
      target = -channel;
      break;
  }
  // The release in channelTick zeroes the time under qv_api_mutex before
  // it sends its stop, and this start is sent under the same lock, so a
  // new spell is always announced after the old one's release.
  if (m_talk.lastOwnAudioMs.exchange(nowMs()) != 0) return true;
  // Reached by the caller that changed the time from 0. Later calls in the same spell find it
  // nonzero, renew it and return without taking the lock.
  std::lock_guard api(qv_api_mutex());
  const int32_t own = m_core.ownSessionId;
  sendControl(CH_KIND_PEER_CONTROL, code, own, target, payload);
  setUserVoiceState(own, state);
  m_voices.setTalkMode(own, doing);
  return true;
}

void ChannelClient::muteChannelUser(int32_t id) {
  if (!m_core.started) return;
  std::lock_guard api(qv_api_mutex());
  const int32_t own = m_transport.sessionNumber();
  // Member 1 is never muted.
  if (id < 2 || id > channel_wire::kMaxMemberId || id == own) return;
  sendControl(CH_KIND_PEER_CONTROL, CH_CODE_MUTE_USER, own, id);
  m_voices.addFlags(id, VOICE_USER_MUTED);
  setUserVoiceState(id, VOICE_STATE_MUTED);
}

void ChannelClient::unmuteChannelUser(int32_t id) {
  if (!m_core.started) return;
  std::lock_guard api(qv_api_mutex());
  const int32_t own = m_transport.sessionNumber();
  if (!isMemberId(id) || id == own) return;
  // Member 1 gets no unmute message and no flag change, matching muteChannelUser, but its local
  // state is still reset below.
  if (id != 1) {
    sendControl(CH_KIND_PEER_CONTROL, CH_CODE_UNMUTE_USER, own, id);
    m_voices.removeFlags(id, VOICE_USER_MUTED);
  }
  setUserVoiceState(id, kVoiceStateDefault);
  // The talk mode is recorded apart from the voice state, so it survives the mute: a member with
  // the right who is still talking goes from idle straight back to talking or private.
  const uint8_t doing = m_voices.talkMode(id);
  if ((m_voices.flags(id) & VOICE_USER_MAY_SPEAK) && doing != talk::kDoingNothing) {
    setUserVoiceState(id, doing == talk::kDoingPrivate ? VOICE_STATE_PRIVATE : VOICE_STATE_TALKING);
  }
}

// ===== receipt =====

namespace {

bool isPrivateMark(std::span<const uint8_t> payload) {
  return payload.size() == 1 && payload[0] == 'P';
}

}  // namespace

void ChannelClient::onPeerControl(const ChannelMessage& m) {
  const int32_t actor = m.id;
  const int32_t own = m_core.ownSessionId;
  switch (m.code) {
    case CH_CODE_TALK_START:
      if (isPrivateMark(m.payload) && m_talk.privatePeerId != 0) {
        setUserVoiceState(actor, VOICE_STATE_PRIVATE);
        m_voices.setTalkMode(actor, talk::kDoingPrivate);
      } else {
        setUserVoiceState(actor, VOICE_STATE_TALKING);
        m_voices.setTalkMode(actor, talk::kDoingChannel);
      }
      return;
    case CH_CODE_TALK_STOP: {
      const int32_t peer = m_talk.privatePeerId;
      // In a call this code ends a spell, not the call, so the actor keeps the private state. The
      // peer qualifies even without the mark, since sendStopCode sends no payload.
      const bool inCall = peer != 0 && (isPrivateMark(m.payload) || actor == peer);
      setUserVoiceState(actor, inCall ? VOICE_STATE_PRIVATE : VOICE_STATE_IDLE);
      m_voices.setTalkMode(actor, talk::kDoingNothing);
      return;
    }
    case CH_CODE_FLOOR_TAKE:
      // Set before the voice state below, so that setVoiceState treats the actor as the holder and
      // saves what it showed.
      m_talk.floorHolderId = actor;
      m_talk.broadcasterId = 0;
      if (actor != own) {
        stopTalking();
        setUserVoiceState(actor, VOICE_STATE_TALKING);
      }
      m_voices.setTalkMode(actor, talk::kDoingFloor);
      return;
    case CH_CODE_FLOOR_RELEASE:
      // Must come before floorHolderId is zeroed. As holder, a member muted earlier gets MUTED
      // back; as an ordinary member it would get idle or no right, and the mute would vanish from
      // its state.
      setUserVoiceState(actor, VOICE_STATE_IDLE);
      if (actor == own) {
        stopTalking();
        m_talk.holdsFloor = false;
        m_talk.resumeFloor = false;
      }
      m_talk.floorHolderId = 0;
      m_talk.broadcasterId = 0;
      m_voice->setPlaybackEnabled(false);
      // Passing the current mode keeps it while its permission is held; otherwise the
      // ModeratedFirst list chooses.
      chooseTalkMode(m_talk.talkMode);
      m_voices.setTalkMode(actor, talk::kDoingNothing);
      return;
    case CH_CODE_BROADCAST_START:
      if (actor != own) {
        // Read before stopTalking, which clears holdsFloor. It lets the end of this broadcast take
        // the floor again.
        m_talk.resumeFloor = m_talk.holdsFloor.load();
        stopTalking();
        setUserVoiceState(actor, VOICE_STATE_TALKING);
      }
      m_talk.floorHolderId = 0;
      m_talk.broadcasterId = actor;
      m_voices.setTalkMode(actor, talk::kDoingBroadcast);
      return;
    case CH_CODE_BROADCAST_STOP:
      if (actor == own) {
        m_talk.holdsFloor = false;
        m_talk.resumeFloor = false;
        stopTalking();
        m_talk.talkModeStale = true;
        // The max turns a saved 0 into 1, so the own member does not return to channel 0.
        setChannelId(std::max(m_talk.savedChannelId.load(), 1));
        sendControl(CH_KIND_PEER_CONTROL, CH_CODE_SET_CHANNEL, own, minusChannel());
      }
      // The broadcaster's talking mark goes with its broadcast.
      setUserVoiceState(actor, VOICE_STATE_IDLE);
      m_talk.broadcasterId = 0;
      m_voice->setPlaybackEnabled(false);
      chooseTalkMode(m_talk.talkMode);
      // Needs broadcasterId at 0 already, as startTalking refuses the floor during a broadcast. If
      // FloorFirst settles on another mode, nothing starts and the wish to resume is dropped.
      if (m_talk.resumeFloor) {
        pickTalkMode(TalkPreference::FloorFirst);
        if (m_talk.talkMode == TALK_FLOOR) startTalking();
        m_talk.resumeFloor = false;
      }
      m_voices.setTalkMode(actor, talk::kDoingNothing);
      return;
    case CH_CODE_SPEAK_REQUEST:
      if ((m_talk.roomCapabilities & talk::kCapsModerated) && isMemberId(actor)) {
        m_voices.addFlags(actor, VOICE_USER_SPEAK_REQUESTED);
      }
      return;
    case CH_CODE_CALL_REQUEST:
      // Busy while a private call is up; otherwise nothing to answer.
      if (m_talk.privatePeerId != 0) {
        sendControl(CH_KIND_SERVER_STATUS, CH_CODE_CALL_REQUEST, own, actor);
      }
      return;
    case CH_CODE_CALL_END: {
      // Order matters: stopTalking needs the private mode and target for its stop code, and with
      // privatePeerId still set it can leave the own state private. The idle requests below
      // replace that, and the peer is read before it is cleared.
      stopTalking();
      pickTalkMode(TalkPreference::ChannelFirst);
      const int32_t peer = m_talk.privatePeerId;
      setUserVoiceState(own, VOICE_STATE_IDLE);
      setUserVoiceState(peer, VOICE_STATE_IDLE);
      m_voices.setTalkMode(own, talk::kDoingNothing);
      m_voices.setTalkMode(peer, talk::kDoingNothing);
      m_talk.privatePeerId = 0;
      return;
    }
    case CH_CODE_SPEAK_REQUEST_CLEAR: {
      const std::string_view text(reinterpret_cast<const char*>(m.payload.data()),
                                  m.payload.size());
      size_t pos = 0;
      int32_t member = 0;
      // The member is named by the text of the payload, not by m.id. Unreadable text or an invalid
      // id changes nothing.
      if (channel_records::readNumber(text, pos, member) && isMemberId(member)) {
        m_voices.removeFlags(member, VOICE_USER_SPEAK_REQUESTED);
      }
      return;
    }
    default:
      return;  // 128, 129, 132, 135, 138-144, 145, 146 and unknown codes
  }
}

void ChannelClient::onServerReply(const ChannelMessage& m) {
  const int32_t actor = m.id;
  const int32_t own = m_core.ownSessionId;
  switch (m.code) {
    case CH_CODE_SPEAK_RIGHT:
    case CH_CODE_SPEAK_REQUEST: {
      if (!(m_talk.roomCapabilities & talk::kCapsModerated) ||
          (m_talk.talkPermissions & talk::kPermitModerator)) {
        return;
      }
      if (m.code == CH_CODE_SPEAK_REQUEST && isMemberId(actor) && actor != own) {
        // The flag goes first, since the idle request reads it: without it the member would be
        // stored as having no right.
        m_voices.addFlags(actor, VOICE_USER_MAY_SPEAK);
        setUserVoiceState(actor, VOICE_STATE_IDLE);
        return;
      }
      // CH_CODE_SPEAK_RIGHT applies to the own member whoever the actor is, so only the request
      // code is tested here.
      if (m.code == CH_CODE_SPEAK_REQUEST && actor != own) return;
      // The own member may speak now.
      m_voices.addFlags(own, VOICE_USER_MAY_SPEAK);
      m_talk.roomCapabilities |= talk::kCapsChannelGranted;
      const int32_t permissions = m_talk.talkPermissions;
      if (permissions & talk::kPermitChannel) {
        m_talk.talkMode = TALK_CHANNEL;
      } else if (permissions & talk::kPermitModerated) {
        m_talk.talkMode = TALK_MODERATED;
      }
      if (m.code == CH_CODE_SPEAK_REQUEST) setUserVoiceState(own, VOICE_STATE_IDLE);
      return;
    }
    case CH_CODE_CALL_REQUEST: {
      // A private call offered by actor.
      m_talk.privatePeerId = actor;
      stopTalking();
      pickTalkMode(TalkPreference::PrivateFirst);
      // With fewer than two members startTalking would return without a start, so the call is
      // ended instead, with one message in each direction.
      if (m_core.memberCount >= 2) {
        startTalking();
      } else if (const int32_t peer = m_talk.privatePeerId; peer != 0) {
        sendControl(CH_KIND_PEER_CONTROL, CH_CODE_CALL_END, own, peer);
        sendControl(CH_KIND_PEER_CONTROL, CH_CODE_CALL_END, peer, own);
      }
      return;
    }
    default:
      return;
  }
}

void ChannelClient::ownTalkRefused() {
  m_voice->setCaptureEnabled(false);
  stopTalking();
  pickTalkMode(TalkPreference::ModeratedFirst);
}

void ChannelClient::onServerStatus(const ChannelMessage& m) {
  const int32_t actor = m.id;
  const int32_t own = m_core.ownSessionId;
  switch (m.code) {
    case CH_CODE_ACCEPTED:
    case CH_CODE_CLOSED:
      m_core.state = CHANNEL_IDLE;
      return;
    case CH_CODE_TALK_START:
    case CH_CODE_FLOOR_TAKE:
      ownTalkRefused();
      m_voices.setTalkMode(own, talk::kDoingNothing);
      return;
    case CH_CODE_BROADCAST_START:
      ownTalkRefused();
      return;
    case CH_CODE_TALK_STOP:
    case CH_CODE_FLOOR_RELEASE:
    case CH_CODE_BROADCAST_STOP:
      pickTalkMode(TalkPreference::ModeratedFirst);
      return;
    case CH_CODE_SET_CHANNEL:
      // startTalking had set channelId to 0 for the broadcast; the refusal brings the saved
      // channel back, or 1 where the saved number is 0.
      setChannelId(std::max(m_talk.savedChannelId.load(), 1));
      return;
    case CH_CODE_SPEAK_RIGHT:
    case CH_CODE_SPEAK_REQUEST: {
      if (!isMemberId(own) || !(m_talk.roomCapabilities & talk::kCapsModerated)) return;
      if (m.code == CH_CODE_SPEAK_REQUEST && actor != own) {
        if (isMemberId(actor) && !(m_voices.flags(actor) & VOICE_USER_MODERATOR)) {
          m_voices.removeFlags(actor, VOICE_USER_MAY_SPEAK);
          setUserVoiceState(actor, VOICE_STATE_IDLE);
        }
        return;
      }
      // The two codes look for a moderator in different places, the member flags or the own
      // permissions. A moderator keeps the right to speak.
      const bool revoked = m.code == CH_CODE_SPEAK_REQUEST
                               ? !(m_voices.flags(own) & VOICE_USER_MODERATOR)
                               : !(m_talk.talkPermissions & talk::kPermitModerator);
      if (!revoked) return;
      m_voices.removeFlags(own, VOICE_USER_MAY_SPEAK);
      // An assignment, not a mask: the granted channel bit and the other capabilities go, and the
      // moderated one alone remains.
      m_talk.roomCapabilities = talk::kCapsModerated;
      chooseTalkMode(m_talk.talkMode);
      m_voice->setCaptureEnabled(false);
      stopTalking();
      setUserVoiceState(own, VOICE_STATE_IDLE);
      return;
    }
    default:
      return;
  }
}
