// The client-event handlers against an instance without connections: the
// test sets the attributes a message would have filled and fires the
// handler as qv_poll would, with the library lock and the session
// operation lock held.
#include "app/client_event_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session_clock.h"
#include "app/session_context.h"
#include "client/client_instance.h"
#include "client/clock.h"

namespace {

// Expected times are worked out from this second; a history key made from it is 1700000000 * 1000.
constexpr int64_t kWallNow = 1700000000;

// Time stands still unless a test changes now, and sleeping returns at once, so no test waits for
// real time.
struct FixedWall : SessionClock {
  int64_t now = kWallNow;
  int64_t wallSeconds() override { return now; }
  void sleepMs(int32_t) override {}
};

// Set fills the attributes, Fire runs a handler on them, and the tests then read the result from
// the process-wide session context. Attributes keep their values between two fires of one test, so
// a later handler sees whatever was not set again.
class Handlers : public ::testing::Test {
 protected:
  // The clocks go in first, so whatever the reset and qv_init read of the time already comes from
  // the test.
  void SetUp() override {
    setClientClock(&m_clock);
    setSessionClock(&m_wall);
    sessionContext().reset();
    qv_init();
    std::lock_guard lock(qv_api_mutex());
    m_instance = new ClientInstance();
    qv_instances.push_back(m_instance);
    // Fire passes the handlers no instance, so the one that Set fills must also be the library's
    // current one.
    qv_current_instance = m_instance;
  }
  // The clocks are members of the fixture, so the global pointers to them must be cleared before
  // it is destroyed. That comes last, so shutdown and reset still have clocks to read.
  void TearDown() override {
    qv_shutdown();
    sessionContext().reset();
    setSessionClock(nullptr);
    setClientClock(nullptr);
  }

  // Takes the session operation lock before the library lock and releases them in the opposite
  // order. Extra arguments are for handlers that are given a result code, such as onLoginResult.
  template <class Handler, class... Args>
  static void Fire(Handler handler, Args... args) {
    SessionOperationLock operation;
    std::lock_guard lock(qv_api_mutex());
    handler(args...);
  }
  void Set(int32_t attribute, int32_t value) { m_instance->attributes.SetInt(attribute, value); }
  void Set(int32_t attribute, const std::string& text) {
    m_instance->attributes.SetString(attribute, text);
  }

  // One chat event as the world server would send it.
  void Chat(int32_t type, int32_t channel, const std::string& name, const std::string& text) {
    Set(QV_CHAT_TYPE, type);
    Set(QV_CHAT_CHANNEL, channel);
    Set(QV_AVATAR_NAME, name);
    Set(QV_CHAT_MESSAGE, text);
    Fire(onChat);
  }
  void Telegram(const std::string& from, const std::string& text, int32_t sent,
                int32_t status = 1) {
    Set(QV_TELEGRAM_FROM, from);
    Set(QV_TELEGRAM_TEXT, text);
    Set(QV_TELEGRAM_SENT, sent);
    Set(QV_TELEGRAM_STATUS, status);
    Fire(onTelegram);
  }
  // Fills the same four attributes as Telegram and differs only in the handler, so a test can
  // bring one message in by both roads.
  void JournalItem(const std::string& from, const std::string& text, int32_t sent, int32_t status) {
    Set(QV_TELEGRAM_FROM, from);
    Set(QV_TELEGRAM_TEXT, text);
    Set(QV_TELEGRAM_SENT, sent);
    Set(QV_TELEGRAM_STATUS, status);
    Fire(onTelegramJournalItem);
  }
  // Returns a copy taken at the time of the call; a test must call it again to see what a later
  // handler added.
  static std::deque<std::string> ChatLog() { return sessionContext().copyChatLog(); }
  static std::map<int64_t, HistoryEntry> History() { return sessionContext().copyHistory(); }

