// Contacts between two clients through the development server: a request,
// its confirmation, blocking, deletion, paging through the list, and the
// state changes each side sees.
#include <gtest/gtest.h>

#include "tests/support/social_devserver_fixture.h"

namespace social_devserver_test {
namespace {

// Checks which contact entries both sides receive when a request is made, confirmed, denied,
// blocked or deleted, and when a contact moves or logs out. Use picks the client the next qv_
// calls act for, the Pump helpers wait for answers, and the recorded E15 shots are read back
// through LastEntry and EntriesFor. Shots pile up during a test, so a step either waits for the
// running total it should reach or takes a count first and waits for one more.
constexpr int32_t kWaitingMask = 0x3000;
// The mask covers two bits, so compare the masked value as a whole: options 0x3000 have bit 0x2000
// set but mask to 0x3000, which is not waiting.
constexpr int32_t kWaiting = 0x2000;
// A separate pair of bits from kWaitingMask, so either field can be rewritten without touching the
// other.
constexpr int32_t kBlockMask = 0xC000;
constexpr int32_t kBlocked = 0x8000;

class Contacts : public SocialDevServerTest {
 protected:
  // The fixture's own set-up has to come first. A failed ASSERT_ here keeps the test body from
  // running, so tests use both pointers unchecked.
  void SetUp() override {
    SocialDevServerTest::SetUp();
    ann = LogIn("ann", "ann", "annpass");
    bob = LogIn("bob", "bob", "bobpass");
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(bob, nullptr);
  }

  // The last contact entry who saw for citizen number.
  Shot LastEntry(const std::string& who, int32_t number) {
    Shot last;
    for (const Shot& s : ShotsOf(who, "E15")) {
      // There is no break, so a later match replaces an earlier one. Without a match a default
      // Shot is returned, which is why callers first wait for an entry.
      if (s.Int(QV_CONTACT_NUMBER) == number) last = s;
    }
    return last;
  }
  // Number 0 counts the closing entries that end a listing.
  size_t EntriesFor(const std::string& who, int32_t number) {
    size_t n = 0;
    for (const Shot& s : ShotsOf(who, "E15")) n += s.Int(QV_CONTACT_NUMBER) == number ? 1 : 0;
    return n;
  }
  // The count is a total since the start of the test, not since this call; it returns true at once
  // if that many entries are already there.
  bool PumpUntilEntry(const std::string& who, int32_t number, size_t count) {
    return PumpUntil([&] { return EntriesFor(who, number) >= count; });
  }

  // Ann asks for bob, bob fetches the request and confirms it.
  void AddAndConfirm() {
    Use(ann);
    ASSERT_EQ(qv_contact_add("bob", -1), 0);
    ASSERT_TRUE(PumpUntilShot("ann", "C27"));
    ASSERT_TRUE(PumpUntilShot("bob", "E65"));
    Use(bob);
    ASSERT_EQ(qv_telegram_get(), 0);
    ASSERT_TRUE(PumpUntilShot("bob", "E16"));
    Use(bob);
    ASSERT_EQ(qv_contact_confirm(kAnn, 0), 0);
    // Ann's first entry came from the request and her second from the confirmation; bob gets his
    // first one only now.
    ASSERT_TRUE(PumpUntilEntry("ann", kBob, 2));
    ASSERT_TRUE(PumpUntilEntry("bob", kAnn, 1));
  }

  ClientInstance* ann = nullptr;
  ClientInstance* bob = nullptr;
};

TEST_F(Contacts, RequestWaitsUntilTheOtherSideConfirms) {
  Use(ann);
  ASSERT_EQ(qv_contact_add("bob", -1), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "C27"));
  EXPECT_EQ(ShotsOf("ann", "C27").front().reason, 0);
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, 1));
  const Shot waiting = LastEntry("ann", kBob);
  EXPECT_EQ(waiting.Text(QV_CONTACT_NAME), "bob");
  EXPECT_EQ(waiting.Int(QV_CONTACT_OPTIONS) & kWaitingMask, kWaiting);
  // Rules out the blocked value alone; a field of 0, 0x4000 or 0xC000 passes.
  EXPECT_NE(waiting.Int(QV_CONTACT_OPTIONS) & kBlockMask, kBlocked);
  EXPECT_EQ(waiting.Int(QV_CONTACT_STATE), 0);  // not shown online while waiting

  // The request reaches bob as a telegram: 0x0A 0x01 "(1000)ann".
  ASSERT_TRUE(PumpUntilShot("bob", "E65"));
  Use(bob);
  ASSERT_EQ(qv_telegram_get(), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "E16"));
  EXPECT_EQ(ShotsOf("bob", "E16").front().Text(QV_TELEGRAM_TEXT), "\x0A\x01(1000)ann");

  Use(bob);
  ASSERT_EQ(qv_contact_confirm(kAnn, 0), 0);
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, 2));
  ASSERT_TRUE(PumpUntilEntry("bob", kAnn, 1));
  const Shot confirmed = LastEntry("ann", kBob);
  EXPECT_EQ(confirmed.Int(QV_CONTACT_STATE), 1);
  EXPECT_NE(confirmed.Int(QV_CONTACT_OPTIONS) & kWaitingMask, kWaiting);
  const Shot back = LastEntry("bob", kAnn);
  EXPECT_EQ(back.Text(QV_CONTACT_NAME), "ann");
  EXPECT_EQ(back.Int(QV_CONTACT_STATE), 1);
}

