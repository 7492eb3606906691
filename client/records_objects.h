// Objects, cells and queries: the shared object-record reader (also used by
// the entity handlers), the cell begin with its wait for the cell's end, and
// the object, query and avatar-object handlers. All on the world connection.
#pragma once

#include <cstdint>

#include "client/records_routes.h"

namespace records {

// Fills the object attributes from one object record: position from the
// record's cell (tags 48 and 49, else the current cell), identity, build
// time (now when absent), orientation, texts, type, data, and the action
// filter of special object types.
void ReadObject(RecordHost& host, const ProtocolMessage& message);

// The cell of an avatar object's position as single-precision arithmetic
// gives it: (v - 999 for negative v, else v) x 0.001, truncated toward zero.
// For ordinary coordinates that is v / 1000 rounded toward minus infinity.
int32_t CellOfPosition(int32_t position);

// The wait of a cell begin gives up after this long without the cell end.
inline constexpr int64_t kCellWaitMs = 10000;
// Below this many buffered bytes the wait sleeps 1 ms between poll steps,
// so that a cell arriving in a burst is drained without delay.
inline constexpr size_t kCellWaitMinBuffered = 10;

void HandleCellBegin(RecordHost& host, const ProtocolMessage& message);
void HandleCellResult(RecordHost& host, const ProtocolMessage& message);
void HandleCellObject(RecordHost& host, const ProtocolMessage& message);
void HandleObjectAdd(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarObjectA(RecordHost& host, const ProtocolMessage& message);
void HandleObjectDelete(RecordHost& host, const ProtocolMessage& message);
void HandleWorldResult53(RecordHost& host, const ProtocolMessage& message);
void HandleObjectResult(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarObjectId(RecordHost& host, const ProtocolMessage& message);
void HandleQueryIncomplete(RecordHost& host, const ProtocolMessage& message);
void HandleQueryComplete(RecordHost& host, const ProtocolMessage& message);
void HandleAvatarObjectB(RecordHost& host, const ProtocolMessage& message);
void HandleObjectQueryResult(RecordHost& host, const ProtocolMessage& message);

// Custom steps shared with the entity handlers: the route's fields, then
// the object record, then the firing step and the type reset.
void FieldsThenObject(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message);

}  // namespace records
