// Telegrams: requests and handlers.
//
// Sections:
//   requests   qv_telegram_get, RequestTelegramJournal
//   handlers   telegram, notify, journal range
//   routes     send result, status and journal item as table rows
#include "client/telegrams.h"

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

// The more flag is stored for the event handler's use; HandleTelegram itself reads it from the
// message again.
constexpr FieldSpec kTelegramFields[] = {
    StringField(TAG_TELEGRAM_FROM, QV_TELEGRAM_FROM),
    StringField(TAG_TELEGRAM_TEXT, QV_TELEGRAM_TEXT, telegrams::kTextCap),
    IntField(TAG_TELEGRAM_SENT, QV_TELEGRAM_SENT),
    UnsignedByteField(TAG_TELEGRAM_MORE, QV_TELEGRAM_MORE),
    IntField(TAG_TELEGRAM_STATUS, QV_TELEGRAM_STATUS),
    IntField(TAG_TELEGRAM_FROM_NUMBER, QV_TELEGRAM_FROM_NUMBER),
    IntField(TAG_TELEGRAM_TO_NUMBER, QV_TELEGRAM_TO_NUMBER),
};

// The two results hand their reason to the callback without storing it.
constexpr FieldSpec kSendResultFields[] = {
    IntField(TAG_TELEGRAM_SENT, QV_TELEGRAM_SENT),
    IntField(TAG_TELEGRAM_FROM_NUMBER, QV_TELEGRAM_FROM_NUMBER),
    IntField(TAG_TELEGRAM_TO_NUMBER, QV_TELEGRAM_TO_NUMBER),
    records::ReasonArgumentField(),
};

// Differs from the send result in one field: the status stands in place of the receiver's number.
constexpr FieldSpec kStatusFields[] = {
    IntField(TAG_TELEGRAM_SENT, QV_TELEGRAM_SENT),
    IntField(TAG_TELEGRAM_FROM_NUMBER, QV_TELEGRAM_FROM_NUMBER),
    IntField(TAG_TELEGRAM_STATUS, QV_TELEGRAM_STATUS),
    records::ReasonArgumentField(),
};

// The fields of a telegram without the more flag: a journal item does not lead to another request.
constexpr FieldSpec kJournalItemFields[] = {
    StringField(TAG_TELEGRAM_FROM, QV_TELEGRAM_FROM),
    StringField(TAG_TELEGRAM_TEXT, QV_TELEGRAM_TEXT, telegrams::kTextCap),
    IntField(TAG_TELEGRAM_SENT, QV_TELEGRAM_SENT),
    IntField(TAG_TELEGRAM_STATUS, QV_TELEGRAM_STATUS),
    IntField(TAG_TELEGRAM_FROM_NUMBER, QV_TELEGRAM_FROM_NUMBER),
    IntField(TAG_TELEGRAM_TO_NUMBER, QV_TELEGRAM_TO_NUMBER),
};

// Stored before the range event fires, so its handler can read both bounds and pass them to the
// journal request.
constexpr FieldSpec kJournalRangeFields[] = {
    IntField(TAG_TELEGRAM_JOURNAL_START, QV_TELEGRAM_JOURNAL_START),
    IntField(TAG_TELEGRAM_JOURNAL_END, QV_TELEGRAM_JOURNAL_END),
};

// The request is a bare header. The login is not checked here; both callers do that first.
int32_t SendTelegramGet(UniverseConnection& universe) {
  ProtocolMessage request;
  request.SetHeader(MSG_TELEGRAM_GET, 0, 0);
  return ReasonOfSend(universe.Send(request));
}

}  // namespace

// ---- requests ---------------------------------------------------------------

int32_t qv_telegram_get() {
  // Held for the whole call, so the instance found below cannot change between the login check and
  // the send.
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  // The instance pointer may be used only after a result of 0; any other reason goes straight to
  // the caller.
  if (const int32_t reason = client_internal::CurrentForRequest(instance)) return reason;
  if (!instance->universe.loggedIn()) return QV_REASON_NOT_CONNECTED;
  return SendTelegramGet(instance->universe);
}

