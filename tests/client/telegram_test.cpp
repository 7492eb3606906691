// Telegrams: the get and journal requests with their range rules, the
// telegram and its notify step, send results, status and the journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/telegrams.h"
#include "tests/support/social_fixture.h"

using namespace social_test;

namespace {

// The fixture holds one instance logged in to a loopback universe server. Requests are checked
// from the far side: a qv_ call is made and Sent reads what reached the server. Incoming messages
// skip the network and go straight to Dispatch, after which the tests look at the attributes, at
// the names in Fired and at any request the client sent in answer.
class Telegram : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    instance = LoggedIn(universe);
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies use instance without
    // checking it again.
    ASSERT_NE(instance, nullptr);
  }

  LoopbackServer universe;
  ClientInstance* instance = nullptr;
};

// ---- requests ---------------------------------------------------------------

TEST_F(Telegram, JournalRangeRules) {
  // Both ends are compared as unsigned values: first must not be 0 and must not exceed last. So -1
  // to 5 fails because 4294967295 is above 5, while -2 to -1 passes as 4294967294 to 4294967295.
  // Equal ends are a valid range of one.
  struct Case {
    int32_t first;
    int32_t last;
    int32_t result;
  } cases[] = {
      {5, 5, 0},
      {1, 2, 0},
      {0, 5, QV_REASON_INVALID_RANGE},
      {6, 5, QV_REASON_INVALID_RANGE},
      {-1, 5, QV_REASON_INVALID_RANGE},
      {5, -1, 0},  // -1 is the largest unsigned value
      {-2, -1, 0},
      {-1, -2, QV_REASON_INVALID_RANGE},
  };
  for (const Case& c : cases) {
    // The cases share one server, so the request of the case before would otherwise be counted
    // again and break the expected size of 1.
    universe.ClearReceived();
    EXPECT_EQ(qv_telegram_journal(c.first, c.last), c.result) << c.first << "," << c.last;
    const std::vector<const ProtocolMessage*> sent =
        Sent(universe, MSG_TELEGRAM_JOURNAL, c.result == 0 ? 200 : 20);
    if (c.result != 0) {
      EXPECT_TRUE(sent.empty()) << c.first << "," << c.last;
      continue;
    }
    // This has to be an ASSERT: the lines below index sent[0], which does not exist when nothing
    // arrived.
    ASSERT_EQ(sent.size(), 1u) << c.first << "," << c.last;
    EXPECT_EQ(Tags(*sent[0]), (std::vector<uint16_t>{400, 401}));
    // The unsigned reading is used for the range check alone; the number travels unchanged, so a
    // last of -1 is read back as -1.
    EXPECT_EQ(sent[0]->GetInt(400), c.first);
    EXPECT_EQ(sent[0]->GetInt(401), c.last);
  }
}

TEST_F(Telegram, RequestsNeedALoggedInUniverse) {
  // The three refusals are taken from the narrowest state to the widest: logged out, then no
  // instance, then library shut down. The order cannot be turned round, since each step takes away
  // what the earlier one needs. Each state has its own reason code.
  instance->universe.setLoggedIn(false);
  EXPECT_EQ(qv_telegram_get(), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(qv_telegram_journal(5, 5), QV_REASON_NOT_CONNECTED);
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_GET).empty());
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_JOURNAL).empty());
  qv_instance_destroy();
  EXPECT_EQ(qv_telegram_get(), QV_REASON_NO_INSTANCE);
  qv_shutdown();
  EXPECT_EQ(qv_telegram_get(), QV_REASON_NOT_INITIALIZED);
}

TEST_F(Telegram, GetSendsAnEmptyRequest) {
  EXPECT_EQ(qv_telegram_get(), 0);
  const std::vector<const ProtocolMessage*> sent = Sent(universe, MSG_TELEGRAM_GET, 200);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->RecordCount(), 0u);
}

