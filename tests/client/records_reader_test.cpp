// The table reader and the routes of the record families: value rules by
// attribute type, the reason modes around a callback, and the route table
// against the dispatcher's list of messages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "client/record_reader.h"
#include "client/records_avatars.h"
#include "client/records_hud.h"
#include "client/records_objects.h"
#include "client/records_routes.h"
#include "client/records_shop.h"
#include "client/records_terrain.h"
#include "client/records_xfer.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace records_test {
namespace {

using records::FieldSpec;

// ---- value rules ------------------------------------------------------------

TEST(RecordReader, IntValueIsStoredByAttributeType) {
  // ReadField stores by the type of the attribute, not of the wire field. An int attribute takes
  // the value, a bool takes 1 for a non-zero value such as -5, and string and float attributes are
  // not written. GetInt answers 0 for those two, which says nothing about their real content, so
  // the block after the loop reads the string itself.
  struct Case {
    const char* name;
    int attribute;
    int32_t wire;
    int32_t stored;
  } cases[] = {
      {"int takes the value", QV_AVATAR_X, -123456, -123456},
      {"bool takes 1 for non-zero", QV_TELEPORT_WARP, -5, 1},
      {"bool takes 0 for zero", QV_TELEPORT_WARP, 0, 0},
      {"a string attribute is left alone", QV_AVATAR_NAME, 7, 0},
      {"a float attribute is left alone", QV_HUD_ELEMENT_OPACITY, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.attributes.SetString(QV_AVATAR_NAME, "kept");
    ProtocolMessage m = Message(1);
    m.AddInt(10, c.wire);
    const FieldSpec field = records::IntField(10, c.attribute);
    records::ReadField(host, ConnectionKind::World, m, field);
    EXPECT_EQ(host.attributes.GetInt(c.attribute), c.stored);
  }
  FakeHost host;
  // The old text must survive an int field aimed at its attribute; a reader that cleared the
  // attribute or wrote the number as digits would lose it.
  host.attributes.SetString(QV_AVATAR_NAME, "kept");
  ProtocolMessage m = Message(1);
  m.AddInt(10, 7);
  records::ReadField(host, ConnectionKind::World, m, records::IntField(10, QV_AVATAR_NAME));
  EXPECT_EQ(Text(host.attributes, QV_AVATAR_NAME), "kept");
}

TEST(RecordReader, BytesAreSignedOrUnsignedAsTheRowSays) {
  FakeHost host;
  ProtocolMessage m = Message(1);
  // One byte, two readings: 0xFF is -1 as signed and 255 as unsigned. ReadField returns the value
  // it read as well as storing it, so a caller can use the result without going back to the
  // attribute table.
  m.AddByte(5, 0xFF);
  EXPECT_EQ(
      records::ReadField(host, ConnectionKind::World, m, records::SignedByteField(5, QV_AVATAR_X)),
      -1);
  EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_X), -1);
  EXPECT_EQ(records::ReadField(host, ConnectionKind::World, m,
                               records::UnsignedByteField(5, QV_AVATAR_X)),
            255);
  EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_X), 255);
}

TEST(RecordReader, OnlyWhenPresentLeavesTheOldValue) {
  FakeHost host;
  // The same empty message is read with both kinds of field. The if-present kind skips a missing
  // tag, so 42 stays; the plain kind treats a missing tag as 0 and overwrites it.
  host.attributes.SetInt(QV_OBJECT_NUMBER, 42);
  records::ReadField(host, ConnectionKind::World, Message(1),
                     records::IntFieldIfPresent(109, QV_OBJECT_NUMBER));
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_NUMBER), 42);
  records::ReadField(host, ConnectionKind::World, Message(1),
                     records::IntField(109, QV_OBJECT_NUMBER));
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_NUMBER), 0);
}

