// World entry: the lookup on the universe, the world connection, MSG_ENTER
// and its reply, leaving, the own avatar state, the conference mode, the
// server's world disconnect, the world result replies and the join
// messages.
//
// The ClientInstance members live in world_entry.cpp: Enter, WaitWorldReply,
// Leave, SendWorldEnter, SendState, HandleWorldLookupReply, HandleEnterReply,
// HandleWorldDisconnect, HandleWorldResult8, HandleWorldResult61,
// HandleJoin, HandleJoinReply; qv_conference_mode_send is defined there too.
// Everything runs under qv_api_mutex.
//
// A world passes through: no world -> looking up (entering, MSG_WORLD_LOOKUP
// sent) -> connecting (lookup accepted, name and ticket stored) -> securing
// -> entering (MSG_ENTER sent) -> in world (enter reply 0) -> left. The
// stored world name survives losses and re-logins so that recovery enters it
// again; only forgetting (qv_leave, a refusal with 466 or 467, a failed
// login, an enter with an empty name) clears it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace world_entry {

// MSG_WORLD_LOOKUP and its reply.
// MSG_ENTER.
// MSG_WORLD_DISCONNECT.
// MSG_CONFERENCE_MODE.
inline constexpr int32_t kConferenceModeMask = 0x1F2;

// Final refusals: no automatic retry.
inline constexpr int32_t kReasonFinal466 = 466;
inline constexpr int32_t kReasonFinal467 = 467;

// The special avatar types of QV_MY_TYPE and the world's custom-avatar bits
// (QV_WORLD_ENABLE_CAV) per login form.
inline constexpr int32_t kTypeWorldCustomAvatar = 65533;     // 0xFFFD
inline constexpr int32_t kTypeUniverseCustomAvatar = 65534;  // 0xFFFE
inline constexpr int32_t kTypeCitizenOnly = 65535;           // 0xFFFF
inline constexpr int32_t kCavCitizenBit = 0x10;
inline constexpr int32_t kCavBotBit = 0x20;
inline constexpr int32_t kCavTouristBit = 0x40;

// A world name as stored: at most 767 bytes, cut on a UTF-8 character
// boundary so the stored text never ends in half a character.
std::string CutWorldName(std::string_view name);

// Whether a world server address and port from a lookup reply can be
// connected to: neither 0.0.0.0 nor 255.255.255.255, and a port.
bool UsableWorldAddress(uint32_t ipv4, int32_t port);

}  // namespace world_entry
