// The world attribute table of 219 tags, its defaults, a server's and a
// relayed attributes message, the rights lists, and the capability updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client/world_state.h"
#include "net/record_tags.h"
#include "tests/client/client_fixture.h"

namespace client_test {
namespace {

using world_state::ApplyWorldAttributes;
using world_state::WorldAttributeOfTag;

// Without an argument the message has no sender record at all, which is not the same on the wire
// as a sender of 0. The tests below use both forms for messages from the server.
ProtocolMessage Attributes(std::optional<int32_t> sender = std::nullopt) {
  ProtocolMessage m;
  m.SetHeader(MSG_ATTRIBUTES, 0, 5);
  if (sender) m.AddInt(TAG_ATTRIB_SENDER_SESSION, *sender);
  return m;
}

// ---- the tag table ----------------------------------------------------------

TEST(WorldAttributeTags, TwoHundredNineteenDistinctWorldAttributes) {
  // Collects the attributes so that two tags mapped to the same one show up as a set smaller than
  // 219.
  std::set<int32_t> seen;
  for (uint32_t tag = 0; tag <= 218; ++tag) {
    const int32_t attribute = WorldAttributeOfTag(tag);
    ASSERT_TRUE(AttributeTable::IsValidIndex(attribute)) << tag;
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    EXPECT_EQ(std::string(AttributeTable::Name(attribute)).rfind("QV_WORLD_", 0), 0u) << tag;
    seen.insert(attribute);
  }
  EXPECT_EQ(seen.size(), 219u);
  // 218 is the last valid tag. The first one past it and one far beyond both give -1.
  EXPECT_EQ(WorldAttributeOfTag(219), -1);
  EXPECT_EQ(WorldAttributeOfTag(61441), -1);
}

// The test above would still pass if tags were swapped among themselves. These pairs pin single
// tags to their attributes, including the first and the last.
TEST(WorldAttributeTags, FixedPoints) {
  struct Point {
    uint32_t tag;
    int32_t attribute;
  };
  for (const Point& p :
       {Point{0, QV_WORLD_ALLOW_3_AXIS_ROTATION}, Point{53, QV_WORLD_FOG_MINUMUM},
        Point{74, QV_WORLD_OBJECT_PASSWORD}, Point{112, QV_WORLD_TITLE},
        Point{153, QV_WORLD_CAV_OBJECT_PASSWORD}, Point{160, QV_WORLD_VOIPCAST_HOST},
        Point{161, QV_WORLD_VOIPCAST_PORT}, Point{177, QV_WORLD_RIGHTS_SEPCIAL_OBJS_COSTS},
        Point{218, QV_WORLD_VOIPCAST_FPS}}) {
    EXPECT_EQ(WorldAttributeOfTag(p.tag), p.attribute) << p.tag;
  }
  // Only the two object passwords hold bytes.
  for (uint32_t tag = 0; tag <= 218; ++tag) {
    // True when the attribute behind the tag has the object password type. The check runs over the
    // whole table, so a third such attribute fails as well as a missing one.
    const bool data =
        AttributeTable::IsType(WorldAttributeOfTag(tag), AttributeType::ObjectPassword);
    EXPECT_EQ(data, tag == 74 || tag == 153) << tag;
  }
}

TEST(WorldAttributeTags, Capabilities) {
  EXPECT_EQ(world_state::CapabilityAttributeOfTag(0), QV_WORLD_BUILD_CAPABILITY);
  EXPECT_EQ(world_state::CapabilityAttributeOfTag(5), QV_WORLD_SPEAK_CAPABILITY);
  // Tag 6 is the last capability, so the table covers 0 to 6 and 7 is already outside it.
  EXPECT_EQ(world_state::CapabilityAttributeOfTag(6), QV_WORLD_OWNER_CAPABILITY);
  EXPECT_EQ(world_state::CapabilityAttributeOfTag(7), -1);
}

// ---- defaults ---------------------------------------------------------------

TEST(WorldDefaults, TableValuesByType) {
  AttributeTable a;
  world_state::ResetWorldAttributes(a);
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIPCAST_FPS), 15);
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIPCAST_DIMENSION), 1280);
  EXPECT_EQ(a.GetInt(QV_WORLD_CELL_LIMIT), 11000);
  EXPECT_EQ(a.GetInt(QV_WORLD_EXPIRATION), -1);
  EXPECT_EQ(a.GetInt(QV_WORLD_LIGHT_SOURCE_COLOR), 0xFFFFFF);
  EXPECT_EQ(a.GetInt(QV_WORLD_CHAT_CHANNEL3_COLOR), 0x4080E0);
  EXPECT_EQ(a.GetInt(QV_WORLD_WATER_TINT_COLOR), 0xA0A0FF);
  EXPECT_EQ(a.GetInt(QV_TERRAIN_VERSION_NEEDED), 2);
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_GRAVITY), 1.0f);
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_WATER_FRICTION), 2.0f);
  // Values such as -0.8 and 1.33 have no exact binary form, so floats are compared with a small
  // tolerance.
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_LIGHT_X), -0.8f);
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_WATER_WAVELET_DIRECTION_Z), -1.0f);
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_WATER_GRID_SCALE), 1.33f);
  // Bools with a default take 1.
  EXPECT_EQ(a.GetInt(QV_WORLD_ALLOW_FLYING), 1);
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIP_MODERATE_GLOBAL), 1);
  // Everything else is empty.
  EXPECT_EQ(a.GetInt(QV_WORLD_ALLOW_3_AXIS_ROTATION), 0);
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_WATER_WAVE4_SPEED), 0.0f);
  EXPECT_STREQ(a.GetString(QV_WORLD_TITLE), "");
  // The title counts as present although its text is empty.
  EXPECT_TRUE(a.HasString(QV_WORLD_TITLE));
}