// Regression: a request that never left was reported as sent.
TEST_F(Telegram, FailedSendIsReportedByBothRequests) {
  universe.ClosePeer();
  instance->universe.Disconnect();
  // With the flag down the requests would be turned away by the login check, which gives the same
  // reason code, and the test would prove nothing about sending. Forcing it up lets them reach the
  // closed connection.
  instance->universe.setLoggedIn(true);  // the loss has not been noticed yet
  EXPECT_EQ(qv_telegram_get(), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(qv_telegram_journal(5, 5), QV_REASON_NOT_CONNECTED);
}

// ---- telegram and notify ----------------------------------------------------

ProtocolMessage TelegramMessage(const std::string& from, const std::string& text, bool more) {
  ProtocolMessage m = ServerMessage(MSG_TELEGRAM);
  m.AddString(141, from);
  m.AddString(142, text);
  m.AddInt(144, 1700000000);
  // The flag is left out rather than sent as 0, so the tests that pass false also cover how a
  // missing tag is read.
  if (more) m.AddByte(143, 1);
  m.AddInt(402, 3);
  m.AddInt(242, 44);
  m.AddInt(243, SocialTest::kCitizen);
  return m;
}

TEST_F(Telegram, TelegramFillsItsAttributes) {
  qv_event_set(QV_EVENT_TELEGRAM, &RecordEvent<QV_EVENT_TELEGRAM>);
  instance->Dispatch(TelegramMessage("Bob", "hello", false), ConnectionKind::Universe);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_TELEGRAM)});
  const AttributeTable& a = instance->attributes;
  EXPECT_STREQ(a.GetString(QV_TELEGRAM_FROM), "Bob");
  EXPECT_STREQ(a.GetString(QV_TELEGRAM_TEXT), "hello");
  EXPECT_EQ(a.GetInt(QV_TELEGRAM_SENT), 1700000000);
  // Tag 143 was not in the message, and its absence reads as 0.
  EXPECT_EQ(a.GetInt(QV_TELEGRAM_MORE), 0);
  EXPECT_EQ(a.GetInt(QV_TELEGRAM_STATUS), 3);
  EXPECT_EQ(a.GetInt(QV_TELEGRAM_FROM_NUMBER), 44);
  EXPECT_EQ(a.GetInt(QV_TELEGRAM_TO_NUMBER), kCitizen);
  // Without the more flag nothing is fetched.
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_GET).empty());
}

TEST_F(Telegram, MoreFlagRunsTheNotifyStepAfterTheEvent) {
  qv_event_set(QV_EVENT_TELEGRAM, &RecordEvent<QV_EVENT_TELEGRAM>);
  qv_event_set(QV_EVENT_TELEGRAM_NOTIFY, &RecordEvent<QV_EVENT_TELEGRAM_NOTIFY>);
  instance->Dispatch(TelegramMessage("Bob", "one", true), ConnectionKind::Universe);
  // Comparing the whole vector fixes the order as well as the set: the application sees the
  // telegram before it is told that another one waits.
  EXPECT_EQ(Fired(), (std::vector<std::string>{E(QV_EVENT_TELEGRAM), E(QV_EVENT_TELEGRAM_NOTIFY)}));
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_MORE), 1);
  // The application's handler fetches; the client does not.
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_GET).empty());
}

TEST_F(Telegram, WithoutANotifyHandlerTheClientFetchesByItself) {
  qv_event_set(QV_EVENT_TELEGRAM, &RecordEvent<QV_EVENT_TELEGRAM>);
  instance->Dispatch(TelegramMessage("Bob", "one", true), ConnectionKind::Universe);
  // Two triggers lead to the same fetch: the more flag inside a telegram, checked here, and a
  // notify message of its own, checked after the received list is cleared.
  EXPECT_EQ(Sent(universe, MSG_TELEGRAM_GET, 200).size(), 1u);
  universe.ClearReceived();
  instance->Dispatch(ServerMessage(MSG_TELEGRAM_NOTIFY), ConnectionKind::Universe);
  EXPECT_EQ(Sent(universe, MSG_TELEGRAM_GET, 200).size(), 1u);
  // One entry for two dispatched messages: the notify message fires nothing when no handler is
  // installed for it.
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_TELEGRAM)});
}

TEST_F(Telegram, NotifyWithAHandlerOnlyFires) {
  qv_event_set(QV_EVENT_TELEGRAM_NOTIFY, &RecordEvent<QV_EVENT_TELEGRAM_NOTIFY>);
  instance->Dispatch(ServerMessage(MSG_TELEGRAM_NOTIFY), ConnectionKind::Universe);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_TELEGRAM_NOTIFY)});
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_GET).empty());
}

