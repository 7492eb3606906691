// Telegrams: private messages the universe keeps for citizens, and the
// journal of those sent and received.
//
// Requests (universe connection, sent only while logged in): qv_telegram_get
// and qv_telegram_journal (ClientInstance::RequestTelegramJournal). Both
// return the result of the send, so a message that did not leave is never
// reported as sent.
//
// Flow: MSG_TELEGRAM_NOTIFY -> the notify step (QV_EVENT_TELEGRAM_NOTIFY, or
// without a handler MSG_TELEGRAM_GET at once) -> MSG_TELEGRAM ->
// QV_EVENT_TELEGRAM -> with the more flag set, the notify step again.
// A journal range without QV_EVENT_TELEGRAM_JOURNAL_RANGE asks for its
// items by itself when 0 < start < end.
#pragma once

#include <cstddef>

namespace telegrams {

// Cut of a telegram's text; every other string to records::kStringCap.
inline constexpr size_t kTextCap = 3002;

}  // namespace telegrams
