/*
 * Turns cell, object, avatar-object and query records from the world connection into attributes
 * and then fires the matching event or callback. ReadObject is the shared core: it works out an
 * object's position, type, data and action, and the custom steps combine it with a route's own
 * fields. A cell begin stores the current cell in RecordState, which ReadObject falls back on for
 * records without a cell of their own, so it must be handled before its objects. It then polls the
 * connection until the cell's end, which can dispatch further records while the first handler is
 * still running.
 */
#include "client/records_objects.h"

#include <string_view>

#include "client/attribute_names.h"
#include "client/qv_reasons.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace records {

// ---- ReadObject -------------------------------------------------------------

namespace {

// Types from 0 to this value are kept as they arrive; ReadObject turns a type outside that range
// into 1.
constexpr int32_t kMaxPlainObjectType = 6;

// 32-bit wrap-around: the attribute holds an int32 and a hostile cell must
// not make the sum undefined.
int32_t WrapAddScaled(int32_t offset, int32_t cell, uint32_t scale) {
  // Unsigned arithmetic wraps modulo 2^32, and negative cells still come out right: offset 250 in
  // cell -2 with scale 1000 gives -2000 + 250 = -1750.
  return static_cast<int32_t>(static_cast<uint32_t>(offset) + static_cast<uint32_t>(cell) * scale);
}

// The object fields are split into two lists because the build time between them needs a default
// that ReadObject computes itself.
constexpr FieldSpec kObjectMiddle[] = {
    IntField(TAG_OBJECT_ID, QV_OBJECT_ID),
    IntField(TAG_OBJECT_NUMBER, QV_OBJECT_NUMBER),
    IntField(TAG_OBJECT_OWNER, QV_OBJECT_OWNER),
};

// X and Z are absent because they must be combined with the cell first; Y is stored as it arrives.
constexpr FieldSpec kObjectTail[] = {
    IntField(TAG_OBJECT_Y, QV_OBJECT_Y),
    IntField(TAG_OBJECT_YAW, QV_OBJECT_YAW),
    IntField(TAG_OBJECT_TILT, QV_OBJECT_TILT),
    IntField(TAG_OBJECT_ROLL, QV_OBJECT_ROLL),
    IntField(TAG_OBJECT_SYNC, QV_OBJECT_SYNC),
    StringField(TAG_OBJECT_MODEL, QV_OBJECT_MODEL),
    StringField(TAG_OBJECT_DESCRIPTION, QV_OBJECT_DESCRIPTION),
    StringField(TAG_OBJECT_ACTION, QV_OBJECT_ACTION),
};

}  // namespace

void ReadObject(RecordHost& host, const ProtocolMessage& message) {
  AttributeTable& table = host.Attributes();
  const RecordState& state = host.Records();

  // Each axis falls back on its own, so a record with only one cell coordinate takes the other
  // from the last cell begin. The record's cell is used here without being saved to RecordState.
  const int32_t cellX = message.FindInt(TAG_CELL_X).value_or(state.cellX);
  const int32_t cellZ = message.FindInt(TAG_CELL_Z).value_or(state.cellZ);
  // Positions on the wire are relative to the cell: 250 in cell 3 is stored as 3250.
  table.SetInt(QV_OBJECT_X, WrapAddScaled(message.GetInt(TAG_OBJECT_X), cellX, 1000));
  table.SetInt(QV_OBJECT_Z, WrapAddScaled(message.GetInt(TAG_OBJECT_Z), cellZ, 1000));

  // The connection is irrelevant: no row here is a reason.
  ReadFields(host, ConnectionKind::World, message, kObjectMiddle);
  // Presence decides, not the value: a timestamp of 0 in the record is kept, and the clock is used
  // just for a missing one.
  const MessageAttribute* built = message.Find(TAG_OBJECT_BUILD_TIMESTAMP, WIRE_INT);
  table.SetInt(QV_OBJECT_BUILD_TIMESTAMP,
               built ? built->AsInt() : static_cast<int32_t>(host.WallSeconds()));
  ReadFields(host, ConnectionKind::World, message, kObjectTail);

  // A missing type stays 0, while an out-of-range one becomes 1. Both count as plain below.
  int32_t type = 0;
  if (const MessageAttribute* record = message.Find(TAG_OBJECT_TYPE, WIRE_INT)) {
    type = record->AsInt();
    if (type < 0 || type > kMaxPlainObjectType) type = 1;
  }
  table.SetInt(QV_OBJECT_TYPE, type);

  if (type <= 1) {
    // Clearing the data keeps a plain object from showing the data of an earlier special one. The
    // early return also leaves its action text unfiltered.
    table.SetData(QV_OBJECT_DATA, nullptr, 0);
    return;
  }

  const std::span<const uint8_t> data = DataOf(message.Find(TAG_OBJECT_DATA, WIRE_DATA), kDataCap);
  table.SetData(QV_OBJECT_DATA, data);
  // A special object without its data is treated as a plain one.
  if (data.empty()) table.SetInt(QV_OBJECT_TYPE, 1);

  // The filter works on the type as read, not the corrected one.
  bool keepAction = false;
  // Types 3 to 5 keep their action if it contains "link" anywhere, in lower case, so "unlinked"
  // matches too. Types 2 and 6 lose it regardless. The text is read back from the table, so
  // kObjectTail must have been read before this point. A type 4 object without data is stored as
  // type 1 but still keeps a matching action.
  if (type >= 3 && type <= 5) {
    keepAction =
        std::string_view(table.GetString(QV_OBJECT_ACTION)).find("link") != std::string_view::npos;
  }
  if (!keepAction) table.SetString(QV_OBJECT_ACTION, "");
}

