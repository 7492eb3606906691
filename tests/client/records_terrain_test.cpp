// Terrain and entities: a row per plain message, then the node decoder with
// its packed textures, short heights, single values, layouts and stops.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "client/records_terrain.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace records_test {
namespace {

// Drives the terrain and entity record handlers with hand-built messages and checks what they
// leave in a fake host's attribute table and which event or callback they fire. Messages that copy
// records straight to attributes are rows in a table, run through three shared checks. The terrain
// node message needs more: a Node is turned into a message, passed to HandleTerrainData, and the
// stored blobs are read back as numbers. QV_TERRAIN_VERSION_NEEDED, set on the host before the
// call, picks the stored layout: 2 gives 16-bit textures and 32-bit heights, while 0 or 1 gives
// one-byte textures and 16-bit heights.
const Row kTerrainRows[] = {
    {"HandleTerrainPageA",
     ConnectionKind::World,
     MSG_TERRAIN_PAGE_A,
     {{160, K::Int, QV_TERRAIN_PAGE_X}, {161, K::Int, QV_TERRAIN_PAGE_Z}},
     false,
     QV_EVENT_TERRAIN_PAGE_A},
    {"HandleTerrainPageB",
     ConnectionKind::World,
     MSG_TERRAIN_PAGE_B,
     {{160, K::Int, QV_TERRAIN_PAGE_X}, {161, K::Int, QV_TERRAIN_PAGE_Z}},
     false,
     QV_EVENT_TERRAIN_PAGE_B},
    {"HandleTerrainResult83",
     ConnectionKind::World,
     MSG_RESULT_83,
     {{121, K::Reason, 0}},
     true,
     QV_CALLBACK_RESULT_83},
    {"HandleTerrainEnd",
     ConnectionKind::World,
     MSG_TERRAIN_END,
     {{152, K::Int, QV_TERRAIN_COMPLETE}, {162, K::Int, QV_TERRAIN_SEQUENCE}},
     false,
     QV_EVENT_TERRAIN_END},
    {"HandleTerrainResult85",
     ConnectionKind::World,
     MSG_RESULT_85,
     {{121, K::Reason, 0}},
     true,
     QV_CALLBACK_RESULT_85},
    {"HandleTerrainQueryResult",
     ConnectionKind::World,
     MSG_TERRAIN_QUERY_RESULT,
     {{121, K::Reason, 0}, {152, K::SByte, QV_TERRAIN_COMPLETE}},
     true,
     QV_CALLBACK_TERRAIN_QUERY},
    {"HandleTerrainResult88",
     ConnectionKind::World,
     MSG_RESULT_88,
     {{121, K::Reason, 0}},
     true,
     QV_CALLBACK_RESULT_88},
    {"HandleEntityAdd",
     ConnectionKind::World,
     MSG_ENTITY_ADD,
     {{244, K::Int, QV_ENTITY_TYPE},
      {245, K::Int, QV_ENTITY_ID},
      {246, K::Int, QV_ENTITY_STATE},
      {247, K::Int, QV_ENTITY_FLAGS},
      {248, K::Int, QV_ENTITY_X},
      {249, K::Int, QV_ENTITY_Y},
      {250, K::Int, QV_ENTITY_Z},
      {251, K::Int, QV_ENTITY_YAW},
      {252, K::Int, QV_ENTITY_PITCH},
      {253, K::Int, QV_ENTITY_ROLL},
      {254, K::Int, QV_ENTITY_OWNER_SESSION},
      {255, K::Int, QV_ENTITY_OWNER_CITIZEN},
      {281, K::Int, QV_ENTITY_MODEL_NUM},
      {225, K::Int, QV_OBJECT_ID},
      {108, K::Str, QV_OBJECT_MODEL}},
     false,
     QV_EVENT_ENTITY_ADD},
    {"HandleEntityDelete",
     ConnectionKind::World,
     MSG_ENTITY_DELETE,
     {{244, K::Int, QV_ENTITY_TYPE}, {245, K::Int, QV_ENTITY_ID}},
     false,
     QV_EVENT_ENTITY_DELETE},
    {"HandleEntityChange",
     ConnectionKind::World,
     MSG_ENTITY_CHANGE,
     {{244, K::Int, QV_ENTITY_TYPE},
      {245, K::Int, QV_ENTITY_ID},
      {246, K::Int, QV_ENTITY_STATE},
      {248, K::Int, QV_ENTITY_X},
      {249, K::Int, QV_ENTITY_Y},
      {250, K::Int, QV_ENTITY_Z},
      {251, K::Int, QV_ENTITY_YAW},
      {252, K::Int, QV_ENTITY_PITCH},
      {253, K::Int, QV_ENTITY_ROLL},
      {254, K::Int, QV_ENTITY_OWNER_SESSION},
      {281, K::Int, QV_ENTITY_MODEL_NUM}},
     false,
     QV_EVENT_ENTITY_CHANGE},
    {"HandleEntityAvatarAdd",
     ConnectionKind::World,
     MSG_ENTITY_AVATAR_ADD,
     {{244, K::Int, QV_ENTITY_TYPE},
      {245, K::Int, QV_ENTITY_ID},
      {32, K::Int, QV_AVATAR_SESSION},
      {256, K::Int, QV_AVATAR_DISTANCE},
      {258, K::Int, QV_AVATAR_Y_DELTA},
      {257, K::Int, QV_AVATAR_ANGLE},
      {259, K::Int, QV_AVATAR_YAW_DELTA},
      {260, K::Int, QV_AVATAR_PITCH_DELTA}},
     false,
     QV_EVENT_ENTITY_AVATAR_ADD},
    {"HandleEntityAvatarDelete",
     ConnectionKind::World,
     MSG_ENTITY_AVATAR_DELETE,
     {{244, K::Int, QV_ENTITY_TYPE}, {245, K::Int, QV_ENTITY_ID}, {32, K::Int, QV_AVATAR_SESSION}},
     false,
     QV_EVENT_ENTITY_AVATAR_DELETE},
    {"HandleEntityAvatarChange",
     ConnectionKind::World,
     MSG_ENTITY_AVATAR_CHANGE,
     {{244, K::Int, QV_ENTITY_TYPE},
      {245, K::Int, QV_ENTITY_ID},
      {32, K::Int, QV_AVATAR_SESSION},
      {256, K::Int, QV_AVATAR_DISTANCE},
      {258, K::Int, QV_AVATAR_Y_DELTA},
      {257, K::Int, QV_AVATAR_ANGLE},
      {259, K::Int, QV_AVATAR_YAW_DELTA},
      {260, K::Int, QV_AVATAR_PITCH_DELTA}},
     false,
     QV_EVENT_ENTITY_AVATAR_CHANGE},
    {"HandleEntityObject",
     ConnectionKind::World,
     MSG_ENTITY_OBJECT,
     {{244, K::Int, QV_ENTITY_TYPE},
      {245, K::Int, QV_ENTITY_ID},
      {225, K::Int, QV_OBJECT_ID},
      {104, K::Str, QV_OBJECT_ACTION}},
     false,
     QV_EVENT_ENTITY_OBJECT},
};

// A further message that only copies records to attributes needs just a row in the table, since
// these three tests loop over it. Behaviour a row can't express, such as a reset after the event,
// has its own test below.
TEST(TerrainRecords, EveryFieldLandsInItsAttributeAndOneSlotFires) {
  for (const Row& row : kTerrainRows) ExpectFullRow(row);
}

TEST(TerrainRecords, MissingRecordsClearTheirAttributes) {
  for (const Row& row : kTerrainRows) ExpectEmptyRow(row);
}

TEST(TerrainRecords, RecordsOfAnotherWireTypeCountAsMissing) {
  for (const Row& row : kTerrainRows) ExpectWrongWireTypeIgnored(row);
}

// Byte 0xFF is -1 when read as signed. The attribute must hold 1, so the handler reduces the value
// to zero or one instead of storing -1 or 255.
TEST(TerrainRecords, QueryCompleteIsABoolFromASignedByte) {
  FakeHost host;
  ProtocolMessage m = Message(MSG_TERRAIN_QUERY_RESULT);
  m.AddByte(152, 0xFF);
  records::HandleTerrainQueryResult(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_COMPLETE), 1);
}

