// Connect and log in against the development server, in the callback and the
// blocking form: universe attributes, accepted and refused logins, the name
// and password forms that reach the server and those that never leave.
#include "tests/client/login_devserver_fixture.h"

#include <poll.h>

#include "client/clock.h"
#include "net/message_types.h"
#include "net/socket_ops.h"

namespace login_test {
namespace {

using LoginAgainstDevServer = DevServerTest;

TEST_F(LoginAgainstDevServer, CallbackFormConnectsReadsUniverseAttributesAndLogsIn) {
  InstallCallbacks();
  ASSERT_TRUE(CreateSecured());
  ASSERT_TRUE(PumpUntilFired(E(QV_EVENT_UNIVERSE_ATTRIBUTES)));
  EXPECT_STREQ(qv_get_string(QV_UNIVERSE_WELCOME_MESSAGE), "Welcome to the development universe.");
  EXPECT_EQ(qv_get_int(QV_UNIVERSE_ALLOW_TOURISTS), 1);
  EXPECT_EQ(qv_get_int(QV_UNIVERSE_BUILD_NUMBER), 1992);
  // The universe name is not kept, and an absent object refresh reads 10080.
  EXPECT_STREQ(qv_get_string(QV_UNIVERSE_NAME), "");
  EXPECT_EQ(qv_get_int(QV_UNIVERSE_OBJECT_REFRESH), 10080);

  qv_set_string(QV_LOGIN_NAME, "bob");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  ASSERT_EQ(qv_login(), 0);
  ASSERT_TRUE(PumpUntilFired(C(QV_CALLBACK_LOGIN, 0)));
  EXPECT_EQ(qv_get_int(QV_CITIZEN_NUMBER), 1000);
  EXPECT_STREQ(qv_get_string(QV_CITIZEN_NAME), "bob");
  ClientInstance* instance = qv_current_instance;
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->universe.loggedIn());
  EXPECT_NE(instance->universe.loginState().sessionNumber, 0);
  EXPECT_EQ(instance->universe.loginState().citizenNumber, 1000);
  EXPECT_TRUE(instance->universe.loginState().citizenForm);
  int logins = 0;
  OnServer([&](LoginRoles& roles) { logins = static_cast<int>(roles.universe.logins().size()); });
  EXPECT_EQ(logins, 1);
}

TEST_F(LoginAgainstDevServer, BlockingFormConnectsAndLogsIn) {
  InstallEvents();
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  ClientInstance* instance = qv_current_instance;
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->universe.isSecured());

  qv_set_string(QV_LOGIN_NAME, "alice");
  qv_set_string(QV_LOGIN_PASSWORD, "wonderland");
  EXPECT_EQ(qv_login(), 0);
  EXPECT_TRUE(instance->universe.loggedIn());
  EXPECT_EQ(qv_get_int(QV_CITIZEN_NUMBER), 1001);
  EXPECT_STREQ(qv_get_string(QV_CITIZEN_NAME), "alice");
}

// A server that answers every frame at once: each send waits until the
// server's answer is readable, so the whole key exchange (and the world's
// enter reply) comes in during the poll that completes the connect, as it
// can on a loaded machine. Armed replies must see what came early.
struct AnswersAtOnce : SocketOps {
  ssize_t Send(int fd, const void* data, size_t length, int flags) override {
    const ssize_t sent = SocketOps::Send(fd, data, length, flags);
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    return sent;
  }
};

TEST_F(LoginAgainstDevServer, BlockingRequestsSeeRepliesThatCameEarly) {
  static AnswersAtOnce ops;  // outlives the instance
  setClientSocketOps(&ops);
  const int64_t start = clientClock().NowMillis();
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  ClientInstance* instance = qv_current_instance;
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->universe.isSecured());
  qv_set_string(QV_LOGIN_NAME, "bob");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  EXPECT_EQ(qv_login(), 0);
  EXPECT_EQ(qv_enter("Lobby"), 0);
  EXPECT_TRUE(instance->world.inWorld());
  // Nothing waited out a time-out.
  EXPECT_LT(clientClock().NowMillis() - start, 5000);
  setClientSocketOps(nullptr);
}

struct RefusedLogin {
  const char* label;
  const char* name;
  const char* password;
  int32_t reason;
};

class RefusedLoginAgainstDevServer : public DevServerTest,
                                     public ::testing::WithParamInterface<RefusedLogin> {};

TEST_P(RefusedLoginAgainstDevServer, BlockingFormReturnsTheReason) {
  const RefusedLogin& c = GetParam();
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  qv_set_string(QV_LOGIN_NAME, c.name);
  qv_set_string(QV_LOGIN_PASSWORD, c.password);
  EXPECT_EQ(qv_login(), c.reason) << c.label;
  EXPECT_FALSE(qv_current_instance->universe.loggedIn());
  // The universe reason is reset, so recovery does not retry by itself.
  EXPECT_EQ(qv_current_instance->universeBook.lastReason, 0);
}

TEST_P(RefusedLoginAgainstDevServer, CallbackFormReportsTheReason) {
  const RefusedLogin& c = GetParam();
  InstallCallbacks();
  ASSERT_TRUE(CreateSecured());
  qv_set_string(QV_LOGIN_NAME, c.name);
  qv_set_string(QV_LOGIN_PASSWORD, c.password);
  ASSERT_EQ(qv_login(), 0);
  EXPECT_TRUE(PumpUntilFired(C(QV_CALLBACK_LOGIN, c.reason))) << c.label;
  EXPECT_FALSE(qv_current_instance->universe.loggedIn());
}