TEST_F(Contacts, DeniedRequestIsRemovedOnTheAskingSide) {
  Use(ann);
  ASSERT_EQ(qv_contact_add("bob", 0), 0);
  // Ann's entry shows that the server has taken the request. The two clients use separate
  // connections, so without this wait bob's answer could arrive first.
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, 1));
  Use(bob);
  // The second argument decides: -1 denies, while the confirming tests pass 0.
  ASSERT_EQ(qv_contact_confirm(kAnn, -1), 0);
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, 2));
  EXPECT_EQ(LastEntry("ann", kBob).Int(QV_CONTACT_STATE), 5);
  EXPECT_EQ(EntriesFor("bob", kAnn), 0u);
  // Starts as true so that the check fails unless the server really reports the contact as gone.
  bool listed = true;
  OnServer([&](SocialRoles& s) { listed = s.contacts.contact(kAnn, kBob).has_value(); });
  EXPECT_FALSE(listed);
}

TEST_F(Contacts, StateFollowsWorldsAndLogouts) {
  AddAndConfirm();
  ASSERT_TRUE(Enter(bob, "Hall"));
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, 3));
  EXPECT_EQ(LastEntry("ann", kBob).Text(QV_CONTACT_WORLD), "Hall");
  EXPECT_EQ(LastEntry("ann", kBob).Int(QV_CONTACT_STATE), 1);

  // Away, then gone.
  ProtocolMessage away;
  away.SetHeader(MSG_PRESENCE_STATE, 0, 0);
  away.AddInt(261, 1);
  ASSERT_EQ(SendOn(bob, ConnectionKind::Universe, away), 0);
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, 4));
  EXPECT_EQ(LastEntry("ann", kBob).Int(QV_CONTACT_STATE), 3);

  // Waits for a newer entry that also has state 0, not for a fixed total, so another entry on the
  // way out would not end the wait early.
  const size_t before = EntriesFor("ann", kBob);
  Use(bob);
  qv_instance_destroy();
  ASSERT_TRUE(PumpUntil([&] {
    const Shot last = LastEntry("ann", kBob);
    return EntriesFor("ann", kBob) > before && last.Int(QV_CONTACT_STATE) == 0;
  }));
  EXPECT_EQ(LastEntry("ann", kBob).Text(QV_CONTACT_WORLD), "");
}

TEST_F(Contacts, BlockedContactSeesTheBlockerOfflineAndCannotSendTelegrams) {
  AddAndConfirm();
  const int32_t options = LastEntry("ann", kBob).Int(QV_CONTACT_OPTIONS);
  const size_t annBefore = EntriesFor("ann", kBob);
  const size_t bobBefore = EntriesFor("bob", kAnn);
  Use(ann);
  // Only the block field is replaced: options 0x4001 would become 0x0001 and then 0x8001. The
  // remaining bits are sent back as the server gave them.
  ASSERT_EQ(qv_contact_change(kBob, (options & ~kBlockMask) | kBlocked), 0);
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, annBefore + 1));
  ASSERT_TRUE(PumpUntilEntry("bob", kAnn, bobBefore + 1));
  EXPECT_EQ(LastEntry("ann", kBob).Int(QV_CONTACT_OPTIONS) & kBlockMask, kBlocked);
  // Ann is still logged in; state 0 is what the block makes bob see.
  EXPECT_EQ(LastEntry("bob", kAnn).Int(QV_CONTACT_STATE), 0);

  ProtocolMessage telegram;
  telegram.SetHeader(MSG_TELEGRAM_SEND, 0, 0);
  telegram.AddString(145, "ann");
  telegram.AddString(142, "please?");
  ASSERT_EQ(SendOn(bob, ConnectionKind::Universe, telegram), 0);
  ASSERT_TRUE(PumpUntilShot("bob", "C28"));
  // SendOn returning 0 only means the message went out; the refusal arrives later as the reason of
  // C28.
  EXPECT_NE(ShotsOf("bob", "C28").front().reason, 0);
}

