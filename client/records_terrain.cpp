/*
 * Stores terrain and entity messages of the world connection as attributes and fires the slot of
 * their route. The named handlers go through Run and the kRoutes table to RunRoute; rows without a
 * custom step need nothing but their field list. The terrain data message has its own step, which
 * expands textures and heights into full-size arrays and then stores them in the layout selected
 * by QV_TERRAIN_VERSION_NEEDED. The texture packing functions serve both directions: unpacking
 * what the message brings and packing again for layout 1.
 */
#include "client/records_terrain.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "client/attribute_names.h"
#include "client/qv_reasons.h"
#include "client/records_objects.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace records {

// ---- texture packing --------------------------------------------------------

uint16_t UnpackTexture(uint8_t packed) {
  // The marker is tested first because it does not follow the bit layout. Otherwise the low six
  // bits are the number and the top two bits move up to bits 14 and 15: 133 is 5 plus 2 times 64,
  // giving 5 + 2 * 16384 = 32773.
  if (packed == kNoTexturePacked) return kNoTexture;
  return static_cast<uint16_t>((packed & 63u) + (packed >> 6) * 16384u);
}

// Reverses UnpackTexture where the number fits: 32773 has 5 in its low fourteen bits and 2 above
// them, giving 5 + 128 = 133.
uint8_t PackTexture(uint16_t texture) {
  if (texture == kNoTexture) return kNoTexturePacked;
  // A number above 62 has no place in the byte and becomes 0, while the top two bits are kept:
  // 16384 + 100 packs to 64. Because 63 is excluded too, the low six bits of a computed result are
  // at most 62.
  const unsigned low = (texture & 0x3FFFu) <= 62u ? (texture & 63u) : 0u;
  return static_cast<uint8_t>(low + ((texture >> 14) << 6));
}

void UnpackTextures(size_t count, std::span<const uint8_t> packed, std::span<uint16_t> out) {
  // The shortest of the three lengths wins, so neither span is overrun; entries of out beyond it
  // keep their values.
  const size_t n = std::min({count, packed.size(), out.size()});
  for (size_t i = 0; i < n; ++i) out[i] = UnpackTexture(packed[i]);
}

// ---- terrain node -----------------------------------------------------------