INSTANTIATE_TEST_SUITE_P(Reasons, RefusedLoginAgainstDevServer,
                         ::testing::Values(RefusedLogin{"wrong password", "bob", "wrong!", 13},
                                           RefusedLogin{"empty password for an account with one",
                                                        "bob", "", 13},
                                           RefusedLogin{"unknown citizen", "carol", "secret", 3}));

TEST_F(LoginAgainstDevServer, NameInOtherCaseLogsInToTheAccount) {
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  qv_set_string(QV_LOGIN_NAME, "BoB");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  EXPECT_EQ(qv_login(), 0);
  EXPECT_STREQ(qv_get_string(QV_CITIZEN_NAME), "bob");
  EXPECT_EQ(qv_get_int(QV_CITIZEN_NUMBER), 1000);
}

TEST_F(LoginAgainstDevServer, LeadingAsterisksAreStrippedBeforeTheServerSeesTheName) {
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  qv_set_string(QV_LOGIN_NAME, "**bob");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  // The server checks the login digest over the name it receives.
  EXPECT_EQ(qv_login(), 0);
  EXPECT_STREQ(qv_get_string(QV_LOGIN_NAME), "bob");
  EXPECT_EQ(qv_get_int(QV_CITIZEN_NUMBER), 1000);
}

TEST_F(LoginAgainstDevServer, TouristWithPasswordIsRefusedBeforeAnythingIsSent) {
  InstallCallbacks();
  ASSERT_TRUE(CreateSecured());
  qv_set_string(QV_LOGIN_NAME, "\"guest\"");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  EXPECT_EQ(qv_login(), -1);
  // Give a sent message time to arrive, then make sure none did.
  PumpFor(100);
  EXPECT_EQ(LogLinesWith("<- type 47"), 0);
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_LOGIN, -1)), 0);

  // Without the password the same tourist gets in.
  qv_set_string(QV_LOGIN_PASSWORD, "");
  ASSERT_EQ(qv_login(), 0);
  ASSERT_TRUE(PumpUntilFired(C(QV_CALLBACK_LOGIN, 0)));
  EXPECT_STREQ(qv_get_string(QV_CITIZEN_NAME), "\"guest\"");
  EXPECT_EQ(qv_get_int(QV_CITIZEN_NUMBER), 0);
  EXPECT_TRUE(qv_current_instance->universe.loginState().touristForm);
  // The log line the refusal was checked against does appear for a login.
  EXPECT_EQ(LogLinesWith("<- type 47"), 1);
}

TEST_F(LoginAgainstDevServer, NameCheckFailureSendsNothing) {
  InstallCallbacks();
  ASSERT_TRUE(CreateSecured());
  qv_set_string(QV_LOGIN_NAME, "b");
  EXPECT_EQ(qv_login(), QV_REASON_NAME_TOO_SHORT);
  qv_set_string(QV_LOGIN_NAME, "bob");
  qv_set_string(QV_LOGIN_PASSWORD, "abc");
  EXPECT_EQ(qv_login(), QV_REASON_PASSWORD_TOO_SHORT);
  PumpFor(100);
  EXPECT_EQ(LogLinesWith("<- type 47"), 0);
}

TEST_F(LoginAgainstDevServer, PrivilegeAcceptedOrDropped) {
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  qv_set_string(QV_LOGIN_NAME, "bob");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  qv_set_int(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
  qv_set_string(QV_LOGIN_PRIVILEGE_PASSWORD, "wonderland");
  EXPECT_EQ(qv_login(), 0);
  EXPECT_STREQ(qv_get_string(QV_LOGIN_PRIVILEGE_NAME), "alice");
  EXPECT_EQ(qv_current_instance->universe.loginState().privilegeNumber, 1001);

  // A wrong privilege password: logged in all the same, the privilege gone.
  qv_set_int(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
  qv_set_string(QV_LOGIN_PRIVILEGE_PASSWORD, "not-it");
  EXPECT_EQ(qv_login(), 43);
  EXPECT_TRUE(qv_current_instance->universe.loggedIn());
  EXPECT_EQ(qv_get_int(QV_LOGIN_PRIVILEGE_NUMBER), 0);
  EXPECT_EQ(qv_current_instance->universe.loginState().privilegeNumber, 0);
}

TEST_F(LoginAgainstDevServer, LoginBeforeTheConnectionIsSecuredIsRefused) {
  InstallCallbacks();
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  // No poll yet: the connect is still under way.
  qv_set_string(QV_LOGIN_NAME, "bob");
  EXPECT_EQ(qv_login(), QV_REASON_NOT_CONNECTED);
}

TEST_F(LoginAgainstDevServer, TheServerLogNeverCarriesThePassword) {
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  qv_set_string(QV_LOGIN_NAME, "bob");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  EXPECT_EQ(qv_login(), 0);
  qv_set_string(QV_LOGIN_PASSWORD, "wrong!");
  EXPECT_EQ(qv_login(), 13);
  EXPECT_GT(LogLinesWith("bob"), 0);
  EXPECT_EQ(LogLinesWith("secret"), 0);
  EXPECT_EQ(LogLinesWith("wrong!"), 0);
}

}  // namespace
}  // namespace login_test