TEST(RecordReader, StringsAreCutToTheirCapBeforeTheSetter) {
  // Two limits work in turn. The field's cap cuts the text first, then the attribute's setter
  // takes or refuses the whole result. 800 characters under cap 767 become 767 and fit. 769
  // characters pass the cap of 3002 uncut, exceed the 768 a string attribute holds, and are
  // refused, so the old value stays. A long string attribute takes the full 3002, and 3500 are cut
  // to that.
  struct Case {
    const char* name;
    int attribute;
    size_t cap;
    size_t sent;
    size_t stored;  // SIZE_MAX: refused, old value stays
  } cases[] = {
      {"767 cap on a string", QV_AVATAR_NAME, 767, 800, 767},
      {"3002 cap, 768 characters fit a string", QV_AVATAR_NAME, 3002, 768, 768},
      {"3002 cap, 769 characters are refused by a string", QV_AVATAR_NAME, 3002, 769, SIZE_MAX},
      {"3002 cap on a long string", QV_BOTGRAM_TEXT, 3002, 3500, 3002},
      {"long string takes 3002 whole", QV_BOTGRAM_TEXT, 3002, 3002, 3002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // A previous value separates a refused write from one that cleared the attribute.
    host.attributes.SetString(c.attribute, "old");
    ProtocolMessage m = Message(1);
    m.AddString(4, std::string(c.sent, 'x'));
    records::ReadField(host, ConnectionKind::World, m, records::StringField(4, c.attribute, c.cap));
    if (c.stored == SIZE_MAX) {
      EXPECT_EQ(Text(host.attributes, c.attribute), "old");
    } else {
      EXPECT_EQ(Text(host.attributes, c.attribute), std::string(c.stored, 'x'));
    }
  }
}

TEST(RecordReader, DataGoesOnlyIntoDataAttributesWithinTheirLimits) {
  // The cap cuts, the attribute's own limit refuses: 5000 bytes become 4094 and are stored, while
  // 256 bytes stay under the cap of 4094, exceed the 255 that the object password takes, and leave
  // the old three bytes in place.
  struct Case {
    const char* name;
    int attribute;
    size_t sent;
    size_t cap;
    bool changed;
  } cases[] = {
      {"binary takes a blob", QV_CAV_DEFINITION, 100, 4094, true},
      {"binary cut at the cap", QV_CAV_DEFINITION, 5000, 4094, true},
      {"object password takes 255", QV_WORLD_OBJECT_PASSWORD, 255, 4094, true},
      {"object password refuses 256", QV_WORLD_OBJECT_PASSWORD, 256, 4094, false},
      {"an int attribute is left alone", QV_AVATAR_X, 10, 4094, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    const uint8_t old[] = {1, 2, 3};
    // For the int row this preparation has no visible effect, which is why that row expects no
    // bytes below instead of the old three.
    host.attributes.SetData(c.attribute, old, sizeof old);
    ProtocolMessage m = Message(1);
    const std::vector<uint8_t> blob(c.sent, 0x5A);
    m.AddData(3, blob.data(), blob.size());
    records::ReadField(host, ConnectionKind::World, m, records::DataField(3, c.attribute, c.cap));
    const auto stored = Bytes(host.attributes, c.attribute);
    if (c.changed) {
      // The minimum covers the rows with and without a cut: 100 and 255 bytes are stored whole,
      // and min(5000, 4094) = 4094.
      EXPECT_EQ(stored.size(), std::min(c.sent, c.cap));
    } else if (AttributeTable::IsType(c.attribute, AttributeType::Int)) {
      EXPECT_TRUE(stored.empty());
    } else {
      EXPECT_EQ(stored, std::vector<uint8_t>(old, old + 3));
    }
  }
  // A missing record empties.
  FakeHost host;
  const uint8_t old[] = {1};
  // One old byte makes emptying the attribute distinguishable from leaving it alone.
  host.attributes.SetData(QV_CAV_DEFINITION, old, 1);
  records::ReadField(host, ConnectionKind::World, Message(1),
                     records::DataField(3, QV_CAV_DEFINITION));
  EXPECT_TRUE(host.attributes.GetData(QV_CAV_DEFINITION).empty());
}

TEST(RecordReader, FloatOnlyIntoFloatAttributes) {
  FakeHost host;
  ProtocolMessage m = Message(1);
  // 0.25 is exact in binary, so the comparison needs no tolerance. The second message has no tag
  // 292 and must write 0.0 over the old value.
  m.AddFloat(292, 0.25f);
  records::ReadField(host, ConnectionKind::World, m,
                     records::FloatField(292, QV_HUD_ELEMENT_OPACITY));
  EXPECT_EQ(host.attributes.GetFloat(QV_HUD_ELEMENT_OPACITY), 0.25f);
  records::ReadField(host, ConnectionKind::World, Message(1),
                     records::FloatField(292, QV_HUD_ELEMENT_OPACITY));
  EXPECT_EQ(host.attributes.GetFloat(QV_HUD_ELEMENT_OPACITY), 0.0f);
}

TEST(RecordReader, ReasonGoesToTheMessagesConnection) {
  FakeHost host;
  ProtocolMessage m = Message(1);
  // Universe is index 1 and World index 2 of the stored reasons. The 31 must reach the entry of
  // the connection passed to ReadField and leave the other at 0. A message without tag 121 stores
  // 0, so an old reason does not live on past a reply that carries none.
  m.AddInt(121, 31);
  EXPECT_EQ(records::ReadField(host, ConnectionKind::Universe, m, records::ReasonField()), 31);
  EXPECT_EQ(host.reasons[1], 31);
  EXPECT_EQ(host.reasons[2], 0);
  records::ReadField(host, ConnectionKind::Universe, Message(1), records::ReasonField());
  EXPECT_EQ(host.reasons[1], 0);
}

// ---- reason modes -----------------------------------------------------------

struct ModeCase {
  // Compared with the name in the route that conn and type lead to, so a row that reaches another
  // handler fails by name.
  const char* handler;
  ConnectionKind conn;
  uint16_t type;
  // Whether the route's slot gets a callback. Together with destroyed it decides whether a call is
  // made: an empty slot and a destroyed instance each suppress it.
  bool callbackSet;
  bool destroyed;
  bool called;
  // Compared only when a call is expected; rows without a call hold 0 here and in
  // storedDuringCall.
  int32_t argument;
  // The stored reason as it stood when the callback ran. Together with storedAfter it tells the
  // modes apart: kept shows 466 and 466, reset before shows 0 and 0, reset after shows 466 and 0.
  int32_t storedDuringCall;
  // Without a call the modes differ too. Reset before leaves 466, because the reset is part of
  // making the call; reset after still ends at 0. HandleCitizenTitle ends at 0 after a call
  // because the earlier value is put back, which is 0 here, and at 466 when no callback is set.
  int32_t storedAfter;
};

// Each message carries reason 466; the stored reason starts at 0.
const ModeCase kModeCases[] = {
    // kept
    {"HandleCellResult", ConnectionKind::World, MSG_CELL_RESULT, true, false, true, 466, 466, 466},
    {"HandleCellResult", ConnectionKind::World, MSG_CELL_RESULT, true, true, false, 0, 0, 466},
    {"HandleCellResult", ConnectionKind::World, MSG_CELL_RESULT, false, false, false, 0, 0, 466},
    {"HandleBotgramResult", ConnectionKind::Universe, MSG_BOTGRAM_RESULT, true, false, true, 466,
     466, 466},
    // reset before
    {"HandleAvatarResult", ConnectionKind::World, MSG_AVATAR_RESULT, true, false, true, 466, 0, 0},
    {"HandleAvatarResult", ConnectionKind::World, MSG_AVATAR_RESULT, true, true, false, 0, 0, 466},
    {"HandleAvatarResult", ConnectionKind::World, MSG_AVATAR_RESULT, false, false, false, 0, 0,
     466},
    {"HandleHudResult", ConnectionKind::World, MSG_HUD_RESULT, true, false, true, 466, 0, 0},
    {"HandleHudResult", ConnectionKind::World, MSG_HUD_RESULT, false, false, false, 0, 0, 466},
    {"HandleUniverseCav", ConnectionKind::Universe, MSG_CAV, true, false, true, 466, 0, 0},
    {"HandleUniverseCav", ConnectionKind::Universe, MSG_CAV, false, false, false, 0, 0, 466},
    // reset after
    {"HandleWorldCav", ConnectionKind::World, MSG_CAV, true, false, true, 466, 466, 0},
    {"HandleWorldCav", ConnectionKind::World, MSG_CAV, true, true, false, 0, 0, 0},
    {"HandleWorldCav", ConnectionKind::World, MSG_CAV, false, false, false, 0, 0, 0},
    {"HandleUniversePurchase", ConnectionKind::Universe, MSG_PURCHASE_RESULT, true, false, true,
     466, 466, 0},
    {"HandleUniversePurchase", ConnectionKind::Universe, MSG_PURCHASE_RESULT, false, false, false,
     0, 0, 0},
    // the plain replies of the other families: kept, reset before, restored,
    // and a reason passed on without being stored
    {"HandleUniverseResult122", ConnectionKind::Universe, MSG_RESULT_122, true, false, true, 466,
     466, 466},
    {"HandleWorldEjection", ConnectionKind::World, MSG_EJECTION, true, false, true, 466, 0, 0},
    {"HandleWorldEjection", ConnectionKind::World, MSG_EJECTION, false, false, false, 0, 0, 466},
    {"HandleCitizenTitle", ConnectionKind::Universe, MSG_CITIZEN_TITLE, true, false, true, 466, 466,
     0},
    {"HandleCitizenTitle", ConnectionKind::Universe, MSG_CITIZEN_TITLE, false, false, false, 0, 0,
     466},
    {"HandleTelegramSendResult", ConnectionKind::Universe, MSG_TELEGRAM_SEND, true, false, true,
     466, 0, 0},
};

TEST(RecordReader, ReasonModesAroundTheCallback) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(testing::Message()
                 << c.handler << " callback " << c.callbackSet << " destroyed " << c.destroyed);
    FakeHost host;
    host.callConn = c.conn;
    host.destroyed = c.destroyed;
    // The same type number can belong to two connections: MSG_CAV leads to HandleUniverseCav on
    // one and HandleWorldCav on the other, with different reason modes. The lookup therefore needs
    // both keys, and a missing route ends the test on the next line, before the pointer is used.
    const records::RecordRoute* route = records::FindRoute(c.conn, c.type);
    ASSERT_NE(route, nullptr);
    EXPECT_STREQ(route->handler, c.handler);
    // The callback goes into the slot named by the route itself, so the rows need no slot column.
    // It does nothing; what counts is the call that the fake host records.
    if (c.callbackSet) host.callbacks[route->notify.slot] = [](int32_t) {};
    ProtocolMessage m = Message(c.type);
    // 466 differs from the starting 0, so a stored 466 must come from this message, while a 0
    // afterwards means a reset, a restored earlier value or a reason that was passed on without
    // being stored.
    m.AddInt(121, 466);
    records::RunRoute(host, *route, m);
    ASSERT_EQ(host.calls.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(host.calls[0].argument, c.argument);
      EXPECT_EQ(host.calls[0].storedReason, c.storedDuringCall);
    }
    EXPECT_EQ(host.reasons[static_cast<int>(c.conn)], c.storedAfter);
  }
}

