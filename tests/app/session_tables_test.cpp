// The session tables alone: the chat log and history bounds, the history
// keys, the contact records.
#include "app/session_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Exercises SessionTables with plain values, without a session, server or thread. Small builders
// make history and contact records with fixed defaults, and each test feeds them to a fresh table
// and compares the keys, entries or whole maps that result. The history tests rest on keys made of
// the send second times 1000 plus a place within that second. The contact tests rest on two maps
// that must stay in step, entries by name and names by number.
HistoryEntry Received(const std::string& peer, const std::string& text, int64_t time,
                      int32_t status = kHistoryReceived) {
  HistoryEntry entry;
  entry.peer = peer;
  entry.text = text;
  entry.time = time;
  entry.status = status;
  return entry;
}

// The map iterates in key order, so comparing this list checks the sort order as well as the
// values.
std::vector<int64_t> Keys(const SessionTables& tables) {
  std::vector<int64_t> keys;
  for (const auto& [key, entry] : tables.history) keys.push_back(key);
  return keys;
}

TEST(ChatLog, KeepsItsThousandNewestLines) {
  SessionTables tables;
  for (int i = 0; i < 1000; ++i) tables.appendChatLine("line " + std::to_string(i));
  ASSERT_EQ(tables.chatLog.size(), 1000u);
  tables.appendChatLine("one more");
  EXPECT_EQ(tables.chatLog.size(), 1000u);
  EXPECT_EQ(tables.chatLog.front(), "line 1");
  EXPECT_EQ(tables.chatLog.back(), "one more");
}

// The second 1700000000 gives the keys 1700000000000, then ...001 and ...002. The peer plays no
// part in the key: bob's entry takes the next place after ann's two.
TEST(History, EntriesOfOneSecondTakeTheNextKeysInArrivalOrder) {
  SessionTables tables;
  const int64_t t = 1700000000;
  EXPECT_TRUE(tables.addHistory(Received("ann", "a", t), SessionTables::isReceivedRepeat, 1));
  EXPECT_TRUE(tables.addHistory(Received("ann", "b", t), SessionTables::isReceivedRepeat, 1));
  EXPECT_TRUE(tables.addHistory(Received("bob", "c", t), SessionTables::isReceivedRepeat, 1));
  EXPECT_EQ(Keys(tables), (std::vector<int64_t>{t * 1000, t * 1000 + 1, t * 1000 + 2}));
  std::string order;
  for (const auto& [key, entry] : tables.history) order += entry.text;
  EXPECT_EQ(order, "abc");
  // An entry also carries its own key, which must agree with the one it is stored under.
  for (const auto& [key, entry] : tables.history) EXPECT_EQ(entry.key, key);
}

// The repeat "b" sits in the second place of its second, behind "a", so a check of the first place
// alone would miss it. The refused call returns false and stores nothing, leaving a, b and the b
// added with status 3. That last record differs from its twin only in the final argument of the
// call.
TEST(History, ARepeatAnywhereInTheRunOfItsSecondIsNotStoredAgain) {
  SessionTables tables;
  const int64_t t = 1700000000;
  tables.addHistory(Received("ann", "a", t), SessionTables::isReceivedRepeat, 1);
  tables.addHistory(Received("ann", "b", t), SessionTables::isReceivedRepeat, 1);
  EXPECT_FALSE(tables.addHistory(Received("ann", "b", t), SessionTables::isReceivedRepeat, 1));
  // The same text under another status is another message.
  EXPECT_TRUE(tables.addHistory(Received("ann", "b", t), SessionTables::isReceivedRepeat, 3));
  EXPECT_EQ(tables.history.size(), 3u);
}

// The received entry holds the first place, so the sent one goes to the second. Sending it again
// finds its match there and adds no third key.
TEST(History, ASentTelegramRepeatsOnlyASentEntryOfItsSecond) {
  SessionTables tables;
  const int64_t t = 1700000000;
  tables.addHistory(Received("ann", "got", t), SessionTables::isReceivedRepeat, 1);
  EXPECT_TRUE(tables.addHistory(Received("ann", "sent", t, 2), SessionTables::isSentRepeat, 2));
  EXPECT_FALSE(tables.addHistory(Received("ann", "sent", t, 2), SessionTables::isSentRepeat, 2));
  EXPECT_EQ(Keys(tables), (std::vector<int64_t>{t * 1000, t * 1000 + 1}));
}

// Regression: the key of a send time times 1000 does not fit 32 bits; a
// late send time must sort after an earlier one, not wrap below it.
TEST(History, KeysOfLateSendTimesNeedSixtyFourBits) {
  // 2000000 * 1000 still fits a signed 32-bit number. 0xFFFFFFF0 is 4294967280, and times 1000 its
  // low 32 bits read as -16000, which would sort before the early entry.
  SessionTables tables;
  tables.addHistory(Received("ann", "early", 2000000), SessionTables::isReceivedRepeat, 1);
  tables.addHistory(Received("ann", "late", 0xFFFFFFF0LL), SessionTables::isReceivedRepeat, 1);
  EXPECT_EQ(Keys(tables), (std::vector<int64_t>{2000000LL * 1000, 0xFFFFFFF0LL * 1000}));
  EXPECT_EQ(tables.history.rbegin()->second.text, "late");
  // A time read from a signed attribute is taken as unsigned.
  EXPECT_EQ(SessionTables::historyKeyBase(-16), 0xFFFFFFF0LL * 1000);
}