namespace {

constexpr ConnectionKind W = ConnectionKind::World;

// Layout 1 keeps heights as int16 with the extremes held back.
constexpr int32_t kMinLayout1Height = -32767;
constexpr int32_t kMaxLayout1Height = 32766;
// Raw arrays take at most the bytes of the layout-2 arrays.
constexpr size_t kMaxRawTextureBytes = kTerrainEntries * sizeof(uint16_t);
// These limits equal the byte sizes of the arrays being filled. The raw copies in ReadTextures and
// ReadHeights test no other bound, so a larger limit could let them write past the arrays.
constexpr size_t kMaxRawHeightBytes = kTerrainEntries * sizeof(int32_t);
// A node whose size is 4 fills every entry from a single height.
constexpr int32_t kFillSize = 4;

// Every step reads the record, never the array being filled: converting in
// place would overwrite packed bytes and short heights not yet read.
bool ReadTextures(const ProtocolMessage& message, bool perCell, int32_t count,
                  std::array<uint16_t, kTerrainEntries>& textures) {
  // Per-cell textures come as a data record, a single texture as an int or byte record. False
  // means that no usable record was found, and TerrainData then stops without firing.
  if (perCell) {
    const std::span<const uint8_t> blob =
        DataOf(message.Find(TAG_TERRAIN_NODE_TEXTURES, WIRE_DATA), kMaxRawTextureBytes);
    if (blob.empty()) return false;
    // The length tells the form: one byte per cell means packed textures. With count 64, a blob of
    // 64 bytes is unpacked, while one of 128 bytes is copied as 16-bit values. The second test
    // keeps the packed form within the array.
    if (blob.size() == static_cast<size_t>(count) && blob.size() <= kTerrainEntries) {
      UnpackTextures(blob.size(), blob, textures);
    } else {
      // A blob shorter than the array leaves the remaining entries at the zeros set by the caller.
      std::memcpy(textures.data(), blob.data(), blob.size());
    }
    return true;
  }
  uint16_t single = 0;
  // An int record holds the texture as it is, cut to 16 bits; a byte record holds the packed form
  // and has to be expanded. The int record is preferred when both exist.
  if (const MessageAttribute* record = message.Find(TAG_TERRAIN_NODE_TEXTURES, WIRE_INT)) {
    single = static_cast<uint16_t>(record->AsInt());
  } else if (const MessageAttribute* byte = message.Find(TAG_TERRAIN_NODE_TEXTURES, WIRE_BYTE)) {
    single = UnpackTexture(byte->AsByte());
  } else {
    return false;
  }
  textures.fill(single);
  return true;
}

bool ReadHeights(const ProtocolMessage& message, bool perCell, int32_t size, int32_t count,
                 std::array<int32_t, kTerrainEntries>& heights) {
  if (perCell) {
    const std::span<const uint8_t> blob =
        DataOf(message.Find(TAG_TERRAIN_NODE_HEIGHTS, WIRE_DATA), kMaxRawHeightBytes);
    if (blob.empty()) return false;
    // Two bytes per cell means short heights. The division drops a remainder, so with count 64
    // both 128 and 129 bytes are read as 64 heights and the odd byte is ignored. Other lengths are
    // copied as 32-bit values.
    if (blob.size() / 2 == static_cast<size_t>(count) &&
        blob.size() <= kTerrainEntries * sizeof(int16_t)) {
      for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        int16_t height;
        // Copied through a local variable because the blob has no promised alignment for 16-bit
        // reads. The assignment that follows widens with the sign, so -5 stays -5.
        std::memcpy(&height, blob.data() + 2 * i, sizeof height);
        heights[i] = height;
      }
    } else {
      std::memcpy(heights.data(), blob.data(), blob.size());
    }
    return true;
  }
  const MessageAttribute* record = message.Find(TAG_TERRAIN_NODE_HEIGHTS, WIRE_INT);
  if (record == nullptr) return false;
  // For other sizes the height goes into entry 0 alone and the rest stay at the caller's zeros;
  // the height count stored by TerrainData is 1 in both cases.
  if (size == kFillSize) {
    heights.fill(record->AsInt());
  } else {
    heights[0] = record->AsInt();
  }
  return true;
}

