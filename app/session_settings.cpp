/*
 * Keeps one process-wide copy of the session settings, replaced and read whole under a mutex.
 */
#include "app/session_settings.h"

#include <mutex>

namespace {
std::mutex settingsMutex;
SessionSettings stored;
}  // namespace

void setSessionSettings(const SessionSettings& settings) {
  std::lock_guard lock(settingsMutex);
  stored = settings;
}

SessionSettings sessionSettings() {
  std::lock_guard lock(settingsMutex);
  return stored;
}
