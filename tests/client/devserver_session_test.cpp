// A client instance against the development server's universe role: the
// real key exchange ends in the create callback, and secured messages reach
// their handlers through the dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devserver/dev_server.h"
#include "devserver/server_session.h"
#include "net/key_wrap_key.h"
#include "tests/client/client_fixture.h"

using namespace client_test;

namespace {

// Runs a client instance and a development server in one process over loopback, so a test covers
// the whole path from qv_instance_create to events raised by messages the server sent. SetUp loads
// the wrap key into the options before they are moved into the server, and registers the onSecured
// hook before start, so the hook is in place for the first connection. The tests then either pump
// until a recorded entry appears or let the create call block.
class DevSession : public StandardClientTest {
 protected:
  void SetUp() override {
    StandardClientTest::SetUp();
    DevServerOptions options;
    // Port 0 lets the system pick a free port, so the real number has to be read through
    // universePort after start.
    options.universePort = 0;
    std::string error;
    ASSERT_TRUE(loadKeyWrapKey(options.wrapKey, error)) << error;
    options.log = [](const std::string&) {};
    server = std::make_unique<DevServer>(std::move(options));
    // Once secured, the universe pushes one botgram.
    server->role(ConnectionKind::Universe).onSecured([](ServerSession& session) {
      ProtocolMessage botgram;
      botgram.SetHeader(MSG_BOTGRAM, 0, 5);
      botgram.AddString(42, "hello from the universe");
      session.Send(botgram);
    });
    ASSERT_TRUE(server->start(error)) << error;
  }
  void TearDown() override {
    // Instances first: their connections go before the server's.
    qv_shutdown();
    // A failed ASSERT in SetUp still leads to TearDown, possibly before the server was made, hence
    // the check.
    if (server) server->stop();
    StandardClientTest::TearDown();
  }
  uint16_t universePort() const { return server->port(ConnectionKind::Universe); }

  std::unique_ptr<DevServer> server;
};

TEST_F(DevSession, KeyExchangeEndsInTheCreateCallbackThenSecuredMessagesFlow) {
  qv_event_set(QV_EVENT_BOTGRAM, &RecordEvent<QV_EVENT_BOTGRAM>);
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  ClientInstance* instance = qv_current_instance;
  ASSERT_TRUE(PumpUntil([] { return FiredCount(E(QV_EVENT_BOTGRAM)) == 1; }, 5000));
  EXPECT_TRUE(instance->universe.isSecured());
  // The whole log is compared, so this also fixes the order: the create callback comes before the
  // first secured message.
  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_CREATE, 0), E(QV_EVENT_BOTGRAM)}));
  EXPECT_STREQ(qv_get_string(QV_BOTGRAM_TEXT), "hello from the universe");
  EXPECT_EQ(instance->universeBook.lastType, MSG_BOTGRAM);
}

TEST_F(DevSession, BlockingCreateReturnsOnceTheUniverseIsSecured) {
  setClientClock(nullptr);  // the server runs on real time
  // With no create callback set, the create call itself waits for the key exchange, so the checks
  // follow without PumpUntil.
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  ASSERT_NE(qv_current_instance, nullptr);
  EXPECT_TRUE(qv_current_instance->universe.isSecured());
  EXPECT_FALSE(qv_current_instance->destroyed);
  EXPECT_EQ(qv_current_instance->createState, 2);
}

TEST_F(DevSession, DestroyedInstanceIsFreedByTheNextPass) {
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  ASSERT_TRUE(PumpUntil([] { return FiredCount(C(QV_CALLBACK_CREATE, 0)) == 1; }, 5000));
  qv_instance_destroy();
  EXPECT_EQ(qv_current_instance, nullptr);
  // Destroying clears the current pointer at once; the list of instances is only required to be
  // empty after this pass.
  qv_poll();
  EXPECT_TRUE(qv_instances.empty());
}

}  // namespace
