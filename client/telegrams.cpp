// Telegrams: requests and handlers.
//
// Sections:
//   requests   qv_telegram_get, RequestTelegramJournal
//   handlers   telegram, notify, send result, status, journal item and range
#include "client/telegrams.h"

#include <mutex>

#include "client/client_instance.h"
#include "client/client_internal.h"
#include "net/message_types.h"

namespace {

using records::FieldSpec;
using records::IntField;
using records::StringField;
using records::UnsignedByteField;

using records::kReasonTag;

constexpr FieldSpec kTelegramFields[] = {
    StringField(141, QV_TELEGRAM_FROM),   StringField(142, QV_TELEGRAM_TEXT, telegrams::kTextCap),
    IntField(144, QV_TELEGRAM_SENT),      UnsignedByteField(143, QV_TELEGRAM_MORE),
    IntField(402, QV_TELEGRAM_STATUS),    IntField(242, QV_TELEGRAM_FROM_NUMBER),
    IntField(243, QV_TELEGRAM_TO_NUMBER),
};

constexpr FieldSpec kSendResultFields[] = {
    IntField(144, QV_TELEGRAM_SENT),
    IntField(242, QV_TELEGRAM_FROM_NUMBER),
    IntField(243, QV_TELEGRAM_TO_NUMBER),
};

constexpr FieldSpec kStatusFields[] = {
    IntField(144, QV_TELEGRAM_SENT),
    IntField(242, QV_TELEGRAM_FROM_NUMBER),
    IntField(402, QV_TELEGRAM_STATUS),
};

constexpr FieldSpec kJournalItemFields[] = {
    StringField(141, QV_TELEGRAM_FROM),     StringField(142, QV_TELEGRAM_TEXT, telegrams::kTextCap),
    IntField(144, QV_TELEGRAM_SENT),        IntField(402, QV_TELEGRAM_STATUS),
    IntField(242, QV_TELEGRAM_FROM_NUMBER), IntField(243, QV_TELEGRAM_TO_NUMBER),
};

constexpr FieldSpec kJournalRangeFields[] = {
    IntField(400, QV_TELEGRAM_JOURNAL_START),
    IntField(401, QV_TELEGRAM_JOURNAL_END),
};

int SendTelegramGet(UniverseConnection& universe) {
  ProtocolMessage request;
  request.SetHeader(MSG_TELEGRAM_GET, 0, 0);
  return universe.Send(request);
}

}  // namespace

// ===== requests =====

int32_t qv_telegram_get() {
  std::lock_guard lock(qv_api_mutex());
  ApiCallScope scope;
  ClientInstance* instance = nullptr;
  if (const int32_t reason = client_internal::CurrentForRequest(instance)) return reason;
  if (!instance->universe.loggedIn()) return QV_REASON_NOT_CONNECTED;
  return SendTelegramGet(instance->universe);
}

int32_t ClientInstance::RequestTelegramJournal(int32_t first, int32_t last) {
  if (!universe.loggedIn()) return QV_REASON_NOT_CONNECTED;
  // Unsigned, so that 0 and negative values are refused with the rest.
  const uint32_t from = static_cast<uint32_t>(first);
  const uint32_t to = static_cast<uint32_t>(last);
  if (from < 1 || from > to) return QV_REASON_INVALID_RANGE;
  ProtocolMessage request;
  request.SetHeader(MSG_TELEGRAM_JOURNAL, 0, 0);
  request.AddInt(400, first);
  request.AddInt(401, last);
  return universe.Send(request);
}

// ===== handlers =====

void ClientInstance::HandleTelegram(const ProtocolMessage& message) {
  ReadFields(kUniverse, message, kTelegramFields);
  const bool more = message.GetByte(143) != 0;
  FireEvent(QV_EVENT_TELEGRAM);
  if (more) HandleTelegramNotify(message);
}

void ClientInstance::HandleTelegramNotify(const ProtocolMessage& /*message*/) {
  if (HasEvent(QV_EVENT_TELEGRAM_NOTIFY)) {
    FireEvent(QV_EVENT_TELEGRAM_NOTIFY);
    return;
  }
  // Without a handler the telegrams keep coming one by one by themselves.
  if (!destroyed && universe.loggedIn()) SendTelegramGet(universe);
}

void ClientInstance::HandleTelegramSendResult(const ProtocolMessage& message) {
  ReadFields(kUniverse, message, kSendResultFields);
  FireCallback(QV_CALLBACK_TELEGRAM_RESULT, message.GetInt(kReasonTag));
}

void ClientInstance::HandleTelegramStatus(const ProtocolMessage& message) {
  ReadFields(kUniverse, message, kStatusFields);
  FireCallback(QV_CALLBACK_TELEGRAM_STATUS, message.GetInt(kReasonTag));
}

void ClientInstance::HandleTelegramJournalItem(const ProtocolMessage& message) {
  ReadFields(kUniverse, message, kJournalItemFields);
  FireEvent(QV_EVENT_TELEGRAM_JOURNAL_ITEM);
}

void ClientInstance::HandleTelegramJournalRange(const ProtocolMessage& message) {
  ReadFields(kUniverse, message, kJournalRangeFields);
  if (HasEvent(QV_EVENT_TELEGRAM_JOURNAL_RANGE)) {
    FireEvent(QV_EVENT_TELEGRAM_JOURNAL_RANGE);
    return;
  }
  if (destroyed) return;
  const std::optional<int32_t> start = message.FindInt(400);
  const std::optional<int32_t> end = message.FindInt(401);
  if (!start || !end || *start == 0 || *end == 0) return;
  if (!(static_cast<uint32_t>(*start) < static_cast<uint32_t>(*end))) return;
  RequestTelegramJournal(*start, *end);
}
