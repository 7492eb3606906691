// Objects, cells and queries: the object record (positions with hostile
// cells, types, data, the action filter), the avatar-object cell, the cell
// begin and its wait, and the query and result members.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "client/records_objects.h"
#include "net/message_types.h"
#include "tests/client/records_fake_host.h"

namespace records_test {
namespace {

// A row gives the handler name, connection, message type, the fields as tag, kind and attribute,
// whether the slot is a callback (true) or an event (false), and the slot. A Reason field has
// attribute 0 because its value goes to the connection's stored reason, not to the attribute
// table. Fields with a derived or conditional value, such as tags 115, 118, 223 and 224 of the
// object record, are left out here and have their own tests.
const Row kObjectRows[] = {
    {"HandleCellResult",
     ConnectionKind::World,
     MSG_CELL_RESULT,
     {{121, K::Reason, 0}, {46, K::Int, QV_CELL_ITERATOR}},
     true,
     QV_CALLBACK_CELL_RESULT},
    {"HandleObjectAdd",
     ConnectionKind::World,
     MSG_OBJECT_ADD,
     {{140, K::Int, QV_OBJECT_SESSION},
      {48, K::Int, QV_CELL_X},
      {49, K::Int, QV_CELL_Z},
      {124, K::Int, QV_CELL_SEQUENCE}},
     false,
     QV_EVENT_OBJECT_ADD},
    {"HandleObjectDelete",
     ConnectionKind::World,
     MSG_OBJECT_DELETE,
     {{140, K::Int, QV_OBJECT_SESSION},
      {225, K::Int, QV_OBJECT_ID},
      {109, K::Int, QV_OBJECT_NUMBER},
      {48, K::Int, QV_CELL_X},
      {49, K::Int, QV_CELL_Z},
      {124, K::Int, QV_CELL_SEQUENCE}},
     false,
     QV_EVENT_OBJECT_DELETE},
    {"HandleWorldResult53",
     ConnectionKind::World,
     MSG_RESULT_53,
     {{121, K::Reason, 0}},
     true,
     QV_CALLBACK_RESULT_53},
    // Tag 109 is written only when present: its own test below.
    {"HandleObjectResult",
     ConnectionKind::World,
     MSG_OBJECT_RESULT,
     {{225, K::Int, QV_OBJECT_ID},
      {303, K::Int, QV_OBJECT_CALLBACK_REFERENCE},
      {48, K::Int, QV_CELL_X},
      {49, K::Int, QV_CELL_Z},
      {121, K::Reason, 0}},
     true,
     QV_CALLBACK_OBJECT_RESULT},
    {"HandleAvatarObjectId",
     ConnectionKind::World,
     MSG_AVATAR_OBJECT_ID,
     {{29, K::Str, QV_AVATAR_NAME},
      {32, K::Int, QV_AVATAR_SESSION},
      {225, K::Int, QV_OBJECT_ID},
      {109, K::Int, QV_OBJECT_NUMBER},
      {48, K::Int, QV_CELL_X},
      {49, K::Int, QV_CELL_Z}},
     false,
     QV_EVENT_AVATAR_OBJECT_ID},
    // The object record itself, read through a cell object.
    {"HandleCellObject",
     ConnectionKind::World,
     MSG_CELL_OBJECT,
     {{225, K::Int, QV_OBJECT_ID},
      {109, K::Int, QV_OBJECT_NUMBER},
      {106, K::Int, QV_OBJECT_OWNER},
      {116, K::Int, QV_OBJECT_Y},
      {117, K::Int, QV_OBJECT_YAW},
      {114, K::Int, QV_OBJECT_TILT},
      {113, K::Int, QV_OBJECT_ROLL},
      {222, K::Int, QV_OBJECT_SYNC},
      {108, K::Str, QV_OBJECT_MODEL},
      {107, K::Str, QV_OBJECT_DESCRIPTION},
      {104, K::Str, QV_OBJECT_ACTION}},
     false,
     QV_EVENT_CELL_OBJECT},
};

TEST(ObjectRecords, EveryFieldLandsInItsAttributeAndOneSlotFires) {
  for (const Row& row : kObjectRows) ExpectFullRow(row);
}

TEST(ObjectRecords, MissingRecordsClearTheirAttributes) {
  for (const Row& row : kObjectRows) ExpectEmptyRow(row);
}

TEST(ObjectRecords, RecordsOfAnotherWireTypeCountAsMissing) {
  for (const Row& row : kObjectRows) ExpectWrongWireTypeIgnored(row);
}

// ---- positions --------------------------------------------------------------

struct PositionCase {
  const char* name;
  int32_t beginCell;   // tag 48 of a preceding MSG_CELL_BEGIN
  bool objectHasCell;  // tag 48 in the object record
  int32_t objectCell;
  int32_t offset;  // tag 115
  int32_t expected;
};

// The current cell was cut to 16 bits when it was stored: 70000 - 65536 = 4464, so 4464 x 1000 + 5
// = 4464005. A cell in the object record keeps its 32 bits: 70000 x 1000 + 1 = 70000001. The
// wrapped values are computed unsigned, since signed overflow is undefined in C++: 3000000000 -
// 4294967296 = -1294967296, and INT32_MIN x 1000 is a multiple of 2^32, so offset -1 leaves -1.
const PositionCase kPositions[] = {
    {"current cell -3", -3, false, 0, 250, -2750},
    {"current cell from 70000 cut to 4464", 70000, false, 0, 5, 4464005},
    {"own cell 70000 is not cut", 0, true, 70000, 1, 70000001},
    {"own cell -3", 9, true, -3, -250, -3250},
    // 3000000 x 1000 does not fit 32 bits: wraps, defined.
    {"own cell 3000000 wraps", 0, true, 3000000, 0,
     static_cast<int32_t>(static_cast<uint32_t>(3000000u * 1000u))},
    {"own cell INT32_MIN with offset -1 wraps", 0, true, INT32_MIN, -1,
     static_cast<int32_t>(static_cast<uint32_t>(INT32_MIN) * 1000u - 1u)},
};

TEST(ObjectRecords, PositionIsOffsetPlusCellTimes1000) {
  for (const PositionCase& c : kPositions) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    ProtocolMessage begin = Message(MSG_CELL_BEGIN);
    begin.AddInt(48, c.beginCell).AddInt(49, c.beginCell);
    // With the end already noted as the last world message, the wait inside HandleCellBegin
    // finishes early instead of running the fake clock to its limit.
    host.lastWorldType = MSG_CELL_END;
    records::HandleCellBegin(host, begin);

    ProtocolMessage object = Message(MSG_CELL_OBJECT);
    if (c.objectHasCell) object.AddInt(48, c.objectCell).AddInt(49, c.objectCell);
    object.AddInt(115, c.offset).AddInt(118, c.offset);
    records::HandleCellObject(host, object);
    EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_X), c.expected);
    EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_Z), c.expected);
  }
}

