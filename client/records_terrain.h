// Terrain and entities: terrain pages, the node decoder that turns a node's
// texture and height records into fixed 64-entry arrays in one of two
// layouts, the terrain replies, and the entity handlers. All on the world
// connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "client/records_routes.h"

namespace records {

// Entries of a node's texture and height arrays.
inline constexpr size_t kTerrainEntries = 64;
// A texture entry that means "no texture", and its packed byte.
inline constexpr uint16_t kNoTexture = 0xFFFE;
inline constexpr uint8_t kNoTexturePacked = 254;

// One packed texture byte as its 16-bit value: the low six bits are the
// texture, the top two bits move to bits 14 and 15; 254 is kNoTexture.
uint16_t UnpackTexture(uint8_t packed);
// The reverse used by layout 1: textures whose low 14 bits exceed 62 have no
// packed form and become texture 0 (flags kept).
uint8_t PackTexture(uint16_t texture);
// Writes one 16-bit value per packed byte, count of them at most (and no
// more than either span holds).
void UnpackTextures(size_t count, std::span<const uint8_t> packed, std::span<uint16_t> out);

void HandleTerrainPageA(RecordHost& host, const ProtocolMessage& message);
void HandleTerrainPageB(RecordHost& host, const ProtocolMessage& message);
void HandleTerrainData(RecordHost& host, const ProtocolMessage& message);
void HandleTerrainResult83(RecordHost& host, const ProtocolMessage& message);
void HandleTerrainEnd(RecordHost& host, const ProtocolMessage& message);
void HandleTerrainResult85(RecordHost& host, const ProtocolMessage& message);
void HandleTerrainQueryResult(RecordHost& host, const ProtocolMessage& message);
void HandleTerrainResult88(RecordHost& host, const ProtocolMessage& message);
void HandleEntityAdd(RecordHost& host, const ProtocolMessage& message);
void HandleEntityDelete(RecordHost& host, const ProtocolMessage& message);
void HandleEntityChange(RecordHost& host, const ProtocolMessage& message);
void HandleEntityAvatarAdd(RecordHost& host, const ProtocolMessage& message);
void HandleEntityAvatarDelete(RecordHost& host, const ProtocolMessage& message);
void HandleEntityAvatarChange(RecordHost& host, const ProtocolMessage& message);
void HandleEntityObject(RecordHost& host, const ProtocolMessage& message);

}  // namespace records