// QV_OBJECT_TYPE holds the value of tag 223 only while the event runs and is 0 again afterwards,
// so an event handler has to read it during the call. Going through DispatchRecord lets one loop
// cover both message types.
TEST(TerrainRecords, EntityObjectsResetTheTypeAfterTheirEvent) {
  for (uint16_t type : {MSG_ENTITY_ADD, MSG_ENTITY_OBJECT}) {
    FakeHost host;
    // Starts at -1 so that an event that never ran can't be mistaken for one that saw type 0.
    int32_t during = -1;
    host.events[type == MSG_ENTITY_ADD ? QV_EVENT_ENTITY_ADD : QV_EVENT_ENTITY_OBJECT] = [&] {
      during = host.attributes.GetInt(QV_OBJECT_TYPE);
    };
    ProtocolMessage m = Message(type);
    m.AddInt(223, 5).AddString(104, "a link");
    const uint8_t data[] = {1, 2};
    m.AddData(224, data, sizeof data);
    ASSERT_TRUE(records::DispatchRecord(host, ConnectionKind::World, m));
    EXPECT_EQ(during, 5);
    EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_TYPE), 0);
    EXPECT_EQ(Text(host.attributes, QV_OBJECT_ACTION), "a link");
  }
}

// ---- texture packing --------------------------------------------------------