// Stores position, size and counts, decodes into local arrays, and replaces the node's data after
// both reads have succeeded. The event thus fires with textures and heights from the same message.
void TerrainData(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  AttributeTable& table = host.Attributes();
  ReadFields(host, W, message, route.fields);

  // The message carries half the edge length: 4 gives size 8 and a count of 64, and 2 gives the
  // fill size 4.
  const int32_t size = (message.GetByte(TAG_TERRAIN_NODE_SIZE) * 2) % 256;
  const bool texturePerCell = message.GetByte(TAG_TERRAIN_TEXTURE_PER_CELL) != 0;
  const bool heightPerCell = message.GetByte(TAG_TERRAIN_HEIGHT_PER_CELL) != 0;
  const int32_t count = size * size;
  table.SetInt(QV_TERRAIN_NODE_SIZE, size);

  // The zero start matters, because a short blob or a single height fills part of an array and the
  // whole array is stored later.
  std::array<uint16_t, kTerrainEntries> textures{};
  std::array<int32_t, kTerrainEntries> heights{};

  table.SetInt(QV_TERRAIN_NODE_TEXTURE_COUNT, texturePerCell ? count : 1);
  // On a missing record the earlier node data stays and no event fires, but the position, size and
  // texture count of this message have already been stored.
  if (!ReadTextures(message, texturePerCell, count, textures)) return;
  table.SetInt(QV_TERRAIN_NODE_HEIGHT_COUNT, heightPerCell ? count : 1);
  if (!ReadHeights(message, heightPerCell, size, count, heights)) return;

  // An unset version is written back as 1, so the table names the layout in which the arrays below
  // are stored.
  if (table.GetInt(QV_TERRAIN_VERSION_NEEDED) == 0) table.SetInt(QV_TERRAIN_VERSION_NEEDED, 1);
  if (table.GetInt(QV_TERRAIN_VERSION_NEEDED) == 1) {
    std::array<int16_t, kTerrainEntries> shortHeights{};
    std::array<uint8_t, kTerrainEntries> packed{};
    for (size_t i = 0; i < kTerrainEntries; ++i) {
      // Clamping comes before the narrowing cast, which would otherwise wrap: 40000 becomes 32766
      // and -40000 becomes -32767.
      shortHeights[i] =
          static_cast<int16_t>(std::clamp(heights[i], kMinLayout1Height, kMaxLayout1Height));
      packed[i] = PackTexture(textures[i]);
    }
    // In both layouts the full arrays are stored, whatever the size of the node; the two count
    // attributes tell how many entries the message described.
    table.SetData(QV_TERRAIN_NODE_HEIGHTS, shortHeights.data(), sizeof shortHeights);
    table.SetData(QV_TERRAIN_NODE_TEXTURES, packed.data(), sizeof packed);
  } else {
    table.SetData(QV_TERRAIN_NODE_HEIGHTS, heights.data(), sizeof heights);
    table.SetData(QV_TERRAIN_NODE_TEXTURES, textures.data(), sizeof textures);
  }
  // The message has no reason record, so the step fires with 0.
  Fire(host, W, route.notify, 0);
}

// ---- routes -----------------------------------------------------------------

constexpr FieldSpec kTerrainPage[] = {
    IntField(TAG_TERRAIN_PAGE_X, QV_TERRAIN_PAGE_X),
    IntField(TAG_TERRAIN_PAGE_Z, QV_TERRAIN_PAGE_Z),
};

// The node's size, textures and heights have no rows here, because TerrainData derives them from
// several records together.
constexpr FieldSpec kTerrainData[] = {
    IntFieldIfPresent(TAG_TERRAIN_PAGE_X, QV_TERRAIN_PAGE_X),
    IntFieldIfPresent(TAG_TERRAIN_PAGE_Z, QV_TERRAIN_PAGE_Z),
    SignedByteField(TAG_TERRAIN_NODE_X, QV_TERRAIN_NODE_X),
    SignedByteField(TAG_TERRAIN_NODE_Z, QV_TERRAIN_NODE_Z),
};

// TAG_TERRAIN_COMPLETE is an int field here but a signed byte field in kTerrainQueryResult; both
// fill the same attribute, so the later message wins.
constexpr FieldSpec kTerrainEnd[] = {
    IntField(TAG_TERRAIN_COMPLETE, QV_TERRAIN_COMPLETE),
    IntField(TAG_TERRAIN_SEQUENCE, QV_TERRAIN_SEQUENCE),
};

constexpr FieldSpec kTerrainQueryResult[] = {
    ReasonField(),
    SignedByteField(TAG_TERRAIN_COMPLETE, QV_TERRAIN_COMPLETE),
};

constexpr FieldSpec kEntityAdd[] = {
    IntField(TAG_ENTITY_TYPE, QV_ENTITY_TYPE),
    IntField(TAG_ENTITY_ID, QV_ENTITY_ID),
    IntField(TAG_ENTITY_STATE, QV_ENTITY_STATE),
    IntField(TAG_ENTITY_FLAGS, QV_ENTITY_FLAGS),
    IntField(TAG_ENTITY_X, QV_ENTITY_X),
    IntField(TAG_ENTITY_Y, QV_ENTITY_Y),
    IntField(TAG_ENTITY_Z, QV_ENTITY_Z),
    IntField(TAG_ENTITY_YAW, QV_ENTITY_YAW),
    IntField(TAG_ENTITY_PITCH, QV_ENTITY_PITCH),
    IntField(TAG_ENTITY_ROLL, QV_ENTITY_ROLL),
    IntField(TAG_ENTITY_OWNER_SESSION, QV_ENTITY_OWNER_SESSION),
    IntField(TAG_ENTITY_OWNER_CITIZEN, QV_ENTITY_OWNER_CITIZEN),
    IntField(TAG_ENTITY_MODEL_NUM, QV_ENTITY_MODEL_NUM),
};