  ManualClock m_clock;
  FixedWall m_wall;
  ClientInstance* m_instance = nullptr;
};

struct ChatCase {
  int32_t type;
  int32_t channel;
  std::string line;  // "" when nothing is appended
};

// Type 2 is a whisper only on channel 0. On channel 0x1000000 the name is left out and the line
// begins with the tab, and type -1 adds nothing on either channel.
TEST_F(Handlers, ChatKindsMakeTheirLines) {
  const std::vector<ChatCase> cases = {
      {2, 0, "whisper from Ann:\thi"},
      {0, 0, "Ann:\thi"},
      {1, 0, "Ann:\thi"},
      {2, 0x1000000, "\thi"},
      {0, 0x1000000, "\thi"},
      {-1, 0, ""},
      {-1, 0x1000000, ""},
  };
  for (const ChatCase& c : cases) {
    // Emptied for each case, so the one line expected below can only come from this case.
    sessionContext().withTables([](SessionTables& t) { t.chatLog.clear(); });
    Chat(c.type, c.channel, "Ann", "hi");
    const std::deque<std::string> log = ChatLog();
    if (c.line.empty()) {
      EXPECT_TRUE(log.empty()) << "type " << c.type;
    } else {
      // ASSERT, because back() on an empty log would be undefined.
      ASSERT_EQ(log.size(), 1u) << "type " << c.type;
      EXPECT_EQ(log.back(), c.line) << "type " << c.type;
    }
  }
}

TEST_F(Handlers, ConsoleMessagesAreAppendedAsTheyStand) {
  Set(QV_CONSOLE_MESSAGE, std::string("\rsystem going down"));
  Fire(onConsoleMessage);
  EXPECT_EQ(ChatLog().back(), "\rsystem going down");
}

TEST_F(Handlers, ChatLogStaysBoundedOnEveryPathThatAddsToIt) {
  // Fills the log exactly to its bound of 1000 lines, so each further line has to push one out.
  for (int i = 0; i < 1000; ++i) Chat(0, 0, "Ann", std::to_string(i));
  Chat(0, 0, "Ann", "chat");
  EXPECT_EQ(ChatLog().size(), 1000u);
  Fire(onConsoleMessage);
  EXPECT_EQ(ChatLog().size(), 1000u);
  // A contact notice used to grow the log past its bound.
  Telegram("jo", std::string("\x0A\x01(1234)Jo Ann ", 15), kWallNow);
  EXPECT_EQ(ChatLog().size(), 1000u);
  EXPECT_EQ(ChatLog().back(), "\rJo Ann added you to contacts.");
  // No telegram is pending here, so the line names no peer; with one pending for bob it would end
  // in "to bob".
  Fire(onTelegramSendResult, 439);
  EXPECT_EQ(ChatLog().size(), 1000u);
  EXPECT_EQ(ChatLog().back(), "\rCannot send private message");
}

struct RequestCase {
  int32_t ownOptions;
  std::string text;
  // The requests expected to wait for an answer, the contact number giving the name.
  std::map<int32_t, std::string> pending;
  std::string line;  // "" for none
};

// In the first four rows the 0x1000 bit makes the difference: 0x2005 and 0x6005 lack it and the
// request is queued, 0x1005 and 0x3005 have it and the contact is reported as added. The 0x2000
// bit alone does not decide, as it is set in 0x3005 too.
TEST_F(Handlers, ContactRequestsAreQueuedOrConfirmedByTheOwnOptions) {
  // 15 bytes: two marker bytes, six for the number in brackets and seven for the name with its
  // trailing blank, which the expected lines no longer have.
  const std::string request("\x0A\x01(1234)Jo Ann ", 15);
  const std::vector<RequestCase> cases = {
      {0x2005, request, {{1234, "Jo Ann"}}, "\rJo Ann requested adding to contacts."},
      {0x1005, request, {}, "\rJo Ann added you to contacts."},
      {0x6005, request, {{1234, "Jo Ann"}}, "\rJo Ann requested adding to contacts."},
      {0x3005, request, {}, "\rJo Ann added you to contacts."},
      // No number, or no name: ignored.
      {0x2005, std::string("\x0A\x01(0)Jo Ann", 11), {}, ""},
      {0x2005, std::string("\x0A\x01(1234)   ", 12), {}, ""},
      {0x2005, std::string("\x0A\x01(12x)Jo Ann", 13), {}, ""},
      // More digits than 32 bits hold is no number.
      {0x2005, std::string("\x0A\x01(99999999999)Jo", 17), {}, ""},
      // Too short to be a request: an ordinary telegram.
      {0x2005, std::string("\x0A\x01(1)Jo", 8), {}, ""},
  };
  for (const RequestCase& c : cases) {
    sessionContext().reset();
    // Set after the reset, which would otherwise undo it.
    sessionContext().ownContactOptions = c.ownOptions;
    Telegram("jo", c.text, kWallNow);
    EXPECT_EQ(sessionContext().copyPendingRequests(), c.pending) << c.ownOptions;
    const std::deque<std::string> log = ChatLog();
    if (c.line.empty()) {
      // Skips the two marker bytes, which would garble the failure message.
      EXPECT_TRUE(log.empty()) << c.text.substr(2);
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log.back(), c.line);
    }
  }
}