TEST_F(Contacts, DeleteRemovesTheContactOnBothSides) {
  AddAndConfirm();
  const size_t annBefore = EntriesFor("ann", kBob);
  const size_t bobBefore = EntriesFor("bob", kAnn);
  // The application builds the deletion itself.
  ProtocolMessage erase;
  erase.SetHeader(MSG_CONTACT_DELETE, 0, 0);
  erase.AddInt(76, kBob);
  ASSERT_EQ(SendOn(ann, ConnectionKind::Universe, erase), 0);
  ASSERT_TRUE(PumpUntilEntry("ann", kBob, annBefore + 1));
  ASSERT_TRUE(PumpUntilEntry("bob", kAnn, bobBefore + 1));
  EXPECT_EQ(LastEntry("ann", kBob).Int(QV_CONTACT_STATE), 5);
  EXPECT_EQ(LastEntry("bob", kAnn).Int(QV_CONTACT_STATE), 5);

  // The list is empty now: only the closing entry comes.
  const size_t closings = EntriesFor("ann", 0);
  Use(ann);
  qv_contact_query(0);
  ASSERT_TRUE(PumpUntilEntry("ann", 0, closings + 1));
  // The one extra entry is the deletion's own, so the query added none for bob.
  EXPECT_EQ(EntriesFor("ann", kBob), annBefore + 1);
}

TEST_F(Contacts, QueryPagesThroughTheListWithTheMoreFlag) {
  ClientInstance* cid = LogIn("cid", "cid", "cidpass");
  ASSERT_NE(cid, nullptr);
  OnServer([](SocialRoles& s) { s.contacts.setPage(1); });
  for (const char* name : {"bob", "cid"}) {
    Use(ann);
    ASSERT_EQ(qv_contact_add(name, 0), 0);
  }
  ASSERT_TRUE(PumpUntilShot("ann", "C27", 2));
  // Entries caused by adding must be in before the counts below are taken, or they would pass for
  // listed ones.
  ASSERT_TRUE(PumpUntilEntry("ann", kCid, 1));

  // As the application pages: continue after the last number while more.
  int32_t cursor = 0;
  // With one contact a page, bob's entry sets the cursor to kBob and the closing entry with more
  // set asks again from there; cid's page then closes without more.
  OnShot() = [&cursor](const Shot& shot) {
    if (shot.who != "ann" || shot.what != "E15") return;
    const int32_t number = shot.Int(QV_CONTACT_NUMBER);
    if (number != 0) {
      cursor = number;
    } else if (shot.Int(QV_CONTACT_MORE) != 0) {
      qv_contact_query(cursor);
    }
  };
  const size_t bobBefore = EntriesFor("ann", kBob);
  const size_t cidBefore = EntriesFor("ann", kCid);
  const size_t closings = EntriesFor("ann", 0);
  Use(ann);
  qv_contact_query(0);
  // Closing entries from before would satisfy the first conditions, so a new one is required too.
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<Shot> shots = ShotsOf("ann", "E15");
    return !shots.empty() && shots.back().Int(QV_CONTACT_NUMBER) == 0 &&
           shots.back().Int(QV_CONTACT_MORE) == 0 && EntriesFor("ann", 0) > closings;
  }));
  EXPECT_EQ(EntriesFor("ann", kBob), bobBefore + 1);
  EXPECT_EQ(EntriesFor("ann", kCid), cidBefore + 1);
  EXPECT_EQ(EntriesFor("ann", 0), closings + 2);  // one page with more, one without
}

TEST_F(Contacts, AddingAnUnknownNameIsRefused) {
  Use(ann);
  // The call itself succeeds, since the name is looked up by the server and refused in C27.
  ASSERT_EQ(qv_contact_add("nobody", 0), 0);
  ASSERT_TRUE(PumpUntilShot("ann", "C27"));
  EXPECT_EQ(ShotsOf("ann", "C27").front().reason, dev_reason::kNoSuchAccount);
}

}  // namespace
}  // namespace social_devserver_test