TEST(ObjectRecords, MissingOffsetCountsZeroAndMissingTimeIsNow) {
  FakeHost host;
  host.wallSeconds = 1'234'567;
  ProtocolMessage m = Message(MSG_CELL_OBJECT);
  // Neither offset nor build time is sent: X becomes 2 x 1000 + 0 = 2000, and the timestamp falls
  // back to the host's wall clock. The second message shows that a sent tag 105 wins over the
  // clock.
  m.AddInt(48, 2);
  records::HandleCellObject(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_X), 2000);
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_BUILD_TIMESTAMP), 1'234'567);
  ProtocolMessage n = Message(MSG_CELL_OBJECT);
  n.AddInt(105, 77);
  records::HandleCellObject(host, n);
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_BUILD_TIMESTAMP), 77);
}

// ---- type, data and action --------------------------------------------------

struct TypeCase {
  const char* name;
  bool hasType;
  int32_t type;
  size_t dataBytes;  // 0: no tag 224
  const char* action;
  int32_t storedType;
  size_t storedData;
  std::string storedAction;
};

// 7 and -1, outside the range 0 to 6, are stored as 1, and types 2 to 6 need data or drop to 1 as
// well. Types 0 and 1 store no data even when ten bytes are sent. The action is kept for 0 and 1,
// cleared for 2 and 6, and kept for 3, 4 and 5 if it contains lower-case link. The filter uses the
// type before the drop: type 4 without data ends as 1, yet its action "go" is cleared, which a
// filter on the stored type would have kept.
const TypeCase kTypes[] = {
    {"no type", false, 0, 10, "link", 0, 0, "link"},
    {"type 0", true, 0, 10, "a", 0, 0, "a"},
    {"type 1", true, 1, 10, "a", 1, 0, "a"},
    {"type 7 becomes 1", true, 7, 10, "a", 1, 0, "a"},
    {"type -1 becomes 1", true, -1, 10, "a", 1, 0, "a"},
    {"type 2 without data degrades to 1", true, 2, 0, "link", 1, 0, ""},
    {"type 2 with data, action cleared", true, 2, 10, "link", 2, 10, ""},
    {"type 6 with data, action cleared", true, 6, 10, "link", 6, 10, ""},
    {"type 4 keeps an action with link", true, 4, 10, "go to link here", 4, 10, "go to link here"},
    {"type 4 clears an action without it", true, 4, 10, "go", 4, 10, ""},
    {"type 3 is case-sensitive", true, 3, 10, "LINK", 3, 10, ""},
    {"type 5 finds link anywhere", true, 5, 10, "xlinky", 5, 10, "xlinky"},
    {"type 4 without data: filter on the type as read", true, 4, 0, "go", 1, 0, ""},
    {"a 5000-byte blob keeps 4094", true, 3, 5000, "link", 3, 4094, "link"},
};