struct ParseCase {
  std::string body;  // after the two marker bytes
  // Since 0 stands for no request, a row cannot expect a request numbered 0.
  int32_t number;    // 0: no request
  std::string name;
};

TEST_F(Handlers, ContactRequestTextsAreReadWithoutAFixedBuffer) {
  const std::string longName(300, 'x');
  const std::string e = "\xC3\xA9";
  std::string accented;
  for (int i = 0; i < 50; ++i) accented += e;  // 100 bytes
  // The cut to 80 bytes does not split a character. Fifty two-byte characters are cut to 40, which
  // fill the 80 bytes exactly; with an "a" in front only 39 fit, 1 + 78 = 79 bytes, because one
  // more would make 81.
  const std::vector<ParseCase> cases = {
      {"(1234)Jo Ann ", 1234, "Jo Ann"},
      {"( 42)  Bo\t\r\n", 42, "Bo"},
      {"(-7)Neg", -7, "Neg"},
      {"(+7)Pos", 7, "Pos"},
      // Once a name overflowed a fixed buffer: now it is cut to 80 bytes.
      {"(5)" + longName, 5, std::string(80, 'x')},
      {"(5)" + accented, 5, accented.substr(0, 80)},
      {"(5)a" + accented, 5, "a" + accented.substr(0, 78)},
      // The name starts at its first word, after the number, also when the
      // word repeats the number's digits.
      {"(12)12 Ann", 12, "12 Ann"},
      {"1234)Jo", 0, ""},
      {"(1234 Jo Ann", 0, ""},
  };
  for (const ParseCase& c : cases) {
    const std::optional<ContactRequest> request = parseContactRequest("\x0A\x01" + c.body);
    if (c.number == 0) {
      EXPECT_FALSE(request.has_value()) << c.body;
      // Without a request there is no number or name to compare.
      continue;
    }
    ASSERT_TRUE(request.has_value()) << c.body;
    EXPECT_EQ(request->number, c.number) << c.body;
    EXPECT_EQ(request->name, c.name) << c.body;
  }
}

TEST_F(Handlers, TwoTelegramsOfOneSecondGetConsecutiveKeys) {
  const int32_t t = 1700000100;
  Telegram("ann", "first", t);
  Telegram("ann", "second", t);
  const auto history = History();
  ASSERT_EQ(history.size(), 2u);
  // Keys are the second times 1000, which leaves room to number messages within a second: here
  // 1700000100000 and 1700000100001. The product does not fit in 32 bits, so t is widened before
  // it is multiplied.
  EXPECT_EQ(history.begin()->first, int64_t{t} * 1000);
  EXPECT_EQ(history.begin()->second.text, "first");
  EXPECT_EQ(history.rbegin()->first, int64_t{t} * 1000 + 1);
  EXPECT_EQ(history.rbegin()->second.status, kHistoryReceived);
}

// The same sender, text and second count as one message, whichever handler brings it and however
// often. A different text is enough to make a second entry.
TEST_F(Handlers, ATelegramFromTheJournalAndFetchedAgainIsStoredOnce) {
  const int32_t t = 1700000100;
  JournalItem("ann", "hello", t, 1);
  Telegram("ann", "hello", t, 1);
  Telegram("ann", "hello", t, 1);
  EXPECT_EQ(History().size(), 1u);
  // Another text of the same second is a message of its own.
  Telegram("ann", "hello again", t, 1);
  EXPECT_EQ(History().size(), 2u);
  EXPECT_EQ(sessionContext().journalFrom, t);
}

