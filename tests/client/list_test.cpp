// The world list and the user list: the paged request with its iterator,
// the entries, the results and the blocking form of qv_world_list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/lists.h"
#include "tests/support/social_fixture.h"

using namespace social_test;

namespace {

// Checks list requests from both ends: what the client sends is read back from a loopback universe
// server, and answers are mostly handed straight to Dispatch instead of travelling over the
// socket. SetUp supplies an instance that is already logged in, which a request needs in order to
// be sent. The iterator links the two halves, since the one stored from a result goes out with the
// next request.
class Lists : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    instance = LoggedIn(universe);
    ASSERT_NE(instance, nullptr);
  }

  // Returns the iterator of the single request received so far and then clears the server's log,
  // so each call covers only what was sent since the last. It reports through EXPECT because
  // ASSERT cannot be used in a function that returns a value; with no request at all it gives -1.
  int32_t SentIterator() {
    const std::vector<const ProtocolMessage*> sent = Sent(universe, MSG_WORLD_LIST, 200);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return -1;
    EXPECT_EQ(Tags(*sent[0]), (std::vector<uint16_t>{196}));
    // Read before ClearReceived, because sent holds pointers to the messages, not copies.
    const int32_t iterator = sent[0]->GetInt(196);
    universe.ClearReceived();
    return iterator;
  }

  // Leaves out the reason record when it is 0, so such results also check that a missing reason
  // counts as success.
  static ProtocolMessage WorldResult(int32_t iterator, int more, int32_t reason) {
    ProtocolMessage result = ServerMessage(MSG_WORLD_LIST_RESULT);
    if (reason != 0) result.AddInt(121, reason);
    result.AddInt(196, iterator);
    result.AddByte(193, static_cast<uint8_t>(more));
    return result;
  }

  LoopbackServer universe;
  ClientInstance* instance = nullptr;
};

TEST_F(Lists, WorldListPagesWithTheIteratorOfTheLastResult) {
  qv_callback_set(QV_CALLBACK_WORLD_LIST, &RecordCallback<QV_CALLBACK_WORLD_LIST>);
  qv_world_list();
  EXPECT_EQ(SentIterator(), 0);
  instance->Dispatch(WorldResult(30, 1, 0), ConnectionKind::Universe);
  EXPECT_EQ(instance->worldListIterator, 30);
  EXPECT_EQ(instance->attributes.GetInt(QV_WORLDLIST_MORE), 1);
  // The second request carries the 30 from the first result, where the first request had started
  // at 0.
  qv_world_list();
  EXPECT_EQ(SentIterator(), 30);
  // The reason ends up in two places, the universe book and the callback argument; both are
  // checked for 7.
  instance->Dispatch(WorldResult(0, 0, 7), ConnectionKind::Universe);
  EXPECT_EQ(instance->attributes.GetInt(QV_WORLDLIST_MORE), 0);
  EXPECT_EQ(instance->universeBook.lastReason, 7);
  EXPECT_EQ(Fired(),
            (std::vector<std::string>{C(QV_CALLBACK_WORLD_LIST, 0), C(QV_CALLBACK_WORLD_LIST, 7)}));
}

TEST_F(Lists, AfterAUniverseLossTheListStartsOver) {
  qv_callback_set(QV_CALLBACK_WORLD_LIST, &RecordCallback<QV_CALLBACK_WORLD_LIST>);
  instance->Dispatch(WorldResult(30, 1, 0), ConnectionKind::Universe);
  instance->OnUniverseDisconnected();
  EXPECT_EQ(instance->worldListIterator, 0);
  // The same instance back on a universe server and logged in again.
  LoopbackServer again;
  ASSERT_TRUE(ConnectSide(instance, ConnectionKind::Universe, again));
  again.KeyWith(instance->universe);
  // No login runs against the new server, so the flag is set by hand; without it the request would
  // not be sent.
  instance->universe.setLoggedIn(true);
  qv_world_list();
  const std::vector<const ProtocolMessage*> sent = Sent(again, MSG_WORLD_LIST, 200);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->GetInt(196), 0);
}

TEST_F(Lists, WorldListSendsNothingWhileLoggedOut) {
  qv_callback_set(QV_CALLBACK_WORLD_LIST, &RecordCallback<QV_CALLBACK_WORLD_LIST>);
  instance->universe.setLoggedIn(false);
  qv_world_list();
  EXPECT_TRUE(Sent(universe, MSG_WORLD_LIST).empty());
}

TEST_F(Lists, WithoutCallback9WorldListWaitsForTheResult) {
  // The server's whole answer is already on its way when the request goes
  // out; the wait reads it and returns.
  ProtocolMessage entry = ServerMessage(MSG_WORLD_LIST);
  entry.AddString(194, "Lobby");
  // The entry has to precede the result, because the result ends the wait. Both are sent up front
  // since the test's only thread will be inside qv_world_list.
  universe.Send(entry);
  ProtocolMessage result = WorldResult(12, 0, 0);
  universe.Send(result);
  qv_event_set(QV_EVENT_WORLDLIST_ENTRY, &RecordEvent<QV_EVENT_WORLDLIST_ENTRY>);
  qv_world_list();
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_WORLDLIST_ENTRY)});
  EXPECT_EQ(instance->worldListIterator, 12);
  // The request left before the answer was read, so it carries 0 even though 12 is stored by now.
  EXPECT_EQ(SentIterator(), 0);
}

