/*
 * Gives the test process its own D-Bus session bus, with services run as child processes. start()
 * has to come first: it reads the bus address from the daemon over a pipe and exports it, and
 * whatever is started later inherits it, including the dbus-send with which hasOwner() asks about
 * a name. The service starters refuse to run without an address and then poll until the service
 * has taken its name. stop() ends the services, then the bus, and puts the environment back.
 */
#include "tests/support/dbus_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace test_support {

bool DbusSession::start(std::string& error) {
  stop();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  ChildProcess::Options options;
  options.keepFd = fds[1];
  const bool started = bus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--print-address=" + std::to_string(fds[1])},
                                  error, options);
  // With only the daemon holding the write end, its early death ends the read at once instead of
  // after 20 s.
  close(fds[1]);
  std::string line;
  const bool ready = started && readLineFrom(fds[0], line, std::chrono::seconds(20));
  close(fds[0]);
  if (!ready || line.empty()) {
    if (started) error = "dbus-daemon did not report an address";
    bus_.stop();
    return false;
  }
  // Saved only when the bus is up, so a failed start leaves the variable alone. The stop() above
  // has already undone an earlier start, so this is the outer value and not our own.
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  hadAddress_ = old != nullptr;
  previousAddress_ = old ? old : "";
  address_ = line;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  return true;
}

bool DbusSession::hasOwner(const std::string& name) const {
  std::string out;
  const int status =
      runProgram({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                 &out);
  // dbus-send also exits with 0 when the answer is "boolean false", so the text decides.
  return status == 0 && out.find("boolean true") != std::string::npos;
}

bool DbusSession::waitForName(const std::string& name, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (hasOwner(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool DbusSession::startNotificationServer(std::string& error) {
  if (address_.empty()) {
    error = "no bus";
    return false;
  }
  if (!std::getenv("DISPLAY")) {
    error = "dunst needs a display";
    return false;
  }
  // An empty configuration file keeps the user's own out of the test.
  const std::string config = (std::filesystem::temp_directory_path() /
                              ("qv-dunstrc-" + std::to_string(getpid())))
                                 .string();
  if (FILE* f = std::fopen(config.c_str(), "w")) std::fclose(f);
  if (!notifications_.start({"dunst", "-config", config}, error)) return false;
  if (waitForName("org.freedesktop.Notifications", 20000)) return true;
  error = "dunst did not take org.freedesktop.Notifications";
  notifications_.stop();
  return false;
}

bool DbusSession::startSecretService(std::string& error) {
  if (address_.empty()) {
    error = "no bus";
    return false;
  }
  // A keyring of its own under a fresh directory, unlocked with a password
  // given on standard input.
  keyringDir_ = (std::filesystem::temp_directory_path() /
                 ("qv-keyring-" + std::to_string(getpid())))
                    .string();
  std::error_code ec;
  std::filesystem::create_directories(keyringDir_ + "/keyrings", ec);
  ChildProcess::Options options;
  // Only the daemon sees these two; this process keeps its own values.
  options.extraEnv = {"XDG_DATA_HOME=" + keyringDir_, "XDG_RUNTIME_DIR=" + keyringDir_};
  options.stdinText = "test-keyring-password\n";
  if (!secrets_.start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      error, options))
    return false;
  if (waitForName("org.freedesktop.secrets", 20000)) return true;
  error = "gnome-keyring-daemon did not take org.freedesktop.secrets";
  secrets_.stop();
  return false;
}

void DbusSession::stop() {
  notifications_.stop();
  secrets_.stop();
  // Without an address nothing was exported. Going on would make the destructor of a session that
  // never started unset the caller's variable.
  if (address_.empty()) return;
  bus_.stop();
  // Tells a variable that was unset from one that was set but empty.
  if (hadAddress_)
    setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  address_.clear();
  if (!keyringDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(keyringDir_, ec);
    keyringDir_.clear();
  }
}

}  // namespace test_support
