/*
 * Turns the records of one transfer message into attributes of the host and then fires the
 * matching event or callback. A route row ties a message type to its field table, its slot and,
 * where the plain run is not enough, a function of its own. The public handlers hand a fixed type
 * to Run, which looks up the row and passes it to RunRoute together with the message. XferRoutes
 * gives out the same rows for callers that work from the table. Values reach the application
 * through the attribute table, so fields must be read before the slot fires.
 */
#include "client/records_xfer.h"

#include "client/attribute_names.h"
#include "client/qv_reasons.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace records {

namespace {

constexpr ConnectionKind X = ConnectionKind::Xfer;

// The record of the world name lands in the attribute of the target world, QV_XFER_TO_WORLD_NAME.
// Strings are cut at kLongStringCap here, while kResult reads some of the same tags with the
// default cap.
constexpr FieldSpec kOffer[] = {
    IntField(TAG_XFER_DATA_ID, QV_XFER_DATA_ID),
    IntField(TAG_XFER_TYPE, QV_XFER_TYPE),
    IntField(TAG_XFER_FROM_SESSION, QV_XFER_FROM_SESSION),
    StringField(TAG_XFER_FROM_NAME, QV_XFER_FROM_NAME, kLongStringCap),
    IntField(TAG_XFER_TO_SESSION, QV_XFER_TO_SESSION),
    IntField(TAG_XFER_EXPIRATION, QV_XFER_EXPIRATION),
    StringField(TAG_XFER_WORLD_NAME, QV_XFER_TO_WORLD_NAME, kLongStringCap),
    StringField(TAG_XFER_TO_ZONE_NAME, QV_XFER_TO_ZONE_NAME, kLongStringCap),
    StringField(TAG_XFER_TO_TAG_NAME, QV_XFER_TO_TAG_NAME, kLongStringCap),
    StringField(TAG_XFER_SHOW_NAME, QV_XFER_SHOW_NAME, kLongStringCap),
    IntField(TAG_XFER_SHOW_SEQUENCE, QV_XFER_SHOW_SEQUENCE),
    StringField(TAG_XFER_OPTIONS, QV_XFER_OPTIONS, kLongStringCap),
    StringField(TAG_XFER_DATA_FILE_NAME, QV_XFER_DATA_FILE_NAME, kLongStringCap),
    IntField(TAG_XFER_DATA_LEN_TOTAL, QV_XFER_DATA_LEN_TOTAL),
    IntField(TAG_XFER_OWNER, QV_XFER_OWNER),
};

// The row of this table has no function of its own, so nothing here resets QV_XFER_RC after the
// event; only Result does that.
constexpr FieldSpec kReply[] = {
    IntField(TAG_XFER_DATA_ID, QV_XFER_DATA_ID),
    IntField(TAG_XFER_TYPE, QV_XFER_TYPE),
    IntField(TAG_XFER_FROM_SESSION, QV_XFER_FROM_SESSION),
    IntField(TAG_XFER_TO_SESSION, QV_XFER_TO_SESSION),
    IntField(TAG_XFER_OWNER, QV_XFER_OWNER),
    IntField(TAG_XFER_RC, QV_XFER_RC),
};

// The same five values also lead a data message, where kData adds the sending session and the
// blocks.
constexpr FieldSpec kDataReply[] = {
    IntField(TAG_XFER_DATA_ID, QV_XFER_DATA_ID),
    IntField(TAG_XFER_TYPE, QV_XFER_TYPE),
    IntField(TAG_XFER_DATA_MORE, QV_XFER_DATA_MORE),
    IntField(TAG_XFER_DATA_LEN_OFFSET, QV_XFER_DATA_LEN_OFFSET),
    IntField(TAG_XFER_RC, QV_XFER_RC),
};

// A missing block empties its attribute.
constexpr FieldSpec kData[] = {
    IntField(TAG_XFER_DATA_ID, QV_XFER_DATA_ID),
    IntField(TAG_XFER_TYPE, QV_XFER_TYPE),
    IntField(TAG_XFER_FROM_SESSION, QV_XFER_FROM_SESSION),
    IntField(TAG_XFER_DATA_MORE, QV_XFER_DATA_MORE),
    IntField(TAG_XFER_DATA_LEN_OFFSET, QV_XFER_DATA_LEN_OFFSET),
    IntField(TAG_XFER_RC, QV_XFER_RC),
    DataField(TAG_XFER_DATA, QV_XFER_DATA, kBlockCap),
    DataField(TAG_DATA_2, QV_XFER_DATA2, kBlockCap),
    DataField(TAG_DATA_3, QV_XFER_DATA3, kBlockCap),
    DataField(TAG_DATA_4, QV_XFER_DATA4, kBlockCap),
    DataField(TAG_DATA_5, QV_XFER_DATA5, kBlockCap),
};

// There is no result code among these fields, so a handler of the end event must not take
// QV_XFER_RC as part of this message.
constexpr FieldSpec kEnd[] = {
    IntField(TAG_XFER_DATA_ID, QV_XFER_DATA_ID),
    IntField(TAG_XFER_TYPE, QV_XFER_TYPE),
    IntField(TAG_XFER_FROM_SESSION, QV_XFER_FROM_SESSION),
};

// Names and options of other tables may be longer: the strings here have the default cap, so a
// long name from an offer can come back shorter in the result.
constexpr FieldSpec kResult[] = {
    StringField(TAG_XFER_SHOW_NAME, QV_XFER_SHOW_NAME),
    IntField(TAG_XFER_SHOW_SEQUENCE, QV_XFER_SHOW_SEQUENCE),
    StringField(TAG_XFER_WORLD_NAME, QV_XFER_TO_WORLD_NAME),
    StringField(TAG_XFER_TO_ZONE_NAME, QV_XFER_TO_ZONE_NAME),
    StringField(TAG_XFER_TO_TAG_NAME, QV_XFER_TO_TAG_NAME),
    IntField(TAG_XFER_DATA_ID, QV_XFER_DATA_ID),
    IntField(TAG_XFER_TYPE, QV_XFER_TYPE),
    IntField(TAG_XFER_FROM_SESSION, QV_XFER_FROM_SESSION),
    IntField(TAG_XFER_TO_SESSION, QV_XFER_TO_SESSION),
    IntField(TAG_XFER_RC, QV_XFER_RC),
};

// Carries one block with the cap kDataCap, where kData spreads its bytes over up to five blocks of
// kBlockCap.
constexpr FieldSpec kShowData[] = {
    IntField(TAG_XFER_DATA_ID, QV_XFER_DATA_ID),
    IntField(TAG_XFER_TYPE, QV_XFER_TYPE),
    IntField(TAG_XFER_DATA_MORE, QV_XFER_DATA_MORE),
    IntField(TAG_XFER_RC, QV_XFER_RC),
    IntField(TAG_XFER_TO_SESSION, QV_XFER_TO_SESSION),
    IntField(TAG_XFER_OWNER, QV_XFER_OWNER),
    StringField(TAG_XFER_OPTIONS, QV_XFER_OPTIONS),
    StringField(TAG_XFER_SHOW_NAME, QV_XFER_SHOW_NAME),
    IntField(TAG_XFER_SHOW_SEQUENCE, QV_XFER_SHOW_SEQUENCE),
    StringField(TAG_XFER_DATA_FILE_NAME, QV_XFER_DATA_FILE_NAME),
    DataField(TAG_XFER_DATA, QV_XFER_DATA, kDataCap),
};

// Replaces the plain run for the result row, because the callback argument comes from an attribute
// and that attribute must be reset afterwards.
void Result(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ReadFields(host, route.conn, message, route.fields);
  AttributeTable& table = host.Attributes();
  // The outcome travels in QV_XFER_RC, not in a reason record; the
  // connection's stored reason is not touched.
  Fire(host, route.conn, route.notify, table.GetInt(QV_XFER_RC));
  // Cleared only after the callback has run, so that the callback can still read the code from the
  // attribute as well as from its argument.
  table.SetInt(QV_XFER_RC, 0);
}

// The result is the one row with a callback and a function; the other six fire events. A new
// transfer message needs a field table, a row here and a handler that passes its type to Run.
const RecordRoute kRoutes[] = {
    {X, MSG_XFER_OFFER, "HandleXferOffer", kOffer, EventSlot(QV_EVENT_XFER_OFFER), false, nullptr},
    {X, MSG_XFER_REPLY, "HandleXferReply", kReply, EventSlot(QV_EVENT_XFER_REPLY), false, nullptr},
    {X, MSG_XFER_DATA_REPLY, "HandleXferDataReply", kDataReply, EventSlot(QV_EVENT_XFER_DATA_REPLY),
     false, nullptr},
    {X, MSG_XFER_DATA, "HandleXferData", kData, EventSlot(QV_EVENT_XFER_DATA), false, nullptr},
    {X, MSG_XFER_END, "HandleXferEnd", kEnd, EventSlot(QV_EVENT_XFER_END), false, nullptr},
    {X, MSG_XFER_RESULT, "HandleXferResult", kResult,
     CallbackSlot(QV_CALLBACK_XFER_RESULT, ReasonMode::Kept), false, Result},
    {X, MSG_XFER_SHOW_DATA, "HandleXferShowData", kShowData, EventSlot(QV_EVENT_XFER_SHOW_DATA),
     false, nullptr},
};

// The type must have a row in kRoutes for the transfer connection.
void Run(RecordHost& host, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, X, type), message);
}

}  // namespace

// The span views a static array, so it stays valid as long as the program runs.
std::span<const RecordRoute> XferRoutes() {
  return kRoutes;
}

// As in the handlers below, the type is fixed here and not taken from the message, so the caller
// must pass a message of that type.
void HandleXferOffer(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_XFER_OFFER, m);
}
void HandleXferReply(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_XFER_REPLY, m);
}
void HandleXferDataReply(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_XFER_DATA_REPLY, m);
}
void HandleXferData(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_XFER_DATA, m);
}
void HandleXferEnd(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_XFER_END, m);
}
void HandleXferResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_XFER_RESULT, m);
}
void HandleXferShowData(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_XFER_SHOW_DATA, m);
}

}  // namespace records
