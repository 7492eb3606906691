// Telegram requests of the instance.
#include "client/client_instance.h"
#include "net/message_types.h"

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
  universe.Send(request);
  return 0;
}
