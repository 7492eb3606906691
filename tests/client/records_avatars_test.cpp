// Avatar records: a row per message with the attributes written and the slot
// fired, then the cases where byte, bool, cap and duplicate rules decide.
#include <gtest/gtest.h>

#include <string>

#include "client/records_avatars.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace records_test {
namespace {

// Checks how avatar messages become attribute values and one event or callback call. The rows
// drive three shared checks that go through DispatchRecord, each row on a fresh FakeHost, while
// the later tests build messages by hand and call a handler directly. Field order inside a row
// matters, because an integer's test value comes from its index: in the first row the session gets
// 1000 and the address 1017. The flag before the slot is true for a callback and false for an
// event.
const Row kAvatarRows[] = {
    {"HandleAvatarAddress",
     ConnectionKind::World,
     MSG_AVATAR_ADDRESS,
     {{32, K::Int, QV_AVATAR_SESSION}, {26, K::Int, QV_AVATAR_ADDRESS}, {121, K::Reason, 0}},
     true,
     QV_CALLBACK_ADDRESS},
    {"HandleAvatarAdd",
     ConnectionKind::World,
     MSG_AVATAR_ADD,
     {{29, K::Str, QV_AVATAR_NAME},
      {32, K::Int, QV_AVATAR_SESSION},
      {36, K::Int, QV_AVATAR_X},
      {37, K::Int, QV_AVATAR_Y},
      {39, K::Int, QV_AVATAR_Z},
      {38, K::Int, QV_AVATAR_YAW},
      {30, K::Int, QV_AVATAR_PITCH},
      {34, K::Int, QV_AVATAR_TYPE},
      {28, K::Int, QV_AVATAR_GESTURE},
      {349, K::Int, QV_AVATAR_ZONE},
      {33, K::Int, QV_AVATAR_STATE},
      {35, K::Int, QV_AVATAR_VERSION},
      {27, K::Int, QV_AVATAR_CITIZEN},
      {31, K::Int, QV_AVATAR_PRIVILEGE},
      {1, K::Str, QV_PLUGIN_STRING}},
     false,
     QV_EVENT_AVATAR_ADD},
    {"HandleAvatarChange",
     ConnectionKind::World,
     MSG_AVATAR_CHANGE,
     {{29, K::Str, QV_AVATAR_NAME},
      {32, K::Int, QV_AVATAR_SESSION},
      {36, K::Int, QV_AVATAR_X},
      {37, K::Int, QV_AVATAR_Y},
      {39, K::Int, QV_AVATAR_Z},
      {38, K::Int, QV_AVATAR_YAW},
      {30, K::Int, QV_AVATAR_PITCH},
      {34, K::Int, QV_AVATAR_TYPE},
      {28, K::Int, QV_AVATAR_GESTURE},
      {349, K::Int, QV_AVATAR_ZONE},
      {33, K::Int, QV_AVATAR_STATE},
      {210, K::Int, QV_AVATAR_FLAGS},
      {209, K::SByte, QV_AVATAR_LOCK},
      {1, K::Str, QV_PLUGIN_STRING}},
     false,
     QV_EVENT_AVATAR_CHANGE},
    {"HandleAvatarClick",
     ConnectionKind::World,
     MSG_AVATAR_CLICK,
     {{32, K::Int, QV_AVATAR_SESSION},
      {66, K::Int, QV_CLICKED_SESSION},
      {29, K::Str, QV_AVATAR_NAME},
      {65, K::Str, QV_CLICKED_NAME}},
     false,
     QV_EVENT_AVATAR_CLICK},
    {"HandleAvatarDelete",
     ConnectionKind::World,
     MSG_AVATAR_DELETE,
     {{29, K::Str, QV_AVATAR_NAME}, {32, K::Int, QV_AVATAR_SESSION}},
     false,
     QV_EVENT_AVATAR_DELETE},
    {"HandleTeleport",
     ConnectionKind::World,
     MSG_TELEPORT,
     {{148, K::Int, QV_TELEPORT_X},
      {149, K::Int, QV_TELEPORT_Y},
      {151, K::Int, QV_TELEPORT_Z},
      {150, K::Int, QV_TELEPORT_YAW},
      {146, K::SByte, QV_TELEPORT_WARP},
      {147, K::Str, QV_TELEPORT_WORLD}},
     false,
     QV_EVENT_TELEPORT},
    {"HandleUrl",
     ConnectionKind::World,
     MSG_URL,
     {{32, K::Int, QV_AVATAR_SESSION},
      {175, K::SByte, QV_URL_TARGET_3D},
      {29, K::Str, QV_AVATAR_NAME},
      {172, K::Str, QV_URL_NAME},
      {174, K::Str, QV_URL_TARGET},
      {173, K::Str, QV_URL_POST}},
     false,
     QV_EVENT_URL},
    {"HandleAvatarUrl",
     ConnectionKind::World,
     MSG_AVATAR_URL,
     {{32, K::Int, QV_AVATAR_SESSION},
      {29, K::LongStr, QV_AVATAR_NAME},
      {172, K::LongStr, QV_URL_NAME}},
     false,
     QV_EVENT_AVATAR_URL},
    {"HandleAvatarCitizen",
     ConnectionKind::World,
     MSG_AVATAR_CITIZEN,
     {{27, K::Int, QV_AVATAR_CITIZEN}, {32, K::Int, QV_AVATAR_SESSION}},
     false,
     QV_EVENT_AVATAR_CITIZEN},
    {"HandleWorldInstance160",
     ConnectionKind::World,
     MSG_WORLD_INSTANCE_160,
     {{27, K::Int, QV_AVATAR_CITIZEN},
      {279, K::Int, QV_AVATAR_WORLD_INSTANCE},
      {121, K::Reason, 0}},
     true,
     QV_CALLBACK_WORLD_INSTANCE},
    {"HandleWorldInstance161",
     ConnectionKind::World,
     MSG_WORLD_INSTANCE_161,
     {{27, K::Int, QV_AVATAR_CITIZEN},
      {279, K::Int, QV_AVATAR_WORLD_INSTANCE},
      {121, K::Reason, 0}},
     true,
     QV_CALLBACK_WORLD_INSTANCE},
    {"HandleAvatarResult",
     ConnectionKind::World,
     MSG_AVATAR_RESULT,
     {{29, K::Str, QV_AVATAR_NAME},
      {32, K::Int, QV_AVATAR_SESSION},
      {36, K::Int, QV_AVATAR_X},
      {37, K::Int, QV_AVATAR_Y},
      {39, K::Int, QV_AVATAR_Z},
      {38, K::Int, QV_AVATAR_YAW},
      {30, K::Int, QV_AVATAR_PITCH},
      {34, K::Int, QV_AVATAR_TYPE},
      {28, K::Int, QV_AVATAR_GESTURE},
      {349, K::Int, QV_AVATAR_ZONE},
      {33, K::Int, QV_AVATAR_STATE},
      {209, K::Int, QV_AVATAR_LOCK},
      {35, K::Int, QV_AVATAR_VERSION},
      {27, K::Int, QV_AVATAR_CITIZEN},
      {31, K::Int, QV_AVATAR_PRIVILEGE},
      {1, K::Str, QV_PLUGIN_STRING},
      {121, K::Reason, 0}},
     true,
     QV_CALLBACK_AVATAR},
};

// Integers are sent as 1000 + 17 * index, so two swapped integer fields show up as wrong numbers.
// Bytes are 0xF0 + index: the lock of HandleAvatarChange is field 12, goes out as 0xFC and must
// read back as 1 because the attribute is a bool.
TEST(AvatarRecords, EveryFieldLandsInItsAttributeAndOneSlotFires) {
  for (const Row& row : kAvatarRows) ExpectFullRow(row);
}

// The message has a header and no records. The helper seeds old values first, so a handler that
// skipped an absent field would leave them visible. The slot must still fire, and a callback with
// a Reason field gets 0.
TEST(AvatarRecords, MissingRecordsClearTheirAttributes) {
  for (const Row& row : kAvatarRows) ExpectEmptyRow(row);
}

// Integer fields are sent as strings and the others as integers, under the right tag. Tag and wire
// type must therefore match together, and a mismatch overwrites the old value instead of keeping
// it.
TEST(AvatarRecords, RecordsOfAnotherWireTypeCountAsMissing) {
  for (const Row& row : kAvatarRows) ExpectWrongWireTypeIgnored(row);
}

TEST(AvatarRecords, AddWithoutZoneOrPluginClearsBoth) {
  FakeHost host;
  // The seeds stand for an earlier avatar: the table outlives a message, so an omitted field must
  // not keep the previous value.
  host.attributes.SetInt(QV_AVATAR_ZONE, 4);
  host.attributes.SetString(QV_PLUGIN_STRING, "plugin");
  ProtocolMessage m = Message(MSG_AVATAR_ADD);
  m.AddString(29, "Ann").AddInt(32, 3);
  records::HandleAvatarAdd(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_ZONE), 0);
  EXPECT_EQ(Text(host.attributes, QV_PLUGIN_STRING), "");
  EXPECT_EQ(Text(host.attributes, QV_AVATAR_NAME), "Ann");
}