int32_t CellOfPosition(int32_t position) {
  // 64 bits: INT32_MIN - 999 must not overflow. The product stays single
  // precision on purpose; large coordinates round as they always have.
  const int64_t shifted = position < 0 ? int64_t{position} - 999 : int64_t{position};
  // Subtracting 999 first makes truncation round negative positions down: -1 becomes -1000 and
  // gives cell -1, -1000 becomes -1999 and also gives -1, and -1001 gives -2. Without it, -1 would
  // land in cell 0.
  const float cell = static_cast<float>(shifted) * 0.001f;
  return static_cast<int32_t>(cell);
}

// ---- handlers ---------------------------------------------------------------

namespace {

constexpr ConnectionKind W = ConnectionKind::World;

// Clears a flag when the scope ends, also on an early return.
class FlagGuard {
 public:
  // Holds a reference, so the flag must outlive the guard.
  explicit FlagGuard(bool& flag) : m_flag(flag) { m_flag = true; }
  // Sets false rather than restoring an earlier value, so a guard may only be created while the
  // flag is clear; a nested one would end the outer one's protection early.
  ~FlagGuard() { m_flag = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& m_flag;
};

// Polls the world connection until the cell's end arrives, a poll step returns false, the host is
// destroyed or the time runs out. None of these outcomes is reported to the caller.
void WaitForCellEnd(RecordHost& host) {
  RecordState& state = host.Records();
  // A cell begin dispatched inside a running wait lets that wait finish
  // the job: nesting one wait per cell begin would let a server grow the
  // stack and hold the lock without bound.
  if (state.cellWaitActive || host.Destroyed()) return;
  // Set only after the check above, and cleared on each way out of the loop, so the next cell
  // begin can wait again.
  FlagGuard active(state.cellWaitActive);

  const int64_t deadline = host.SteadyMs() + kCellWaitMs;
  while (host.SteadyMs() <= deadline) {
    if (!host.PollWorldOnce()) return;
    // A poll step can run handlers that mark the host as destroyed, so this is tested before more
    // is asked of the connection. The guard still writes to the record state on this return, so
    // that state must remain in memory until then.
    if (host.Destroyed()) return;
    if (host.WorldLastMessageType() == MSG_CELL_END) return;
    if (host.WorldBufferedBytes() < kCellWaitMinBuffered) host.SleepMs(1);
  }
}

// Custom step of the cell-begin route. X and Z are handled here rather than in kCellBegin because
// they must be cut to 16 bits, both for the attributes and for the state.
void CellBegin(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  AttributeTable& table = host.Attributes();
  RecordState& state = host.Records();
  // Cells are 16-bit on the wire's receiving side: 70000 becomes 4464.
  const auto cellX = static_cast<int16_t>(message.GetInt(TAG_CELL_X));
  const auto cellZ = static_cast<int16_t>(message.GetInt(TAG_CELL_Z));
  table.SetInt(QV_CELL_X, cellX);
  table.SetInt(QV_CELL_Z, cellZ);
  ReadFields(host, W, message, route.fields);
  // Must happen before the wait, because object records dispatched during it take their cell from
  // here.
  state.cellX = cellX;
  state.cellZ = cellZ;
  // Firing before the wait puts the cell-begin event ahead of the events of the objects that
  // arrive during it.
  Fire(host, W, route.notify, 0);
  WaitForCellEnd(host);
}

// ReadFields runs while the arguments are evaluated, so the fields are stored before anything
// fires. Its result is the reason, which the object-query route passes to its callback.
void ObjectThenFields(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ReadObject(host, message);
  FireAndReset(host, route, ReadFields(host, route.conn, message, route.fields));
}

void AvatarObject(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ReadObject(host, message);
  ReadFields(host, route.conn, message, route.fields);
  AttributeTable& table = host.Attributes();
  // The cell comes from the finished position, so ReadObject must run first. A position of -1
  // gives cell -1, whatever cell the record named.
  table.SetInt(QV_CELL_X, CellOfPosition(table.GetInt(QV_OBJECT_X)));
  table.SetInt(QV_CELL_Z, CellOfPosition(table.GetInt(QV_OBJECT_Z)));
  FireAndReset(host, route, 0);
}

// Both query messages fire the same callback slot; QV_QUERY_COMPLETE, set before the firing, is
// what tells them apart.
void QueryState(RecordHost& host, const RecordRoute& route, const ProtocolMessage&) {
  // The handler decides, not the header: each of the two reads no record.
  host.Attributes().SetInt(QV_QUERY_COMPLETE, route.type == MSG_QUERY_COMPLETE ? 1 : 0);
  // Always 0, and the stored reason is not touched (mode Kept).
  Fire(host, route.conn, route.notify, 0);
}

constexpr std::span<const FieldSpec> kNoFields{};

constexpr FieldSpec kCellBegin[] = {
    IntField(TAG_CELL_SEQUENCE, QV_CELL_SEQUENCE),
    IntField(TAG_CELL_SIZE, QV_CELL_SIZE),
};

constexpr FieldSpec kCellResult[] = {
    ReasonField(),
    IntField(TAG_CELL_ITERATOR, QV_CELL_ITERATOR),
};

// The cell rows fill attributes only. The current cell in RecordState stays as the last cell begin
// left it.
constexpr FieldSpec kObjectAdd[] = {
    IntField(TAG_SESSION_NUMBER, QV_OBJECT_SESSION),
    IntField(TAG_CELL_X, QV_CELL_X),
    IntField(TAG_CELL_Z, QV_CELL_Z),
    IntField(TAG_CELL_SEQUENCE, QV_CELL_SEQUENCE),
};

// Has no cell rows, since AvatarObject derives the cell from the position.
constexpr FieldSpec kAvatarObject[] = {
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
};

constexpr FieldSpec kObjectDelete[] = {
    IntField(TAG_SESSION_NUMBER, QV_OBJECT_SESSION),
    IntField(TAG_OBJECT_ID, QV_OBJECT_ID),
    IntField(TAG_OBJECT_NUMBER, QV_OBJECT_NUMBER),
    IntField(TAG_CELL_X, QV_CELL_X),
    IntField(TAG_CELL_Z, QV_CELL_Z),
    IntField(TAG_CELL_SEQUENCE, QV_CELL_SEQUENCE),
};

// The object number is read with the if-present form here, while kObjectDelete and kAvatarObjectId
// use the plain form for the same attribute.
constexpr FieldSpec kObjectResult[] = {
    IntFieldIfPresent(TAG_OBJECT_NUMBER, QV_OBJECT_NUMBER),
    IntField(TAG_OBJECT_ID, QV_OBJECT_ID),
    IntField(TAG_OBJECT_CALLBACK_REFERENCE, QV_OBJECT_CALLBACK_REFERENCE),
    IntField(TAG_CELL_X, QV_CELL_X),
    IntField(TAG_CELL_Z, QV_CELL_Z),
    ReasonField(),
};

constexpr FieldSpec kAvatarObjectId[] = {
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    IntField(TAG_OBJECT_ID, QV_OBJECT_ID),
    IntField(TAG_OBJECT_NUMBER, QV_OBJECT_NUMBER),
    IntField(TAG_CELL_X, QV_CELL_X),
    IntField(TAG_CELL_Z, QV_CELL_Z),
};

// The true entries reset QV_OBJECT_TYPE to 0 after firing. The object-query result also reads an
// object but has false, so its type remains in the table after the callback.
const RecordRoute kRoutes[] = {
    {W, MSG_CELL_BEGIN, "HandleCellBegin", kCellBegin, EventSlot(QV_EVENT_CELL_BEGIN), false,
     CellBegin},
    {W, MSG_CELL_RESULT, "HandleCellResult", kCellResult,
     CallbackSlot(QV_CALLBACK_CELL_RESULT, ReasonMode::Kept), false, nullptr},
    {W, MSG_CELL_OBJECT, "HandleCellObject", kNoFields, EventSlot(QV_EVENT_CELL_OBJECT), true,
     ObjectThenFields},
    {W, MSG_OBJECT_ADD, "HandleObjectAdd", kObjectAdd, EventSlot(QV_EVENT_OBJECT_ADD), true,
     FieldsThenObject},
    {W, MSG_AVATAR_OBJECT_A, "HandleAvatarObjectA", kAvatarObject,
     EventSlot(QV_EVENT_AVATAR_OBJECT_A), true, AvatarObject},
    {W, MSG_OBJECT_DELETE, "HandleObjectDelete", kObjectDelete, EventSlot(QV_EVENT_OBJECT_DELETE),
     false, nullptr},
    {W, MSG_RESULT_53, "HandleWorldResult53", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_53, ReasonMode::Kept), false, nullptr},
    {W, MSG_OBJECT_RESULT, "HandleObjectResult", kObjectResult,
     CallbackSlot(QV_CALLBACK_OBJECT_RESULT, ReasonMode::Kept), false, nullptr},
    {W, MSG_AVATAR_OBJECT_ID, "HandleAvatarObjectId", kAvatarObjectId,
     EventSlot(QV_EVENT_AVATAR_OBJECT_ID), false, nullptr},
    {W, MSG_QUERY_INCOMPLETE, "HandleQueryIncomplete", kNoFields,
     CallbackSlot(QV_CALLBACK_QUERY, ReasonMode::Kept), false, QueryState},
    {W, MSG_QUERY_COMPLETE, "HandleQueryComplete", kNoFields,
     CallbackSlot(QV_CALLBACK_QUERY, ReasonMode::Kept), false, QueryState},
    {W, MSG_AVATAR_OBJECT_B, "HandleAvatarObjectB", kAvatarObject,
     EventSlot(QV_EVENT_AVATAR_OBJECT_B), true, AvatarObject},
    {W, MSG_OBJECT_QUERY_RESULT, "HandleObjectQueryResult", kReasonOnly,
     CallbackSlot(QV_CALLBACK_OBJECT_QUERY, ReasonMode::Kept), false, ObjectThenFields},
};

void Run(RecordHost& host, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, W, type), message);
}

}  // namespace

