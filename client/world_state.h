// World state: the world attribute tags with their defaults, and the
// capability tags.
//
// A world server sends its room's attributes in MSG_ATTRIBUTES: each record's
// tag (0 to 218) names one attribute and carries its value as text (tags 74
// and 153, the two object passwords, carry bytes). A message from the server
// itself (sender session 0) first resets the whole set to the defaults, so
// the room's settings are always the defaults plus what the server named;
// one relayed from another session (sender session not 0) changes only what
// it carries. The twelve rights attributes are then rewritten in their
// canonical form, so every reader sees one text for one set of rights.
//
// The ClientInstance members HandleWorldAttributes and
// HandleWorldCapabilities live in world_state.cpp. Everything runs under
// qv_api_mutex.
#pragma once

#include <cstdint>
#include <span>

#include "client/attribute_table.h"
#include "net/protocol_message.h"
#include "net/range_list.h"

namespace world_state {

inline constexpr uint16_t kMaxWorldAttributeTag = 218;
inline constexpr size_t kWorldAttributeTagCount = kMaxWorldAttributeTag + 1;  // 219
inline constexpr uint16_t kObjectPasswordTag = 74;
inline constexpr uint16_t kCavObjectPasswordTag = 153;
// Int record naming the session a world attributes message comes from; 0
// (or none) for the server itself.

inline constexpr uint16_t kMaxCapabilityTag = 6;

// The world attribute of a tag, or -1 above 218.
int32_t WorldAttributeOfTag(uint32_t tag);
// The capability attribute of a MSG_WORLD_CAPABILITIES tag, or -1 above 6.
int32_t CapabilityAttributeOfTag(uint32_t tag);

// A default other than 0, "" or no bytes. Float attributes take the value,
// int attributes its integer, bool attributes 1.
struct WorldDefault {
  int32_t attribute;
  double value;
};
std::span<const WorldDefault> WorldDefaults();

// Every attribute a message from the server itself resets: the tag table
// except the terrain timing and the chat URL switch, plus QV_SERVER_BUILD,
// the capabilities, QV_TERRAIN_VERSION_NEEDED and QV_DISCONNECT_REASON.
std::span<const int32_t> WorldResetSet();

// Resets the reset set to its defaults.
void ResetWorldAttributes(AttributeTable& attributes);

// The twelve world rights attributes in the order they are normalised.
std::span<const int32_t> WorldRightsAttributes();

// The whole of the world attributes handler short of firing: sender
// session, defaults, records, rights. Returns the sender session.
int32_t ApplyWorldAttributes(AttributeTable& attributes, RightsLists& rights,
                             const ProtocolMessage& message);

// Sets each capability attribute the message carries.
void ApplyWorldCapabilities(AttributeTable& attributes, const ProtocolMessage& message);

}  // namespace world_state
