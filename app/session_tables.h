// The session tables: the chat log, the message history, the telegram being
// sent, the contact tables, the pending contact requests and the world
// lists. They live inside SessionContext (app/session_context.h), whose
// tables guard serialises every access; nothing here locks.
//
// Sections:
//   records          HistoryEntry, ContactEntry, PendingTelegram, options
//   SessionTables    the containers and the operations that keep them
//                    bounded and consistent
//
// Bounds: the chat log keeps its 1000 newest lines and the history its 1000
// newest entries on every path that adds to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

// ---- records -------------------------------------------------------------

// One message of the history.
struct HistoryEntry {
  int64_t key = 0;
  std::string peer;  // the other citizen's name
  std::string text;
  int64_t time = 0;  // the server's send time, seconds (an unsigned 32-bit value)
  // 1 received and fetched, 2 sent by this client, else what the journal said.
  int32_t status = 0;

  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr int32_t kHistoryReceived = 1;
inline constexpr int32_t kHistorySent = 2;

// The telegram last handed to the server.
struct PendingTelegram {
  std::string peer;
  std::string text;
  int64_t time = 0;    // seconds
  int32_t status = 0;  // 2 while a send is outstanding, 0 after its result

  bool operator==(const PendingTelegram&) const = default;
};

// One contact.
struct ContactEntry {
  std::string name;
  int32_t number = 0;  // citizen number
  int32_t state = 0;   // 1 online, 3 online (away), 5 removed, else offline
  std::string room;    // the world the contact is in
  int32_t options = 0;
  int64_t lastSeen = 0;

  bool operator==(const ContactEntry&) const = default;
};

// ContactOptions: 2-bit groups, each 1 (off, or shown) or 2 (on, or hidden).
namespace contact_options {
inline constexpr int32_t kHideStatusMask = 0x0003;
inline constexpr int32_t kHideRoomMask = 0x000C;
inline constexpr int32_t kConfirmMask = 0x3000;
inline constexpr int32_t kConfirm = 0x2000;  // own: confirm requests; a contact: still waiting
inline constexpr int32_t kBlockMask = 0xC000;
inline constexpr int32_t kBlocked = 0x8000;
inline constexpr int32_t kOwnDefault = 0x2005;
// Sent for a contact added with options -1.
inline constexpr int32_t kAddedDefault = 0xbfff;
}  // namespace contact_options

inline constexpr int32_t kContactRemoved = 5;

// ---- SessionTables ---------------------------------------------------------

struct SessionTables {
  static constexpr size_t kChatLogLimit = 1000;
  static constexpr size_t kHistoryLimit = 1000;

  std::deque<std::string> chatLog;  // oldest first
  std::map<int64_t, HistoryEntry> history;
  PendingTelegram pendingTelegram;
  std::map<std::string, ContactEntry> contacts;  // by name
  std::map<int32_t, std::string> contactNames;   // citizen number -> name
  std::map<int32_t, std::string> pendingRequests;
  std::map<std::string, int32_t> worldStatus;
  std::map<std::string, int32_t> worldRating;

  // ---- chat log ----
  // Appends a line and drops the oldest beyond kChatLogLimit.
  void appendChatLine(std::string line);

  // ---- history ----
  // The first key of a send time: the time as an unsigned 32-bit number of
  // seconds times 1000, in 64 bits (the product does not fit 32).
  static int64_t historyKeyBase(int64_t time);
  // Tells whether existing already records candidate.
  using RepeatTest = bool (*)(const HistoryEntry& existing, const HistoryEntry& candidate);
  // A sent telegram repeats an entry of status 2 with the same time.
  static bool isSentRepeat(const HistoryEntry& existing, const HistoryEntry& candidate);
  // A received one repeats an entry with the same time, status, peer and text.
  static bool isReceivedRepeat(const HistoryEntry& existing, const HistoryEntry& candidate);
  // Stores entry under the first free key of the run that starts at
  // historyKeyBase(entry.time), unless an entry of that run repeats it (as
  // repeat tells, compared against entry with its status set to
  // repeatStatus). False when it was a repeat. Keeps kHistoryLimit entries,
  // the smallest keys going first.
  bool addHistory(HistoryEntry entry, RepeatTest repeat, int32_t repeatStatus);
  // Removes the smallest keys while more than limit entries remain.
  void trimHistory(size_t limit = kHistoryLimit);

  // ---- contacts ----
  // Empties contacts and contactNames.
  void clearContacts();
  // Applies one contact record of the server (number non-zero): a number
  // seen under another name drops that name's entry; state 5 removes the
  // contact; a new name is inserted whole, a known one keeps its number and
  // takes the rest.
  void applyContactRecord(const ContactEntry& record);
  // Inserts key -> name into pendingRequests unless number is there already.
  void addPendingRequest(int32_t number, int32_t key, const std::string& name);
  // Removes number from a number -> name map when present.
  static void eraseByNumber(std::map<int32_t, std::string>& map, int32_t number);
  void eraseContactByName(const std::string& name);
};