TEST(AvatarRecords, ChangeLockIsASignedByteStoredAsBool) {
  struct Case {
    const char* name;
    // Chooses the wire type of record 209; the integer form must be ignored although its value is
    // 1.
    bool asByte;
    int32_t value;
    int32_t lock;
  } cases[] = {
      {"byte 255", true, 255, 1},
      {"byte 1", true, 1, 1},
      {"byte 0", true, 0, 0},
      {"int 1 is the wrong wire type", false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // Starting at 1 means the cases that expect 0 pass only if the handler writes the attribute.
    host.attributes.SetInt(QV_AVATAR_LOCK, 1);
    ProtocolMessage m = Message(MSG_AVATAR_CHANGE);
    if (c.asByte) {
      m.AddByte(209, static_cast<uint8_t>(c.value));
    } else {
      m.AddInt(209, c.value);
    }
    records::HandleAvatarChange(host, m);
    EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_LOCK), c.lock);
  }
}

// The lock has the same tag 209 as in the change message but is read as an integer here, so the
// accepted wire type belongs to the handler and not to the tag. A byte of 1 gives 0, while the
// integer -7 is nonzero and gives 1.
TEST(AvatarRecords, ResultLockIsAnInt) {
  FakeHost host;
  ProtocolMessage m = Message(MSG_AVATAR_RESULT);
  m.AddByte(209, 1);
  records::HandleAvatarResult(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_LOCK), 0);
  ProtocolMessage n = Message(MSG_AVATAR_RESULT);
  n.AddInt(209, -7);
  records::HandleAvatarResult(host, n);
  EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_LOCK), 1);
}

