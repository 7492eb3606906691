// A development server with the login roles on loopback (ephemeral ports,
// the default wrap key) and the client library started against it.
//
// The library runs on the real monotonic clock: its blocking requests sleep
// between polls while the server answers on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/clock.h"
#include "client/qv_api.h"
#include "devserver/dev_server.h"
#include "devserver/login_roles.h"
#include "tests/support/fired_log.h"

namespace client_test {

class DevServerFixture : public ::testing::Test {
 protected:
  // Starts a server for the users and worlds of options with the login
  // roles, and whatever addRoles installs on top of them, then the library.
  void StartServer(DevServerOptions options, const std::function<void()>& addRoles = nullptr) {
    setClientClock(nullptr);
    options.universePort = 0;
    std::string error;
    ASSERT_TRUE(loadDefaultWrapKey(options.wrapKey, error)) << error;
    options.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    server_ = std::make_unique<DevServer>(options);
    login_ = installLoginRoles(*server_, options.users, options.worlds);
    if (addRoles) addRoles();
    ASSERT_TRUE(server_->start(error)) << error;
    qv_init();
  }

  void TearDown() override {
    qv_shutdown();
    setClientClock(nullptr);
    if (server_) server_->stop();
  }

  uint16_t universePort() const { return server_->port(ConnectionKind::Universe); }

  // Polls until done() holds, for at most about five seconds.
  static bool PumpUntil(const std::function<bool()>& done, int attempts = 5000) {
    return PollUntil(done, attempts);
  }
  // Polls for about ms milliseconds whatever happens.
  static void PumpFor(int ms) {
    PollUntil([] { return false; }, ms);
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
  std::shared_ptr<LoginRoles> login_;
};

}  // namespace client_test
