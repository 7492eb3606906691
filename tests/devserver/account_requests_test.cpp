// The development server's account requests: the address rules, and the
// reasons it answers a new-password and a new-account request with, sent
// the way the login window sends them, over a secured universe connection.
#include "devserver/account_requests.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/client_instance.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "tests/client/login_devserver_fixture.h"

namespace {

using namespace account_reason;

// An address and the reason expected for it, 0 when it is acceptable.
struct FormatCase {
  const char* email;
  int32_t reason;
};

class AddressFormat : public ::testing::TestWithParam<FormatCase> {};

// One address can break several rules, so the order of the checks is part of what is tested.
TEST_P(AddressFormat, ReasonOfTheFirstRuleBroken) {
  EXPECT_EQ(AccountRequests::emailFormatReason(GetParam().email), GetParam().reason)
      << GetParam().email;
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressFormat,
                         ::testing::Values(FormatCase{"ann@example.org", 0},
                                           FormatCase{"a.b+c@mail.example.org", 0},
                                           FormatCase{"a@b.c", kEmailTooShort},
                                           FormatCase{"annexample.org", kEmailNoAt},
                                           FormatCase{"ann@x@example.org", kEmailTwoAts},
                                           FormatCase{"@example.org", kEmailNoLocalPart},
                                           FormatCase{"an n@example.org", kEmailBadCharacter},
                                           FormatCase{"ann@exa(m)ple.org", kEmailBadCharacter},
                                           FormatCase{"ann@localhost", kEmailBadDomain},
                                           FormatCase{"ann@.example.org", kEmailBadDomain},
                                           FormatCase{"ann@example..org", kEmailBadDomain},
                                           FormatCase{"ann@example.org.", kEmailBadDomain}));

TEST(AddressFormatLength, LongestAddressAndOneMore) {
  const std::string domain = "@example.org";
  // The domain takes 12 characters, so 242 letters bring the address to exactly 254. One more
  // letter makes 255, which is too long.
  const std::string longest = std::string(254 - domain.size(), 'a') + domain;
  EXPECT_EQ(AccountRequests::emailFormatReason(longest), 0);
  EXPECT_EQ(AccountRequests::emailFormatReason("a" + longest), kEmailTooLong);
}

// Runs the requests against a development server with the account requests installed and a
// temporary mailbox directory, so a test can read the mails the server would send.
class AccountRequestsTest : public login_test::DevServerTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/qv-mailbox-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_mailbox = pattern;
    login_test::DevServerTest::SetUp();
  }
  void TearDown() override {
    // The base fixture goes down first, so the mailbox still exists while it does.
    login_test::DevServerTest::TearDown();
    std::filesystem::remove_all(m_mailbox);
  }

  // The server of the fixture with the account requests added.
  void StartWithAccounts(AccountRequestOptions options = {}) {
    // The base fixture has already set up a server, so that one is stopped and the client shut
    // down before another starts with different options.
    m_server->stop();
    qv_shutdown();
    DevServerOptions server;
    server.users = {{"bob", "secret"}, {"alice", "wonderland"}};
    // The options are passed by value, so the mailbox can be filled in here without changing the
    // caller's copy.
    options.mailboxDir = m_mailbox;
    StartServer(server, [&] { m_accounts = installAccountRequests(*m_server, m_login, options); });
    InstallCallbacks();
  }

  // Sends the request as the login window does and waits for its reply;
  // the reply's reason.
  int32_t Request(uint16_t type, uint16_t reply, const std::string& name,
                  const std::string& email) {
    // Held until the result has been read, so no other API call can change the current instance or
    // its last reason in between.
    std::lock_guard lock(qv_api_mutex());
    ApiCallScope scope;
    ClientInstance* instance = qv_current_instance;
    // Failures on the client's side give negative values, so they cannot pass for the 0 of an
    // accepted request: -1 without an instance, -2 when the send fails.
    if (instance == nullptr) return -1;
    ProtocolMessage message;
    message.SetHeader(type, 0, 0);
    message.AddInt(67, 8);
    message.AddString(58, name);
    if (type == MSG_ACCOUNT_CREATE) message.AddString(60, "");
    message.AddString(53, email);
    if (instance->universe.Send(message) != SendResult::Sent) return -2;
    const int32_t waited = instance->AwaitReply(ConnectionKind::Universe, reply);
    // A failed wait returns its own code. Only after a successful one does the book hold the
    // reason of this reply.
    return waited != 0 ? waited : instance->universeBook.lastReason;
  }
  int32_t NewPassword(const std::string& name, const std::string& email) {
    return Request(MSG_PASSWORD_RESET, MSG_RESULT_122, name, email);
  }
  int32_t NewAccount(const std::string& name, const std::string& email) {
    return Request(MSG_ACCOUNT_CREATE, MSG_RESULT_156, name, email);
  }

  // The list is copied inside the server's call, and the test then works on its own copy.
  std::vector<DevMail> Mails() {
    std::vector<DevMail> out;
    m_server->call([&] { out = m_accounts->mails(); });
    return out;
  }

  std::string m_mailbox;
  std::shared_ptr<AccountRequests> m_accounts;
};

