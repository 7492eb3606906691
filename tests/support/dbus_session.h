// A private session bus for one test process, the services tests meet on a
// desktop started on it: a notification server (dunst, which needs a display)
// and a secret service (gnome-keyring-daemon, unlocked with a test password).
// DBUS_SESSION_BUS_ADDRESS is set for this process and what it starts, as
// dbus-run-session would do.
#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace test_support {

class DbusSession {
 public:
  DbusSession() = default;
  ~DbusSession() { stop(); }

  bool start(std::string& error);
  // Each waits until its service owns its bus name.
  bool startNotificationServer(std::string& error);  // org.freedesktop.Notifications
  bool startSecretService(std::string& error);       // org.freedesktop.secrets
  void stop();

  const std::string& address() const { return address_; }
  // True when name has an owner on this bus.
  bool hasOwner(const std::string& name) const;
  // Blocks up to timeoutMs for name to get an owner.
  bool waitForName(const std::string& name, int timeoutMs) const;

 private:
  ChildProcess bus_;
  ChildProcess notifications_;
  ChildProcess secrets_;
  std::string address_;
  std::string previousAddress_;
  bool hadAddress_ = false;
  std::string keyringDir_;
};

}  // namespace test_support