TEST(TerrainTextures, PackedBytesAndTheirValues) {
  struct Case {
    uint8_t packed;
    uint16_t value;
  } roundTrips[] = {
      {254, 0xFFFE},
      {0xC5, 0xC005},
      {0, 0},
      {62, 62},
      {64, 0x4000},
      {0x80, 0x8000},
      {0xFE - 0x40, 0x8000 | 62},
  };
  // The top two bits of the byte move to bits 14 and 15 and the low six stay in place: 0xC5 is
  // 0xC0 plus 5, giving 0xC005. Byte 254 is the exception: that rule would give 0xC03E, but it
  // stands for 0xFFFE, and packing must turn 0xFFFE back into 254. The neighbouring case 0xBE,
  // with the same low bits but other flags, follows the plain rule and gives 0x8000 plus 62.
  for (const Case& c : roundTrips) {
    EXPECT_EQ(records::UnpackTexture(c.packed), c.value) << int{c.packed};
    EXPECT_EQ(records::PackTexture(c.value), c.packed) << c.value;
  }
  // Texture 63 unpacks, but layout 1 has no packed form for textures whose
  // low 14 bits pass 62: texture 0, flags kept.
  EXPECT_EQ(records::UnpackTexture(63), 63);
  EXPECT_EQ(records::UnpackTexture(255), 0xC03F);
  EXPECT_EQ(records::PackTexture(63), 0);
  EXPECT_EQ(records::PackTexture(0xC03F), 0xC0);
  // The low 14 bits hold 100, which is above 62, so the texture becomes 0 and only flag 0x4000
  // survives, as 0x40.
  EXPECT_EQ(records::PackTexture(0x4000 | 100), 0x40);
  EXPECT_EQ(records::PackTexture(0xC000 | 0x1000), 0xC0);
}

// The number written is the smallest of the requested count, the input length and the output
// length. The first call asks for 10 with 3 bytes in and room for 2, so it writes 2. The second
// has room for 4 but asks for 1. The nines mark entries that must stay untouched.
TEST(TerrainTextures, UnpackWritesNoMoreThanEitherSideHolds) {
  const uint8_t packed[] = {1, 2, 3};
  uint16_t out[4] = {9, 9, 9, 9};
  records::UnpackTextures(10, packed, std::span<uint16_t>(out, 2));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 9);
  records::UnpackTextures(1, packed, out);
  EXPECT_EQ(out[2], 9);
}

// ---- node -------------------------------------------------------------------

