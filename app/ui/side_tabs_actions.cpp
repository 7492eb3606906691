/*
 * Turns what the panel's widgets asked for into outgoing messages and session changes. The chat
 * and telegram sends share one shape: the text is checked by the rules of side_tabs_rules, a
 * ProtocolMessage is built and handed over inside a locked block, and any chat log line is written
 * after that block ends. The remaining functions are short: they store a value in the session,
 * pass a request on, or do both.
 */
#include "app/ui/side_tabs_actions.h"

#include <mutex>
#include <string>

#include "app/client_access.h"
#include "app/contact_operations.h"
#include "app/session_clock.h"
#include "app/session_context.h"
#include "app/utf8_text.h"
#include "client/client_instance.h"
#include "client/qv_api.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

ChatSendResult sendChatLine(std::string_view field) {
  const std::string line = chatLineFrom(field);
  if (line.empty()) return ChatSendResult::Empty;
  // Carries the echo decision out of the locked block, so that the log line is appended with the
  // API mutex released.
  bool echo = false;
  {
    std::lock_guard lock(qv_api_mutex());
    ClientInstance* instance = liveCurrentInstance();
    if (instance == nullptr || !instance->world.inWorld()) return ChatSendResult::NotInWorld;
    // Admission also counts the line, so it comes after the empty and in-world tests: a line
    // refused by those uses up none of the flood window.
    if (!chatFloodAdmits(instance->chatFloodStart, instance->chatFloodLines, sessionNowMs())) {
      return ChatSendResult::Flooded;
    }
    const bool chatDisabled = qv_get_int(QV_WORLD_DISABLE_CHAT) != 0;
    ProtocolMessage message;
    message.SetHeader(MSG_CHAT, 0, 0);
    message.AddString(TAG_CHAT_MESSAGE, line);
    message.AddInt(TAG_CHAT_CHANNEL,
                   chatTypeFor(qv_get_int(QV_WORLD_VOIP_CONFERENCE_GLOBAL) != 0, chatDisabled));
    message.AddInt(TAG_CHAT_TARGET_TYPES, qv_get_int(QV_CHAT_TARGET_TYPES));
    ApiCallScope scope;
    // A failed send is the connection's to handle, as for the library's own
    // requests; the line counts as sent.
    instance->world.Send(message);
    echo = !chatDisabled;
  }
  if (echo) sessionContext().appendChatLine(chatEchoLine(sessionContext().ownNameCopy(), line));
  return ChatSendResult::Sent;
}

TelegramSendResult sendTelegram(std::string_view recipient, std::string_view text) {
  SessionContext& session = sessionContext();
  const int64_t now = sessionClock().wallSeconds();
  if (!telegramMaySend(recipient, text, now, session.pendingTelegramCopy().time)) {
    return TelegramSendResult::Held;
  }
  // The field lets 4095 bytes in for a moment before it shrinks them; what
  // goes out keeps to its limit (a record of more than 4093 bytes would go
  // out empty).
  const std::string_view sent = utf8Prefix(text, telegram_rules::kTextLimit);
  session.setPendingTelegram(PendingTelegram{std::string(recipient), std::string(sent), now, 2});
  bool handed = false;
  {
    std::lock_guard lock(qv_api_mutex());
    ProtocolMessage message;
    message.SetHeader(MSG_TELEGRAM_SEND, 0, 0);
    message.AddString(TAG_TELEGRAM_TO, recipient);
    message.AddString(TAG_TELEGRAM_TEXT, sent);
    handed = sendOnLoggedInUniverse(message);
  }
  if (handed) return TelegramSendResult::Sent;
  // One guarded step both reports the failure and empties the pending telegram. Its time stays at
  // now, so the resend wait applies to the next try as well. The leading \r makes chatLineKind
  // class the line as an Alert, and chatLineShown drops it again.
  session.withTables([&](SessionTables& t) {
    t.appendChatLine("\rCannot send private message - no connection");
    t.pendingTelegram = PendingTelegram{"", "", now, 0};
  });
  return TelegramSendResult::NoConnection;
}

void fetchWaitingTelegram() {
  sessionContext().newMessage = qv_telegram_get() != 0;
}

void addContactByName(std::string_view name) {
  if (name.size() <= 2) return;
  addContact(std::string(name), 0);
}

void changeOwnPrivacy(const PrivacyChoice& choice) {
  SessionContext& session = sessionContext();
  // Only the three privacy settings are replaced; the other option bits go back out as they were
  // stored.
  const int32_t options = optionsWithPrivacy(session.ownContactOptions.load(), choice);
  session.ownContactOptions = options;
  qv_contact_change(0, options);
}

void joinRoom(std::string_view room) {
  SessionContext& session = sessionContext();
  // The room is stored before the request is raised, so that whoever sees enterRequested finds the
  // new room already in place.
  session.setCurrentRoom(room);
  session.enterRequested = true;
}
