// The credential store's surroundings in tests: no session bus at all (the
// null backend), and what a real keyring holds, read with libsecret's own
// tool so that a fault of the store cannot hide itself.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"

namespace test_support {

// No session bus is named and none can be found or started: runtimeDir
// becomes XDG_RUNTIME_DIR (without a bus socket in it).
inline void useNoSessionBus(const std::string& runtimeDir) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
}

// The secret stored under application = entry, or "<none>".
inline std::string keyringHolds(const std::string& entry) {
  std::string out;
  if (runProgram({"secret-tool", "lookup", "application", entry}, &out) != 0) return "<none>";
  return out;
}

}  // namespace test_support
