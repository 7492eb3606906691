// What the client library fired, as the tests of its callbacks and events
// record it, and the poll loop a test runs until something has happened.
#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "client/qv_api.h"

namespace client_test {

// Everything fired, in order: "E13" for event 13, "C0:404" for callback 0
// with reason 404.
inline std::vector<std::string>& Fired() {
  static std::vector<std::string> log;
  return log;
}

inline int FiredCount(const std::string& entry) {
  int n = 0;
  for (const std::string& e : Fired()) n += e == entry ? 1 : 0;
  return n;
}

// Runs inside a handler when set (re-entrancy tests).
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

inline std::string E(int slot) {
  return "E" + std::to_string(slot);
}
inline std::string C(int slot, int reason) {
  return "C" + std::to_string(slot) + ":" + std::to_string(reason);
}

// Polls until done() holds or attempts polls have passed, each followed by a
// real millisecond for the kernel or a server thread.
inline bool PollUntil(const std::function<bool()>& done, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    qv_poll();
    if (done()) return true;
    ::poll(nullptr, 0, 1);
  }
  return done();
}

}  // namespace client_test