// The reason is read first and held until the object is complete, so the slot fires with both in
// place.
void FieldsThenObject(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  const int32_t reason = ReadFields(host, route.conn, message, route.fields);
  ReadObject(host, message);
  FireAndReset(host, route, reason);
}

std::span<const RecordRoute> ObjectRoutes() {
  return kRoutes;
}

// Can block for about kCellWaitMs and handle other world records before it returns, so callers
// must not rely on attributes staying unchanged across the call.
void HandleCellBegin(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_CELL_BEGIN, m);
}
void HandleCellResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_CELL_RESULT, m);
}
void HandleCellObject(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_CELL_OBJECT, m);
}
void HandleObjectAdd(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_OBJECT_ADD, m);
}
// Differs from HandleAvatarObjectB only in message type and event; fields and custom step are the
// same.
void HandleAvatarObjectA(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_OBJECT_A, m);
}
void HandleObjectDelete(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_OBJECT_DELETE, m);
}
void HandleWorldResult53(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_RESULT_53, m);
}
void HandleObjectResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_OBJECT_RESULT, m);
}
void HandleAvatarObjectId(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_OBJECT_ID, m);
}
void HandleQueryIncomplete(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_QUERY_INCOMPLETE, m);
}
void HandleQueryComplete(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_QUERY_COMPLETE, m);
}
void HandleAvatarObjectB(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_OBJECT_B, m);
}
void HandleObjectQueryResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_OBJECT_QUERY_RESULT, m);
}

}  // namespace records