// The library cuts a telegram's text to 3002 bytes, which may break the
// last character off: the history keeps the whole characters before it, on
// both roads a telegram comes by, and still stores it once.
TEST_F(Handlers, ATelegramTextCutByTheLibraryEndsOnAWholeCharacter) {
  const int32_t t = 1700000300;
  const std::string euro = "\xE2\x82\xAC";
  // The third byte of the euro sign is missing, so the last whole character ends at byte 3000.
  const std::string broken = std::string(3000, 'a') + euro.substr(0, 2);  // 3002 bytes
  JournalItem("ann", broken, t, 1);
  Telegram("ann", broken, t, 1);
  const auto history = History();
  // The repeat has to be compared after the same cut: the raw 3002 bytes would differ from the
  // stored 3000 and make a second entry.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.begin()->second.text, std::string(3000, 'a'));
  // A whole character at the limit stays.
  const std::string whole = std::string(2999, 'b') + euro;
  // One second later, so its key sorts behind the first text and rbegin finds it.
  Telegram("ann", whole, t + 1, 1);
  EXPECT_EQ(History().rbegin()->second.text, whole);
}

TEST_F(Handlers, ASendReportedTwiceForOneSecondIsRecordedOnce) {
  const int32_t t = 1700000200;
  for (int i = 0; i < 2; ++i) {
    // Set again in each round, because a successful send empties the pending telegram.
    sessionContext().setPendingTelegram({"bob", "see you", kWallNow, 2});
    Set(QV_TELEGRAM_SENT, t);
    Fire(onTelegramSendResult, 0);
  }
  const auto history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.begin()->second,
            (HistoryEntry{int64_t{t} * 1000, "bob", "see you", t, kHistorySent}));
  // Peer, text and status are cleared, while the time keeps its value.
  EXPECT_EQ(sessionContext().pendingTelegramCopy(), (PendingTelegram{"", "", kWallNow, 0}));
}

TEST_F(Handlers, ASendWithoutItsTimeIsRecordedAtTheCurrentSecond) {
  // The pending time lies five seconds back, so the key checked below shows that the wall clock is
  // used and not this time.
  sessionContext().setPendingTelegram({"bob", "now", kWallNow - 5, 2});
  Set(QV_TELEGRAM_SENT, 0);
  Fire(onTelegramSendResult, 0);
  EXPECT_EQ(History().begin()->first, kWallNow * 1000);
}

// Any trace of the failed text would show in the history, which must stay empty; the peer's name
// in the chat line comes from the pending telegram.
TEST_F(Handlers, AFailedSendNamesItsPeerAndDropsThePendingTelegram) {
  sessionContext().setPendingTelegram({"bob", "text", kWallNow - 5, 2});
  Fire(onTelegramSendResult, 13);
  EXPECT_EQ(ChatLog().back(), "\rCannot send private message to bob");
  EXPECT_TRUE(History().empty());
  EXPECT_EQ(sessionContext().pendingTelegramCopy().status, 0);
}

TEST_F(Handlers, HistoryStaysBoundedOnEveryPathThatAddsToIt) {
  // The seconds run from 1000 to 1999, so each item has a key of its own and j0 is the oldest.
  for (int i = 0; i < 1000; ++i) JournalItem("ann", "j" + std::to_string(i), 1000 + i, 1);
  EXPECT_EQ(History().size(), 1000u);
  // The journal makes room with its oldest entry, so a newer item gets in.
  JournalItem("ann", "newest", 5000, 1);
  EXPECT_EQ(History().size(), 1000u);
  EXPECT_EQ(History().rbegin()->second.text, "newest");
  // j0 has made room for the newest item.
  EXPECT_EQ(History().begin()->second.text, "j1");
  // A fetched telegram used to grow the history past its bound.
  Telegram("ann", "fetched", 6000);
  EXPECT_EQ(History().size(), 1000u);
  sessionContext().setPendingTelegram({"ann", "sent", 0, 2});
  Set(QV_TELEGRAM_SENT, 7000);
  // The times 5000, 6000 and 7000 rise with each road tried, so the message added last is also
  // last in the map.
  Fire(onTelegramSendResult, 0);
  EXPECT_EQ(History().size(), 1000u);
  EXPECT_EQ(History().rbegin()->second.text, "sent");
}