TEST_F(AccountRequestsTest, NewPasswordReasons) {
  StartWithAccounts();
  ASSERT_TRUE(CreateSecured());
  // The requests fail in turn on the unknown name, the malformed address and an address that
  // belongs to another account. A bad format gives the single reason kEmailInvalid here, where a
  // new account gets the exact rule.
  EXPECT_EQ(NewPassword("nobody", "nobody@dev.invalid"), dev_reason::kNoSuchAccount);
  EXPECT_EQ(NewPassword("bob", "bob@dev"), kEmailInvalid);
  EXPECT_EQ(NewPassword("bob", "alice@dev.invalid"), kEmailMismatch);
  EXPECT_TRUE(Mails().empty());
  // Name and address match without regard to case, and the mail carries the name as the account
  // stores it.
  EXPECT_EQ(NewPassword("BOB", "Bob@Dev.Invalid"), 0);

  // The mail carries a new password, which the account now has.
  const std::vector<DevMail> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].name, "bob");
  EXPECT_EQ(mails[0].password.size(), 10u);
  std::string password;
  m_server->call([&] { password = m_login->universe.account("bob")->password; });
  EXPECT_EQ(password, mails[0].password);
  EXPECT_NE(password, "secret");
  // ... written to the mailbox for its owner only, and never to the log.
  const std::string file = m_mailbox + "/mail-0001.txt";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask keeps the nine permission bits; 0600 lets the owner read and write and gives nobody
  // else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Password: " + password), std::string::npos);
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find(password), std::string::npos);
}

TEST_F(AccountRequestsTest, NewAccountReasonsAndTheAccountWorks) {
  StartWithAccounts();
  ASSERT_TRUE(CreateSecured());
  // Bob collides with the existing bob because case is ignored. A name starting with a star is
  // refused with the same reason, although no such account exists.
  EXPECT_EQ(NewAccount("Bob", "new@example.org"), kNameTaken);
  EXPECT_EQ(NewAccount("*star", "new@example.org"), kNameTaken);
  // Five characters without an at sign break two rules, and the length is reported because it is
  // checked first. The next address is long enough to reach the at sign rule.
  EXPECT_EQ(NewAccount("carol", "carol"), kEmailTooShort);
  EXPECT_EQ(NewAccount("carol", "carol.example.org"), kEmailNoAt);
  EXPECT_EQ(NewAccount("carol", "carol@blocked.invalid"), kEmailDenied);
  EXPECT_EQ(NewAccount("carol", "alice@dev.invalid"), kEmailInUse);
  EXPECT_EQ(NewAccount("carol", "carol@example.org"), 0);
  // Has to follow the accepted request, which is what put this address in use. The comparison
  // ignores case.
  EXPECT_EQ(NewAccount("dave", "CAROL@example.org"), kEmailInUse);

  const std::vector<DevMail> mails = Mails();
  // Of the eight requests only the accepted one produced a mail.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "carol@example.org");

  // The new account logs in with the mailed password.
  qv_instance_destroy();
  login_test::Fired().clear();
  ASSERT_TRUE(CreateLoggedIn("carol", mails[0].password.c_str()));
  // A logged-in connection is refused both requests.
  EXPECT_EQ(NewAccount("erin", "erin@example.org"), kNotAuthorized);
  EXPECT_EQ(NewPassword("carol", "carol@example.org"), kNotAuthorized);
}

TEST_F(AccountRequestsTest, ClosedCreation) {
  AccountRequestOptions options;
  options.creationOpen = false;
  StartWithAccounts(options);
  ASSERT_TRUE(CreateSecured());
  // The same request succeeds while creation is open, so the option alone decides here.
  EXPECT_EQ(NewAccount("carol", "carol@example.org"), kCreationClosed);
}

}  // namespace
