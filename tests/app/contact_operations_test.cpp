// The contact operations and the away flag against the development server:
// what each one sends on the universe connection, and what it changes in
// the session tables, logged in and not.
#include "app/contact_operations.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "net/record_tags.h"
#include "tests/app/session_devserver_fixture.h"

namespace session_test {
namespace {

// One message the universe role received, with the values these
// operations send.
struct Sent {
  uint16_t type = 0;
  std::string name;
  // Empty when the message carries no such value, so a sent 0 differs from nothing sent: Away(0)
  // expects a 0, while Delete expects no options at all.
  std::optional<int32_t> number;
  std::optional<int32_t> options;
  std::optional<int32_t> away;

  // Compares every member, so a message with one value too many fails just like one with a wrong
  // value.
  bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages. A value
// that was not sent prints as "-".
void PrintTo(const Sent& s, std::ostream* out) {
  *out << "{type " << s.type << " name '" << s.name << "' number "
       << (s.number ? std::to_string(*s.number) : "-") << " options "
       << (s.options ? std::to_string(*s.options) : "-") << " away "
       << (s.away ? std::to_string(*s.away) : "-") << "}";
}

// Filled by the server's message handlers and emptied by the test. The mutex guards the list,
// since the two sides need not run on one thread.
class SentLog {
 public:
  void Add(const ProtocolMessage& m) {
    // The values are copied out before the lock is taken, so the lock covers only the append and
    // no reference to the message is kept.
    Sent s;
    s.type = m.Type();
    s.name = std::string(m.GetString(TAG_CONTACT_NAME));
    s.number = m.FindInt(TAG_CONTACT_NUMBER);
    s.options = m.FindInt(TAG_CONTACT_OPTIONS);
    s.away = m.FindInt(TAG_PRESENCE_AWAY);
    std::lock_guard lock(m_mutex);
    m_sent.push_back(std::move(s));
  }
  // The swap empties the log in the same locked step, so each check sees only what arrived after
  // the previous one.
  std::vector<Sent> Take() {
    std::lock_guard lock(m_mutex);
    std::vector<Sent> out;
    out.swap(m_sent);
    return out;
  }
  size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_sent.size();
  }

 private:
  std::mutex m_mutex;
  std::vector<Sent> m_sent;
};

Sent Add(const std::string& name, int32_t options) {
  return Sent{MSG_CONTACT_ADD, name, std::nullopt, options, std::nullopt};
}
// Number 0 stands for the user's own default options. The type is a parameter because changes and
// confirmations carry the same values.
Sent Change(uint16_t type, int32_t number, int32_t options) {
  return Sent{type, "", number, options, std::nullopt};
}
Sent Delete(int32_t number) {
  return Sent{MSG_CONTACT_DELETE, "", number, std::nullopt, std::nullopt};
}
Sent Away(int32_t away) {
  return Sent{MSG_PRESENCE_STATE, "", std::nullopt, std::nullopt, away};
}

class ContactOperations : public SessionAgainstDevServer {
 protected:
  // Puts a logging handler in front of the server's own one for each message type of interest. The
  // server still acts on the message afterwards, so logins and replies work as without the log.
  void BeforeStart() override {
    for (uint16_t type : {MSG_CONTACT_ADD, MSG_CONTACT_CHANGE, MSG_CONTACT_DELETE,
                          MSG_CONTACT_CONFIRM, MSG_PRESENCE_STATE}) {
      const MessageHandler* found = m_server->role(ConnectionKind::Universe).find(type);
      // Copied before on() registers the new handler for the same type. A type without a handler
      // gives an empty one, which the wrapper skips.
      MessageHandler original = found != nullptr ? *found : MessageHandler{};
      m_server->role(ConnectionKind::Universe)
          .on(type, [original, log = m_log](ServerSession& s, const ProtocolMessage& m) {
            log->Add(m);
            if (original) original(s, m);
          });
    }
  }

  // Voice ready, the contact list read and the own default options sent.
  void ReadyWithContact() {
    LogIn("bob", "secret");
    ASSERT_TRUE(ReachVoiceReady());
    ASSERT_TRUE(TurnUntil([] { return sessionContext().ownContactOptions.load() == 0x2005; }));
    ASSERT_TRUE(TurnUntil([&] { return m_log->Count() == 1; }));  // the default options
    // Taking this message leaves the log empty, so the tests count only what they send themselves.
    ASSERT_EQ(m_log->Take(), (std::vector<Sent>{Change(MSG_CONTACT_CHANGE, 0, 0x2005)}));
    // Written straight into the session tables, so nothing about this contact goes over the
    // connection.
    PutContact("alice", 1001, 0x5005);
  }
  // Fills both maps together: contacts is keyed by name, contactNames leads from the number to
  // that name.
  static void PutContact(const std::string& name, int32_t number, int32_t options) {
    sessionContext().withTables([&](SessionTables& t) {
      ContactEntry entry;
      entry.name = name;
      entry.number = number;
      entry.options = options;
      t.contacts[name] = entry;
      t.contactNames[number] = name;
    });
  }
  static bool Known(int32_t number) {
    return sessionContext().withTables([&](SessionTables& t) {
      // The count is tested first, because operator[] would insert an empty name for an unknown
      // number.
      return t.contactNames.count(number) == 1 && t.contacts.count(t.contactNames[number]) == 1;
    });
  }
  // What the server received once n messages are in.
  std::vector<Sent> ServerGot(size_t n) {
    EXPECT_TRUE(TurnUntil([&] { return m_log->Count() >= n; }, 300)) << m_log->Count();
    // A few more turns give a surplus message the chance to arrive, so sending too much is noticed
    // as well as too little.
    Turns(3);
    return m_log->Take();
  }