// An empty range, 0 to 0, completes the reading: the next one starts 60 s before now, at
// 1699999940, and is due 240 s after it.
TEST_F(Handlers, TheJournalRangeEndsTheReadingWhenNothingIsLeft) {
  SessionContext& s = sessionContext();
  Set(QV_TELEGRAM_JOURNAL_START, 0);
  Set(QV_TELEGRAM_JOURNAL_END, 0);
  Fire(onTelegramJournalRange);
  EXPECT_TRUE(s.journalComplete);
  EXPECT_EQ(s.journalFrom, kWallNow - 60);
  EXPECT_EQ(s.journalRefreshAt, kWallNow + 240);

  // A range left to read is asked for; without a logged-in connection the
  // request fails, which ends the reading as well.
  s.reset();
  // A value of its own, to show that a failed request completes the reading without moving the
  // start.
  s.journalFrom = 1234;
  Set(QV_TELEGRAM_JOURNAL_START, 100);
  Set(QV_TELEGRAM_JOURNAL_END, 200);
  Fire(onTelegramJournalRange);
  EXPECT_TRUE(s.journalComplete);
  EXPECT_EQ(s.journalFrom, 1234);
}

// A record with contact number 0 carries the user's own options. The first 0 from the server meets
// options not yet known and becomes 0x2005; from then on the server's value is taken, be it 0 or
// 0x1005.
TEST_F(Handlers, OwnOptionsDefaultOnceWhenNeitherSideKnowsThem) {
  SessionContext& s = sessionContext();
  Set(QV_CONTACT_NUMBER, 0);
  Set(QV_CONTACT_OPTIONS, 0);
  Fire(onContactState);
  EXPECT_EQ(s.ownContactOptions.load(), 0x2005);
  // Known since: the server's 0 is taken as it is, no default is sent.
  Fire(onContactState);
  EXPECT_EQ(s.ownContactOptions.load(), 0);
  Set(QV_CONTACT_OPTIONS, 0x1005);
  Fire(onContactState);
  EXPECT_EQ(s.ownContactOptions.load(), 0x1005);
}

TEST_F(Handlers, ContactRecordsFillTheTablesAndMoveTheCursor) {
  SessionContext& s = sessionContext();
  Set(QV_CONTACT_NUMBER, 1001);
  Set(QV_CONTACT_NAME, std::string("bob"));
  Set(QV_CONTACT_STATE, 1);
  Set(QV_CONTACT_WORLD, std::string("Lobby"));
  Set(QV_CONTACT_OPTIONS, 0x5005);
  Set(QV_CONTACT_LAST_SEEN, 77);
  Fire(onContactState);
  // The cursor follows the number of the record just read.
  EXPECT_EQ(s.contactCursor, 1001);
  const auto contacts = s.withTables([](SessionTables& t) { return t.contacts; });
  // ASSERT, because at() below would throw for a missing name.
  ASSERT_EQ(contacts.count("bob"), 1u);
  EXPECT_EQ(contacts.at("bob"), (ContactEntry{"bob", 1001, 1, "Lobby", 0x5005, 77}));

  // The closing record without more pages resets the cursor.
  Set(QV_CONTACT_NUMBER, 0);
  Set(QV_CONTACT_OPTIONS, 0x2005);
  Set(QV_CONTACT_MORE, 0);
  Fire(onContactState);
  EXPECT_EQ(s.contactCursor, 0);
}

