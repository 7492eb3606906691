// World list and user list: request and handlers.
#include "client/lists.h"

#include <mutex>

#include "client/client_instance.h"
#include "client/client_internal.h"
#include "client/records_routes.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace {

using records::FieldSpec;
using records::IntField;
using records::StringField;
using records::UnsignedByteField;

constexpr FieldSpec kWorldEntryFields[] = {
    StringField(TAG_WORLDLIST_NAME, QV_WORLDLIST_NAME),
    UnsignedByteField(TAG_WORLDLIST_RATING, QV_WORLDLIST_RATING),
    UnsignedByteField(TAG_WORLDLIST_STATUS, QV_WORLDLIST_STATUS),
    IntField(TAG_WORLDLIST_USERS, QV_WORLDLIST_USERS),
    IntField(TAG_WORLDLIST_BOTS, QV_WORLDLIST_BOTS),
};

// The iterator is not in this table because it is kept in an instance member, which
// HandleWorldListResult sets itself.
constexpr FieldSpec kWorldResultFields[] = {
    UnsignedByteField(TAG_WORLDLIST_MORE, QV_WORLDLIST_MORE),
    records::ReasonField(),
};

constexpr FieldSpec kUserEntryFields[] = {
    StringField(TAG_USERLIST_NAME, QV_USERLIST_NAME),
    StringField(TAG_USERLIST_WORLD, QV_USERLIST_WORLD),
    StringField(TAG_USERLIST_EMAIL, QV_USERLIST_EMAIL),
    UnsignedByteField(TAG_USERLIST_STATE, QV_USERLIST_STATE),
    IntField(TAG_USERLIST_CITIZEN, QV_USERLIST_CITIZEN),
    IntField(TAG_USERLIST_PRIVILEGE, QV_USERLIST_PRIVILEGE),
    IntField(TAG_USERLIST_ADDRESS, QV_USERLIST_ADDRESS),
    IntField(TAG_USERLIST_ID, QV_USERLIST_ID),
};

constexpr FieldSpec kUserResultFields[] = {
    UnsignedByteField(TAG_USERLIST_MORE, QV_USERLIST_MORE),
    records::ReasonField(),
};

}  // namespace

// Gives up silently when there is no usable instance or no login, as it has no return value to
// report through.
void qv_world_list() {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (client_internal::CurrentForRequest(instance) != 0) return;
  if (!instance->universe.loggedIn()) return;
  ProtocolMessage request;
  request.SetHeader(MSG_WORLD_LIST, 0, 0);
  // The iterator is 0 after a universe connect or loss, otherwise what the last result stored, so
  // repeated calls page through the list.
  request.AddInt(TAG_WORLDLIST_ITERATOR, instance->worldListIterator);
  // Nothing to wait for when the request did not leave.
  if (instance->universe.Send(request) != SendResult::Sent) return;
  // With a callback installed the result is delivered there, so the call returns at once.
  // Otherwise it waits for the result type, not MSG_WORLD_LIST: entries carry that type, and the
  // first one would end the wait too early.
  if (instance->HasCallback(QV_CALLBACK_WORLD_LIST)) return;
  instance->AwaitReply(ConnectionKind::Universe, MSG_WORLD_LIST_RESULT);
}

// The iterator and fields are stored before the callback fires, so a callback that calls
// qv_world_list asks for the next page. If the result carries iterator 40, that request sends 40.
void ClientInstance::HandleWorldListResult(const ProtocolMessage& message) {
  worldListIterator = message.GetInt(TAG_WORLDLIST_ITERATOR);
  const int32_t reason = ReadFields(ConnectionKind::Universe, message, kWorldResultFields);
  FireCallback(QV_CALLBACK_WORLD_LIST, reason);
}

// Works like the world-list result but on its own iterator, so the two listings do not disturb
// each other's position.
void ClientInstance::HandleUserListResult(const ProtocolMessage& message) {
  userListIterator = message.GetInt(TAG_USERLIST_ITERATOR);
  const int32_t reason = ReadFields(ConnectionKind::Universe, message, kUserResultFields);
  FireCallback(QV_CALLBACK_USER_LIST, reason);
}

// ---- routes -----------------------------------------------------------------

namespace records {

namespace {

constexpr ConnectionKind U = ConnectionKind::Universe;

// Entries need no handler of their own: storing the fields and firing the event is enough. The two
// result messages also update an iterator, so they are member handlers listed in InstanceRoutes.
constexpr RecordRoute kRoutes[] = {
    {U, MSG_USER_LIST, "HandleUserListEntry", kUserEntryFields, EventSlot(QV_EVENT_USERLIST_ENTRY),
     false, nullptr},
    {U, MSG_WORLD_LIST, "HandleWorldListEntry", kWorldEntryFields,
     EventSlot(QV_EVENT_WORLDLIST_ENTRY), false, nullptr},
};

}  // namespace

// The span refers to a constant array with static lifetime, so it stays valid after the return.
std::span<const RecordRoute> ListRoutes() {
  return kRoutes;
}

}  // namespace records
