// Automatic recovery against the development server's universe and world
// roles: the server drops a connection, the poll loop notices, waits out its
// deadline on the manual clock and brings the session back by itself.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/login_roles.h"
#include "devserver/server_session.h"
#include "net/key_wrap_key.h"
#include "tests/client/client_fixture.h"

using namespace client_test;

namespace {

namespace timing = client_timing;

constexpr const char* kWorldName = "RARidivur";

// The application's part: log in once the universe is secured.
void LoginWhenCreated(int32_t reason) {
  RecordCallback<QV_CALLBACK_CREATE>(reason);
  if (reason == 0) qv_login();
}

class Recovery : public StandardClientTest {
 protected:
  void SetUp() override {
    StandardClientTest::SetUp();
    qv_callback_set(QV_CALLBACK_CREATE, &LoginWhenCreated);
    DevServerOptions options;
    options.universePort = 0;
    std::string error;
    ASSERT_TRUE(loadKeyWrapKey(options.wrapKey, error)) << error;
    options.log = [](const std::string&) {};
    options.users = {{"bob", "secret"}};
    server = std::make_unique<DevServer>(options);
    roles = installLoginRoles(*server, options.users, {kWorldName});
    ASSERT_TRUE(server->start(error)) << error;
  }
  void TearDown() override {
    qv_shutdown();
    if (server) server->stop();
    StandardClientTest::TearDown();
  }

  // Logged in and inside the world.
  ClientInstance* InWorld() {
    if (qv_instance_create("127.0.0.1", server->port(ConnectionKind::Universe)) != 0)
      return nullptr;
    ClientInstance* instance = qv_current_instance;
    qv_set_string(QV_LOGIN_NAME, "bob");
    qv_set_string(QV_LOGIN_PASSWORD, "secret");
    if (!PumpUntil([&] { return instance->universe.loggedIn(); }, 5000)) return nullptr;
    if (qv_enter(kWorldName) != 0) return nullptr;
    if (!PumpUntil([&] { return instance->world.inWorld(); }, 5000)) return nullptr;
    return instance;
  }

  void DropSessions(ConnectionKind role) {
    server->call([&] {
      for (ServerSession* session : server->sessions(role)) session->close(false);
    });
  }

  std::unique_ptr<DevServer> server;
  std::shared_ptr<LoginRoles> roles;
};

TEST_F(Recovery, LostWorldIsEnteredAgainAfterItsDeadline) {
  ClientInstance* instance = InWorld();
  ASSERT_NE(instance, nullptr);
  Fired().clear();

  DropSessions(ConnectionKind::World);
  ASSERT_TRUE(PumpUntil([] { return FiredCount(E(QV_EVENT_WORLD_DISCONNECT)) == 1; }, 5000));
  const int64_t lost = clock.NowSeconds();
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(instance->recoveryDeadline, lost + timing::kWorldRetry);
  EXPECT_EQ(instance->worldName, kWorldName);

  // Nothing happens before the deadline.
  AdvanceSeconds(10);
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_ENTER, 0)), 0);

  clock.AdvanceSeconds(1);
  ASSERT_TRUE(PumpUntil([&] { return instance->world.inWorld(); }, 5000));
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_ENTER, 0)), 1);
  EXPECT_TRUE(instance->universe.loggedIn());

  // Once back in the world a later recovery step clears the deadline (the
  // lookup reply of the re-entry set it 10 s ahead).
  for (int s = 0; s < 20 && instance->recoveryDeadline != 0; ++s) AdvanceSeconds(1);
  EXPECT_EQ(instance->recoveryDeadline, 0);
  EXPECT_TRUE(instance->world.inWorld());
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_ENTER, 0)), 1);  // no further entry
}

// With the enter callback installed the lookup reply comes on the universe
// connection while the re-entry waits for the world: the wait must let it in,
// or every re-entry stalls 2 s and reports the world lost a second time.
TEST_F(Recovery, ReentryInCallbackFormCompletesWithinItsWaitWithoutASecondLoss) {
  ClientInstance* instance = InWorld();
  ASSERT_NE(instance, nullptr);
  Fired().clear();

  DropSessions(ConnectionKind::World);
  ASSERT_TRUE(PumpUntil([] { return FiredCount(E(QV_EVENT_WORLD_DISCONNECT)) == 1; }, 5000));

  // Manual time whose sleeps also give the server thread a real
  // millisecond, so the wait can see the reply arrive while it runs.
  ScriptedClock paced(clock.NowMillis() + (timing::kWorldRetry + 1) * 1000);
  paced.onSleep = [] { ::poll(nullptr, 0, 1); };
  setClientClock(&paced);
  const int64_t before = paced.SleptMillis();
  qv_poll();  // the recovery pass: lookup, its reply, the world connect
  EXPECT_LT(paced.SleptMillis() - before, timing::kReentryWaitMs);
  EXPECT_EQ(FiredCount(E(QV_EVENT_WORLD_DISCONNECT)), 1);
  EXPECT_TRUE(PumpUntil([&] { return instance->world.inWorld(); }, 5000));
  EXPECT_EQ(FiredCount(E(QV_EVENT_WORLD_DISCONNECT)), 1);
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_ENTER, 0)), 1);
  setClientClock(&clock);
}

TEST_F(Recovery, LostUniverseReconnectsLogsInAndReentersTheWorld) {
  ClientInstance* instance = InWorld();
  ASSERT_NE(instance, nullptr);
  Fired().clear();

  DropSessions(ConnectionKind::Universe);
  ASSERT_TRUE(PumpUntil([] { return FiredCount(E(QV_EVENT_UNIVERSE_DISCONNECT)) == 1; }, 5000));
  const int64_t lost = clock.NowSeconds();
  EXPECT_EQ(instance->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(instance->recoveryDeadline, lost + timing::kUniverseRetry);
  EXPECT_FALSE(instance->world.inWorld());  // the world went with it
  EXPECT_EQ(instance->worldName, kWorldName);

  clock.AdvanceSeconds(10);
  // Reconnect, key exchange, the application's login, then the login reply
  // enters the stored world.
  ASSERT_TRUE(PumpUntil([&] { return instance->world.inWorld(); }, 5000));
  EXPECT_TRUE(instance->universe.loggedIn());
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_CREATE, 0)), 1);
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_LOGIN, 0)), 1);
}

}  // namespace
