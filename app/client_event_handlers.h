// The program's handlers of client events and callbacks: they move the
// session state machine on, fill the session tables and ask for the next
// page of paged lists.
//
// They run inside qv_poll on the session thread, with qv_api_mutex and the
// session operation lock held (app/session_context.h); the login window's
// account requests also run them on the user-interface thread, holding the
// same locks (runPlaceholderRequest, app/session_thread.h). Debug builds
// assert the operation lock. Each reads the attributes of the current
// instance through the client library's getters (missing values read as 0
// or "").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/qv_api.h"

// ---- callbacks ------------------------------------------------------------------
void onCreateResult(int32_t reason);
void onLoginResult(int32_t reason);
void onWorldListResult(int32_t reason);
void onEnterResult(int32_t reason);
void onTelegramSendResult(int32_t reason);

// ---- events ---------------------------------------------------------------------
void onUniverseAttributes();
void onUniverseDisconnect();
void onWorldListEntry();
void onWorldAttributes();
void onWorldDisconnect();
void ignoreEvent0();
void ignoreEvent2();
void onChat();
void onConsoleMessage();
void onContactState();
void onTelegramNotify();
void onTelegram();
void onTelegramJournalItem();
void onTelegramJournalRange();

// Installs every handler above, and the channel-data handler, in their
// slots (qv_callback_set / qv_event_set also update existing instances).
void installClientEventHandlers();

// The handler installClientEventHandlers puts in the QV_EVENT_VOIP_DATA
// slot: the collab channel's receive path, registered by the program at
// start. Null (the default) leaves the slot empty.
void setChannelDataHandler(QvEventHandler handler);

// The conference mode the program asks for in the current room: 3 with a
// global voice conference and chat enabled, else 1 (qv_api_mutex held).
int32_t roomConferenceMode();

// ---- contact requests -----------------------------------------------------------

// A contact request arrives as a telegram: the bytes 0x0A 0x01, then
// "(number)name". The name is the text from its first word on, at most 80
// bytes (never cutting a UTF-8 character), without trailing blanks and
// control characters.
struct ContactRequest {
  int32_t number = 0;
  std::string name;
};
// Whether text has the request's form (0x0A 0x01 and at least 9 bytes).
bool isContactRequestText(std::string_view text);
// The request read from such a text; nullopt when it carries no number or
// no name.
std::optional<ContactRequest> parseContactRequest(std::string_view text);
