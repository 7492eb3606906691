#include "client/records_xfer.h"

#include "client/qv_reasons.h"
#include "net/attribute_names.h"
#include "net/message_types.h"

namespace records {

namespace {

constexpr Conn X = Conn::Xfer;

constexpr FieldSpec kOffer[] = {
    IntField(318, QV_XFER_DATA_ID),
    IntField(310, QV_XFER_TYPE),
    IntField(311, QV_XFER_FROM_SESSION),
    StringField(312, QV_XFER_FROM_NAME, kLongStringCap),
    IntField(313, QV_XFER_TO_SESSION),
    IntField(327, QV_XFER_EXPIRATION),
    StringField(315, QV_XFER_TO_WORLD_NAME, kLongStringCap),
    StringField(316, QV_XFER_TO_ZONE_NAME, kLongStringCap),
    StringField(317, QV_XFER_TO_TAG_NAME, kLongStringCap),
    StringField(325, QV_XFER_SHOW_NAME, kLongStringCap),
    IntField(330, QV_XFER_SHOW_SEQUENCE),
    StringField(326, QV_XFER_OPTIONS, kLongStringCap),
    StringField(319, QV_XFER_DATA_FILE_NAME, kLongStringCap),
    IntField(320, QV_XFER_DATA_LEN_TOTAL),
    IntField(350, QV_XFER_OWNER),
};

constexpr FieldSpec kReply[] = {
    IntField(318, QV_XFER_DATA_ID),      IntField(310, QV_XFER_TYPE),
    IntField(311, QV_XFER_FROM_SESSION), IntField(313, QV_XFER_TO_SESSION),
    IntField(350, QV_XFER_OWNER),        IntField(324, QV_XFER_RC),
};

constexpr FieldSpec kDataReply[] = {
    IntField(318, QV_XFER_DATA_ID),   IntField(310, QV_XFER_TYPE),
    IntField(323, QV_XFER_DATA_MORE), IntField(321, QV_XFER_DATA_LEN_OFFSET),
    IntField(324, QV_XFER_RC),
};

// A missing block empties its attribute.
constexpr FieldSpec kData[] = {
    IntField(318, QV_XFER_DATA_ID),          IntField(310, QV_XFER_TYPE),
    IntField(311, QV_XFER_FROM_SESSION),     IntField(323, QV_XFER_DATA_MORE),
    IntField(321, QV_XFER_DATA_LEN_OFFSET),  IntField(324, QV_XFER_RC),
    DataField(322, QV_XFER_DATA, kBlockCap), DataField(17, QV_XFER_DATA2, kBlockCap),
    DataField(18, QV_XFER_DATA3, kBlockCap), DataField(19, QV_XFER_DATA4, kBlockCap),
    DataField(20, QV_XFER_DATA5, kBlockCap),
};

constexpr FieldSpec kEnd[] = {
    IntField(318, QV_XFER_DATA_ID),
    IntField(310, QV_XFER_TYPE),
    IntField(311, QV_XFER_FROM_SESSION),
};

constexpr FieldSpec kResult[] = {
    StringField(325, QV_XFER_SHOW_NAME),
    IntField(330, QV_XFER_SHOW_SEQUENCE),
    StringField(315, QV_XFER_TO_WORLD_NAME),
    StringField(316, QV_XFER_TO_ZONE_NAME),
    StringField(317, QV_XFER_TO_TAG_NAME),
    IntField(318, QV_XFER_DATA_ID),
    IntField(310, QV_XFER_TYPE),
    IntField(311, QV_XFER_FROM_SESSION),
    IntField(313, QV_XFER_TO_SESSION),
    IntField(324, QV_XFER_RC),
};

constexpr FieldSpec kShowData[] = {
    IntField(318, QV_XFER_DATA_ID),         IntField(310, QV_XFER_TYPE),
    IntField(323, QV_XFER_DATA_MORE),       IntField(324, QV_XFER_RC),
    IntField(313, QV_XFER_TO_SESSION),      IntField(350, QV_XFER_OWNER),
    StringField(326, QV_XFER_OPTIONS),      StringField(325, QV_XFER_SHOW_NAME),
    IntField(330, QV_XFER_SHOW_SEQUENCE),   StringField(319, QV_XFER_DATA_FILE_NAME),
    DataField(322, QV_XFER_DATA, kDataCap),
};

void Result(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  ReadFields(host, route.conn, message, route.fields);
  AttributeTable& table = host.Attributes();
  // The outcome travels in QV_XFER_RC, not in a reason record; the
  // connection's stored reason is not touched.
  Fire(host, route.conn, route.notify, table.GetInt(QV_XFER_RC));
  table.SetInt(QV_XFER_RC, 0);
}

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

void Run(RecordHost& host, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, X, type), message);
}

}  // namespace

std::span<const RecordRoute> XferRoutes() {
  return kRoutes;
}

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