struct Node {
  // The node's size is twice this value, kept to one byte: 4 gives size 8 and 64 entries, 2 gives
  // size 4 and 16 entries, and 128 wraps to 0.
  std::optional<uint8_t> halfSize;     // tag 163
  // Nonzero makes the handler look for a data blob under tag 165; zero makes it look for a single
  // value under the same tag. The height flag makes the same choice for tag 154.
  uint8_t textureFlag = 0;             // tag 157
  uint8_t heightFlag = 0;              // tag 156
  std::vector<uint8_t> textureData;    // tag 165 data
  std::optional<int32_t> textureInt;   // tag 165 int
  std::optional<uint8_t> textureByte;  // tag 165 byte
  std::vector<uint8_t> heightData;     // tag 154 data
  std::optional<int32_t> heightInt;    // tag 154 int
};

// Tag 165 can be added as data, int and byte in the same message, so a test can check which one
// the handler prefers.
ProtocolMessage NodeMessage(const Node& n) {
  ProtocolMessage m = Message(MSG_TERRAIN_DATA);
  if (n.halfSize) m.AddByte(163, *n.halfSize);
  m.AddByte(157, n.textureFlag).AddByte(156, n.heightFlag);
  if (!n.textureData.empty()) m.AddData(165, n.textureData.data(), n.textureData.size());
  if (n.textureInt) m.AddInt(165, *n.textureInt);
  if (n.textureByte) m.AddByte(165, *n.textureByte);
  if (!n.heightData.empty()) m.AddData(154, n.heightData.data(), n.heightData.size());
  if (n.heightInt) m.AddInt(154, *n.heightInt);
  return m;
}

// Reads the layout 1 height blob. Copying with memcpy avoids reading the bytes through a pointer
// of another type, and the division drops a trailing odd byte.
std::vector<int16_t> Heights16(const AttributeTable& t) {
  const auto data = t.GetData(QV_TERRAIN_NODE_HEIGHTS);
  std::vector<int16_t> out(data.size() / 2);
  std::memcpy(out.data(), data.data(), out.size() * 2);
  return out;
}

// Reads the layout 2 height blob, four bytes per entry. Used on a layout 1 blob it would merge
// neighbouring heights, so callers choose the reader by the version they set.
std::vector<int32_t> Heights32(const AttributeTable& t) {
  const auto data = t.GetData(QV_TERRAIN_NODE_HEIGHTS);
  std::vector<int32_t> out(data.size() / 4);
  std::memcpy(out.data(), data.data(), out.size() * 4);
  return out;
}

std::vector<uint16_t> Textures16(const AttributeTable& t) {
  const auto data = t.GetData(QV_TERRAIN_NODE_TEXTURES);
  std::vector<uint16_t> out(data.size() / 2);
  std::memcpy(out.data(), data.data(), out.size() * 2);
  return out;
}

