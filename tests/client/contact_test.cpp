// Contacts: the four requests, the add result and the contact entries with
// their paging flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/contacts.h"
#include "tests/support/social_fixture.h"

using namespace social_test;

namespace {

// Requests are made through the public calls and checked as the messages a loopback universe
// server reads; replies are built here and given straight to the instance's dispatcher. Both
// halves share one logged-in instance, and contacts need the universe connection only, so there is
// no world server. Replies show up in three places that the tests keep apart: the event and
// callback log, the contact attributes, and the last reason kept in universeBook.
class Contact : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    instance = LoggedIn(universe);
    ASSERT_NE(instance, nullptr);
  }

  // Counts every message of this type the server still holds, so a test that sends the same type
  // twice has to clear the server in between. The count check is not fatal and the result may be
  // null, which is why callers assert on it before reading records.
  const ProtocolMessage* OneSent(uint16_t type) {
    const std::vector<const ProtocolMessage*> sent = Sent(universe, type, 200);
    EXPECT_EQ(sent.size(), 1u) << type;
    return sent.empty() ? nullptr : sent[0];
  }

  LoopbackServer universe;
  ClientInstance* instance = nullptr;
};

// ---- requests ---------------------------------------------------------------

TEST_F(Contact, RequestsCarryTheirRecordsInOrder) {
  EXPECT_EQ(qv_contact_add("Bob", 0xbfff), 0);
  const ProtocolMessage* add = OneSent(MSG_CONTACT_ADD);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(Tags(*add), (std::vector<uint16_t>{75, 77}));
  EXPECT_EQ(add->GetString(75), "Bob");
  EXPECT_EQ(add->GetInt(77), 0xbfff);

  EXPECT_EQ(qv_contact_change(12, 0x9005), 0);
  const ProtocolMessage* change = OneSent(MSG_CONTACT_CHANGE);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(Tags(*change), (std::vector<uint16_t>{76, 77}));
  EXPECT_EQ(change->GetInt(76), 12);
  EXPECT_EQ(change->GetInt(77), 0x9005);

  // A denial has no message type or record of its own: it travels as -1 in record 77, where the
  // other requests carry their options.
  EXPECT_EQ(qv_contact_confirm(12, contacts::kDeny), 0);
  const ProtocolMessage* confirm = OneSent(MSG_CONTACT_CONFIRM);
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(Tags(*confirm), (std::vector<uint16_t>{76, 77}));
  EXPECT_EQ(confirm->GetInt(77), -1);

  // The query returns nothing, so the message on the wire is the only sign that it worked.
  qv_contact_query(7);
  const ProtocolMessage* query = OneSent(MSG_CONTACT_QUERY);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(Tags(*query), (std::vector<uint16_t>{76}));
  EXPECT_EQ(query->GetInt(76), 7);
}