// Serves the application's request and the automatic one in HandleTelegramJournalRange. A result
// of 0 means that the request was sent; the items arrive later through the journal item route.
int32_t ClientInstance::RequestTelegramJournal(int32_t first, int32_t last) {
  if (!universe.loggedIn()) return QV_REASON_NOT_CONNECTED;
  // Unsigned, so that 0 and negative values are refused with the rest.
  const uint32_t from = static_cast<uint32_t>(first);
  const uint32_t to = static_cast<uint32_t>(last);
  // A first of 0 fails the first test and 7 to 5 fails the second, while 5 to 5 passes as a range
  // of one item.
  if (from < 1 || from > to) return QV_REASON_INVALID_RANGE;
  ProtocolMessage request;
  request.SetHeader(MSG_TELEGRAM_JOURNAL, 0, 0);
  request.AddInt(TAG_TELEGRAM_JOURNAL_START, first);
  request.AddInt(TAG_TELEGRAM_JOURNAL_END, last);
  return ReasonOfSend(universe.Send(request));
}

// ---- handlers ---------------------------------------------------------------

void ClientInstance::HandleTelegram(const ProtocolMessage& message) {
  ReadFields(ConnectionKind::Universe, message, kTelegramFields);
  // Taken from the message before the event fires, so nothing the event handler does to the
  // attributes can change whether the next telegram is asked for.
  const bool more = message.GetByte(TAG_TELEGRAM_MORE) != 0;
  FireEvent(QV_EVENT_TELEGRAM);
  if (more) HandleTelegramNotify(message);
}

// Runs for a notify message and again after each telegram with the more flag, which is why the
// message is not used. The event handler of the telegram before may have destroyed the instance or
// ended the login, so both are tested before sending.
void ClientInstance::HandleTelegramNotify(const ProtocolMessage& /*message*/) {
  // With a handler set nothing is requested here; the application calls qv_telegram_get when it
  // wants the next telegram.
  if (HasEvent(QV_EVENT_TELEGRAM_NOTIFY)) {
    FireEvent(QV_EVENT_TELEGRAM_NOTIFY);
    return;
  }
  // Without a handler the telegrams keep coming one by one by themselves.
  if (!destroyed && universe.loggedIn()) SendTelegramGet(universe);
}

void ClientInstance::HandleTelegramJournalRange(const ProtocolMessage& message) {
  ReadFields(ConnectionKind::Universe, message, kJournalRangeFields);
  if (HasEvent(QV_EVENT_TELEGRAM_JOURNAL_RANGE)) {
    FireEvent(QV_EVENT_TELEGRAM_JOURNAL_RANGE);
    return;
  }
  // Reading the fields and asking for the event do not send, but the request below does, and a
  // destroyed instance must not.
  if (destroyed) return;
  // Looked up in the message, not in the attributes, so that a missing bound can be told from a
  // bound of 0.
  const std::optional<int32_t> start = message.FindInt(TAG_TELEGRAM_JOURNAL_START);
  const std::optional<int32_t> end = message.FindInt(TAG_TELEGRAM_JOURNAL_END);
  if (!start || !end || *start == 0 || *end == 0) return;
  // Start 3 and end 8 go on to the request. Start 4 and end 4 stop here, although
  // RequestTelegramJournal itself accepts equal bounds.
  if (!(static_cast<uint32_t>(*start) < static_cast<uint32_t>(*end))) return;
  // The result is dropped: no caller is waiting, and without a login the request simply does not
  // go out.
  RequestTelegramJournal(*start, *end);
}

// ---- routes -----------------------------------------------------------------

namespace records {

namespace {

constexpr ConnectionKind U = ConnectionKind::Universe;

// Telegram, notify and journal range are absent because they have more to do after their event
// than a row describes.
constexpr RecordRoute kRoutes[] = {
    {U, MSG_TELEGRAM_SEND, "HandleTelegramSendResult", kSendResultFields,
     CallbackSlot(QV_CALLBACK_TELEGRAM_RESULT, ReasonMode::Kept), false, nullptr},
    {U, MSG_TELEGRAM_JOURNAL_ITEM, "HandleTelegramJournalItem", kJournalItemFields,
     EventSlot(QV_EVENT_TELEGRAM_JOURNAL_ITEM), false, nullptr},
    {U, MSG_TELEGRAM_STATUS, "HandleTelegramStatus", kStatusFields,
     CallbackSlot(QV_CALLBACK_TELEGRAM_STATUS, ReasonMode::Kept), false, nullptr},
};

}  // namespace

std::span<const RecordRoute> TelegramRoutes() {
  return kRoutes;
}

}  // namespace records