std::vector<uint8_t> LittleEndian16(const std::vector<int16_t>& values) {
  std::vector<uint8_t> out;
  for (int16_t v : values) {
    // Converting to unsigned first makes the shift bring in zeros. For example, -16 becomes 0xFFF0
    // and is sent as F0 then FF.
    const auto u = static_cast<uint16_t>(v);
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// Size 8 needs 64 textures, and the blob is exactly 64 bytes, so the handler takes it as packed,
// one byte each. It is unpacked for layout 2 and comes out in packed form again for layout 1.
TEST(TerrainNode, PackedTexturesUnpackAndPackBack) {
  Node n;
  n.halfSize = 4;
  n.textureFlag = 1;
  n.textureData.assign(64, 0);
  n.textureData[0] = 254;
  n.textureData[1] = 0xC5;
  n.heightInt = 5;
  for (int32_t version : {0, 2}) {
    SCOPED_TRACE(version);
    FakeHost host;
    host.attributes.SetInt(QV_TERRAIN_VERSION_NEEDED, version);
    records::HandleTerrainData(host, NodeMessage(n));
    const AttributeTable& t = host.attributes;
    EXPECT_EQ(t.GetInt(QV_TERRAIN_NODE_SIZE), 8);
    EXPECT_EQ(t.GetInt(QV_TERRAIN_NODE_TEXTURE_COUNT), 64);
    EXPECT_EQ(t.GetInt(QV_TERRAIN_NODE_HEIGHT_COUNT), 1);
    if (version == 0) {
      // A needed version of 0 is treated as layout 1, and the handler writes that choice back.
      EXPECT_EQ(t.GetInt(QV_TERRAIN_VERSION_NEEDED), 1);
      const auto packed = Bytes(t, QV_TERRAIN_NODE_TEXTURES);
      ASSERT_EQ(packed.size(), 64u);
      EXPECT_EQ(packed[0], 254);
      EXPECT_EQ(packed[1], 0xC5);
      EXPECT_EQ(packed[2], 0);
      // Only one height was sent, yet the blob has room for all 64 entries: 64 x 2 bytes here, 64
      // x 4 bytes in layout 2.
      EXPECT_EQ(t.GetData(QV_TERRAIN_NODE_HEIGHTS).size(), 128u);
    } else {
      EXPECT_EQ(t.GetInt(QV_TERRAIN_VERSION_NEEDED), 2);
      const auto textures = Textures16(t);
      ASSERT_EQ(textures.size(), 64u);
      EXPECT_EQ(textures[0], 0xFFFE);
      EXPECT_EQ(textures[1], 0xC005);
      EXPECT_EQ(t.GetData(QV_TERRAIN_NODE_HEIGHTS).size(), 256u);
    }
  }
}

TEST(TerrainNode, SixteenPackedTexturesAreAllReadFromTheRecord) {
  // Unpacking in place would overwrite bytes not yet read.
  Node n;
  n.halfSize = 2;  // size 4, count 16
  n.textureFlag = 1;
  // Cycles through the four flag combinations while the low bits count up, so each entry differs.
  // Index 5, for example, is 0x45 and unpacks to 0x4005.
  for (uint8_t i = 0; i < 16; ++i)
    n.textureData.push_back(static_cast<uint8_t>(0x40 * (i % 4) + i));
  n.heightInt = 0;
  FakeHost host;
  host.attributes.SetInt(QV_TERRAIN_VERSION_NEEDED, 2);
  records::HandleTerrainData(host, NodeMessage(n));
  const auto textures = Textures16(host.attributes);
  // The stored blob has 64 entries whatever the node's size. Those past the node's own 16 must be
  // zero.
  ASSERT_EQ(textures.size(), 64u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(textures[i], records::UnpackTexture(n.textureData[i])) << i;
  }
  for (size_t i = 16; i < 64; ++i) EXPECT_EQ(textures[i], 0) << i;
}

// The blob is 32 bytes, two for each of the 16 entries, so the handler reads it as short heights.
// Layout 2 must widen them to 32 bits, and doing that over the source would destroy heights still
// to be read.
TEST(TerrainNode, SixteenShortHeightsAreAllReadFromTheRecord) {
  Node n;
  n.halfSize = 2;  // size 4, count 16
  n.textureInt = 1;
  n.heightFlag = 1;
  std::vector<int16_t> heights;
  for (int16_t h = 1; h <= 16; ++h) heights.push_back(h);
  // A negative value shows whether widening keeps the sign: without it, 0xFFF0 would arrive in
  // layout 2 as 65520.
  heights[15] = -16;  // sign extension
  n.heightData = LittleEndian16(heights);
  for (int32_t version : {1, 2}) {
    SCOPED_TRACE(version);
    FakeHost host;
    host.attributes.SetInt(QV_TERRAIN_VERSION_NEEDED, version);
    records::HandleTerrainData(host, NodeMessage(n));
    EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_HEIGHT_COUNT), 16);
    // Both layouts are gathered as 32-bit values so that the same checks serve for either one.
    std::vector<int32_t> got;
    if (version == 1) {
      for (int16_t h : Heights16(host.attributes)) got.push_back(h);
    } else {
      got = Heights32(host.attributes);
    }
    ASSERT_EQ(got.size(), 64u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(got[i], heights[i]) << i;
    for (size_t i = 16; i < 64; ++i) EXPECT_EQ(got[i], 0) << i;
  }
}

// Size 4 spreads a single height over all 64 entries. Sizes 6 and 2 store it only in entry 0 and
// leave the rest zero. No version is set, so the blob is in layout 1 and is read as 16-bit
// heights.
TEST(TerrainNode, SingleHeightFillsOnlyForSizeFour) {
  struct Case {
    uint8_t halfSize;
    bool filled;
  } cases[] = {{2, true}, {3, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.halfSize});
    Node n;
    n.halfSize = c.halfSize;
    n.textureInt = 0;
    n.heightInt = 1000;
    FakeHost host;
    records::HandleTerrainData(host, NodeMessage(n));
    const auto heights = Heights16(host.attributes);
    ASSERT_EQ(heights.size(), 64u);
    EXPECT_EQ(heights[0], 1000);
    for (size_t i = 1; i < 64; ++i) EXPECT_EQ(heights[i], c.filled ? 1000 : 0) << i;
  }
}

