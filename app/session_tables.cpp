/*
 * Keeps the session's chat log, message history and contact tables. Additions to the log and the
 * history trim the oldest end. A contact record updates the by-name map and the number-to-name map
 * in one pass.
 */
#include "app/session_tables.h"

// ===== chat log =====

void SessionTables::appendChatLine(std::string line) {
  chatLog.push_back(std::move(line));
  while (chatLog.size() > kChatLogLimit) chatLog.pop_front();
}

// ===== history =====

int64_t SessionTables::historyKeyBase(int64_t time) {
  // Leaves 1000 keys for each second: time 5 starts at 5000 and time 6 at 6000, so map order is
  // send order.
  return static_cast<int64_t>(static_cast<uint32_t>(time)) * 1000;
}

bool SessionTables::isSentRepeat(const HistoryEntry& existing, const HistoryEntry& candidate) {
  return existing.status == kHistorySent && existing.time == candidate.time;
}

bool SessionTables::isReceivedRepeat(const HistoryEntry& existing, const HistoryEntry& candidate) {
  return existing.time == candidate.time && existing.status == candidate.status &&
         existing.peer == candidate.peer && existing.text == candidate.text;
}

bool SessionTables::addHistory(HistoryEntry entry, RepeatTest repeat, int32_t repeatStatus) {
  HistoryEntry probe = entry;
  probe.status = repeatStatus;
  int64_t key = historyKeyBase(entry.time);
  // With 5000 and 5001 taken, the walk tests both and stops at 5002, the free key; a gap ends it
  // as well.
  for (auto it = history.find(key); it != history.end() && it->first == key; ++it, ++key) {
    if (repeat(it->second, probe)) return false;
  }
  entry.key = key;
  history.emplace(key, std::move(entry));
  // In a full table an entry older than all others is itself trimmed here, and the result is still
  // true.
  trimHistory();
  return true;
}

void SessionTables::trimHistory(size_t limit) {
  while (history.size() > limit) history.erase(history.begin());
}

// ===== contacts =====

void SessionTables::clearContacts() {
  contacts.clear();
  contactNames.clear();
}

void SessionTables::applyContactRecord(const ContactEntry& record) {
  const int32_t number = record.number;
  std::string oldName;
  if (auto known = contactNames.find(number);
      known != contactNames.end() && known->second != record.name) {
    // Copied before the erase below destroys the string it comes from.
    oldName = known->second;
    contacts.erase(oldName);
    contactNames.erase(known);
  }

  if (record.state == kContactRemoved) {
    contacts.erase(record.name);
    if (!oldName.empty()) contacts.erase(oldName);
    contactNames.erase(number);
    return;
  }

  auto it = contacts.find(record.name);
  if (it == contacts.end()) {
    contacts.emplace(record.name, record);
    contactNames.emplace(number, record.name);  // kept when the number is there
    return;
  }
  ContactEntry& entry = it->second;
  entry.room = record.room;
  entry.state = record.state;
  entry.options = record.options;
  entry.lastSeen = record.lastSeen;
}

void SessionTables::addPendingRequest(int32_t number, int32_t key, const std::string& name) {
  // The test looks up number but the insert uses key; emplace leaves a name already stored under
  // key unchanged.
  if (pendingRequests.count(number) == 0) pendingRequests.emplace(key, name);
}

void SessionTables::eraseByNumber(std::map<int32_t, std::string>& map, int32_t number) {
  map.erase(number);
}

void SessionTables::eraseContactByName(const std::string& name) {
  contacts.erase(name);
}
