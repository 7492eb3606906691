// World list and user list: request and handlers.
#include "client/lists.h"

#include <mutex>

#include "client/client_instance.h"
#include "client/client_internal.h"
#include "net/message_types.h"

namespace {

using records::FieldSpec;
using records::IntField;
using records::StringField;
using records::UnsignedByteField;

constexpr FieldSpec kWorldEntryFields[] = {
    StringField(194, QV_WORLDLIST_NAME),
    UnsignedByteField(195, QV_WORLDLIST_RATING),
    UnsignedByteField(197, QV_WORLDLIST_STATUS),
    IntField(198, QV_WORLDLIST_USERS),
    IntField(229, QV_WORLDLIST_BOTS),
};

constexpr FieldSpec kWorldResultFields[] = {
    UnsignedByteField(193, QV_WORLDLIST_MORE),
    records::ReasonField(),
};

constexpr FieldSpec kUserEntryFields[] = {
    StringField(182, QV_USERLIST_NAME),  StringField(186, QV_USERLIST_WORLD),
    StringField(178, QV_USERLIST_EMAIL), UnsignedByteField(185, QV_USERLIST_STATE),
    IntField(177, QV_USERLIST_CITIZEN),  IntField(183, QV_USERLIST_PRIVILEGE),
    IntField(176, QV_USERLIST_ADDRESS),  IntField(180, QV_USERLIST_ID),
};

constexpr FieldSpec kUserResultFields[] = {
    UnsignedByteField(181, QV_USERLIST_MORE),
    records::ReasonField(),
};

}  // namespace

void qv_world_list() {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (client_internal::CurrentForRequest(instance) != 0) return;
  if (!instance->universe.loggedIn()) return;
  ProtocolMessage request;
  request.SetHeader(MSG_WORLD_LIST, 0, 0);
  request.AddInt(lists::kWorldListIteratorTag, instance->worldListIterator);
  // Nothing to wait for when the request did not leave.
  if (instance->universe.Send(request) != 0) return;
  if (instance->HasCallback(QV_CALLBACK_WORLD_LIST)) return;
  instance->AwaitReply(kUniverse, MSG_WORLD_LIST_RESULT);
}

void ClientInstance::HandleWorldListEntry(const ProtocolMessage& message) {
  ReadFields(kUniverse, message, kWorldEntryFields);
  FireEvent(QV_EVENT_WORLDLIST_ENTRY);
}

void ClientInstance::HandleWorldListResult(const ProtocolMessage& message) {
  worldListIterator = message.GetInt(lists::kWorldListIteratorTag);
  const int32_t reason = ReadFields(kUniverse, message, kWorldResultFields);
  FireCallback(QV_CALLBACK_WORLD_LIST, reason);
}

void ClientInstance::HandleUserListEntry(const ProtocolMessage& message) {
  ReadFields(kUniverse, message, kUserEntryFields);
  FireEvent(QV_EVENT_USERLIST_ENTRY);
}

void ClientInstance::HandleUserListResult(const ProtocolMessage& message) {
  userListIterator = message.GetInt(lists::kUserListIteratorTag);
  const int32_t reason = ReadFields(kUniverse, message, kUserResultFields);
  FireCallback(QV_CALLBACK_USER_LIST, reason);
}
