// The operations on the contact tables and the away flag that the panels
// and the handlers share. Each takes qv_api_mutex for its client call or
// its build-and-send, and the session's shared guard only around its table
// change, never while waiting for qv_api_mutex; callers must not hold the
// shared guard. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/session_tables.h"

// A copy of the contacts (name -> entry) to draw from.
std::map<std::string, ContactEntry> copyContactTable();

// Queues a contact request: key -> name, unless number waits already (the
// callers pass the citizen number as both).
void addPendingRequest(int32_t number, int32_t key, const std::string& name);

// Answers a request with qv_contact_confirm (0 accept, -1 deny) unless it
// is a denied number 0; the number leaves pendingRequests unless the answer
// could not be sent.
void answerContactRequest(int32_t number, bool accept);

// The number -> name tables eraseByNumber works on.
enum class NumberTable { ContactNames, PendingRequests };
void eraseByNumber(NumberTable table, int32_t number);
void eraseContactByName(const std::string& name);

// Tells the universe server that the user is away (or back), when the
// universe connection is logged in; otherwise does nothing.
void setAwayState(bool away);

// Asks the server to add a contact: the name less one leading asterisk,
// options -1 sent as 0xbfff. Returns the request's reason.
int32_t addContact(const std::string& name, int32_t options);

// Removes a known contact on the server and, once that was sent, from the
// tables; nothing happens for an unknown number or while the universe
// connection is not logged in.
void deleteContact(int32_t number);

// Asks the server to block a known contact (its options with bits 14-15
// set to blocked); the table changes when the server's record comes back.
void setContactBlocked(int32_t number);
