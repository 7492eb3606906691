// A started client library against an in-process development server with
// its universe and world roles, on loopback with ephemeral ports; every
// event and callback of interest recorded in the fired log.
#pragma once

#include <functional>
#include <string>

#include "client/client_instance.h"
#include "client/qv_api.h"
#include "devserver/dev_server.h"
#include "devserver/login_roles.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/fired_log.h"

namespace login_test {

using client_test::C;
using client_test::E;
using client_test::Fired;
using client_test::FiredCount;
using client_test::OnFired;
using client_test::RecordCallback;
using client_test::RecordEvent;

class DevServerTest : public client_test::DevServerFixture {
 protected:
  // Accounts bob:secret (citizen 1000) and alice:wonderland (1001); worlds
  // RARidivur and Lobby.
  void SetUp() override {
    Fired().clear();
    OnFired() = nullptr;
    DevServerOptions options;
    options.users = {{"bob", "secret"}, {"alice", "wonderland"}};
    options.worlds = {"RARidivur", "Lobby"};
    StartServer(options);
  }

  void TearDown() override {
    OnFired() = nullptr;
    DevServerFixture::TearDown();
  }

  // Every request reports through its callback; the attribute and
  // disconnect events are recorded.
  static void InstallCallbacks() {
    qv_callback_set(QV_CALLBACK_CREATE, &RecordCallback<QV_CALLBACK_CREATE>);
    qv_callback_set(QV_CALLBACK_LOGIN, &RecordCallback<QV_CALLBACK_LOGIN>);
    qv_callback_set(QV_CALLBACK_ENTER, &RecordCallback<QV_CALLBACK_ENTER>);
    InstallEvents();
  }
  static void InstallEvents() {
    qv_event_set(QV_EVENT_UNIVERSE_ATTRIBUTES, &RecordEvent<QV_EVENT_UNIVERSE_ATTRIBUTES>);
    qv_event_set(QV_EVENT_WORLD_ATTRIBUTES, &RecordEvent<QV_EVENT_WORLD_ATTRIBUTES>);
    qv_event_set(QV_EVENT_WORLD_DISCONNECT, &RecordEvent<QV_EVENT_WORLD_DISCONNECT>);
    qv_event_set(QV_EVENT_UNIVERSE_DISCONNECT, &RecordEvent<QV_EVENT_UNIVERSE_DISCONNECT>);
  }

  static bool PumpUntilFired(const std::string& entry) {
    return PumpUntil([&] { return FiredCount(entry) > 0; });
  }

  // Callback form: create and wait for callback 0.
  bool CreateSecured() {
    if (qv_instance_create("127.0.0.1", universePort()) != 0) return false;
    return PumpUntilFired(C(QV_CALLBACK_CREATE, 0));
  }

  // Callback form: create, log in as name, wait for callback 1 with 0.
  bool CreateLoggedIn(const char* name, const char* password) {
    if (!CreateSecured()) return false;
    qv_set_string(QV_LOGIN_NAME, name);
    qv_set_string(QV_LOGIN_PASSWORD, password);
    if (qv_login() != 0) return false;
    return PumpUntilFired(C(QV_CALLBACK_LOGIN, 0));
  }

  // Runs fn on the server's loop thread.
  void OnServer(const std::function<void(LoginRoles&)>& fn) {
    m_server->call([&] { fn(*m_login); });
  }
};

}  // namespace login_test