TEST_F(Telegram, NotifyOnALoggedOutInstanceFetchesNothing) {
  // No notify handler is installed, so the client would fetch by itself here if the login flag
  // were still up.
  instance->universe.setLoggedIn(false);
  instance->Dispatch(ServerMessage(MSG_TELEGRAM_NOTIFY), ConnectionKind::Universe);
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_GET).empty());
}

TEST_F(Telegram, TextsAreCutTo3002AndTheSenderTo767Characters) {
  // Builds the raw bytes of a string value with its closing zero: text(900, 'b') gives 901 bytes.
  // Both inputs are longer than their limit, and the two letters show that the fields are not
  // mixed up.
  auto text = [](size_t n, char c) {
    std::vector<uint8_t> bytes(n, static_cast<uint8_t>(c));
    bytes.push_back(0);
    return bytes;
  };
  instance->Dispatch(FromWire(MSG_TELEGRAM, {{141, WIRE_STRING, text(900, 'b')},
                                             {142, WIRE_STRING, text(5000, 't')}}),
                     ConnectionKind::Universe);
  // The limit counts characters without the closing zero: 3002 of the 5000 remain.
  EXPECT_EQ(std::string(instance->attributes.GetString(QV_TELEGRAM_TEXT)), std::string(3002, 't'));
  EXPECT_EQ(std::string(instance->attributes.GetString(QV_TELEGRAM_FROM)), std::string(767, 'b'));
}

TEST_F(Telegram, DestroyedByItsEventTheTelegramFetchesNothing) {
  // The event handler is a plain function pointer, so the lambda cannot capture instance. A static
  // local is reachable without a capture, and it has to be set before Dispatch runs the handler.
  static ClientInstance* self = nullptr;
  self = instance;
  qv_event_set(QV_EVENT_TELEGRAM, [] { self->MarkDestroyed(); });
  // The more flag is set and no notify handler exists, so a fetch would normally follow the event.
  // The client has to look at the destroyed mark after the handler returns, not just before
  // calling it.
  instance->Dispatch(TelegramMessage("Bob", "one", true), ConnectionKind::Universe);
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_GET).empty());
}

// ---- results ----------------------------------------------------------------

TEST_F(Telegram, SendResultAndStatusReportTheirReasonWithoutStoringIt) {
  qv_callback_set(QV_CALLBACK_TELEGRAM_RESULT, &RecordCallback<QV_CALLBACK_TELEGRAM_RESULT>);
  qv_callback_set(QV_CALLBACK_TELEGRAM_STATUS, &RecordCallback<QV_CALLBACK_TELEGRAM_STATUS>);
  // 3 differs from both reasons sent below, 90 and 0, so a store by either reply would show at the
  // end.
  instance->universeBook.lastReason = 3;

  ProtocolMessage result = ServerMessage(MSG_TELEGRAM_SEND);
  result.AddInt(121, 90);
  result.AddInt(144, 1234);
  // The numbers are the other way round from an incoming telegram: here the citizen is the sender
  // in tag 242 and 44 the receiver in tag 243.
  result.AddInt(242, kCitizen);
  result.AddInt(243, 44);
  instance->Dispatch(result, ConnectionKind::Universe);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_SENT), 1234);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_FROM_NUMBER), kCitizen);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_TO_NUMBER), 44);

  ProtocolMessage status = ServerMessage(MSG_TELEGRAM_STATUS);
  status.AddInt(121, 0);
  status.AddInt(144, 99);
  status.AddInt(242, 7);
  status.AddInt(402, 2);
  instance->Dispatch(status, ConnectionKind::Universe);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_SENT), 99);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_FROM_NUMBER), 7);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_STATUS), 2);
  // The status reply has no tag 243: its attribute keeps what it had.
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_TO_NUMBER), 44);

  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_TELEGRAM_RESULT, 90),
                                               C(QV_CALLBACK_TELEGRAM_STATUS, 0)}));
  EXPECT_EQ(instance->universeBook.lastReason, 3);
}

// ---- journal ----------------------------------------------------------------

