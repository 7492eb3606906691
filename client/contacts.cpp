// Contacts: requests, and the two replies as table rows.
#include "client/contacts.h"

#include <mutex>
#include <string_view>

#include "client/client_instance.h"
#include "client/client_internal.h"
#include "client/records_routes.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace {

using records::FieldSpec;
using records::IntField;
using records::StringField;

// TAG_CONTACT_MORE is left out on purpose: ContactState stores it itself, and only for the entry
// that closes a listing.
constexpr FieldSpec kStateFields[] = {
    StringField(TAG_CONTACT_NAME, QV_CONTACT_NAME),
    StringField(TAG_CONTACT_WORLD, QV_CONTACT_WORLD),
    IntField(TAG_CONTACT_STATE, QV_CONTACT_STATE),
    IntField(TAG_CONTACT_NUMBER, QV_CONTACT_NUMBER),
    IntField(TAG_CONTACT_OPTIONS, QV_CONTACT_OPTIONS),
    IntField(TAG_CONTACT_LAST_SEEN, QV_CONTACT_LAST_SEEN),
};

// The logged-in current instance for a request, or the reason there is none.
int32_t LoggedIn(ClientInstance*& instance) {
  // Any nonzero reason returns here, so the instance is dereferenced only after the lookup
  // succeeded.
  if (const int32_t reason = client_internal::CurrentForRequest(instance)) return reason;
  if (!instance->universe.loggedIn()) return QV_REASON_NOT_CONNECTED;
  return 0;
}

// Shared body of change and confirm, which differ only in the message type. It takes the API lock
// itself, so the two wrappers take none.
int32_t SendNumberAndOptions(uint16_t type, int32_t contact, int32_t options) {
  // The lock comes before the scope and the instance lookup. Locals are destroyed in reverse, so
  // the scope also ends while the lock is still held.
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = LoggedIn(instance)) return reason;
  ProtocolMessage request;
  request.SetHeader(type, 0, 0);
  request.AddInt(TAG_CONTACT_NUMBER, contact);
  request.AddInt(TAG_CONTACT_OPTIONS, options);
  return ReasonOfSend(instance->universe.Send(request));
}

}  // namespace

int32_t qv_contact_add(const char* name, int32_t options) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = LoggedIn(instance)) return reason;
  // A null name becomes an empty one, since a string_view must not be built from null. The length
  // compared below is in bytes, so a two-byte UTF-8 character counts as 2.
  const std::string_view text = name != nullptr ? name : "";
  // A name the record cannot carry would go out empty.
  if (text.size() > ProtocolMessage::kMaxStringChars) return QV_REASON_STRING_TOO_LONG;
  ProtocolMessage request;
  request.SetHeader(MSG_CONTACT_ADD, 0, 0);
  request.AddString(TAG_CONTACT_NAME, text);
  request.AddInt(TAG_CONTACT_OPTIONS, options);
  // A result of 0 covers the send only; the universe's own answer arrives later as MSG_CONTACT_ADD
  // and goes to the callback.
  return ReasonOfSend(instance->universe.Send(request));
}

int32_t qv_contact_change(int32_t contact, int32_t options) {
  return SendNumberAndOptions(MSG_CONTACT_CHANGE, contact, options);
}

// The answer travels in the options field, so a denial is sent as TAG_CONTACT_OPTIONS = -1. Its
// value is not checked here.
int32_t qv_contact_confirm(int32_t contact, int32_t answer) {
  return SendNumberAndOptions(MSG_CONTACT_CONFIRM, contact, answer);
}

// Nothing is returned, so a caller gets no sign of a request that was not sent. Entries arrive
// later through ContactState.
void qv_contact_query(int32_t after) {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (LoggedIn(instance) != 0) return;
  ProtocolMessage request;
  request.SetHeader(MSG_CONTACT_QUERY, 0, 0);
  request.AddInt(TAG_CONTACT_NUMBER, after);
  instance->universe.Send(request);
}

// ---- routes -----------------------------------------------------------------

namespace records {

namespace {

// Only the entry that closes a listing says whether more follow.
void ContactState(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  // The fields are stored before the event fires, so its handler reads the values of this entry.
  // With contact numbers 12, 15, 0 the event fires three times, but only the third entry writes
  // QV_CONTACT_MORE.
  ReadFields(host, route.conn, message, route.fields);
  if (message.GetInt(TAG_CONTACT_NUMBER) == 0) {
    host.Attributes().SetInt(QV_CONTACT_MORE, message.GetByte(TAG_CONTACT_MORE));
  }
  Fire(host, route.conn, route.notify, 0);
}

constexpr ConnectionKind U = ConnectionKind::Universe;

// The dispatcher consults these rows only for types that InstanceRoutes does not list, so adding
// one of these types there would bypass its row.
constexpr RecordRoute kRoutes[] = {
    {U, MSG_CONTACT_ADD, "HandleContactAddResult", kReasonOnly,
     CallbackSlot(QV_CALLBACK_CONTACT_ADD, ReasonMode::Kept), false, nullptr},
    {U, MSG_CONTACT_QUERY, "HandleContactState", kStateFields, EventSlot(QV_EVENT_CONTACT_STATE),
     false, ContactState},
};

}  // namespace

std::span<const RecordRoute> ContactRoutes() {
  return kRoutes;
}

}  // namespace records
