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
#include "tests/support/loopback_ports.h"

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
    StartServer(0);
  }
  // A server with bob's account and the world, its universe role on port
  // (0: any).
  void StartServer(uint16_t port) {
    if (server) server->stop();
    DevServerOptions options;
    options.universePort = port;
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
    setClientSocketOps(nullptr);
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

// The whole server goes away and comes back on the same port, with the
// library in its blocking form: no attempt of the recovery holds qv_poll
// (the reconnect does not wait, a refused one is known at once), and the
// first attempt after the server is back logs in and enters again.
TEST_F(Recovery, InBlockingFormAReconnectNeverHoldsThePass) {
  // The blocking requests sleep for real between their steps, so the
  // server's thread answers while they wait.
  ScriptedClock blocking;
  blocking.onSleep = [] { ::poll(nullptr, 0, 1); };
  setClientClock(&blocking);
  // While silent, nothing becomes ready: a connect to a host that drops
  // every packet.
  struct Network : SocketOps {
    bool silent = false;
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
      if (!silent) return SocketOps::Poll(fds, count, timeoutMs);
      for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
      return 0;
    }
  };
  static Network network;  // outlives the instance
  network.silent = false;
  setClientSocketOps(&network);
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  qv_callback_set(QV_CALLBACK_LOGIN, nullptr);
  qv_callback_set(QV_CALLBACK_ENTER, nullptr);
  // The port is free while the server is down: one from the ephemeral range
  // could meanwhile go to another test's server, which would then see this
  // client reconnect and log in.
  const uint16_t port = test_support::freePortBelowEphemeralRange();
  ASSERT_NE(port, 0);
  StartServer(port);
  ASSERT_EQ(qv_instance_create("127.0.0.1", port), 0);
  ClientInstance* instance = qv_current_instance;
  qv_set_string(QV_LOGIN_NAME, "bob");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");
  ASSERT_EQ(qv_login(), 0);
  ASSERT_EQ(qv_enter(kWorldName), 0);
  Fired().clear();

  server->stop();
  ASSERT_TRUE(PumpUntil([] { return FiredCount(E(QV_EVENT_UNIVERSE_DISCONNECT)) == 1; }, 5000));
  const auto settled = [&] {
    const SockState state = instance->universe.state();
    return state != SockState::Connecting && state != SockState::ConnectStarting;
  };
  // Refused, then unanswered, then refused again.
  for (const bool silent : {false, true, false}) {
    network.silent = silent;
    blocking.AdvanceSeconds(timing::kUniverseRetry + 1);
    const int64_t slept = blocking.SleptMillis();
    qv_poll();
    EXPECT_LT(blocking.SleptMillis() - slept, 100) << silent;
    if (!silent) {
      ASSERT_TRUE(PumpUntil(settled, 5000));
    }
    EXPECT_FALSE(instance->universe.loggedIn());
  }

  StartServer(port);
  blocking.AdvanceSeconds(timing::kUniverseRetry + 1);
  EXPECT_TRUE(
      PumpUntil([&] { return instance->universe.loggedIn() && instance->world.inWorld(); }, 5000));
  EXPECT_EQ(instance->worldName, kWorldName);
  qv_shutdown();
  setClientClock(&clock);
}

}  // namespace