TEST_F(Telegram, JournalItemFillsTheTelegramAttributes) {
  qv_event_set(QV_EVENT_TELEGRAM_JOURNAL_ITEM, &RecordEvent<QV_EVENT_TELEGRAM_JOURNAL_ITEM>);
  ProtocolMessage item = ServerMessage(MSG_TELEGRAM_JOURNAL_ITEM);
  item.AddString(141, "Ann");
  // Journal items share the text limit of telegrams: 3002 of these 4000 characters are kept.
  item.AddString(142, std::string(4000, 'x'));
  item.AddInt(144, 50);
  item.AddInt(402, 2);
  item.AddInt(242, 1);
  item.AddInt(243, 2);
  instance->Dispatch(item, ConnectionKind::Universe);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_TELEGRAM_JOURNAL_ITEM)});
  EXPECT_STREQ(instance->attributes.GetString(QV_TELEGRAM_FROM), "Ann");
  EXPECT_EQ(std::string(instance->attributes.GetString(QV_TELEGRAM_TEXT)).size(), 3002u);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_SENT), 50);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_STATUS), 2);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_FROM_NUMBER), 1);
  EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_TO_NUMBER), 2);
}

TEST_F(Telegram, JournalRangeWithoutAHandlerAsksForItsItemsWhenStartIsBelowEnd) {
  // The client asks when start is not 0 and is strictly below end, both unsigned. 10 to -1 counts
  // as 10 to 4294967295 and is requested; -1 to 10 is not. This is stricter than
  // qv_telegram_journal, which accepts equal ends: 10 to 10 asks for nothing.
  struct Case {
    const char* what;
    bool hasStart;
    int32_t start;
    bool hasEnd;
    int32_t end;
    bool requests;
  } cases[] = {
      {"10 to 20", true, 10, true, 20, true},
      {"10 to 10", true, 10, true, 10, false},
      {"20 to 10", true, 20, true, 10, false},
      {"start 0", true, 0, true, 20, false},
      {"end 0", true, 10, true, 0, false},
      {"no start", false, 0, true, 20, false},
      {"no end", true, 10, false, 0, false},
      {"10 to -1 (unsigned)", true, 10, true, -1, true},
      {"-1 to 10 (unsigned)", true, -1, true, 10, false},
  };
  for (const Case& c : cases) {
    universe.ClearReceived();
    // The announcement and the request have the same message type. What Sent finds on the server
    // is the client's request, because this message is dispatched locally and never passes through
    // the server.
    ProtocolMessage range = ServerMessage(MSG_TELEGRAM_JOURNAL);
    if (c.hasStart) range.AddInt(400, c.start);
    if (c.hasEnd) range.AddInt(401, c.end);
    instance->Dispatch(range, ConnectionKind::Universe);
    // A missing tag stores 0 instead of keeping the old value: "no start" follows a case that left
    // 10 in the attribute. The status reply differs, as its missing tag 243 leaves the attribute
    // alone.
    EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_JOURNAL_START), c.hasStart ? c.start : 0);
    EXPECT_EQ(instance->attributes.GetInt(QV_TELEGRAM_JOURNAL_END), c.hasEnd ? c.end : 0);
    const std::vector<const ProtocolMessage*> sent =
        Sent(universe, MSG_TELEGRAM_JOURNAL, c.requests ? 200 : 20);
    ASSERT_EQ(sent.size(), c.requests ? 1u : 0u) << c.what;
    if (c.requests) {
      EXPECT_EQ(sent[0]->GetInt(400), c.start) << c.what;
      EXPECT_EQ(sent[0]->GetInt(401), c.end) << c.what;
    }
  }
}

TEST_F(Telegram, JournalRangeWithAHandlerOnlyFires) {
  qv_event_set(QV_EVENT_TELEGRAM_JOURNAL_RANGE, &RecordEvent<QV_EVENT_TELEGRAM_JOURNAL_RANGE>);
  ProtocolMessage range = ServerMessage(MSG_TELEGRAM_JOURNAL);
  range.AddInt(400, 10);
  range.AddInt(401, 20);
  // 10 to 20 is a range the client would request by itself; the installed handler alone stops it
  // and leaves the request to the application.
  instance->Dispatch(range, ConnectionKind::Universe);
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_TELEGRAM_JOURNAL_RANGE)});
  EXPECT_TRUE(Sent(universe, MSG_TELEGRAM_JOURNAL).empty());
}

}  // namespace
