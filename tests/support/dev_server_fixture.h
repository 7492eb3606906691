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
      std::lock_guard lock(m_logMutex);
      m_log.push_back(line);
    };
    m_server = std::make_unique<DevServer>(options);
    m_login = installLoginRoles(*m_server, options.users, options.worlds);
    if (addRoles) addRoles();
    ASSERT_TRUE(m_server->start(error)) << error;
    qv_init();
  }

  void TearDown() override {
    qv_shutdown();
    setClientClock(nullptr);
    if (m_server) m_server->stop();
  }

  uint16_t universePort() const { return m_server->port(ConnectionKind::Universe); }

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
    std::lock_guard lock(m_logMutex);
    int n = 0;
    for (const std::string& line : m_log) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lock(m_logMutex);
    return m_log;
  }

  // Declared first so the server, which logs into them, goes first.
  std::mutex m_logMutex;
  std::vector<std::string> m_log;
  std::unique_ptr<DevServer> m_server;
  std::shared_ptr<LoginRoles> m_login;
};

}  // namespace client_test