TEST(ObjectRecords, TypeDataAndActionFilter) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    const uint8_t old[] = {1, 2, 3};
    // Old data makes a stored size of 0 meaningful: the record must empty the attribute, not just
    // leave it unwritten.
    host.attributes.SetData(QV_OBJECT_DATA, old, sizeof old);
    int32_t typeDuringEvent = -99;
    // The type is back at 0 once the handler returns, so it has to be read inside the event. No
    // row expects -99, so an event that does not fire fails the comparison.
    host.events[QV_EVENT_CELL_OBJECT] = [&] {
      typeDuringEvent = host.attributes.GetInt(QV_OBJECT_TYPE);
    };
    ProtocolMessage m = Message(MSG_CELL_OBJECT);
    if (c.hasType) m.AddInt(223, c.type);
    std::vector<uint8_t> blob(c.dataBytes);
    // Bytes count up and restart at 0 after 255, so comparing with the front of the blob shows
    // that the 4094-byte cut drops the tail.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i);
    if (!blob.empty()) m.AddData(224, blob.data(), blob.size());
    m.AddString(104, c.action);
    records::HandleCellObject(host, m);
    EXPECT_EQ(typeDuringEvent, c.storedType);
    EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_TYPE), 0) << "type reset after the event";
    const auto data = Bytes(host.attributes, QV_OBJECT_DATA);
    EXPECT_EQ(data.size(), c.storedData);
    if (!data.empty()) {
      EXPECT_EQ(data, std::vector<uint8_t>(blob.begin(), blob.begin() + data.size()));
    }
    EXPECT_EQ(Text(host.attributes, QV_OBJECT_ACTION), c.storedAction);
  }
}

TEST(ObjectRecords, TypeResetFollowsEveryObjectEventButTheQueryResult) {
  struct Case {
    uint16_t type;
    bool reset;
  } cases[] = {
      {MSG_CELL_OBJECT, true},     {MSG_OBJECT_ADD, true},           {MSG_AVATAR_OBJECT_A, true},
      {MSG_AVATAR_OBJECT_B, true}, {MSG_OBJECT_QUERY_RESULT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FakeHost host;
    ProtocolMessage m = Message(c.type);
    // Type 1 needs no data, so it is stored as sent and a 0 seen afterwards comes from the reset.
    m.AddInt(223, 1);
    ASSERT_TRUE(records::DispatchRecord(host, ConnectionKind::World, m));
    EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_TYPE), c.reset ? 0 : 1);
  }
}

TEST(ObjectRecords, QueryResultCallsBackWithItsReasonAfterTheRecord) {
  FakeHost host;
  host.callConn = ConnectionKind::World;
  int32_t idDuringCall = 0;
  // Reading the id inside the callback proves the order: the object fields are stored first, then
  // the callback runs.
  host.callbacks[QV_CALLBACK_OBJECT_QUERY] = [&](int32_t) {
    idDuringCall = host.attributes.GetInt(QV_OBJECT_ID);
  };
  ProtocolMessage m = Message(MSG_OBJECT_QUERY_RESULT);
  m.AddInt(225, 31).AddInt(121, 8);
  records::HandleObjectQueryResult(host, m);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].argument, 8);
  EXPECT_EQ(idDuringCall, 31);
  EXPECT_EQ(host.reasons[2], 8);
}

