/*
 * Contact changes go to the server first and to the session tables afterwards, so a request that
 * could not be sent leaves its table entry in place. Simple requests use the library's own calls;
 * presence and deletion are built as messages and sent through sendOnLoggedInUniverse. The API
 * mutex and the table guard are taken one after the other, never nested.
 */
#include "app/contact_operations.h"

#include <optional>

#include "app/client_access.h"
#include "app/session_context.h"
#include "client/qv_api.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

std::map<std::string, ContactEntry> copyContactTable() {
  return sessionContext().withTables([](SessionTables& t) { return t.contacts; });
}

void addPendingRequest(int32_t number, int32_t key, const std::string& name) {
  sessionContext().withTables([&](SessionTables& t) { t.addPendingRequest(number, key, name); });
}

void answerContactRequest(int32_t number, bool accept) {
  // Denying number 0 sends nothing and only clears the entry. A failed confirm returns early, so
  // the request stays and can be answered again.
  if (accept || number != 0) {
    if (qv_contact_confirm(number, accept ? 0 : -1) != 0) return;
  }
  eraseByNumber(NumberTable::PendingRequests, number);
}

void eraseByNumber(NumberTable table, int32_t number) {
  sessionContext().withTables([&](SessionTables& t) {
    SessionTables::eraseByNumber(
        table == NumberTable::ContactNames ? t.contactNames : t.pendingRequests, number);
  });
}

void eraseContactByName(const std::string& name) {
  sessionContext().withTables([&](SessionTables& t) { t.eraseContactByName(name); });
}

void setAwayState(bool away) {
  std::lock_guard lock(qv_api_mutex());
  ProtocolMessage message;
  message.SetHeader(MSG_PRESENCE_STATE, 0, 0);
  message.AddInt(TAG_PRESENCE_AWAY, away ? 1 : 0);
  sendOnLoggedInUniverse(message);
}

int32_t addContact(const std::string& name, int32_t options) {
  // "*Ann" is sent as "Ann"; a second asterisk would stay.
  const std::string plain = !name.empty() && name[0] == '*' ? name.substr(1) : name;
  return qv_contact_add(plain.c_str(), options == -1 ? contact_options::kAddedDefault : options);
}

void deleteContact(int32_t number) {
  const bool known = sessionContext().withTables(
      [&](SessionTables& t) { return t.contactNames.count(number) != 0; });
  if (!known) return;
  bool sent = false;
  {
    // The block ends before the tables are changed, which releases the API mutex first.
    std::lock_guard lock(qv_api_mutex());
    ProtocolMessage message;
    message.SetHeader(MSG_CONTACT_DELETE, 0, 0);
    message.AddInt(TAG_CONTACT_NUMBER, number);
    sent = sendOnLoggedInUniverse(message);
  }
  if (!sent) return;
  sessionContext().withTables([&](SessionTables& t) {
    // Looked up again, since no guard was held during the send and the entry may have gone.
    auto it = t.contactNames.find(number);
    if (it == t.contactNames.end()) return;
    // The name must be used before the next line erases the entry that holds it.
    t.contacts.erase(it->second);
    t.contactNames.erase(it);
  });
}

void setContactBlocked(int32_t number) {
  const std::optional<int32_t> options =
      sessionContext().withTables([&](SessionTables& t) -> std::optional<int32_t> {
        auto name = t.contactNames.find(number);
        if (name == t.contactNames.end()) return std::nullopt;
        auto entry = t.contacts.find(name->second);
        if (entry == t.contacts.end()) return std::nullopt;
        return entry->second.options;
      });
  if (!options) return;
  // Other option bits survive: with the mask on bits 14-15, 0xbfff is first reduced to 0x3fff,
  // then the blocked value is set.
  qv_contact_change(number, (*options & ~contact_options::kBlockMask) | contact_options::kBlocked);
}