// Stored 16-bit heights stay within -32767 to 32766, one short of the type's limit at both ends.
// That is why 32767 itself becomes 32766 and -32768 becomes -32767.
TEST(TerrainNode, Layout1ClampsHeights) {
  struct Case {
    int32_t height;
    int16_t stored;
  } cases[] = {{40000, 32766}, {-40000, -32767}, {32766, 32766}, {-32767, -32767},
               {32767, 32766}, {-32768, -32767}, {12, 12}};
  for (const Case& c : cases) {
    Node n;
    n.halfSize = 2;
    n.textureInt = 0;
    n.heightInt = c.height;
    FakeHost host;
    records::HandleTerrainData(host, NodeMessage(n));
    EXPECT_EQ(Heights16(host.attributes).at(0), c.stored) << c.height;
  }
}

TEST(TerrainNode, SizeZeroTakesATextureBlobRaw) {
  Node n;
  n.halfSize = 128;  // (128 x 2) mod 256 = 0
  n.textureFlag = 1;
  n.textureData = {7};
  n.heightInt = 3;
  FakeHost host;
  host.attributes.SetInt(QV_TERRAIN_VERSION_NEEDED, 2);
  records::HandleTerrainData(host, NodeMessage(n));
  EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_SIZE), 0);
  EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_TEXTURE_COUNT), 0);
  // Using at() makes an empty blob fail the test with an exception instead of reading past the
  // end.
  EXPECT_EQ(Textures16(host.attributes).at(0), 7);  // byte 7 as the low byte of entry 0
}

// With 16 entries, packed textures would take 16 bytes and short heights 32. A length of 300
// matches neither, so the bytes are copied as they are and cut to the layout 2 blobs, 128 bytes
// for textures and 256 for heights. Each blob repeats one byte, so two bytes read as 0x1111 and
// four as 0x01010101 in either byte order.
TEST(TerrainNode, OversizedOrMismatchedBlobsAreRawAndCut) {
  Node n;
  n.halfSize = 2;  // count 16
  n.textureFlag = 1;
  n.textureData.assign(300, 0x11);
  n.heightFlag = 1;
  n.heightData.assign(300, 0x01);
  FakeHost host;
  host.attributes.SetInt(QV_TERRAIN_VERSION_NEEDED, 2);
  records::HandleTerrainData(host, NodeMessage(n));
  for (uint16_t t : Textures16(host.attributes)) EXPECT_EQ(t, 0x1111);
  for (int32_t h : Heights32(host.attributes)) EXPECT_EQ(h, 0x01010101);
}

// With the texture flag at 0, one value is spread over every entry while the count stays 1. An int
// is used as it is, cut to 16 bits, but a byte goes through the packed form first. If both are
// present, the int decides.
TEST(TerrainNode, SingleTextureFromIntOrPackedByte) {
  struct Case {
    const char* name;
    std::optional<int32_t> asInt;
    std::optional<uint8_t> asByte;
    uint16_t value;
  } cases[] = {
      {"int keeps its low 16 bits", 0x12345, std::nullopt, 0x2345},
      {"byte is unpacked", std::nullopt, 0xC5, 0xC005},
      {"int wins over byte", 9, 0xC5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node n;
    n.halfSize = 4;
    n.textureInt = c.asInt;
    n.textureByte = c.asByte;
    n.heightInt = 0;
    FakeHost host;
    host.attributes.SetInt(QV_TERRAIN_VERSION_NEEDED, 2);
    records::HandleTerrainData(host, NodeMessage(n));
    EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_TEXTURE_COUNT), 1);
    for (uint16_t t : Textures16(host.attributes)) EXPECT_EQ(t, c.value);
  }
}

