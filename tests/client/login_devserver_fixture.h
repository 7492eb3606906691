// A started client library against an in-process development server with
// its universe and world roles, on loopback with ephemeral ports.
//
// The library runs on the real monotonic clock here: its blocking requests
// sleep between polls while the server answers on its own thread.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_instance.h"
#include "client/qv_api.h"
#include "devserver/dev_server.h"
#include "devserver/login_roles.h"

namespace login_test {

// Everything fired, in order: "E11" for event 11, "C2:27" for callback 2
// with reason 27.
inline std::vector<std::string>& Fired() {
  static std::vector<std::string> log;
  return log;
}

inline int FiredCount(const std::string& entry) {
  int n = 0;
  for (const std::string& e : Fired()) n += e == entry ? 1 : 0;
  return n;
}

// Runs inside a handler when set.
inline std::function<void(const std::string&)>& OnFired() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

template <int Slot>
void RecordEvent() {
  const std::string entry = "E" + std::to_string(Slot);
  Fired().push_back(entry);
  if (OnFired()) OnFired()(entry);
}

template <int Slot>
void RecordCallback(int32_t reason) {
  const std::string entry = "C" + std::to_string(Slot) + ":" + std::to_string(reason);
  Fired().push_back(entry);
  if (OnFired()) OnFired()(entry);
}

inline std::string E(int slot) { return "E" + std::to_string(slot); }
inline std::string C(int slot, int reason) {
  return "C" + std::to_string(slot) + ":" + std::to_string(reason);
}

class DevServerTest : public ::testing::Test {
 protected:
  // Accounts bob:secret (citizen 1000) and alice:wonderland (1001); worlds
  // RARidivur and Lobby.
  void SetUp() override {
    setClientClock(nullptr);
    Fired().clear();
    OnFired() = nullptr;
    DevServerOptions options;
    options.universePort = 0;
    std::string error;
    ASSERT_TRUE(loadDefaultWrapKey(options.wrapKey, error)) << error;
    options.users = {{"bob", "secret"}, {"alice", "wonderland"}};
    options.worlds = {"RARidivur", "Lobby"};
    options.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    ConfigureServer(options);
    server_ = std::make_unique<DevServer>(options);
    roles_ = installLoginRoles(*server_, options.users, options.worlds);
    ASSERT_TRUE(server_->start(error)) << error;
    qv_init();
  }

  void TearDown() override {
    OnFired() = nullptr;
    qv_shutdown();
    server_->stop();
  }

  virtual void ConfigureServer(DevServerOptions&) {}

  uint16_t universePort() const { return server_->port(ServerRole::Universe); }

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

  // Polls until done() holds, for at most about five seconds.
  static bool PumpUntil(const std::function<bool()>& done, int attempts = 5000) {
    for (int i = 0; i < attempts; ++i) {
      qv_poll();
      if (done()) return true;
      ::poll(nullptr, 0, 1);
    }
    return done();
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
    server_->call([&] { fn(*roles_); });
  }

  // Log lines of the server so far that contain text.
  int LogLinesWith(const std::string& text) {
    std::lock_guard lock(logMutex_);
    int n = 0;
    for (const std::string& line : log_) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  // Declared first so the server, which logs into them, goes first.
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<DevServer> server_;
  std::shared_ptr<LoginRoles> roles_;
};

}  // namespace login_test