TEST(RecordReader, CallbackThatDestroysStopsLaterFiring) {
  // A callback may destroy the instance; the handler's own later steps must
  // read the flag again (the reset-after still happens).
  FakeHost host;
  // HandleWorldCav resets the reason after the call, so it still has work to do when the callback
  // returns with the instance destroyed.
  host.callbacks[QV_CALLBACK_WORLD_CAV] = [&](int32_t) { host.destroyed = true; };
  ProtocolMessage m = Message(MSG_CAV);
  m.AddInt(121, 3);
  records::DispatchRecord(host, ConnectionKind::World, m);
  EXPECT_TRUE(host.destroyed);
  EXPECT_EQ(host.reasons[2], 0);
  // The second message meets a destroyed instance, so the count of calls has to stay at 1 although
  // the callback is still installed.
  records::DispatchRecord(host, ConnectionKind::World, m);
  EXPECT_EQ(host.calls.size(), 1u);
}

// ---- routes -----------------------------------------------------------------

// The messages of these families, by connection, with their handlers, as
// the dispatcher lists them.
const std::pair<std::pair<ConnectionKind, uint16_t>, const char*> kExpectedRoutes[] = {
    {{ConnectionKind::Universe, 14}, "HandleBotgram"},
    {{ConnectionKind::Universe, 15}, "HandleBotgramResult"},
    {{ConnectionKind::Universe, 40}, "HandleLicenseAttributes"},
    {{ConnectionKind::Universe, 46}, "HandleLicenseResult"},
    {{ConnectionKind::Universe, 105}, "HandleFileOffer"},
    {{ConnectionKind::Universe, 106}, "HandleFileResult"},
    {{ConnectionKind::Universe, 126}, "HandleUniverseCavNotice"},
    {{ConnectionKind::Universe, 127}, "HandleUniverseCavChange"},
    {{ConnectionKind::Universe, 128}, "HandleUniverseCav"},
    {{ConnectionKind::Universe, 131}, "HandleUniverseCavResult"},
    {{ConnectionKind::Universe, 192}, "HandleUniverseCav192"},
    {{ConnectionKind::Universe, 194}, "HandleShopItem"},
    {{ConnectionKind::Universe, 201}, "HandleShopItemChanged"},
    {{ConnectionKind::Universe, 202}, "HandleShopItem202"},
    {{ConnectionKind::Universe, 203}, "HandleShopTransTotal"},
    {{ConnectionKind::Universe, 207}, "HandleShopTrans207"},
    {{ConnectionKind::Universe, 208}, "HandleShopTransList"},
    {{ConnectionKind::Universe, 210}, "HandleShopTrans210"},
    {{ConnectionKind::Universe, 214}, "HandleUniversePurchase"},
    {{ConnectionKind::Universe, 216}, "HandleShopItem216"},
    {{ConnectionKind::World, 5}, "HandleAvatarAddress"},
    {{ConnectionKind::World, 9}, "HandleAvatarAdd"},
    {{ConnectionKind::World, 10}, "HandleAvatarChange"},
    {{ConnectionKind::World, 11}, "HandleAvatarClick"},
    {{ConnectionKind::World, 12}, "HandleAvatarDelete"},
    {{ConnectionKind::World, 17}, "HandleCellBegin"},
    {{ConnectionKind::World, 19}, "HandleCellResult"},
    {{ConnectionKind::World, 20}, "HandleCellObject"},
    {{ConnectionKind::World, 49}, "HandleObjectAdd"},
    {{ConnectionKind::World, 51}, "HandleAvatarObjectA"},
    {{ConnectionKind::World, 52}, "HandleObjectDelete"},
    {{ConnectionKind::World, 53}, "HandleWorldResult53"},
    {{ConnectionKind::World, 55}, "HandleObjectResult"},
    {{ConnectionKind::World, 56}, "HandleAvatarObjectId"},
    {{ConnectionKind::World, 59}, "HandleQueryIncomplete"},
    {{ConnectionKind::World, 60}, "HandleQueryComplete"},
    {{ConnectionKind::World, 79}, "HandleTeleport"},
    {{ConnectionKind::World, 80}, "HandleTerrainPageA"},
    {{ConnectionKind::World, 81}, "HandleTerrainPageB"},
    {{ConnectionKind::World, 82}, "HandleTerrainData"},
    {{ConnectionKind::World, 83}, "HandleTerrainResult83"},
    {{ConnectionKind::World, 84}, "HandleTerrainEnd"},
    {{ConnectionKind::World, 85}, "HandleTerrainResult85"},
    {{ConnectionKind::World, 86}, "HandleTerrainQueryResult"},
    {{ConnectionKind::World, 88}, "HandleTerrainResult88"},
    {{ConnectionKind::World, 89}, "HandleToolbar"},
    {{ConnectionKind::World, 90}, "HandleUrl"},
    {{ConnectionKind::World, 91}, "HandleAvatarUrl"},
    {{ConnectionKind::World, 107}, "HandleSound"},
    {{ConnectionKind::World, 109}, "HandleCamera"},
    {{ConnectionKind::World, 110}, "HandleBotmenu"},
    {{ConnectionKind::World, 111}, "HandleBotmenuResult"},
    {{ConnectionKind::World, 120}, "HandleAvatarObjectB"},
    {{ConnectionKind::World, 127}, "HandleWorldCavChange"},
    {{ConnectionKind::World, 128}, "HandleWorldCav"},
    {{ConnectionKind::World, 131}, "HandleWorldCavResult"},
    {{ConnectionKind::World, 144}, "HandleEntityAdd"},
    {{ConnectionKind::World, 145}, "HandleEntityDelete"},
    {{ConnectionKind::World, 146}, "HandleEntityChange"},
    {{ConnectionKind::World, 148}, "HandleEntityAvatarAdd"},
    {{ConnectionKind::World, 149}, "HandleEntityAvatarDelete"},
    {{ConnectionKind::World, 150}, "HandleEntityAvatarChange"},
    {{ConnectionKind::World, 151}, "HandleEntityObject"},
    {{ConnectionKind::World, 159}, "HandleAvatarCitizen"},
    {{ConnectionKind::World, 160}, "HandleWorldInstance160"},
    {{ConnectionKind::World, 161}, "HandleWorldInstance161"},
    {{ConnectionKind::World, 164}, "HandleHudCreate"},
    {{ConnectionKind::World, 165}, "HandleHudClick"},
    {{ConnectionKind::World, 166}, "HandleHudDelete"},
    {{ConnectionKind::World, 167}, "HandleHudClear"},
    {{ConnectionKind::World, 168}, "HandleHudResult"},
    {{ConnectionKind::World, 169}, "HandleAvatarResult"},
    {{ConnectionKind::World, 170}, "HandleObjectQueryResult"},
    {{ConnectionKind::World, 183}, "HandleLaserBeam"},
    {{ConnectionKind::World, 212}, "HandleWorldPurchase"},
    {{ConnectionKind::World, 217}, "HandleDialog"},
    {{ConnectionKind::World, 218}, "HandleDialogAnswer"},
    {{ConnectionKind::Xfer, 176}, "HandleXferOffer"},
    {{ConnectionKind::Xfer, 177}, "HandleXferReply"},
    {{ConnectionKind::Xfer, 178}, "HandleXferDataReply"},
    {{ConnectionKind::Xfer, 179}, "HandleXferData"},
    {{ConnectionKind::Xfer, 180}, "HandleXferEnd"},
    {{ConnectionKind::Xfer, 182}, "HandleXferResult"},
    {{ConnectionKind::Xfer, 188}, "HandleXferShowData"},
    // the plain replies of the login, world entry, telegram, contact, list
    // and chat families
    {{ConnectionKind::Universe, 22}, "HandleCitizenAttributes"},
    {{ConnectionKind::Universe, 31}, "HandleContactAddResult"},
    {{ConnectionKind::Universe, 34}, "HandleContactState"},
    {{ConnectionKind::Universe, 78}, "HandleTelegramSendResult"},
    {{ConnectionKind::Universe, 92}, "HandleUserListEntry"},
    {{ConnectionKind::Universe, 96}, "HandleWorldListEntry"},
    {{ConnectionKind::Universe, 103}, "HandleJoin"},
    {{ConnectionKind::Universe, 104}, "HandleJoinReply"},
    {{ConnectionKind::Universe, 112}, "HandleUniverseEjection"},
    {{ConnectionKind::Universe, 118}, "HandleUniverseEjectionResult"},
    {{ConnectionKind::Universe, 122}, "HandleUniverseResult122"},
    {{ConnectionKind::Universe, 156}, "HandleUniverseResult156"},
    {{ConnectionKind::Universe, 158}, "HandleRegisterResult"},
    {{ConnectionKind::Universe, 220}, "HandleCitizenTitle"},
    {{ConnectionKind::Universe, 222}, "HandleTelegramJournalItem"},
    {{ConnectionKind::Universe, 223}, "HandleTelegramStatus"},
    {{ConnectionKind::World, 8}, "HandleWorldResult8"},
    {{ConnectionKind::World, 30}, "HandleConsoleMessage"},
    {{ConnectionKind::World, 61}, "HandleWorldResult61"},
    {{ConnectionKind::World, 112}, "HandleWorldEjection"},
    {{ConnectionKind::World, 118}, "HandleWorldEjectionResult"},
};