// Layout 1 has to pack the single texture, and 63 has no packed form, so every byte becomes 0.
TEST(TerrainNode, Texture63PacksToZero) {
  Node n;
  n.halfSize = 4;
  n.textureInt = 63;
  n.heightInt = 0;
  FakeHost host;
  records::HandleTerrainData(host, NodeMessage(n));
  for (uint8_t b : Bytes(host.attributes, QV_TERRAIN_NODE_TEXTURES)) EXPECT_EQ(b, 0);
}

// The handler writes the size and the texture count before it looks for textures, then the height
// count before it looks for heights. A missing piece therefore leaves the earlier numbers changed,
// but neither blob, nor the version, nor the event. Moving any of those writes changes which
// columns of the table hold.
TEST(TerrainNode, IncompleteNodeStopsWithoutFiring) {
  struct Case {
    const char* name;
    Node node;
    bool textureCountWritten;
    bool heightCountWritten;
  };
  Node noTextureData;
  noTextureData.halfSize = 4;
  noTextureData.textureFlag = 1;
  noTextureData.heightInt = 1;
  // Leaves the texture flag at 0, so it is the single value that is missing here, not the blob.
  Node noSingleTexture;
  noSingleTexture.halfSize = 4;
  noSingleTexture.heightInt = 1;
  Node noHeightData;
  noHeightData.halfSize = 4;
  noHeightData.textureInt = 1;
  noHeightData.heightFlag = 1;
  Node noSingleHeight;
  noSingleHeight.halfSize = 4;
  noSingleHeight.textureInt = 1;
  const Case cases[] = {
      {"texture flag without data", noTextureData, true, false},
      {"no single texture", noSingleTexture, true, false},
      {"height flag without data", noHeightData, true, true},
      {"no single height", noSingleHeight, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // With every slot installed, an event fired by mistake would show up in the call list.
    host.InstallAll();
    const uint8_t old[] = {4, 4};
    host.attributes.SetData(QV_TERRAIN_NODE_TEXTURES, old, 2);
    host.attributes.SetData(QV_TERRAIN_NODE_HEIGHTS, old, 2);
    // No node has a count of -1, so any other value afterwards means the handler wrote it.
    host.attributes.SetInt(QV_TERRAIN_NODE_TEXTURE_COUNT, -1);
    host.attributes.SetInt(QV_TERRAIN_NODE_HEIGHT_COUNT, -1);
    records::HandleTerrainData(host, NodeMessage(c.node));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(Bytes(host.attributes, QV_TERRAIN_NODE_TEXTURES), std::vector<uint8_t>(old, old + 2));
    EXPECT_EQ(Bytes(host.attributes, QV_TERRAIN_NODE_HEIGHTS), std::vector<uint8_t>(old, old + 2));
    EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_TEXTURE_COUNT) != -1, c.textureCountWritten);
    EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_HEIGHT_COUNT) != -1, c.heightCountWritten);
    // A complete node would have turned this 0 into 1.
    EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_VERSION_NEEDED), 0);
    EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_SIZE), 8);
  }
}

// Unlike the table messages, a missing page record leaves its attribute alone: tag 160 isn't sent,
// so X stays 12, while tag 161 replaces Z with -9. The node position bytes are signed, so 0xFE
// becomes -2.
TEST(TerrainNode, PageOnlyWhenPresentNodeBytesSignedAndEventFires) {
  FakeHost host;
  host.InstallAll();
  host.attributes.SetInt(QV_TERRAIN_PAGE_X, 12);
  host.attributes.SetInt(QV_TERRAIN_PAGE_Z, 13);
  Node n;
  n.halfSize = 4;
  n.textureInt = 0;
  n.heightInt = 0;
  ProtocolMessage m = NodeMessage(n);
  m.AddInt(161, -9).AddByte(158, 0xFE).AddByte(159, 3);
  records::HandleTerrainData(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_PAGE_X), 12);
  EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_PAGE_Z), -9);
  EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_X), -2);
  EXPECT_EQ(host.attributes.GetInt(QV_TERRAIN_NODE_Z), 3);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].slot, QV_EVENT_TERRAIN_DATA);
}

}  // namespace
}  // namespace records_test