// ---- avatar objects ---------------------------------------------------------

TEST(ObjectRecords, CellOfPositionRoundsTowardMinusInfinityInSinglePrecision) {
  // Integer division truncates toward zero and would put -1 in cell 0. Rounding down takes -0.001
  // to cell -1 and -1.001 to cell -2, while -1000 lies exactly on cell -1. The 10773999 row pins
  // the single-precision result: integer or double arithmetic would give 10773.
  struct Case {
    int32_t position;
    int32_t cell;
  } cases[] = {
      {-1, -1},
      {-1000, -1},
      {-1001, -2},
      {999, 0},
      {0, 0},
      {1000, 1},
      {-999, -1},
      // Single precision rounds 10773.9995 up: the cell the system has
      // always reported for this coordinate.
      {10773999, 10774},
      // v - 999 for INT32_MIN needs 64 bits.
      {INT32_MIN, -2147484},
      {INT32_MAX, 2147483},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(records::CellOfPosition(c.position), c.cell) << c.position;
  }
}

TEST(ObjectRecords, AvatarObjectsDeriveTheirCellFromThePosition) {
  for (uint16_t type : {MSG_AVATAR_OBJECT_A, MSG_AVATAR_OBJECT_B}) {
    SCOPED_TRACE(type);
    FakeHost host;
    int32_t cellDuringEvent = 0;
    const int slot =
        type == MSG_AVATAR_OBJECT_A ? QV_EVENT_AVATAR_OBJECT_A : QV_EVENT_AVATAR_OBJECT_B;
    host.events[slot] = [&] { cellDuringEvent = host.attributes.GetInt(QV_CELL_X); };
    ProtocolMessage m = Message(type);
    // X is 0 x 1000 - 1001 = -1001, which lies in cell -2, so the cell attribute must change from
    // the 0 sent in tag 48, and it must do so before the event fires.
    m.AddInt(48, 0).AddInt(49, -2).AddInt(115, -1001).AddInt(118, 999);
    m.AddString(29, "Av").AddInt(32, 14);
    ASSERT_TRUE(records::DispatchRecord(host, ConnectionKind::World, m));
    EXPECT_EQ(host.attributes.GetInt(QV_CELL_X), -2);
    EXPECT_EQ(host.attributes.GetInt(QV_CELL_Z), -2);  // -2000 + 999 = -1001
    EXPECT_EQ(cellDuringEvent, -2);
    EXPECT_EQ(Text(host.attributes, QV_AVATAR_NAME), "Av");
    EXPECT_EQ(host.attributes.GetInt(QV_AVATAR_SESSION), 14);
  }
}

// ---- results and queries ----------------------------------------------------

TEST(ObjectRecords, ObjectResultNumberOnlyWhenPresent) {
  FakeHost host;
  // Two old values separate two rules: an empty result clears the id from 5 to 0 but leaves the
  // number at 41.
  host.attributes.SetInt(QV_OBJECT_NUMBER, 41);
  host.attributes.SetInt(QV_OBJECT_ID, 5);
  records::HandleObjectResult(host, Message(MSG_OBJECT_RESULT));
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_NUMBER), 41);
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_ID), 0);
  ProtocolMessage m = Message(MSG_OBJECT_RESULT);
  m.AddInt(109, 3);
  records::HandleObjectResult(host, m);
  EXPECT_EQ(host.attributes.GetInt(QV_OBJECT_NUMBER), 3);
}