TEST(AvatarRecords, NameCapDecidesBetweenCutAndRefused) {
  // The length has to lie above 767 and below 3002: a shorter name would fit both handlers, a
  // longer one would be cut in both.
  const std::string longName(900, 'n');
  // MSG_AVATAR_URL keeps 3002 characters in its work buffer, so the string
  // setter sees all 900 and refuses them; MSG_AVATAR_ADD cuts to 767.
  FakeHost url;
  // A refused write leaves the attribute as it was, whereas a missing record would have cleared
  // it.
  url.attributes.SetString(QV_AVATAR_NAME, "before");
  ProtocolMessage m = Message(MSG_AVATAR_URL);
  m.AddString(29, longName);
  records::HandleAvatarUrl(url, m);
  EXPECT_EQ(Text(url.attributes, QV_AVATAR_NAME), "before");

  FakeHost add;
  ProtocolMessage a = Message(MSG_AVATAR_ADD);
  a.AddString(29, longName);
  records::HandleAvatarAdd(add, a);
  // The add handler cuts before it stores, so the setter accepts the text and the last 133
  // characters are lost.
  EXPECT_EQ(Text(add.attributes, QV_AVATAR_NAME), std::string(767, 'n'));
}

// A lookup returns the earliest record with a matching tag, for integers and strings alike, so a
// repeated field cannot override it.
TEST(AvatarRecords, FirstOfTwoRecordsWins) {
  FakeHost host;
  ProtocolMessage m = Message(MSG_AVATAR_DELETE);
  m.AddInt(32, 11).AddInt(32, 22).AddString(29, "first").AddString(29, "second");
  records::HandleAvatarDelete(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_SESSION), 11);
  EXPECT_EQ(Text(host.attributes, QV_AVATAR_NAME), "first");
}

