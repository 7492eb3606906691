/*
 * Handles the avatar, teleport, URL and world-instance messages of the world connection. Each
 * message type has a table of rows saying which record goes into which attribute, and kRoutes
 * joins that table to the event or callback to fire. A public handler passes its message type to
 * Run, which looks up the route and hands it to RunRoute with the message. The tables share
 * attributes such as QV_AVATAR_SESSION and QV_AVATAR_NAME, so these hold the values of the latest
 * message, and an application must copy what it wants to keep.
 */
#include "client/records_avatars.h"

#include "client/attribute_names.h"
#include "client/qv_reasons.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace records {

namespace {

constexpr FieldSpec kAvatarAddress[] = {
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    IntField(TAG_ADDRESS, QV_AVATAR_ADDRESS),
    ReasonField(),
};

// These rows write neither QV_AVATAR_FLAGS nor QV_AVATAR_LOCK, so during the add event both still
// hold what an earlier message left there.
constexpr FieldSpec kAvatarAdd[] = {
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    IntField(TAG_AVATAR_X, QV_AVATAR_X),
    IntField(TAG_AVATAR_Y, QV_AVATAR_Y),
    IntField(TAG_AVATAR_Z, QV_AVATAR_Z),
    IntField(TAG_AVATAR_YAW, QV_AVATAR_YAW),
    IntField(TAG_AVATAR_PITCH, QV_AVATAR_PITCH),
    IntField(TAG_AVATAR_TYPE, QV_AVATAR_TYPE),
    IntField(TAG_AVATAR_GESTURE, QV_AVATAR_GESTURE),
    IntField(TAG_AVATAR_ZONE, QV_AVATAR_ZONE),
    IntField(TAG_AVATAR_STATE, QV_AVATAR_STATE),
    IntField(TAG_AVATAR_VERSION, QV_AVATAR_VERSION),
    IntField(TAG_AVATAR_CITIZEN, QV_AVATAR_CITIZEN),
    IntField(TAG_AVATAR_PRIVILEGE, QV_AVATAR_PRIVILEGE),
    StringField(TAG_PLUGIN_STRING, QV_PLUGIN_STRING),
};

// No row here is of the only-when-present kind, so a change message without an X record stores 0
// in QV_AVATAR_X and does not keep the old position. Version, citizen and privilege have no row
// and are left as they were, so in the change event they may belong to another avatar.
constexpr FieldSpec kAvatarChange[] = {
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    IntField(TAG_AVATAR_X, QV_AVATAR_X),
    IntField(TAG_AVATAR_Y, QV_AVATAR_Y),
    IntField(TAG_AVATAR_Z, QV_AVATAR_Z),
    IntField(TAG_AVATAR_YAW, QV_AVATAR_YAW),
    IntField(TAG_AVATAR_PITCH, QV_AVATAR_PITCH),
    IntField(TAG_AVATAR_TYPE, QV_AVATAR_TYPE),
    IntField(TAG_AVATAR_GESTURE, QV_AVATAR_GESTURE),
    IntField(TAG_AVATAR_ZONE, QV_AVATAR_ZONE),
    IntField(TAG_AVATAR_STATE, QV_AVATAR_STATE),
    IntField(TAG_AVATAR_FLAGS, QV_AVATAR_FLAGS),
    SignedByteField(TAG_AVATAR_LOCK, QV_AVATAR_LOCK),
    StringField(TAG_PLUGIN_STRING, QV_PLUGIN_STRING),
};

// Two avatars are described at once: the plain session and name are one pair, the clicked session
// and name the other.
constexpr FieldSpec kAvatarClick[] = {
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    IntField(TAG_CLICKED_SESSION, QV_CLICKED_SESSION),
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    StringField(TAG_CLICKED_NAME, QV_CLICKED_NAME),
};

// Only name and session are written; position, type and the other avatar attributes keep their
// earlier values during the delete event.
constexpr FieldSpec kAvatarDelete[] = {
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
};

// A message without a world record stores "", so the world name of an earlier teleport does not
// linger.
constexpr FieldSpec kTeleport[] = {
    IntField(TAG_TELEPORT_X, QV_TELEPORT_X),
    IntField(TAG_TELEPORT_Y, QV_TELEPORT_Y),
    IntField(TAG_TELEPORT_Z, QV_TELEPORT_Z),
    IntField(TAG_TELEPORT_YAW, QV_TELEPORT_YAW),
    SignedByteField(TAG_TELEPORT_WARP, QV_TELEPORT_WARP),
    StringField(TAG_TELEPORT_WORLD, QV_TELEPORT_WORLD),
};

constexpr FieldSpec kUrl[] = {
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    SignedByteField(TAG_URL_TARGET_3D, QV_URL_TARGET_3D),
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    StringField(TAG_URL_NAME, QV_URL_NAME),
    StringField(TAG_URL_TARGET, QV_URL_TARGET),
    StringField(TAG_URL_POST, QV_URL_POST),
};

// Name and URL get the longer cap here. A 2000-character text reaches the attribute setter whole,
// while the rows of kUrl would pass on its first 767 characters; the setter's own length limit
// still applies.
constexpr FieldSpec kAvatarUrl[] = {
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME, kLongStringCap),
    StringField(TAG_URL_NAME, QV_URL_NAME, kLongStringCap),
};

