// Telegrams between two clients through the development server: kept for
// an offline recipient, announced at its login, fetched, listed in the
// journal, and the journal's range rules.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/social_devserver_fixture.h"

namespace social_devserver_test {
namespace {

// Follows telegrams from sending to the journal, with the recipient offline or online. Telegram
// builds the message, SendOn puts it on the sender's universe connection, and the sender's C28
// shot carries the result. The recipient is told by E65, fetches with qv_telegram_get and reads
// E16, while journal items come as E66 with an E67 range after them. Two tests clear an event
// handler to let the client page by itself, and do so only after the shots they still need have
// arrived.
constexpr int32_t kNinetyDays = 7776000;
constexpr int32_t kTwoHours = 7200;

class Telegrams : public SocialDevServerTest {
 protected:
  // What the application's Messages tab sends.
  static ProtocolMessage Telegram(const std::string& to, const std::string& text) {
    // The message names recipient and text but no sender; the results show the server filling in
    // the number of the logged-in client.
    ProtocolMessage m;
    m.SetHeader(MSG_TELEGRAM_SEND, 0, 0);
    m.AddString(145, to);
    m.AddString(142, text);
    return m;
  }
};

TEST_F(Telegrams, OfflineRecipientGetsTheNoticeAtLoginFetchesAndFindsItInTheJournal) {
  ClientInstance* ann = LogIn("ann", "ann", "annpass");
  ASSERT_NE(ann, nullptr);
  // Taken before sending, so it is a lower bound for the time the server stamps on the telegram.
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  ProtocolMessage telegram = Telegram("bob", "See you at noon");
  ASSERT_EQ(SendOn(ann, ConnectionKind::Universe, telegram), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "C28"));
  const Shot result = ShotsOf("ann", "C28").front();
  EXPECT_EQ(result.reason, 0);
  EXPECT_EQ(result.Int(QV_TELEGRAM_FROM_NUMBER), kAnn);
  EXPECT_EQ(result.Int(QV_TELEGRAM_TO_NUMBER), kBob);
  EXPECT_GE(static_cast<uint32_t>(result.Int(QV_TELEGRAM_SENT)), before);
  size_t waiting = 0;
  // Bob has not logged in yet, so a count of 1 shows that the telegram is being kept for him.
  OnServer([&](SocialRoles& s) { waiting = s.telegrams.waiting(kBob); });
  EXPECT_EQ(waiting, 1u);

  // Bob logs in: the notice comes unasked.
  ClientInstance* bob = LogIn("bob", "bob", "bobpass");
  ASSERT_NE(bob, nullptr);
  ASSERT_TRUE(PumpUntilShot("bob", "E65"));
  Use(bob);
  ASSERT_EQ(qv_telegram_get(), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E16"));
  const Shot got = ShotsOf("bob", "E16").front();
  EXPECT_EQ(got.Text(QV_TELEGRAM_FROM), "ann");
  EXPECT_EQ(got.Text(QV_TELEGRAM_TEXT), "See you at noon");
  EXPECT_EQ(got.Int(QV_TELEGRAM_FROM_NUMBER), kAnn);
  EXPECT_EQ(got.Int(QV_TELEGRAM_TO_NUMBER), kBob);
  // Sender and recipient must see the same stamp, not one made again at delivery.
  EXPECT_EQ(got.Int(QV_TELEGRAM_SENT), result.Int(QV_TELEGRAM_SENT));
  EXPECT_EQ(got.Int(QV_TELEGRAM_MORE), 0);
  // Ann hears that it was delivered.
  ASSERT_TRUE(PumpUntilShot("ann", "C57"));
  // Read only after ann's C57, when the delivery has been handled and the count must be back to 0.
  OnServer([&](SocialRoles& s) { waiting = s.telegrams.waiting(kBob); });
  EXPECT_EQ(waiting, 0u);

  // The journal, asked as the application asks.
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  Use(bob);
  // The end lies two hours ahead of now, so a telegram sent a moment ago is well inside the range.
  ASSERT_EQ(qv_telegram_journal(now - kNinetyDays, now + kTwoHours), 0);
  // The range shot follows the items, so once it is here the E66 shots can be counted.
  ASSERT_TRUE(PumpUntilShot("bob", "E67"));
  const std::vector<Shot> items = ShotsOf("bob", "E66");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Text(QV_TELEGRAM_FROM), "ann");
  EXPECT_EQ(items[0].Text(QV_TELEGRAM_TEXT), "See you at noon");
  // Status 1 marks a received telegram; ann's copy of the same one has status 2 for sent.
  EXPECT_EQ(items[0].Int(QV_TELEGRAM_STATUS), 1);
  const Shot range = ShotsOf("bob", "E67").front();
  EXPECT_EQ(range.Int(QV_TELEGRAM_JOURNAL_START), 0);  // nothing left to read
  EXPECT_EQ(range.Int(QV_TELEGRAM_JOURNAL_END), 0);

  // The sender's journal lists it as sent, under the recipient's name.
  Use(ann);
  ASSERT_EQ(qv_telegram_journal(now - kNinetyDays, now + kTwoHours), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "E66"));
  EXPECT_EQ(ShotsOf("ann", "E66").front().Text(QV_TELEGRAM_FROM), "bob");
  EXPECT_EQ(ShotsOf("ann", "E66").front().Int(QV_TELEGRAM_STATUS), 2);