TEST(WorldDefaults, EveryDefaultIsInTheResetSet) {
  const std::span<const int32_t> reset = world_state::WorldResetSet();
  for (const world_state::WorldDefault& d : world_state::WorldDefaults()) {
    // A default for an attribute outside the reset set would break the rule that a reset restores
    // every default.
    EXPECT_NE(std::find(reset.begin(), reset.end(), d.attribute), reset.end())
        << AttributeTable::Name(d.attribute);
    // Attributes without a default are emptied anyway, so an entry of 0 would add nothing to the
    // table.
    EXPECT_NE(d.value, 0.0) << AttributeTable::Name(d.attribute);
  }
  // This comes to 224: five of the 219 tagged attributes are left out and ten others are added.
  // Adding an attribute to the set means adjusting this sum.
  EXPECT_EQ(reset.size(), 219u - 5u + 10u);
}

TEST(WorldDefaults, TerrainTimingAndChatSwitchSurviveTheReset) {
  AttributeTable a;
  // Every value set here is non-zero, so a kept attribute and a reset one cannot be confused.
  a.SetInt(QV_WORLD_TERRAIN_TIMESTAMP, 123);
  a.SetInt(QV_WORLD_CHAT_DISABLE_URL_CLICKS, 1);
  a.SetInt(QV_SERVER_BUILD, 77);
  a.SetInt(QV_WORLD_EJECT_CAPABILITY, 1);
  a.SetInt(QV_DISCONNECT_REASON, 466);
  world_state::ResetWorldAttributes(a);
  EXPECT_EQ(a.GetInt(QV_WORLD_TERRAIN_TIMESTAMP), 123);
  EXPECT_EQ(a.GetInt(QV_WORLD_CHAT_DISABLE_URL_CLICKS), 1);
  // The reset also reaches attributes without the QV_WORLD_ prefix, such as this one and the
  // disconnect reason.
  EXPECT_EQ(a.GetInt(QV_SERVER_BUILD), 0);
  EXPECT_EQ(a.GetInt(QV_WORLD_EJECT_CAPABILITY), 0);
  EXPECT_EQ(a.GetInt(QV_DISCONNECT_REASON), 0);
}

// ---- applying messages ------------------------------------------------------

class WorldAttributes : public ::testing::Test {
 protected:
  // The table and the rights lists carry over between the messages applied within one test, while
  // each test starts with fresh ones.
  AttributeTable a;
  RightsLists rights;
};

