// The room and member lists of ChannelClient: the parsed records merged into
// the tables, and what the own room's and own member's records do to the
// talk state.
#include <mutex>

#include "client/qv_api.h"
#include "voip_client/channel_client.h"
#include "voip_client/channel_records.h"

using channel_records::MemberRecord;
using channel_records::RoomRecord;

// ===== rooms =====

void ChannelClient::parseRoomList(std::string_view payload, uint8_t kind) {
  // The lock covers the whole merge, including the talk changes applyOwnRoom makes. A full list
  // empties the table first; an update is merged into what is there.
  std::lock_guard api(qv_api_mutex());
  if (kind == CH_KIND_ROOM_LIST) m_rooms.clear();
  for (const RoomRecord& record : channel_records::parseRoomRecords(payload)) {
    m_rooms.merge(record);
    if (record.id == m_core.channelId) applyOwnRoom(record.flags);
  }
}

// Capabilities and talk mode are picked again only when moderation flips or talkModeStale was
// already set. Otherwise it returns early, so a routine record leaves the chosen mode alone.
void ChannelClient::applyOwnRoom(int32_t flags) {
  const bool moderated = (flags & channel_records::kRoomModerated) != 0;
  const bool wasModerated = (m_talk.roomCapabilities & talk::kCapsModerated) != 0;
  if (moderated != wasModerated) {
    stopTalking();
    m_talk.talkModeStale = true;
  }
  // A room that stays unmoderated takes new flags without a new mode pick. One that stays
  // moderated keeps its capabilities here, as the bare flags could undo the narrowing to
  // kCapsModerated below.
  if (!moderated && !wasModerated) m_talk.roomCapabilities = flags;
  if (!m_talk.talkModeStale) return;

  // Without the moderator right a moderated room offers moderated talk only.
  m_talk.roomCapabilities = moderated && !(m_talk.talkPermissions & talk::kPermitModerator)
                                ? talk::kCapsModerated
                                : flags;
  // Talk restarts only if the floor mode is really picked; otherwise the channel-first choice
  // applies. The request is cleared below, so it is tried once.
  if (m_talk.resumeFloor) {
    pickTalkMode(TalkPreference::FloorFirst);
    if (m_talk.talkMode == TALK_FLOOR) {
      startTalking();
    } else {
      pickTalkMode(TalkPreference::ChannelFirst);
    }
  } else {
    pickTalkMode(TalkPreference::ChannelFirst);
  }
  m_talk.resumeFloor = false;
  m_talk.talkModeStale = false;
}

// ===== members =====

void ChannelClient::parseMemberList(std::string_view payload, uint8_t kind) {
  std::lock_guard api(qv_api_mutex());
  const bool complete = kind == CH_KIND_MEMBER_LIST;
  // Zero for a full list makes the countAtEntry < 2 test after the loop hold, so a full list
  // always chooses the talk mode again. An update entering with 5 members passes that test only if
  // it holds the own record.
  const int32_t countAtEntry = complete ? 0 : m_core.memberCount.load();
  if (complete) {
    m_core.memberCount = 0;
    m_members.clear();
    m_voices.clearVoiceStates();
  }
  const int32_t own = m_core.ownSessionId;
  bool ownSeen = false;
  for (const MemberRecord& record : channel_records::parseMemberRecords(payload)) {
    const int32_t member = record.id;
    const int32_t f = record.flags;
    const bool moderator = (f & channel_records::kMemberModerator) != 0;
    const bool maySpeak = (f & channel_records::kMemberMaySpeak) != 0;

    // Flags (a local mute does not survive a record of the member).
    if (member == own) {
      // The own record also sets the moderator right and, unless floor talk is on, the mode that
      // chooseTalkMode gets after the loop.
      if (moderator) {
        m_talk.talkPermissions |= talk::kPermitModerator;
        m_voices.setFlags(member, VOICE_USER_MODERATOR | VOICE_USER_MAY_SPEAK);
        if (m_talk.talkMode != TALK_FLOOR) m_talk.talkMode = TALK_MODERATED;
      } else {
        m_talk.talkPermissions &= ~talk::kPermitModerator;
        m_voices.setFlags(member, maySpeak ? VOICE_USER_MAY_SPEAK | VOICE_USER_SPEAK_REQUESTED : 0);
        if (m_talk.talkMode != TALK_FLOOR) m_talk.talkMode = TALK_CHANNEL;
      }
      ownSeen = true;
    } else {
      uint8_t flags = moderator ? VOICE_USER_MODERATOR : 0;
      if (maySpeak) flags |= VOICE_USER_MAY_SPEAK | VOICE_USER_SPEAK_REQUESTED;
      m_voices.setFlags(member, flags);
    }

    if (kind == CH_KIND_MEMBERS_LEFT) {
      if (member == m_talk.privateTalkTarget) {
        if (m_talk.talkMode == TALK_PRIVATE) stopTalking();
        m_talk.privateTalkTarget = 0;
      }
      m_members.remove(member);
      m_voices.eraseVoiceState(member);
      // Without this the steps below would put the departed member back into the tables.
      continue;
    }

    m_members.assign(member, record.name);

    const bool talking = (f & channel_records::kMemberTalking) != 0;
    const bool muted = (f & channel_records::kMemberMuted) != 0;
    // The own member is marked talking only while ownTalking agrees. Mute is applied last and
    // wins: flags 0x06 give VOICE_STATE_MUTED_TALKING, 0x04 give VOICE_STATE_MUTED.
    int32_t state = m_voices.defaultState(member);
    if (talking) {
      if (member != own || m_talk.ownTalking) state = VOICE_STATE_TALKING;
      m_voices.setTalkMode(member, talk::kDoingChannel);
    } else {
      m_voices.setTalkMode(member, talk::kDoingNothing);
    }
    if (muted) state = talking ? VOICE_STATE_MUTED_TALKING : VOICE_STATE_MUTED;
    m_voices.storeVoiceState(member, state);
  }

  // Taken from the table, since an update or leave payload may name only some of the members.
  m_core.memberCount = static_cast<int32_t>(m_members.size());
  // With nobody else in the room, talk and the private target are dropped, except while the floor
  // is held.
  if (!m_talk.holdsFloor && m_core.memberCount <= 1) {
    stopTalking();
    m_talk.privateTalkTarget = 0;
    chooseTalkMode(m_talk.talkMode);
  }
  if (countAtEntry < 2 || ownSeen) chooseTalkMode(m_talk.talkMode);
  // The own talk lost its mark (a list that says otherwise): announce it
  // again in the current mode.
  if (ownSeen && m_talk.ownTalking &&
      m_voices.currentVoiceState(own, m_talk.floorHolderId) != VOICE_STATE_TALKING &&
      m_voices.talkMode(own) == talk::kDoingNothing) {
    stopTalking();
    startTalking();
  }
}
