// What the side panel's widgets do to the session and the servers: the chat
// line and the telegram, which the panel builds and sends itself, the
// waiting telegram's fetch, the contact requests and the own privacy
// options, and the room to join.
//
// Each send holds qv_api_mutex for its whole build-and-send and nothing
// else; the session's shared guard is taken only around a table change,
// never while waiting for qv_api_mutex. Callers hold neither. User-interface
// thread (the tests call them the same way).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/side_tabs_rules.h"

enum class ChatSendResult {
  Empty,       // nothing but blanks: nothing sent, the field is cleared
  NotInWorld,  // no instance in a world: nothing sent, the text stays
  Flooded,     // over the flood window's 100 lines: nothing sent, the text stays
  Sent,        // sent (and echoed unless the room disabled chat): the field is cleared
};

// Sends what the chat field holds as one chat line on the world connection
// and echoes it to the chat log.
ChatSendResult sendChatLine(std::string_view field);

enum class TelegramSendResult {
  Held,          // the send rule refused it (recipient, empty text, 3 s): nothing happens
  Sent,          // handed to the universe connection: the text field is cleared
  NoConnection,  // universe not logged in: reported in the chat log, the text stays
};

// Sends a telegram to recipient with text, which the caller has cleaned
// (telegramTextFrom). The pending telegram becomes this one before the send
// and is reset when it cannot go; the result arrives through
// onTelegramSendResult.
TelegramSendResult sendTelegram(std::string_view recipient, std::string_view text);

// Fetches the waiting telegram; newMessage stays set only when the request
// failed, so the mark clears as soon as one went out.
void fetchWaitingTelegram();

// The Add Contact window's Enter: names longer than 2 bytes are asked for
// with options 0 (less one leading asterisk); shorter ones are dropped.
void addContactByName(std::string_view name);

// The own privacy options changed in the My Privacy window: stored and sent
// (contact number 0 is oneself).
void changeOwnPrivacy(const PrivacyChoice& choice);

// Makes room the one to enter; the session thread enters it on its next turn.
void joinRoom(std::string_view room);