// Used for deleting an entity and as the leading fields of the entity object message, whose route
// continues in FieldsThenObject.
constexpr FieldSpec kEntityKey[] = {
    IntField(TAG_ENTITY_TYPE, QV_ENTITY_TYPE),
    IntField(TAG_ENTITY_ID, QV_ENTITY_ID),
};

// Compared with kEntityAdd, the flags and the owner's citizen number are not read. During a change
// event those two attributes still hold what an earlier message left, possibly for another entity.
constexpr FieldSpec kEntityChange[] = {
    IntField(TAG_ENTITY_TYPE, QV_ENTITY_TYPE),
    IntField(TAG_ENTITY_ID, QV_ENTITY_ID),
    IntField(TAG_ENTITY_STATE, QV_ENTITY_STATE),
    IntField(TAG_ENTITY_X, QV_ENTITY_X),
    IntField(TAG_ENTITY_Y, QV_ENTITY_Y),
    IntField(TAG_ENTITY_Z, QV_ENTITY_Z),
    IntField(TAG_ENTITY_YAW, QV_ENTITY_YAW),
    IntField(TAG_ENTITY_PITCH, QV_ENTITY_PITCH),
    IntField(TAG_ENTITY_ROLL, QV_ENTITY_ROLL),
    IntField(TAG_ENTITY_OWNER_SESSION, QV_ENTITY_OWNER_SESSION),
    IntField(TAG_ENTITY_MODEL_NUM, QV_ENTITY_MODEL_NUM),
};

// Shared by the add and change messages of an entity's avatar, so a row added here applies to
// both.
constexpr FieldSpec kEntityAvatar[] = {
    IntField(TAG_ENTITY_TYPE, QV_ENTITY_TYPE),
    IntField(TAG_ENTITY_ID, QV_ENTITY_ID),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    IntField(TAG_AVATAR_DISTANCE, QV_AVATAR_DISTANCE),
    IntField(TAG_AVATAR_Y_DELTA, QV_AVATAR_Y_DELTA),
    IntField(TAG_AVATAR_ANGLE, QV_AVATAR_ANGLE),
    IntField(TAG_AVATAR_YAW_DELTA, QV_AVATAR_YAW_DELTA),
    IntField(TAG_AVATAR_PITCH_DELTA, QV_AVATAR_PITCH_DELTA),
};

constexpr FieldSpec kEntityAvatarDelete[] = {
    IntField(TAG_ENTITY_TYPE, QV_ENTITY_TYPE),
    IntField(TAG_ENTITY_ID, QV_ENTITY_ID),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
};

