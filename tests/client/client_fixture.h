// Shared set-up of the client tests: a manual clock, a started library, a
// log of fired events and callbacks, helpers that bring an instance's
// connections up against loopback servers, and the socket and clock fakes
// several tests script.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/client_instance.h"
#include "client/clock.h"
#include "client/qv_api.h"
#include "net/message_types.h"
#include "net/socket_ops.h"
#include "tests/client/loopback_server.h"
#include "tests/support/fired_log.h"

namespace client_test {

// Keys both ciphers of a connection that has no server end to talk to, so
// that the dispatcher routes what a test hands it.
inline void Key(ProtocolConnection& connection) {
  const std::vector<uint8_t> material = Material(3);
  connection.sendCipher().SetKey(material.data(), material.size());
  connection.receiveCipher().SetKey(material.data(), material.size());
}

// Nothing ever becomes ready: a connect that stays in progress.
struct NeverReady : SocketOps {
  int Poll(pollfd* fds, nfds_t count, int) override {
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
    return 0;
  }
};

// A manual clock that runs a step of the test's script on every sleep, so a
// server can answer, or hang up, while the client blocks on the same thread.
struct ScriptedClock : ManualClock {
  using ManualClock::ManualClock;
  std::function<void()> onSleep;
  void SleepMillis(int32_t ms) override {
    ManualClock::SleepMillis(ms);
    if (onSleep) onSleep();
  }
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setClientClock(&clock);
    Fired().clear();
    OnFired() = nullptr;
    qv_init();
  }
  void TearDown() override {
    OnFired() = nullptr;
    qv_shutdown();
    setClientHostLookup(nullptr);
    setClientSocketOps(nullptr);
    setClientClock(nullptr);
  }

  // Callbacks of the three requests set, so that none of them blocks; the
  // disconnect events recorded.
  void InstallStandardHandlers() {
    qv_callback_set(QV_CALLBACK_CREATE, &RecordCallback<QV_CALLBACK_CREATE>);
    qv_callback_set(QV_CALLBACK_LOGIN, &RecordCallback<QV_CALLBACK_LOGIN>);
    qv_callback_set(QV_CALLBACK_ENTER, &RecordCallback<QV_CALLBACK_ENTER>);
    qv_event_set(QV_EVENT_UNIVERSE_DISCONNECT, &RecordEvent<QV_EVENT_UNIVERSE_DISCONNECT>);
    qv_event_set(QV_EVENT_WORLD_DISCONNECT, &RecordEvent<QV_EVENT_WORLD_DISCONNECT>);
    qv_event_set(QV_EVENT_XFER_DISCONNECT, &RecordEvent<QV_EVENT_XFER_DISCONNECT>);
  }

  // Polls (real loopback I/O, no clock movement) until done() or a bound of
  // attempts, each waiting up to 1 ms for the kernel.
  static bool PumpUntil(const std::function<bool()>& done, int attempts = 2000) {
    return PollUntil(done, attempts);
  }

  // A new current instance whose universe connection is up (unkeyed) with
  // server accepted and the client's hello read.
  ClientInstance* CreateConnected(LoopbackServer& server) {
    if (qv_instance_create("127.0.0.1", server.port()) != 0) return nullptr;
    ClientInstance* instance = qv_current_instance;
    if (!PumpUntil([&] { return instance->universe.state() == SockState::Connected; })) {
      return nullptr;
    }
    if (!server.Accept() || server.WaitFor(MSG_HELLO) == nullptr) return nullptr;
    server.ClearReceived();
    return instance;
  }

  // A new current instance without connections, in the library's list like
  // any other (freed at shutdown).
  static ClientInstance* AddBareInstance() {
    ClientInstance* instance = new ClientInstance();
    qv_instances.push_back(instance);
    qv_current_instance = instance;
    return instance;
  }

  // Marks the universe connection of instance logged in as a citizen.
  static void MarkCitizen(ClientInstance* instance, int32_t session, int32_t citizen) {
    instance->universe.setLoggedIn(true);
    UniverseLoginState& login = instance->universe.loginState();
    login.sessionNumber = session;
    login.citizenNumber = citizen;
    login.citizenForm = true;
  }

  // Connects a side connection of instance to server and waits for its hello.
  bool ConnectSide(ClientInstance* instance, ConnectionKind conn, LoopbackServer& server) {
    ProtocolConnection* connection = instance->Connection(conn);
    if (connection->Connect(LoopbackIpv4(), server.port()) != 0) return false;
    if (!PumpUntil([&] { return connection->state() == SockState::Connected; })) return false;
    if (!server.Accept() || server.WaitFor(MSG_HELLO) == nullptr) return false;
    server.ClearReceived();
    return true;
  }

  // A blocking create against server, which hangs up as soon as it has
  // accepted: the client's own sleeps run the server's side, on a clock of
  // their own; the test clock is back when it returns.
  int32_t CreateAgainstServerThatHangsUp(LoopbackServer& server) {
    ScriptedClock closing;
    closing.onSleep = [&] {
      if (server.Accept(0)) server.ClosePeer();
    };
    setClientClock(&closing);
    const int32_t reason = qv_instance_create("127.0.0.1", server.port());
    setClientClock(&clock);
    return reason;
  }

  // Advances the clock in steps of at most stepSeconds, polling once per
  // step; keepAlive (when given) runs before each poll.
  void AdvanceSeconds(int64_t seconds, int64_t stepSeconds = 1,
                      const std::function<void()>& keepAlive = nullptr) {
    while (seconds > 0) {
      const int64_t step = seconds < stepSeconds ? seconds : stepSeconds;
      clock.AdvanceSeconds(step);
      seconds -= step;
      if (keepAlive) keepAlive();
      qv_poll();
    }
  }

  ManualClock clock;
};

// A ClientTest whose requests report through the standard handlers.
class StandardClientTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    InstallStandardHandlers();
  }
};

}  // namespace client_test