// Without a callback the reason stays in the connection's stored reason. With one it is passed as
// the argument, and the stored reason is 0 both during the call and after it.
TEST(AvatarRecords, ResultReasonWithAndWithoutCallback) {
  FakeHost none;
  ProtocolMessage m = Message(MSG_AVATAR_RESULT);
  m.AddInt(121, 466);
  records::HandleAvatarResult(none, m);
  EXPECT_EQ(none.reasons[2], 466);
  // FakeHost logs a callback call even for an empty slot, so an empty log shows that the handler
  // did not make the call.
  EXPECT_TRUE(none.calls.empty());

  FakeHost with;
  int32_t seen = -1;
  int32_t storedDuringCall = -1;
  with.callbacks[QV_CALLBACK_AVATAR] = [&](int32_t reason) {
    seen = reason;
    storedDuringCall = with.reasons[2];
  };
  records::HandleAvatarResult(with, m);
  EXPECT_EQ(seen, 466);
  EXPECT_EQ(storedDuringCall, 0);
  EXPECT_EQ(with.reasons[2], 0);
}

TEST(AvatarRecords, DestroyedInstanceWritesButCallsNothing) {
  FakeHost host;
  // With handlers in the slots, the empty log must come from the destroyed flag and not from an
  // empty slot.
  host.InstallAll();
  host.destroyed = true;
  ProtocolMessage m = Message(MSG_AVATAR_ADD);
  m.AddString(29, "Bo").AddInt(32, 9);
  records::HandleAvatarAdd(host, m);
  EXPECT_EQ(Text(host.attributes, QV_AVATAR_NAME), "Bo");
  EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_SESSION), 9);
  EXPECT_TRUE(host.calls.empty());
}

TEST(AvatarRecords, StringWithoutTerminatorIsReadWithinItsLength) {
  // A received string whose value lacks its NUL still ends inside the
  // record: read one back from the wire bytes.
  ProtocolMessage built = Message(MSG_AVATAR_DELETE);
  built.AddString(29, "abc");
  uint8_t wire[64];
  size_t length = 0;
  // This has to be an ASSERT: length indexes the buffer below, and length - 1 would wrap if it
  // were still 0.
  ASSERT_TRUE(built.Serialize(wire, sizeof wire, length));
  // The record value is the last 4 bytes: "abc\0"; make it "abcd".
  wire[length - 1] = 'd';
  ProtocolMessage received;
  size_t used = 0;
  ASSERT_EQ(received.Unserialize(wire, length, used), UnserializeResult::Ok);
  FakeHost host;
  records::HandleAvatarDelete(host, received);
  // The record's length bounds the text: its four bytes give four characters, with none dropped in
  // place of the NUL.
  EXPECT_EQ(Text(host.attributes, QV_AVATAR_NAME), "abcd");
}

}  // namespace
}  // namespace records_test