TEST_F(WorldAttributes, FromTheServerEverythingElseReturnsToItsDefault) {
  ProtocolMessage first = Attributes();
  // Values travel as text whatever the attribute's type: "30" is stored as an int, "9.5" as a
  // float and "N" as 0.
  first.AddString(218, "30");     // QV_WORLD_VOIPCAST_FPS
  first.AddString(19, "500");     // QV_WORLD_CELL_LIMIT
  first.AddString(112, "Lobby");  // QV_WORLD_TITLE
  first.AddString(55, "9.5");     // QV_WORLD_GRAVITY
  first.AddString(3, "N");        // QV_WORLD_ALLOW_FLYING
  // The return value is the sender's session. A message with no sender record gives 0, meaning the
  // server.
  EXPECT_EQ(ApplyWorldAttributes(a, rights, first), 0);
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIPCAST_FPS), 30);
  EXPECT_EQ(a.GetInt(QV_WORLD_CELL_LIMIT), 500);
  EXPECT_STREQ(a.GetString(QV_WORLD_TITLE), "Lobby");
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_GRAVITY), 9.5f);
  EXPECT_EQ(a.GetInt(QV_WORLD_ALLOW_FLYING), 0);

  // Relayed from session 5: only what it carries changes.
  ProtocolMessage relayed = Attributes(5);
  relayed.AddString(112, "Renamed");
  EXPECT_EQ(ApplyWorldAttributes(a, rights, relayed), 5);
  EXPECT_EQ(a.GetInt(QV_ATTRIB_SENDER_SESSION), 5);
  EXPECT_STREQ(a.GetString(QV_WORLD_TITLE), "Renamed");
  // Still 30 and not the default 15, because a message with a non-zero sender resets nothing.
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIPCAST_FPS), 30);
  EXPECT_EQ(a.GetInt(QV_WORLD_CELL_LIMIT), 500);

  // From the server again (sender 0): every other attribute is reset.
  ProtocolMessage again = Attributes(0);
  again.AddString(112, "Lobby");
  EXPECT_EQ(ApplyWorldAttributes(a, rights, again), 0);
  EXPECT_EQ(a.GetInt(QV_ATTRIB_SENDER_SESSION), 0);
  // Not named in this message, so it falls from 30 back to 15, and the cell limit likewise from
  // 500 to 11000.
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIPCAST_FPS), 15);
  EXPECT_EQ(a.GetInt(QV_WORLD_CELL_LIMIT), 11000);
  EXPECT_FLOAT_EQ(a.GetFloat(QV_WORLD_GRAVITY), 1.0f);
  EXPECT_EQ(a.GetInt(QV_WORLD_ALLOW_FLYING), 1);
}

TEST_F(WorldAttributes, VoipcastHostAndPort) {
  ProtocolMessage m = Attributes();
  m.AddString(160, "10.1.2.3");
  m.AddString(161, "7010");
  ApplyWorldAttributes(a, rights, m);
  EXPECT_STREQ(a.GetString(QV_WORLD_VOIPCAST_HOST), "10.1.2.3");
  // The port is an int attribute, so its text is converted, while the host stays a string.
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIPCAST_PORT), 7010);
}

TEST_F(WorldAttributes, TagsPastTheTableAndOtherWireTypes) {
  ProtocolMessage m = Attributes();
  // The tag table gives -1 for 219, so this record has to be skipped without touching the table.
  m.AddString(219, "ignored");
  m.AddInt(19, 42);  // an int record reads as no text: 0
  m.AddString(161, "abc");
  ApplyWorldAttributes(a, rights, m);
  // 0 and not the default 11000: the record counts as present, so its unreadable value replaces
  // the default.
  EXPECT_EQ(a.GetInt(QV_WORLD_CELL_LIMIT), 0);
  EXPECT_EQ(a.GetInt(QV_WORLD_VOIPCAST_PORT), 0);
}

