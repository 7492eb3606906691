// Talk modes, talk permissions, room capabilities and the per-member voice
// tables of the collab channel.
//
// Sections:
//   constants            modes, permission and capability bits, flags, states
//   chooseTalkMode       the pure choice of a talk mode, and its rule lists
//   MemberVoiceTables    userFlags, userTalkModes, userVoiceStates
//
// The talk procedures themselves (startTalking, stopTalking, the receipt
// steps) are members of ChannelClient (channel_client.h), defined in
// talk_control.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "voip_client/channel_message.h"

// ===== constants =====

// talkMode (0: none).
enum TalkMode : int32_t {
  TALK_NONE = 0,
  TALK_PRIVATE = 1,
  TALK_CHANNEL = 2,
  TALK_FLOOR = 4,
  TALK_BROADCAST = 8,
  TALK_MODERATED = 16,
};

namespace talk {

// talkPermissions bits, granted by the server.
inline constexpr int32_t kPermitPrivate = 0x01;
inline constexpr int32_t kPermitChannel = 0x02;
inline constexpr int32_t kPermitFloor = 0x04;
inline constexpr int32_t kPermitBroadcast = 0x08;
inline constexpr int32_t kPermitModerator = 0x10;
// Moderated talk needs channel talk or the moderator right.
inline constexpr int32_t kPermitModerated = kPermitChannel | kPermitModerator;

// roomCapabilities: a mode is available when the capabilities share a bit
// with its mask (bit 1 offers every mode but moderation).
inline constexpr int32_t kCapsPrivate = 0x03;
inline constexpr int32_t kCapsChannel = 0x05;
inline constexpr int32_t kCapsFloor = 0x09;
inline constexpr int32_t kCapsModerated = 0x10;
// A speaking right granted in a moderated room adds this (channel talk).
inline constexpr int32_t kCapsChannelGranted = 0x04;

// userTalkModes entries: what a member is doing now.
inline constexpr uint8_t kDoingNothing = 0;
inline constexpr uint8_t kDoingChannel = 1;
inline constexpr uint8_t kDoingPrivate = 2;
inline constexpr uint8_t kDoingFloor = 4;
inline constexpr uint8_t kDoingBroadcast = 8;

// The release of a talk spell after its last voice frame.
inline constexpr int64_t kTalkReleaseMs = 1500;

}  // namespace talk

// userFlags bits.
inline constexpr uint8_t VOICE_USER_MUTED = 0x04;
inline constexpr uint8_t VOICE_USER_MODERATOR = 0x08;
inline constexpr uint8_t VOICE_USER_MAY_SPEAK = 0x10;
inline constexpr uint8_t VOICE_USER_SPEAK_REQUESTED = 0x20;

// userVoiceStates values.
enum VoiceState : int32_t {
  VOICE_STATE_IDLE = 0,
  VOICE_STATE_TALKING = 1,
  VOICE_STATE_NO_RIGHT = 2,  // idle without VOICE_USER_MAY_SPEAK
  VOICE_STATE_MUTED = 4,
  VOICE_STATE_MUTED_TALKING = 5,
  VOICE_STATE_PRIVATE = 6,  // in a private call
};
// setUserVoiceState: back to the member's default state.
inline constexpr int32_t kVoiceStateDefault = -1;

// ===== chooseTalkMode =====

// The rule lists that pick a mode when the request alone does not decide.
enum class TalkPreference { ModeratedFirst, ChannelFirst, PrivateFirst, FloorFirst };

// Whether mode is allowed by the permissions and the room's capabilities.
// False for anything that is not one of the five modes.
bool talkModeAllowed(int32_t mode, int32_t permissions, int32_t capabilities);

// One rule list, tried from the top: the first rule whose condition holds
// decides; a rule that ends in "else stop" keeps current. current when no
// rule applies.
int32_t pickTalkMode(TalkPreference list, int32_t permissions, int32_t capabilities,
                     int32_t current);

// The mode after a request: when the permissions share a bit with the
// request, only the request is considered (taken when allowed, else current,
// also for requests that are no mode); otherwise the moderated-first list.
int32_t chooseTalkMode(int32_t requested, int32_t permissions, int32_t capabilities,
                       int32_t current);

// ===== MemberVoiceTables =====

// Per-member tables indexed by member id 0..100001; reads outside give 0 and
// writes outside are skipped.
//
//   userFlags        VOICE_USER_* bits
//   userTalkModes    talk::kDoing* entry
//   userVoiceStates  member -> VoiceState, what the user list shows
//
// Threads: every entry of the two byte tables is read and written
// atomically, without a lock. The voice
// states (and the floor holder's saved state) are written by the session,
// user-interface and capture threads and read by the user list: one leaf
// lock guards them.
class MemberVoiceTables {
 public:
  MemberVoiceTables();

  uint8_t flags(int32_t id) const;
  void setFlags(int32_t id, uint8_t flags);
  void addFlags(int32_t id, uint8_t bits);
  void removeFlags(int32_t id, uint8_t bits);
  uint8_t talkMode(int32_t id) const;
  void setTalkMode(int32_t id, uint8_t mode);
  // Clears userFlags and userTalkModes (all 100002 entries).
  void clearFlagsAndTalkModes();

  // VOICE_STATE_IDLE when the member may speak, else VOICE_STATE_NO_RIGHT.
  int32_t defaultState(int32_t id) const;
  // setUserVoiceState: state kVoiceStateDefault gives the default; other
  // negative states remove the entry. floorHolder is the member holding the
  // floor (0: none), whose state before the floor is kept aside and comes
  // back when it stops talking. Nothing for an id outside 1..100001.
  void setVoiceState(int32_t id, int32_t state, int32_t floorHolder);
  // Writes an entry as it stands (the member lists set it from the record).
  void storeVoiceState(int32_t id, int32_t state);
  void eraseVoiceState(int32_t id);
  void clearVoiceStates();
  // The entry, or nothing.
  std::optional<int32_t> voiceState(int32_t id) const;
  // What a member shows now: for the floor holder its saved state, else its
  // entry, -1 without one.
  int32_t currentVoiceState(int32_t id, int32_t floorHolder) const;
  std::unordered_map<int32_t, int32_t> voiceStates() const;

 private:
  static std::atomic_ref<uint8_t> entry(const std::unique_ptr<uint8_t[]>& table, int32_t id);

  std::unique_ptr<uint8_t[]> m_flags;
  std::unique_ptr<uint8_t[]> m_talkModes;
  // Set by any write that can make an entry non-zero since the last clear.
  std::atomic<bool> m_written{false};
  mutable std::mutex m_mutex;  // guards m_states and m_floorHolderState
  std::unordered_map<int32_t, int32_t> m_states;
  int32_t m_floorHolderState = VOICE_STATE_IDLE;
};