TEST(ObjectRecords, QueryStateCallsBackWithZeroAndKeepsTheStoredReason) {
  struct Case {
    uint16_t type;
    int32_t complete;
  } cases[] = {{MSG_QUERY_INCOMPLETE, 0}, {MSG_QUERY_COMPLETE, 1}};
  for (const Case& c : cases) {
    FakeHost host;
    host.InstallAll();
    host.reasons[2] = 9;
    host.attributes.SetInt(QV_QUERY_COMPLETE, 1 - c.complete);
    ProtocolMessage m = Message(c.type);
    // A reason is sent on purpose: it must be neither passed to the callback, which gets 0, nor
    // stored over the 9.
    m.AddInt(121, 5);
    ASSERT_TRUE(records::DispatchRecord(host, ConnectionKind::World, m));
    EXPECT_EQ(host.attributes.GetInt(QV_QUERY_COMPLETE), c.complete);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].slot, QV_CALLBACK_QUERY);
    EXPECT_EQ(host.calls[0].argument, 0);
    EXPECT_EQ(host.reasons[2], 9);
  }
}

TEST(ObjectRecords, NamedQueryHandlersSetTheFlagWhateverTheHeaderSays) {
  using Handler = void (*)(records::RecordHost&, const ProtocolMessage&);
  // A named handler runs its own route and does not look at the header. If it dispatched by type,
  // the rows with the other message's header would set the opposite flag, and header 0 would find
  // no route.
  struct Case {
    const char* name;
    Handler handler;
    uint16_t headerType;
    int32_t complete;
  } cases[] = {
      {"complete, header of the other", records::HandleQueryComplete, MSG_QUERY_INCOMPLETE, 1},
      {"complete, header 0", records::HandleQueryComplete, 0, 1},
      {"incomplete, header of the other", records::HandleQueryIncomplete, MSG_QUERY_COMPLETE, 0},
      {"incomplete, header 0", records::HandleQueryIncomplete, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.attributes.SetInt(QV_QUERY_COMPLETE, 1 - c.complete);
    c.handler(host, Message(c.headerType));
    EXPECT_EQ(host.attributes.GetInt(QV_QUERY_COMPLETE), c.complete);
  }
}

// ---- cell begin and its wait ------------------------------------------------

TEST(CellBegin, FieldsAreCutTo16BitsAndBecomeTheCurrentCell) {
  // The cut keeps the low 16 bits as a signed number: 70000 - 65536 = 4464, 32768 - 65536 =
  // -32768, 65535 - 65536 = -1. The same cut value goes to the attributes and to the host's cell
  // state, from which later objects without their own cell take their position.
  struct Case {
    int32_t x, z;
    int16_t cutX, cutZ;
  } cases[] = {{70000, -70000, 4464, -4464}, {-3, 7, -3, 7}, {32768, 65535, -32768, -1}};
  for (const Case& c : cases) {
    FakeHost host;
    host.lastWorldType = MSG_CELL_END;
    ProtocolMessage m = Message(MSG_CELL_BEGIN);
    m.AddInt(48, c.x).AddInt(49, c.z).AddInt(124, 6).AddInt(47, 8);
    records::HandleCellBegin(host, m);
    EXPECT_EQ(host.attributes.GetInt(QV_CELL_X), c.cutX);
    EXPECT_EQ(host.attributes.GetInt(QV_CELL_Z), c.cutZ);
    EXPECT_EQ(host.attributes.GetInt(QV_CELL_SEQUENCE), 6);
    EXPECT_EQ(host.attributes.GetInt(QV_CELL_SIZE), 8);
    EXPECT_EQ(host.state.cellX, c.cutX);
    EXPECT_EQ(host.state.cellZ, c.cutZ);
  }
}

TEST(CellBegin, WaitGivesUpAfterTenSecondsWithoutTheEnd) {
  FakeHost host;
  const int64_t start = host.nowMs;
  bool eventBeforeWait = false;
  host.events[QV_EVENT_CELL_BEGIN] = [&] { eventBeforeWait = host.polls == 0; };
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_TRUE(eventBeforeWait);
  // The limit must be exceeded, not just reached, and an idle poll costs one millisecond of fake
  // time, which is why the poll count is the limit plus one.
  EXPECT_GT(host.nowMs - start, records::kCellWaitMs);
  EXPECT_LE(host.nowMs - start, records::kCellWaitMs + 1);
  EXPECT_EQ(host.polls, records::kCellWaitMs + 1);
  EXPECT_FALSE(host.state.cellWaitActive);
}

TEST(CellBegin, EndInTheSameReadReturnsAfterTheFirstPollStep) {
  FakeHost host;
  // This step delivers the end on its first run. The end must be checked before sleeping: nothing
  // is buffered, so a loop that slept first would leave sleptMs above 0.
  host.pollStep = [&] {
    host.lastWorldType = MSG_CELL_END;
    return true;
  };
  host.buffered = 0;
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(host.polls, 1);
  EXPECT_EQ(host.sleptMs, 0);
}

TEST(CellBegin, PollErrorEndsTheWait) {
  FakeHost host;
  host.pollStep = [] { return false; };
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(host.polls, 1);
}

TEST(CellBegin, BurstIsDrainedWithoutSleeping) {
  FakeHost host;
  host.buffered = 500;
  host.pollStep = [&] {
    // The step moves the clock itself, so time passes without a sleep. As buffered stays at 500,
    // the loop polls again at once until the twentieth step brings the end.
    host.nowMs += 1;
    if (host.polls == 20) host.lastWorldType = MSG_CELL_END;
    return true;
  };
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(host.polls, 20);
  EXPECT_EQ(host.sleptMs, 0);
}

TEST(CellBegin, NestedCellBeginDoesNotStartASecondWait) {
  FakeHost host;
  // Depth counts poll steps that are active at once. A nested cell begin that started its own wait
  // would poll from inside this step and raise maxDepth to 2.
  int depth = 0;
  int maxDepth = 0;
  int begins = 0;
  host.events[QV_EVENT_CELL_BEGIN] = [&] { ++begins; };
  host.pollStep = [&] {
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    if (host.polls <= 50) {
      // A hostile server answers every poll with another cell begin.
      ProtocolMessage nested = Message(MSG_CELL_BEGIN);
      nested.AddInt(48, host.polls);
      records::DispatchRecord(host, ConnectionKind::World, nested);
      host.lastWorldType = MSG_CELL_BEGIN;
    } else {
      host.lastWorldType = MSG_CELL_END;
    }
    --depth;
    return true;
  };
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(maxDepth, 1);
  // One outer begin and 50 nested ones raise the event 51 times, and poll 51 delivers the end. The
  // current cell is the last one sent, 50, so a nested begin still stores its cell and fires its
  // event; it just does not wait.
  EXPECT_EQ(begins, 51);
  EXPECT_EQ(host.polls, 51);
  EXPECT_EQ(host.state.cellX, 50);
  EXPECT_FALSE(host.state.cellWaitActive);
}

TEST(CellBegin, NestedBeginsCannotExtendTheDeadline) {
  FakeHost host;
  // The end does not arrive here, so the outer deadline has to stop the loop. If a nested begin
  // moved that deadline, the loop would not finish.
  host.pollStep = [&] {
    ProtocolMessage nested = Message(MSG_CELL_BEGIN);
    records::DispatchRecord(host, ConnectionKind::World, nested);
    host.lastWorldType = MSG_CELL_BEGIN;
    return true;
  };
  const int64_t start = host.nowMs;
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_LE(host.nowMs - start, records::kCellWaitMs + 1);
}

TEST(CellBegin, DestroyedInstanceEndsTheWait) {
  FakeHost host;
  host.pollStep = [&] {
    // Set during the third poll, so the flag must be read again after each step; a value taken
    // before the loop would let it run on to the limit.
    if (host.polls == 3) host.destroyed = true;
    return true;
  };
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(host.polls, 3);

  // Destroyed by the event itself: no wait at all.
  FakeHost other;
  other.events[QV_EVENT_CELL_BEGIN] = [&] { other.destroyed = true; };
  records::HandleCellBegin(other, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(other.polls, 0);
}

TEST(CellBegin, ASecondCellWaitsAgain) {
  FakeHost host;
  host.pollStep = [&] {
    // Odd polls deliver an object and even ones the end, so each wait takes two polls.
    host.lastWorldType = host.polls % 2 == 0 ? MSG_CELL_END : MSG_CELL_OBJECT;
    return true;
  };
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(host.polls, 2);
  // The first wait left the end as the last type, which would cut the second one short. A total of
  // 4 polls then shows that the first wait cleared its active flag; otherwise the second begin
  // would count as nested and not poll.
  host.lastWorldType = MSG_CELL_BEGIN;
  records::HandleCellBegin(host, Message(MSG_CELL_BEGIN));
  EXPECT_EQ(host.polls, 4);
}

}  // namespace
}  // namespace records_test