// Lobby comes twice, and its later status 3 and rating 2 replace the earlier 1 and 0 without
// adding an entry.
TEST_F(Handlers, WorldListEntriesAreKeptByName) {
  for (auto [name, status, rating] :
       {std::tuple{"Lobby", 1, 0}, std::tuple{"Hall", 2, 1}, std::tuple{"Lobby", 3, 2}}) {
    Set(QV_WORLDLIST_NAME, std::string(name));
    Set(QV_WORLDLIST_STATUS, status);
    Set(QV_WORLDLIST_RATING, rating);
    Fire(onWorldListEntry);
  }
  // The lambda returns copies, so the maps can be compared after access to the tables has ended.
  const auto [status, rating] = sessionContext().withTables([](SessionTables& t) {
    return std::pair{t.worldStatus, t.worldRating};
  });
  EXPECT_EQ(status, (std::map<std::string, int32_t>{{"Hall", 2}, {"Lobby", 3}}));
  EXPECT_EQ(rating, (std::map<std::string, int32_t>{{"Hall", 1}, {"Lobby", 2}}));
}

struct VoipcastCase {
  std::string host;
  int32_t port;
  bool usable;
};

// Usable means a host that is not empty and a port from 1 to 65535; the rows try 65535 and 65536
// on either side of the upper limit.
TEST_F(Handlers, ARoomWithoutAUsableVoiceCastServerSendsTheSessionBack) {
  const std::vector<VoipcastCase> cases = {
      {"127.0.0.1", 7000, true},   {"", 7000, false},        {"127.0.0.1", 0, false},
      {"127.0.0.1", 65536, false}, {"127.0.0.1", -5, false}, {"127.0.0.1", 65535, true},
  };
  SessionContext& s = sessionContext();
  for (const VoipcastCase& c : cases) {
    s.reset();
    // Room and state are set to known values, so the checks can tell a session left on its way
    // from one sent back.
    s.setCurrentRoom("Quiet");
    setSessionState(SessionState::HeadingToRoom);
    Set(QV_WORLD_VOIPCAST_HOST, c.host);
    Set(QV_WORLD_VOIPCAST_PORT, c.port);
    // The deadlines are compared exactly, which works only while the session's time stands still
    // during Fire.
    const int64_t before = sessionNowMs();
    Fire(onWorldAttributes);
    if (c.usable) {
      EXPECT_EQ(s.state.load(), SessionState::HeadingToRoom) << c.host << ":" << c.port;
      // A usable server gives the session 19 s for the next step; a refused one shows the failure
      // for 5 s.
      EXPECT_EQ(s.deadline.load(), before + 19000);
      EXPECT_EQ(s.currentRoom(), "Quiet");
    } else {
      EXPECT_EQ(s.state.load(), SessionState::EnterFailed) << c.host << ":" << c.port;
      EXPECT_EQ(s.enterResult.load(), -1);
      EXPECT_EQ(s.deadline.load(), before + 5000);
      EXPECT_EQ(s.currentRoom(), kDefaultRoom);
      SessionState shown;
      EXPECT_EQ(sessionStatusText(shown), "Room enter failed");
    }
  }
}

// The citizen name replaces the typed one: "*Bob" becomes the login name "Bob" without its star,
// while the own name keeps it.
TEST_F(Handlers, ALoginNamesTheSessionAfterTheCitizen) {
  SessionContext& s = sessionContext();
  s.setLoginCredentials("bob", "secret");
  Set(QV_CITIZEN_NAME, std::string("*Bob"));
  Fire(onLoginResult, 0);
  EXPECT_EQ(s.state.load(), SessionState::LoggedIn);
  EXPECT_TRUE(s.enterRequested);
  EXPECT_EQ(s.loginNameCopy(), "Bob");
  EXPECT_EQ(s.ownNameCopy(), "*Bob");
  EXPECT_EQ(s.worldListAt, sessionNowMs() + 27000);

  // The citizen name attribute is still set from before, so the empty own name shows that a failed
  // login clears it and does not read it again.
  Fire(onLoginResult, 13);
  EXPECT_EQ(s.state.load(), SessionState::LoginFailed);
  EXPECT_EQ(s.loginResult.load(), 13);
  EXPECT_EQ(s.ownNameCopy(), "");
}

}  // namespace