  std::shared_ptr<SentLog> m_log = std::make_shared<SentLog>();
};

TEST_F(ContactOperations, AddSendsTheNameWithoutOneAsteriskAndOptionsMinusOneAsBfff) {
  ReadyWithContact();
  EXPECT_EQ(addContact("*Bob", -1), 0);
  // Only the first asterisk goes: "**x" is sent as "*x".
  EXPECT_EQ(addContact("**x", -1), 0);
  EXPECT_EQ(addContact("cleo", 0x5005), 0);
  EXPECT_EQ(ServerGot(3),
            (std::vector<Sent>{Add("Bob", 0xbfff), Add("*x", 0xbfff), Add("cleo", 0x5005)}));
}

TEST_F(ContactOperations, DeleteSendsOnlyForAKnownNumberAndThenDropsIt) {
  ReadyWithContact();
  deleteContact(4242);
  // The away flag goes out behind it on the same connection.
  setAwayState(true);
  // Messages on one connection keep their order, so a delete for 4242 would stand in front of
  // Away(1) here.
  EXPECT_EQ(ServerGot(1), (std::vector<Sent>{Away(1)}));

  deleteContact(1001);
  // Checked before any further turn: the entry goes at the call, not with an answer from the
  // server.
  EXPECT_FALSE(Known(1001));
  EXPECT_EQ(ServerGot(1), (std::vector<Sent>{Delete(1001)}));
}

TEST_F(ContactOperations, BlockingSendsTheOptionsWithTheBlockedBitsAndLeavesTheEntry) {
  ReadyWithContact();
  // Blocking sets 0x8000, clears 0x4000 and keeps the rest. Thus 0x5005 and 0xD005 both become
  // 0x9005.
  PutContact("eve", 1005, 0xD005);
  setContactBlocked(1001);
  setContactBlocked(1005);
  setContactBlocked(4242);  // unknown: nothing
  EXPECT_EQ(ServerGot(2), (std::vector<Sent>{Change(MSG_CONTACT_CHANGE, 1001, 0x9005),
                                             Change(MSG_CONTACT_CHANGE, 1005, 0x9005)}));
  EXPECT_EQ(copyContactTable().at("alice").options, 0x5005);
}

TEST_F(ContactOperations, AnswersConfirmOrDenyAndDropTheRequest) {
  ReadyWithContact();
  for (int32_t number : {1001, 1002, 0}) addPendingRequest(number, number, "x");
  answerContactRequest(1001, true);
  answerContactRequest(1002, false);
  answerContactRequest(0, false);  // nothing to deny: dropped unsent
  EXPECT_TRUE(sessionContext().copyPendingRequests().empty());
  // Accepting sends 0 as the options and denying sends -1.
  EXPECT_EQ(ServerGot(2), (std::vector<Sent>{Change(MSG_CONTACT_CONFIRM, 1001, 0),
                                             Change(MSG_CONTACT_CONFIRM, 1002, -1)}));
}

TEST_F(ContactOperations, AwayGoesOutAsOneAndZero) {
  ReadyWithContact();
  setAwayState(true);
  setAwayState(false);
  EXPECT_EQ(ServerGot(2), (std::vector<Sent>{Away(1), Away(0)}));
}

// Without a logged-in universe connection nothing is sent and the tables
// stay as they were.
TEST_F(ContactOperations, WithoutALoginNothingIsSentOrChanged) {
  // The contact and the request must exist here. Otherwise the calls below would do nothing merely
  // because the number is unknown.
  PutContact("alice", 1001, 0x5005);
  addPendingRequest(1001, 1001, "alice");
  deleteContact(1001);
  setAwayState(true);
  setContactBlocked(1001);
  answerContactRequest(1001, true);
  EXPECT_NE(addContact("bob", -1), 0);
  EXPECT_TRUE(Known(1001));
  EXPECT_EQ(sessionContext().copyPendingRequests(),
            (std::map<int32_t, std::string>{{1001, "alice"}}));

  // Logged in since: only what is done from now on arrives.
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  ASSERT_TRUE(TurnUntil([] { return sessionContext().ownContactOptions.load() == 0x2005; }));
  setAwayState(false);
  // The first message belongs to the login. Had an earlier call been queued for later, it would
  // show up in this list too.
  EXPECT_EQ(ServerGot(2), (std::vector<Sent>{Change(MSG_CONTACT_CHANGE, 0, 0x2005), Away(0)}));
}

}  // namespace
}  // namespace session_test