TEST_F(WorldAttributes, ObjectPasswordsCarryBytes) {
  const std::vector<uint8_t> bytes = {9, 8, 7, 6};
  ProtocolMessage m = Attributes();
  m.AddData(74, bytes.data(), bytes.size());
  // Only the first two bytes are sent, so the length must come from the record and not from the
  // attribute's capacity.
  m.AddData(153, bytes.data(), 2);
  ApplyWorldAttributes(a, rights, m);
  // Copies the bytes into a vector, because spans have no == of their own.
  auto read = [&](int attribute) {
    const std::span<const uint8_t> s = a.GetData(attribute);
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  EXPECT_EQ(read(QV_WORLD_OBJECT_PASSWORD), bytes);
  EXPECT_EQ(read(QV_WORLD_CAV_OBJECT_PASSWORD), (std::vector<uint8_t>{9, 8}));

  // A string record empties it; more than 255 bytes leave it as it was.
  ProtocolMessage relayed = Attributes(5);
  relayed.AddString(74, "text");
  // One byte over the limit of 255.
  const std::vector<uint8_t> big(256, 1);
  relayed.AddData(153, big.data(), big.size());
  ApplyWorldAttributes(a, rights, relayed);
  EXPECT_TRUE(read(QV_WORLD_OBJECT_PASSWORD).empty());
  EXPECT_EQ(read(QV_WORLD_CAV_OBJECT_PASSWORD), (std::vector<uint8_t>{9, 8}));
}

// The cases cover separators turned into single blanks, "*" moved to the front, empty items
// dropped ("1,,2" gives "1 2"), and a range of one number reduced to it ("7~7" gives "7"). A range
// starting at 0 and plain words are discarded, which leaves an empty list. In "-5~-10" only the
// first minus sign survives, giving "-5~10".
TEST_F(WorldAttributes, RightsAreStoredInCanonicalForm) {
  struct Case {
    uint16_t tag;
    int32_t attribute;
    const char* received;
    const char* stored;
  };
  const Case cases[] = {
      {17, QV_WORLD_BUILD_RIGHT, "1~5, 9", "1~5 9"}, {15, QV_WORLD_BOTS_RIGHT, "3, *", "* 3"},
      {42, QV_WORLD_EJECT_RIGHT, "0~5", ""},         {46, QV_WORLD_ENTER_RIGHT, "-5~-10", "-5~10"},
      {105, QV_WORLD_SPEAK_RIGHT, "abc", ""},        {113, QV_WORLD_VOIP_RIGHT, "1,,2", "1 2"},
      {155, QV_WORLD_TERRAIN_RIGHT, "7~7", "7"},     {148, QV_WORLD_V4_OBJECTS_RIGHT, "*", "*"},
  };
  ProtocolMessage m = Attributes();
  // All eight lists go into one message, so they must also not disturb each other.
  for (const Case& c : cases) m.AddString(c.tag, c.received);
  ApplyWorldAttributes(a, rights, m);
  for (const Case& c : cases) {
    EXPECT_STREQ(a.GetString(c.attribute), c.stored) << c.received;
  }
  // Not among the twelve: stays as received.
  EXPECT_STREQ(a.GetString(QV_WORLD_RIGHTS_OFFERED), "");
}

TEST_F(WorldAttributes, LongTextsAreCutToTheAttribute) {
  ProtocolMessage m = Attributes();
  m.AddString(112, std::string(2000, 't'));
  ApplyWorldAttributes(a, rights, m);
  // Of 2000 characters 767 are kept. Comparing whole strings checks the length along with the
  // content.
  EXPECT_EQ(std::string(a.GetString(QV_WORLD_TITLE)), std::string(767, 't'));
}

// ---- handlers on an instance ------------------------------------------------

class WorldStateHandlers : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    instance = std::make_unique<ClientInstance>();
    // Written straight into this instance's event table, since the test builds the instance itself
    // and does not go through qv_instance_create.
    instance->events[QV_EVENT_WORLD_ATTRIBUTES] = &RecordEvent<QV_EVENT_WORLD_ATTRIBUTES>;
  }
  void TearDown() override {
    // The instance goes first, while everything the base fixture set up still exists.
    instance.reset();
    ClientTest::TearDown();
  }
  // A pointer, because a plain member would be built before SetUp and would outlive TearDown.
  std::unique_ptr<ClientInstance> instance;
};

TEST_F(WorldStateHandlers, AttributesFireNothing) {
  // Being in the world rules out the other cause of silence: the capability update below stays
  // quiet outside a world.
  instance->world.setInWorld(true);
  ProtocolMessage m = Attributes();
  m.AddString(112, "Lobby");
  instance->HandleWorldAttributes(m);
  EXPECT_STREQ(instance->attributes.GetString(QV_WORLD_TITLE), "Lobby");
  EXPECT_TRUE(Fired().empty());
}

TEST_F(WorldStateHandlers, CapabilityUpdateFiresOnlyInTheWorldAndNotWhileEntering) {
  // The same message is handled three times, so only the two flags can explain the different
  // outcomes.
  ProtocolMessage m;
  m.SetHeader(MSG_WORLD_CAPABILITIES, 0, 5);
  m.AddString(5, "Y");
  m.AddString(7, "Y");  // past the table
  instance->HandleWorldCapabilities(m);
  // The capability is stored even outside a world; only the event is held back.
  EXPECT_EQ(instance->attributes.GetInt(QV_WORLD_SPEAK_CAPABILITY), 1);
  EXPECT_TRUE(Fired().empty());  // not in a world

  instance->world.setInWorld(true);
  instance->entering = true;
  instance->HandleWorldCapabilities(m);
  EXPECT_TRUE(Fired().empty());  // before the enter reply

  instance->entering = false;
  instance->HandleWorldCapabilities(m);
  // The list is compared as a whole: three calls gave exactly one event, and it is the world
  // attributes event.
  EXPECT_EQ(Fired(), (std::vector<std::string>{E(QV_EVENT_WORLD_ATTRIBUTES)}));
}

}  // namespace
}  // namespace client_test