TEST(RecordRoutes, EveryMessageOfTheFamiliesIsRoutedToItsHandler) {
  // Checks one direction: each listed message has a route with the expected name. The next test
  // covers the other direction, so a new route needs an entry in the list above as well as in its
  // family table.
  for (const auto& [key, name] : kExpectedRoutes) {
    const records::RecordRoute* route = records::FindRoute(key.first, key.second);
    ASSERT_NE(route, nullptr) << name;
    EXPECT_STREQ(route->handler, name);
  }
}

TEST(RecordRoutes, NoOtherRoutesAndNoDuplicates) {
  // The key is connection plus type, because a type alone repeats: 127, 128 and 131, for example,
  // are listed for both Universe and World.
  std::set<std::pair<int, int>> seen;
  size_t total = 0;
  for (const auto family : records::RouteFamilies()) {
    for (const records::RecordRoute& route : family()) {
      // insert gives false in second when the pair is already there. With two routes for one
      // message, a lookup that returns a single route could not reach both.
      EXPECT_TRUE(seen.insert({static_cast<int>(route.conn), route.type}).second) << route.handler;
      ++total;
    }
  }
  // Equal totals close the gap left by the previous test: with the listed messages found and no
  // pair occurring twice, the same count leaves no room for an unlisted route.
  EXPECT_EQ(total, std::size(kExpectedRoutes));
}