// Each entry has a second of its own, 1000 to 2004, so no keys collide. Five entries are too many:
// "0" to "4" hold the smallest keys and go, leaving "5" first.
TEST(History, StaysBoundedWithTheSmallestKeysGoingFirst) {
  SessionTables tables;
  for (int i = 0; i < 1005; ++i) {
    tables.addHistory(Received("ann", std::to_string(i), 1000 + i), SessionTables::isReceivedRepeat,
                      1);
  }
  EXPECT_EQ(tables.history.size(), 1000u);
  EXPECT_EQ(tables.history.begin()->second.text, "5");
}

// One record to apply, and the full content expected in both maps afterwards.
struct ContactStep {
  ContactEntry record;
  std::map<std::string, ContactEntry> contacts;
  std::map<int32_t, std::string> names;
};

// The fixed lastSeen keeps the clock out of the records, so whole entries can be compared.
ContactEntry Contact(const std::string& name, int32_t number, int32_t state,
                     const std::string& room = "", int32_t options = 0x5005) {
  ContactEntry entry;
  entry.name = name;
  entry.number = number;
  entry.state = state;
  entry.room = room;
  entry.options = options;
  entry.lastSeen = 7;
  return entry;
}

// The steps build on one another in a single table, so their order matters: each expectation
// includes what the earlier records left behind. A record with state 5 removes its contact from
// both maps.
TEST(ContactTable, RecordsAddUpdateRenameAndRemove) {
  const ContactEntry ann = Contact("ann", 1000, 1, "Lobby");
  const ContactEntry annMoved = Contact("ann", 1000, 3, "Hall", 0x5006);
  // A record that names ann's entry under another number keeps the number.
  const ContactEntry annOtherNumber = Contact("ann", 1234, 0, "", 0x5006);
  const ContactEntry annRenamed = Contact("anne", 1000, 1, "Hall");
  const ContactEntry bob = Contact("bob", 1001, 1);
  const ContactEntry anneRemoved = Contact("anne", 1000, 5);

  ContactEntry annUpdated = ann;
  annUpdated.state = 3;
  annUpdated.room = "Hall";
  annUpdated.options = 0x5006;
  // Built from the updated entry, so the number stays 1000 while the record carried 1234. The
  // empty room replaces "Hall"; it does not mean unchanged.
  ContactEntry annRecordedElsewhere = annUpdated;
  annRecordedElsewhere.state = 0;
  annRecordedElsewhere.room = "";

  const std::vector<ContactStep> steps = {
      {ann, {{"ann", ann}}, {{1000, "ann"}}},
      {annMoved, {{"ann", annUpdated}}, {{1000, "ann"}}},
      {annOtherNumber, {{"ann", annRecordedElsewhere}}, {{1000, "ann"}}},
      // The number reappears under a new name: the old name's entry goes.
      {annRenamed, {{"anne", annRenamed}}, {{1000, "anne"}}},
      {bob, {{"anne", annRenamed}, {"bob", bob}}, {{1000, "anne"}, {1001, "bob"}}},
      {anneRemoved, {{"bob", bob}}, {{1001, "bob"}}},
  };
  SessionTables tables;
  int index = 0;
  for (const ContactStep& step : steps) {
    tables.applyContactRecord(step.record);
    EXPECT_EQ(tables.contacts, step.contacts) << "step " << index;
    EXPECT_EQ(tables.contactNames, step.names) << "step " << index;
    ++index;
  }
}

// The removal says "anne" but the table knows number 1000 as "ann". Only the number leads to the
// old entry; a lookup by the record's name would leave it in both maps.
TEST(ContactTable, RemovalUnderANewNameTakesTheOldNameToo) {
  SessionTables tables;
  tables.applyContactRecord(Contact("ann", 1000, 1));
  tables.applyContactRecord(Contact("anne", 1000, 5));
  EXPECT_TRUE(tables.contacts.empty());
  EXPECT_TRUE(tables.contactNames.empty());
}

// The first name queued for a number stays: the second call leaves "Jo Ann" in place.
TEST(ContactTable, APendingRequestIsQueuedOnce) {
  SessionTables tables;
  tables.addPendingRequest(1234, 1234, "Jo Ann");
  tables.addPendingRequest(1234, 1234, "Someone Else");
  EXPECT_EQ(tables.pendingRequests, (std::map<int32_t, std::string>{{1234, "Jo Ann"}}));
  SessionTables::eraseByNumber(tables.pendingRequests, 1234);
  // Erasing a number that is not there is allowed and changes nothing.
  SessionTables::eraseByNumber(tables.pendingRequests, 99);
  EXPECT_TRUE(tables.pendingRequests.empty());
}

}  // namespace