TEST_F(Contact, NothingIsSentWhileLoggedOut) {
  instance->universe.setLoggedIn(false);
  EXPECT_EQ(qv_contact_add("Bob", 0), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(qv_contact_change(1, 0), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(qv_contact_confirm(1, 0), QV_REASON_NOT_CONNECTED);
  qv_contact_query(0);
  // The query cannot report a refusal, so the server is read once after all four calls to show
  // that none of them sent anything.
  universe.Read(20);
  EXPECT_TRUE(universe.received().empty());

  qv_instance_destroy();
  EXPECT_EQ(qv_contact_add("Bob", 0), QV_REASON_NO_INSTANCE);
  qv_shutdown();
  EXPECT_EQ(qv_contact_confirm(1, 0), QV_REASON_NOT_INITIALIZED);
  qv_contact_query(0);  // quietly nothing
}

TEST_F(Contact, NullNameIsSentEmptyAndAnUncarriableOneIsRefused) {
  EXPECT_EQ(qv_contact_add(nullptr, 1), 0);
  const ProtocolMessage* add = OneSent(MSG_CONTACT_ADD);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->GetString(75), "");
  // Removes the accepted request, so that the final check sees only whether the overlong name, one
  // character above the limit, was sent.
  universe.ClearReceived();
  const std::string huge(ProtocolMessage::kMaxStringChars + 1, 'n');
  EXPECT_EQ(qv_contact_add(huge.c_str(), 1), QV_REASON_STRING_TOO_LONG);
  EXPECT_TRUE(Sent(universe, MSG_CONTACT_ADD).empty());
}

// Regression: requests that never left were reported as sent.
TEST_F(Contact, FailedSendsAreReported) {
  universe.ClosePeer();
  instance->universe.Disconnect();
  // Set after the disconnect so that the requests get past the login check. That check returns the
  // same reason, so without this line the failing send would not be reached.
  instance->universe.setLoggedIn(true);
  EXPECT_EQ(qv_contact_add("Bob", 0), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(qv_contact_change(1, 0), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(qv_contact_confirm(1, 0), QV_REASON_NOT_CONNECTED);
}

// ---- replies ----------------------------------------------------------------

TEST_F(Contact, AddResultReachesCallback27AndStaysAsTheUniverseReason) {
  qv_callback_set(QV_CALLBACK_CONTACT_ADD, &RecordCallback<QV_CALLBACK_CONTACT_ADD>);
  // Reason 0 is sent by leaving record 121 out, so a missing reason counts as success. For 61 the
  // record is present, and both the callback and lastReason must show that value.
  for (int32_t reason : {0, 61}) {
    Fired().clear();
    ProtocolMessage reply = ServerMessage(MSG_CONTACT_ADD);
    if (reason != 0) reply.AddInt(121, reason);
    instance->Dispatch(reply, ConnectionKind::Universe);
    EXPECT_EQ(Fired(), std::vector<std::string>{C(QV_CALLBACK_CONTACT_ADD, reason)});
    EXPECT_EQ(instance->universeBook.lastReason, reason);
  }
}

// A contact entry has the same message type as the query that asks for it. With more at -1 record
// 74 is left out; 0 or 1 is sent as a byte, which lets a test tell a missing flag from a cleared
// one.
ProtocolMessage Entry(int32_t number, const std::string& name, int32_t state, int32_t options,
                      int more = -1) {
  ProtocolMessage entry = ServerMessage(MSG_CONTACT_QUERY);
  entry.AddString(75, name);
  entry.AddString(79, "Lobby");
  entry.AddInt(78, state);
  entry.AddInt(76, number);
  entry.AddInt(77, options);
  entry.AddInt(399, 1700000000);
  if (more >= 0) entry.AddByte(74, static_cast<uint8_t>(more));
  return entry;
}

TEST_F(Contact, EntryFillsTheContactAttributes) {
  qv_event_set(QV_EVENT_CONTACT_STATE, &RecordEvent<QV_EVENT_CONTACT_STATE>);
  instance->Dispatch(Entry(7, "Bob", 1, 0x2005), ConnectionKind::Universe);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_CONTACT_STATE)});
  const AttributeTable& a = instance->attributes;
  EXPECT_STREQ(a.GetString(QV_CONTACT_NAME), "Bob");
  EXPECT_STREQ(a.GetString(QV_CONTACT_WORLD), "Lobby");
  EXPECT_EQ(a.GetInt(QV_CONTACT_STATE), 1);
  EXPECT_EQ(a.GetInt(QV_CONTACT_NUMBER), 7);
  EXPECT_EQ(a.GetInt(QV_CONTACT_OPTIONS), 0x2005);
  EXPECT_EQ(a.GetInt(QV_CONTACT_LAST_SEEN), 1700000000);
}

TEST_F(Contact, OnlyTheClosingEntrySetsTheMoreFlag) {
  // Contact number 0 marks the closing entry. Each before value is the opposite of what the
  // entry's own flag would store, so a wrong write shows: {7, 0, 1, 1} must keep 1 although the
  // entry says 0, while {0, 1, 0, 1} must change. In {0, -1, 1, 0} the closing entry has no flag,
  // which counts as 0.
  struct Case {
    int32_t number;
    int more;  // -1: no record
    int32_t before;
    int32_t after;
  } cases[] = {
      {7, 0, 1, 1}, {7, 1, 0, 0}, {7, -1, 1, 1},  // a contact leaves it as it was
      {0, 1, 0, 1}, {0, 0, 1, 0}, {0, -1, 1, 0},  // the closing entry sets it
  };
  for (const Case& c : cases) {
    instance->attributes.SetInt(QV_CONTACT_MORE, c.before);
    instance->Dispatch(Entry(c.number, "x", 2, 5, c.more), ConnectionKind::Universe);
    EXPECT_EQ(instance->attributes.GetInt(QV_CONTACT_MORE), c.after)
        << c.number << " " << c.more << " " << c.before;
  }
}

TEST_F(Contact, EntriesStoreNoReason) {
  instance->universeBook.lastReason = 4;
  ProtocolMessage entry = Entry(3, "Bob", 1, 0);
  // Record 121 is where an add result carries its reason. In an entry it is ignored, so the 4
  // stored beforehand must survive the 9.
  entry.AddInt(121, 9);
  instance->Dispatch(entry, ConnectionKind::Universe);
  EXPECT_EQ(instance->universeBook.lastReason, 4);
}

}  // namespace