TEST(RecordRoutes, EveryNamedHandlerRunsItsOwnRoute) {
  using Handler = void (*)(records::RecordHost&, const ProtocolMessage&);
  // Pairs a handler function with the slot it must fire. Callbacks and events are separate tables,
  // so the slot number needs the flag beside it to say which table is meant.
  struct Named {
    Handler handler;
    int slot;
    bool callback;
  };
  // A slot can appear more than once: HandleWorldInstance160 and HandleWorldInstance161 share one,
  // and so do the two query handlers. The slot therefore proves where a handler reports, not which
  // handler ran; the query flag has its own test with the object records.
  const Named named[] = {
      {records::HandleAvatarAddress, QV_CALLBACK_ADDRESS, true},
      {records::HandleAvatarAdd, QV_EVENT_AVATAR_ADD, false},
      {records::HandleAvatarChange, QV_EVENT_AVATAR_CHANGE, false},
      {records::HandleAvatarClick, QV_EVENT_AVATAR_CLICK, false},
      {records::HandleAvatarDelete, QV_EVENT_AVATAR_DELETE, false},
      {records::HandleTeleport, QV_EVENT_TELEPORT, false},
      {records::HandleUrl, QV_EVENT_URL, false},
      {records::HandleAvatarUrl, QV_EVENT_AVATAR_URL, false},
      {records::HandleAvatarCitizen, QV_EVENT_AVATAR_CITIZEN, false},
      {records::HandleWorldInstance160, QV_CALLBACK_WORLD_INSTANCE, true},
      {records::HandleWorldInstance161, QV_CALLBACK_WORLD_INSTANCE, true},
      {records::HandleAvatarResult, QV_CALLBACK_AVATAR, true},
      {records::HandleCellBegin, QV_EVENT_CELL_BEGIN, false},
      {records::HandleCellResult, QV_CALLBACK_CELL_RESULT, true},
      {records::HandleCellObject, QV_EVENT_CELL_OBJECT, false},
      {records::HandleObjectAdd, QV_EVENT_OBJECT_ADD, false},
      {records::HandleAvatarObjectA, QV_EVENT_AVATAR_OBJECT_A, false},
      {records::HandleObjectDelete, QV_EVENT_OBJECT_DELETE, false},
      {records::HandleWorldResult53, QV_CALLBACK_RESULT_53, true},
      {records::HandleObjectResult, QV_CALLBACK_OBJECT_RESULT, true},
      {records::HandleAvatarObjectId, QV_EVENT_AVATAR_OBJECT_ID, false},
      {records::HandleQueryIncomplete, QV_CALLBACK_QUERY, true},
      {records::HandleQueryComplete, QV_CALLBACK_QUERY, true},
      {records::HandleAvatarObjectB, QV_EVENT_AVATAR_OBJECT_B, false},
      {records::HandleObjectQueryResult, QV_CALLBACK_OBJECT_QUERY, true},
      {records::HandleTerrainPageA, QV_EVENT_TERRAIN_PAGE_A, false},
      {records::HandleTerrainPageB, QV_EVENT_TERRAIN_PAGE_B, false},
      {records::HandleTerrainResult83, QV_CALLBACK_RESULT_83, true},
      {records::HandleTerrainEnd, QV_EVENT_TERRAIN_END, false},
      {records::HandleTerrainResult85, QV_CALLBACK_RESULT_85, true},
      {records::HandleTerrainQueryResult, QV_CALLBACK_TERRAIN_QUERY, true},
      {records::HandleTerrainResult88, QV_CALLBACK_RESULT_88, true},
      {records::HandleEntityAdd, QV_EVENT_ENTITY_ADD, false},
      {records::HandleEntityDelete, QV_EVENT_ENTITY_DELETE, false},
      {records::HandleEntityChange, QV_EVENT_ENTITY_CHANGE, false},
      {records::HandleEntityAvatarAdd, QV_EVENT_ENTITY_AVATAR_ADD, false},
      {records::HandleEntityAvatarDelete, QV_EVENT_ENTITY_AVATAR_DELETE, false},
      {records::HandleEntityAvatarChange, QV_EVENT_ENTITY_AVATAR_CHANGE, false},
      {records::HandleEntityObject, QV_EVENT_ENTITY_OBJECT, false},
      {records::HandleBotgram, QV_EVENT_BOTGRAM, false},
      {records::HandleBotgramResult, QV_CALLBACK_BOTGRAM_RESULT, true},
      {records::HandleFileOffer, QV_EVENT_FILE_OFFER, false},
      {records::HandleFileResult, QV_CALLBACK_FILE_RESULT, true},
      {records::HandleToolbar, QV_EVENT_TOOLBAR, false},
      {records::HandleSound, QV_EVENT_SOUND, false},
      {records::HandleCamera, QV_EVENT_CAMERA, false},
      {records::HandleBotmenu, QV_EVENT_BOTMENU, false},
      {records::HandleBotmenuResult, QV_CALLBACK_BOTMENU_RESULT, true},
      {records::HandleHudCreate, QV_EVENT_HUD_CREATE, false},
      {records::HandleHudClick, QV_EVENT_HUD_CLICK, false},
      {records::HandleHudDelete, QV_EVENT_HUD_DELETE, false},
      {records::HandleHudClear, QV_EVENT_HUD_CLEAR, false},
      {records::HandleHudResult, QV_CALLBACK_HUD_RESULT, true},
      {records::HandleLaserBeam, QV_EVENT_LASER_BEAM, false},
      {records::HandleDialog, QV_EVENT_DIALOG, false},
      {records::HandleDialogAnswer, QV_EVENT_DIALOG_ANSWER, false},
      {records::HandleXferOffer, QV_EVENT_XFER_OFFER, false},
      {records::HandleXferReply, QV_EVENT_XFER_REPLY, false},
      {records::HandleXferDataReply, QV_EVENT_XFER_DATA_REPLY, false},
      {records::HandleXferData, QV_EVENT_XFER_DATA, false},
      {records::HandleXferEnd, QV_EVENT_XFER_END, false},
      {records::HandleXferResult, QV_CALLBACK_XFER_RESULT, true},
      {records::HandleXferShowData, QV_EVENT_XFER_SHOW_DATA, false},
      {records::HandleLicenseAttributes, QV_CALLBACK_LICENSE_ATTRIBUTES, true},
      {records::HandleLicenseResult, QV_CALLBACK_LICENSE_RESULT, true},
      {records::HandleUniverseCavNotice, QV_EVENT_UNIVERSE_CAV_NOTICE, false},
      {records::HandleUniverseCavChange, QV_EVENT_UNIVERSE_CAV_CHANGE, false},
      {records::HandleUniverseCav, QV_CALLBACK_UNIVERSE_CAV, true},
      {records::HandleUniverseCavResult, QV_CALLBACK_UNIVERSE_CAV_RESULT, true},
      {records::HandleUniverseCav192, QV_CALLBACK_UNIVERSE_CAV_192, true},
      {records::HandleShopItem, QV_CALLBACK_SHOPITEM, true},
      {records::HandleShopItemChanged, QV_CALLBACK_SHOPITEM_CHANGED, true},
      {records::HandleShopItem202, QV_CALLBACK_SHOPITEM_202, true},
      {records::HandleShopTransTotal, QV_CALLBACK_SHOPTRANS_TOTAL, true},
      {records::HandleShopTrans207, QV_CALLBACK_SHOPTRANS_207, true},
      {records::HandleShopTransList, QV_CALLBACK_SHOPTRANS_LIST, true},
      {records::HandleShopTrans210, QV_CALLBACK_SHOPTRANS_210, true},
      {records::HandleUniversePurchase, QV_CALLBACK_PURCHASE, true},
      {records::HandleShopItem216, QV_CALLBACK_SHOPITEM_216, true},
      {records::HandleWorldCavChange, QV_EVENT_WORLD_CAV_CHANGE, false},
      {records::HandleWorldCav, QV_CALLBACK_WORLD_CAV, true},
      {records::HandleWorldCavResult, QV_CALLBACK_WORLD_CAV_RESULT, true},
      {records::HandleWorldPurchase, QV_EVENT_PURCHASE, false},
  };
  // Every route of the six record families has its named function (the
  // plain replies of the other families are rows only).
  size_t familyRoutes = 0;
  // Summing the family tables checks the list above by count: a route added to one of these six
  // families without an entry there changes the sum and fails the comparison below.
  for (auto family : {records::AvatarRoutes, records::ObjectRoutes, records::TerrainRoutes,
                      records::HudRoutes, records::XferRoutes, records::ShopRoutes}) {
    familyRoutes += family().size();
  }
  // The one route outside the list is HandleTerrainData. An empty message makes it fire nothing,
  // so it cannot meet the loop's rule of one call per handler.
  EXPECT_EQ(std::size(named), familyRoutes - 1);  // the terrain node is below
  for (const Named& n : named) {
    FakeHost host;
    host.InstallAll();
    // A gated handler such as HandleShopTransTotal stops before its first field when no citizen is
    // logged in. Without this value it would return silently and the expected single call would be
    // missing.
    host.ownCitizen = 1;
    // HandleCellBegin is in the list and waits for the end of its cell. With the end preset, the
    // wait finishes early instead of running to its limit in fake time.
    host.lastWorldType = MSG_CELL_END;
    // Type 0 appears in no expected route, so a handler that dispatched on the header would fire
    // nothing. The message has no fields either; they count as missing, and the slot must still
    // fire.
    n.handler(host, Message(0));
    // Leaves the test on a wrong count, because calls[0] below does not exist when the list is
    // empty. The printed slot number tells which row failed.
    ASSERT_EQ(host.calls.size(), 1u) << n.slot;
    EXPECT_EQ(host.calls[0].slot, n.slot);
    EXPECT_EQ(host.calls[0].callback, n.callback);
  }
  // An empty terrain node is incomplete and fires nothing.
  FakeHost host;
  // With the slots filled, an empty call list means that the handler held back, not that nobody
  // was listening.
  host.InstallAll();
  records::HandleTerrainData(host, Message(0));
  EXPECT_TRUE(host.calls.empty());
}

TEST(RecordRoutes, OtherMessagesAreLeftToTheDispatcher) {
  FakeHost host;
  host.InstallAll();
  // Several of these types do have a route on another connection: MSG_AVATAR_ADD on World,
  // MSG_BOTGRAM on Universe, MSG_CAV on Universe and World, MSG_XFER_DATA on Xfer. On the
  // connection given here each must be refused, so a lookup that matched the type alone would
  // fail.
  const std::pair<ConnectionKind, uint16_t> others[] = {
      {ConnectionKind::World, MSG_CHAT},          {ConnectionKind::World, MSG_CELL_END},
      {ConnectionKind::Universe, MSG_AVATAR_ADD}, {ConnectionKind::Xfer, MSG_CAV},
      {ConnectionKind::Voipcast, MSG_XFER_DATA},  {ConnectionKind::World, MSG_BOTGRAM},
  };
  for (const auto& [conn, type] : others) {
    // False tells the caller that no route took the message, so it can be handled elsewhere. The
    // check after the loop adds that nothing fired on the way.
    EXPECT_FALSE(records::DispatchRecord(host, conn, Message(type))) << type;
  }
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace records_test