TEST_F(Lists, WithoutCallback9AMissingResultEndsTheWaitAfterAbout10Seconds) {
  const int64_t before = clock.SleptMillis();
  qv_world_list();
  // That is 10002 milliseconds, measured as sleep on the test clock. Only the lower bound is
  // checked.
  EXPECT_GE(clock.SleptMillis() - before, 3334 * 3);
  EXPECT_EQ(SentIterator(), 0);
}

TEST_F(Lists, WorldListEntry) {
  qv_event_set(QV_EVENT_WORLDLIST_ENTRY, &RecordEvent<QV_EVENT_WORLDLIST_ENTRY>);
  ProtocolMessage entry = ServerMessage(MSG_WORLD_LIST);
  entry.AddString(194, "Lobby");
  entry.AddByte(195, 2);
  entry.AddByte(197, 1);
  entry.AddInt(198, 14);
  entry.AddInt(229, 3);
  instance->Dispatch(entry, ConnectionKind::Universe);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_WORLDLIST_ENTRY)});
  const AttributeTable& a = instance->attributes;
  EXPECT_STREQ(a.GetString(QV_WORLDLIST_NAME), "Lobby");
  EXPECT_EQ(a.GetInt(QV_WORLDLIST_RATING), 2);
  EXPECT_EQ(a.GetInt(QV_WORLDLIST_STATUS), 1);
  EXPECT_EQ(a.GetInt(QV_WORLDLIST_USERS), 14);
  EXPECT_EQ(a.GetInt(QV_WORLDLIST_BOTS), 3);

  // Rating and status are one-byte records: ints in their place count as
  // missing.
  ProtocolMessage wrong = ServerMessage(MSG_WORLD_LIST);
  wrong.AddString(194, "Hall");
  wrong.AddInt(195, 2);
  wrong.AddInt(197, 1);
  instance->Dispatch(wrong, ConnectionKind::Universe);
  // The first entry left 2, 1 and 14 behind. All three must turn to 0, including the user count,
  // whose record is absent this time, so no entry shows values of the one before.
  EXPECT_EQ(a.GetInt(QV_WORLDLIST_RATING), 0);
  EXPECT_EQ(a.GetInt(QV_WORLDLIST_STATUS), 0);
  EXPECT_EQ(a.GetInt(QV_WORLDLIST_USERS), 0);
}

TEST_F(Lists, UserListEntryAndResult) {
  qv_event_set(QV_EVENT_USERLIST_ENTRY, &RecordEvent<QV_EVENT_USERLIST_ENTRY>);
  qv_callback_set(QV_CALLBACK_USER_LIST, &RecordCallback<QV_CALLBACK_USER_LIST>);
  ProtocolMessage entry = ServerMessage(MSG_USER_LIST);
  entry.AddString(182, "Bob");
  entry.AddString(186, "Lobby");
  entry.AddString(178, "bob@example.org");
  entry.AddByte(185, 1);
  entry.AddInt(177, 44);
  entry.AddInt(183, 2);
  entry.AddInt(176, 0x0100007F);
  entry.AddInt(180, 9);
  instance->Dispatch(entry, ConnectionKind::Universe);
  const AttributeTable& a = instance->attributes;
  EXPECT_STREQ(a.GetString(QV_USERLIST_NAME), "Bob");
  EXPECT_STREQ(a.GetString(QV_USERLIST_WORLD), "Lobby");
  EXPECT_STREQ(a.GetString(QV_USERLIST_EMAIL), "bob@example.org");
  EXPECT_EQ(a.GetInt(QV_USERLIST_STATE), 1);
  EXPECT_EQ(a.GetInt(QV_USERLIST_CITIZEN), 44);
  EXPECT_EQ(a.GetInt(QV_USERLIST_PRIVILEGE), 2);
  EXPECT_EQ(a.GetInt(QV_USERLIST_ADDRESS), 0x0100007F);
  EXPECT_EQ(a.GetInt(QV_USERLIST_ID), 9);

  // Carries a non-zero reason together with an iterator and the more flag. The checks expect all
  // three to be stored, so a reason of 5 does not keep the iterator from moving to 77.
  ProtocolMessage result = ServerMessage(MSG_USER_LIST_RESULT);
  result.AddInt(121, 5);
  result.AddInt(184, 77);
  result.AddByte(181, 1);
  instance->Dispatch(result, ConnectionKind::Universe);
  EXPECT_EQ(instance->userListIterator, 77);
  EXPECT_EQ(a.GetInt(QV_USERLIST_MORE), 1);
  EXPECT_EQ(instance->universeBook.lastReason, 5);
  EXPECT_EQ(Fired(),
            (std::vector<std::string>{E(QV_EVENT_USERLIST_ENTRY), C(QV_CALLBACK_USER_LIST, 5)}));
}

}  // namespace
