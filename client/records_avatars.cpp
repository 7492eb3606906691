#include "client/records_avatars.h"

#include "client/qv_reasons.h"
#include "net/attribute_names.h"
#include "net/message_types.h"

namespace records {

namespace {

constexpr FieldSpec kAvatarAddress[] = {
    IntField(32, QV_AVATAR_SESSION),
    IntField(26, QV_AVATAR_ADDRESS),
    ReasonField(),
};

constexpr FieldSpec kAvatarAdd[] = {
    StringField(29, QV_AVATAR_NAME),  IntField(32, QV_AVATAR_SESSION),
    IntField(36, QV_AVATAR_X),        IntField(37, QV_AVATAR_Y),
    IntField(39, QV_AVATAR_Z),        IntField(38, QV_AVATAR_YAW),
    IntField(30, QV_AVATAR_PITCH),    IntField(34, QV_AVATAR_TYPE),
    IntField(28, QV_AVATAR_GESTURE),  IntField(349, QV_AVATAR_ZONE),
    IntField(33, QV_AVATAR_STATE),    IntField(35, QV_AVATAR_VERSION),
    IntField(27, QV_AVATAR_CITIZEN),  IntField(31, QV_AVATAR_PRIVILEGE),
    StringField(1, QV_PLUGIN_STRING),
};

constexpr FieldSpec kAvatarChange[] = {
    StringField(29, QV_AVATAR_NAME),
    IntField(32, QV_AVATAR_SESSION),
    IntField(36, QV_AVATAR_X),
    IntField(37, QV_AVATAR_Y),
    IntField(39, QV_AVATAR_Z),
    IntField(38, QV_AVATAR_YAW),
    IntField(30, QV_AVATAR_PITCH),
    IntField(34, QV_AVATAR_TYPE),
    IntField(28, QV_AVATAR_GESTURE),
    IntField(349, QV_AVATAR_ZONE),
    IntField(33, QV_AVATAR_STATE),
    IntField(210, QV_AVATAR_FLAGS),
    SignedByteField(209, QV_AVATAR_LOCK),
    StringField(1, QV_PLUGIN_STRING),
};

constexpr FieldSpec kAvatarClick[] = {
    IntField(32, QV_AVATAR_SESSION),
    IntField(66, QV_CLICKED_SESSION),
    StringField(29, QV_AVATAR_NAME),
    StringField(65, QV_CLICKED_NAME),
};

constexpr FieldSpec kAvatarDelete[] = {
    StringField(29, QV_AVATAR_NAME),
    IntField(32, QV_AVATAR_SESSION),
};

constexpr FieldSpec kTeleport[] = {
    IntField(148, QV_TELEPORT_X),           IntField(149, QV_TELEPORT_Y),
    IntField(151, QV_TELEPORT_Z),           IntField(150, QV_TELEPORT_YAW),
    SignedByteField(146, QV_TELEPORT_WARP), StringField(147, QV_TELEPORT_WORLD),
};

constexpr FieldSpec kUrl[] = {
    IntField(32, QV_AVATAR_SESSION), SignedByteField(175, QV_URL_TARGET_3D),
    StringField(29, QV_AVATAR_NAME), StringField(172, QV_URL_NAME),
    StringField(174, QV_URL_TARGET), StringField(173, QV_URL_POST),
};

constexpr FieldSpec kAvatarUrl[] = {
    IntField(32, QV_AVATAR_SESSION),
    StringField(29, QV_AVATAR_NAME, kLongStringCap),
    StringField(172, QV_URL_NAME, kLongStringCap),
};

constexpr FieldSpec kAvatarCitizen[] = {
    IntField(27, QV_AVATAR_CITIZEN),
    IntField(32, QV_AVATAR_SESSION),
};

constexpr FieldSpec kWorldInstance[] = {
    IntField(27, QV_AVATAR_CITIZEN),
    IntField(279, QV_AVATAR_WORLD_INSTANCE),
    ReasonField(),
};

constexpr FieldSpec kAvatarResult[] = {
    StringField(29, QV_AVATAR_NAME),
    IntField(32, QV_AVATAR_SESSION),
    IntField(36, QV_AVATAR_X),
    IntField(37, QV_AVATAR_Y),
    IntField(39, QV_AVATAR_Z),
    IntField(38, QV_AVATAR_YAW),
    IntField(30, QV_AVATAR_PITCH),
    IntField(34, QV_AVATAR_TYPE),
    IntField(28, QV_AVATAR_GESTURE),
    IntField(349, QV_AVATAR_ZONE),
    IntField(33, QV_AVATAR_STATE),
    IntField(209, QV_AVATAR_LOCK),  // an int32 here, a byte in MSG_AVATAR_CHANGE
    IntField(35, QV_AVATAR_VERSION),
    IntField(27, QV_AVATAR_CITIZEN),
    IntField(31, QV_AVATAR_PRIVILEGE),
    StringField(1, QV_PLUGIN_STRING),
    ReasonField(),
};

constexpr Conn W = Conn::World;

constexpr RecordRoute kRoutes[] = {
    {W, MSG_AVATAR_ADDRESS, "HandleAvatarAddress", kAvatarAddress,
     CallbackSlot(QV_CALLBACK_ADDRESS, ReasonMode::ResetBefore), false, nullptr},
    {W, MSG_AVATAR_ADD, "HandleAvatarAdd", kAvatarAdd, EventSlot(QV_EVENT_AVATAR_ADD), false,
     nullptr},
    {W, MSG_AVATAR_CHANGE, "HandleAvatarChange", kAvatarChange, EventSlot(QV_EVENT_AVATAR_CHANGE),
     false, nullptr},
    {W, MSG_AVATAR_CLICK, "HandleAvatarClick", kAvatarClick, EventSlot(QV_EVENT_AVATAR_CLICK),
     false, nullptr},
    {W, MSG_AVATAR_DELETE, "HandleAvatarDelete", kAvatarDelete, EventSlot(QV_EVENT_AVATAR_DELETE),
     false, nullptr},
    {W, MSG_TELEPORT, "HandleTeleport", kTeleport, EventSlot(QV_EVENT_TELEPORT), false, nullptr},
    {W, MSG_URL, "HandleUrl", kUrl, EventSlot(QV_EVENT_URL), false, nullptr},
    {W, MSG_AVATAR_URL, "HandleAvatarUrl", kAvatarUrl, EventSlot(QV_EVENT_AVATAR_URL), false,
     nullptr},
    {W, MSG_AVATAR_CITIZEN, "HandleAvatarCitizen", kAvatarCitizen,
     EventSlot(QV_EVENT_AVATAR_CITIZEN), false, nullptr},
    {W, MSG_WORLD_INSTANCE_160, "HandleWorldInstance160", kWorldInstance,
     CallbackSlot(QV_CALLBACK_WORLD_INSTANCE, ReasonMode::ResetBefore), false, nullptr},
    {W, MSG_WORLD_INSTANCE_161, "HandleWorldInstance161", kWorldInstance,
     CallbackSlot(QV_CALLBACK_WORLD_INSTANCE, ReasonMode::ResetBefore), false, nullptr},
    {W, MSG_AVATAR_RESULT, "HandleAvatarResult", kAvatarResult,
     CallbackSlot(QV_CALLBACK_AVATAR, ReasonMode::ResetBefore), false, nullptr},
};

void Run(RecordHost& host, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, W, type), message);
}

}  // namespace

std::span<const RecordRoute> AvatarRoutes() {
  return kRoutes;
}

void HandleAvatarAddress(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_ADDRESS, m);
}
void HandleAvatarAdd(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_ADD, m);
}
void HandleAvatarChange(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_CHANGE, m);
}
void HandleAvatarClick(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_CLICK, m);
}
void HandleAvatarDelete(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_DELETE, m);
}
void HandleTeleport(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_TELEPORT, m);
}
void HandleUrl(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_URL, m);
}
void HandleAvatarUrl(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_URL, m);
}
void HandleAvatarCitizen(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_CITIZEN, m);
}
void HandleWorldInstance160(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_WORLD_INSTANCE_160, m);
}
void HandleWorldInstance161(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_WORLD_INSTANCE_161, m);
}
void HandleAvatarResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_RESULT, m);
}

}  // namespace records