// The two rows that name FieldsThenObject are also the two that reset QV_OBJECT_TYPE after firing;
// the other rows leave it alone. TerrainData has its own route row because its fields are only the
// first part of what it stores.
const RecordRoute kRoutes[] = {
    {W, MSG_TERRAIN_PAGE_A, "HandleTerrainPageA", kTerrainPage, EventSlot(QV_EVENT_TERRAIN_PAGE_A),
     false, nullptr},
    {W, MSG_TERRAIN_PAGE_B, "HandleTerrainPageB", kTerrainPage, EventSlot(QV_EVENT_TERRAIN_PAGE_B),
     false, nullptr},
    {W, MSG_TERRAIN_DATA, "HandleTerrainData", kTerrainData, EventSlot(QV_EVENT_TERRAIN_DATA),
     false, TerrainData},
    {W, MSG_RESULT_83, "HandleTerrainResult83", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_83, ReasonMode::Kept), false, nullptr},
    {W, MSG_TERRAIN_END, "HandleTerrainEnd", kTerrainEnd, EventSlot(QV_EVENT_TERRAIN_END), false,
     nullptr},
    {W, MSG_RESULT_85, "HandleTerrainResult85", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_85, ReasonMode::Kept), false, nullptr},
    {W, MSG_TERRAIN_QUERY_RESULT, "HandleTerrainQueryResult", kTerrainQueryResult,
     CallbackSlot(QV_CALLBACK_TERRAIN_QUERY, ReasonMode::Kept), false, nullptr},
    {W, MSG_RESULT_88, "HandleTerrainResult88", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_88, ReasonMode::Kept), false, nullptr},
    {W, MSG_ENTITY_ADD, "HandleEntityAdd", kEntityAdd, EventSlot(QV_EVENT_ENTITY_ADD), true,
     FieldsThenObject},
    {W, MSG_ENTITY_DELETE, "HandleEntityDelete", kEntityKey, EventSlot(QV_EVENT_ENTITY_DELETE),
     false, nullptr},
    {W, MSG_ENTITY_CHANGE, "HandleEntityChange", kEntityChange, EventSlot(QV_EVENT_ENTITY_CHANGE),
     false, nullptr},
    {W, MSG_ENTITY_AVATAR_ADD, "HandleEntityAvatarAdd", kEntityAvatar,
     EventSlot(QV_EVENT_ENTITY_AVATAR_ADD), false, nullptr},
    {W, MSG_ENTITY_AVATAR_DELETE, "HandleEntityAvatarDelete", kEntityAvatarDelete,
     EventSlot(QV_EVENT_ENTITY_AVATAR_DELETE), false, nullptr},
    {W, MSG_ENTITY_AVATAR_CHANGE, "HandleEntityAvatarChange", kEntityAvatar,
     EventSlot(QV_EVENT_ENTITY_AVATAR_CHANGE), false, nullptr},
    {W, MSG_ENTITY_OBJECT, "HandleEntityObject", kEntityKey, EventSlot(QV_EVENT_ENTITY_OBJECT),
     true, FieldsThenObject},
};

// The connection is fixed, since the table holds world rows alone. A type passed in must have a
// row, as RouteIn returns a reference and cannot report a miss.
void Run(RecordHost& host, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, W, type), message);
}

}  // namespace

std::span<const RecordRoute> TerrainRoutes() {
  return kRoutes;
}

// These functions run the same rows that TerrainRoutes gives out, so a table change reaches
// callers of either.
void HandleTerrainPageA(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_TERRAIN_PAGE_A, m);
}
void HandleTerrainPageB(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_TERRAIN_PAGE_B, m);
}
void HandleTerrainData(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_TERRAIN_DATA, m);
}
void HandleTerrainResult83(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_RESULT_83, m);
}
void HandleTerrainEnd(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_TERRAIN_END, m);
}
void HandleTerrainResult85(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_RESULT_85, m);
}
void HandleTerrainQueryResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_TERRAIN_QUERY_RESULT, m);
}
void HandleTerrainResult88(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_RESULT_88, m);
}
void HandleEntityAdd(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_ENTITY_ADD, m);
}
void HandleEntityDelete(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_ENTITY_DELETE, m);
}
void HandleEntityChange(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_ENTITY_CHANGE, m);
}
void HandleEntityAvatarAdd(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_ENTITY_AVATAR_ADD, m);
}
void HandleEntityAvatarDelete(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_ENTITY_AVATAR_DELETE, m);
}
void HandleEntityAvatarChange(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_ENTITY_AVATAR_CHANGE, m);
}
void HandleEntityObject(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_ENTITY_OBJECT, m);
}

}  // namespace records