constexpr FieldSpec kAvatarCitizen[] = {
    IntField(TAG_AVATAR_CITIZEN, QV_AVATAR_CITIZEN),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
};

// Shared by message types 160 and 161, so a change to these rows affects both.
constexpr FieldSpec kWorldInstance[] = {
    IntField(TAG_AVATAR_CITIZEN, QV_AVATAR_CITIZEN),
    IntField(TAG_AVATAR_WORLD_INSTANCE, QV_AVATAR_WORLD_INSTANCE),
    ReasonField(),
};

// The rows are read whatever the reason says. A reply that carries nothing but a failure reason
// therefore sets the name to "" and the numbers to 0, so the callback should look at its reason
// before it uses the attributes.
constexpr FieldSpec kAvatarResult[] = {
    StringField(TAG_AVATAR_NAME, QV_AVATAR_NAME),
    IntField(TAG_AVATAR_SESSION, QV_AVATAR_SESSION),
    IntField(TAG_AVATAR_X, QV_AVATAR_X),
    IntField(TAG_AVATAR_Y, QV_AVATAR_Y),
    IntField(TAG_AVATAR_Z, QV_AVATAR_Z),
    IntField(TAG_AVATAR_YAW, QV_AVATAR_YAW),
    IntField(TAG_AVATAR_PITCH, QV_AVATAR_PITCH),
    IntField(TAG_AVATAR_TYPE, QV_AVATAR_TYPE),
    IntField(TAG_AVATAR_GESTURE, QV_AVATAR_GESTURE),
    IntField(TAG_AVATAR_ZONE, QV_AVATAR_ZONE),
    IntField(TAG_AVATAR_STATE, QV_AVATAR_STATE),
    IntField(TAG_AVATAR_LOCK, QV_AVATAR_LOCK),  // an int32 here, a byte in MSG_AVATAR_CHANGE
    IntField(TAG_AVATAR_VERSION, QV_AVATAR_VERSION),
    IntField(TAG_AVATAR_CITIZEN, QV_AVATAR_CITIZEN),
    IntField(TAG_AVATAR_PRIVILEGE, QV_AVATAR_PRIVILEGE),
    StringField(TAG_PLUGIN_STRING, QV_PLUGIN_STRING),
    ReasonField(),
};

constexpr ConnectionKind W = ConnectionKind::World;

// Routes whose table has a reason row fire a callback, which receives that reason; the others fire
// an event, whose handler takes no argument. Keep the two in step when adding a route: a callback
// without a reason row would be given 0, which reads as success.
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

// Each type passed in by the handlers below has its row in kRoutes; a new handler needs one as
// well.
void Run(RecordHost& host, uint16_t type, const ProtocolMessage& message) {
  RunRoute(host, RouteIn(kRoutes, W, type), message);
}

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it.
std::span<const RecordRoute> AvatarRoutes() {
  return kRoutes;
}

// The type comes from the handler and is not read from the message, so a message of another type
// would be read with this handler's rows. The same holds for the handlers below.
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
// Differs from HandleWorldInstance160 only in the route it selects; rows, callback slot and reason
// mode are the same, so the application's callback cannot tell the two replies apart.
void HandleWorldInstance161(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_WORLD_INSTANCE_161, m);
}
void HandleAvatarResult(RecordHost& h, const ProtocolMessage& m) {
  Run(h, MSG_AVATAR_RESULT, m);
}

}  // namespace records