  // Range rules: (5, 5) goes to the server, (0, 5) and (6, 5) never leave.
  Use(bob);
  // Bob already has an E67 from his first query, so the next wait needs one more than that.
  const size_t ranges = Count("bob", "E67");
  EXPECT_EQ(qv_telegram_journal(5, 5), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E67", ranges + 1));
  EXPECT_EQ(Count("bob", "E66"), 1u);  // nothing was sent in 1970
  EXPECT_EQ(qv_telegram_journal(0, 5), QV_REASON_INVALID_RANGE);
  EXPECT_EQ(qv_telegram_journal(6, 5), QV_REASON_INVALID_RANGE);
  // Gives a request that went out by mistake time to be answered before the count is checked
  // again.
  PumpFor(50);
  EXPECT_EQ(Count("bob", "E67"), ranges + 1);
}

TEST_F(Telegrams, OnlineRecipientIsNotifiedAtOnceAndTheMoreFlagPagesThrough) {
  ClientInstance* ann = LogIn("ann", "ann", "annpass");
  ClientInstance* bob = LogIn("bob", "bob", "bobpass");
  ASSERT_NE(ann, nullptr);
  ASSERT_NE(bob, nullptr);
  for (const char* text : {"one", "two", "three"}) {
    ProtocolMessage telegram = Telegram("bob", text);
    ASSERT_EQ(SendOn(ann, ConnectionKind::Universe, telegram), 0);
  }
  // Both waits come before the notify handler is cleared, because notices are no longer recorded
  // after that.
  ASSERT_TRUE(PumpUntilShot("bob", "E65", 3));
  ASSERT_TRUE(PumpUntilShot("ann", "C28", 3));

  // Without a notify handler the client fetches by itself while the more
  // flag is set, one telegram after the other.
  qv_event_set(QV_EVENT_TELEGRAM_NOTIFY, nullptr);
  Use(bob);
  // A single call has to bring three E16 shots; the other two fetches are the client's own.
  ASSERT_EQ(qv_telegram_get(), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E16", 3));
  const std::vector<Shot> got = ShotsOf("bob", "E16");
  EXPECT_EQ(got[0].Text(QV_TELEGRAM_TEXT), "one");
  EXPECT_EQ(got[0].Int(QV_TELEGRAM_MORE), 1);
  EXPECT_EQ(got[1].Text(QV_TELEGRAM_TEXT), "two");
  EXPECT_EQ(got[2].Text(QV_TELEGRAM_TEXT), "three");
  EXPECT_EQ(got[2].Int(QV_TELEGRAM_MORE), 0);
  // The third telegram has more unset, so a fourth fetch would be a fault and would show up during
  // this wait.
  PumpFor(50);
  EXPECT_EQ(Count("bob", "E16"), 3u);
}

TEST_F(Telegrams, JournalPagesAskForTheirRestByThemselves) {
  OnServer([](SocialRoles& s) {
    // Five telegrams at two a page make three pages: 2, 2 and 1.
    s.telegrams.setJournalPage(2);
    uint32_t second = 1000000;
    // The lambda keeps its own copy of second and adds 10 before returning, so the stamps run
    // 1000010, 1000020 and on to 1000050. It is installed before anything is sent.
    s.telegrams.setClock([second]() mutable { return second += 10; });
  });
  ClientInstance* ann = LogIn("ann", "ann", "annpass");
  ASSERT_NE(ann, nullptr);
  for (int i = 0; i < 5; ++i) {
    ProtocolMessage telegram = Telegram("bob", "note " + std::to_string(i));
    ASSERT_EQ(SendOn(ann, ConnectionKind::Universe, telegram), 0);
  }
  ASSERT_TRUE(PumpUntilShot("ann", "C28", 5));
  // No range handler: the client asks for the rest of the range itself.
  qv_event_set(QV_EVENT_TELEGRAM_JOURNAL_RANGE, nullptr);
  Use(ann);
  // The range holds all five stamps. It starts at 1 because the client refuses a start of 0.
  ASSERT_EQ(qv_telegram_journal(1, 2000000), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "E66", 5));
  // Lets an item repeated at a page border, such as 1000020 or 1000040, arrive and break the count
  // of five.
  PumpFor(50);
  const std::vector<Shot> items = ShotsOf("ann", "E66");
  ASSERT_EQ(items.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(items[i].Text(QV_TELEGRAM_TEXT), "note " + std::to_string(i));
    EXPECT_EQ(items[i].Int(QV_TELEGRAM_SENT), 1000010 + 10 * i);
  }
}

TEST_F(Telegrams, RefusedTelegramsReportTheirReason) {
  ClientInstance* ann = LogIn("ann", "ann", "annpass");
  ASSERT_NE(ann, nullptr);
  ProtocolMessage unknown = Telegram("nobody", "hello?");
  // Sending succeeds even for an unknown name; the refusal comes back in C28.
  ASSERT_EQ(SendOn(ann, ConnectionKind::Universe, unknown), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "C28"));
  EXPECT_EQ(ShotsOf("ann", "C28").front().reason, dev_reason::kNoSuchAccount);
}

TEST_F(Telegrams, GetWithNothingWaitingGivesAnEmptyTelegram) {
  ClientInstance* bob = LogIn("bob", "bob", "bobpass");
  ASSERT_NE(bob, nullptr);
  Use(bob);
  // The request is still answered when nothing waits, with an E16 whose sender and text are empty.
  ASSERT_EQ(qv_telegram_get(), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E16"));
  EXPECT_EQ(ShotsOf("bob", "E16").front().Text(QV_TELEGRAM_FROM), "");
  EXPECT_EQ(ShotsOf("bob", "E16").front().Text(QV_TELEGRAM_TEXT), "");
}

}  // namespace
}  // namespace social_devserver_test
