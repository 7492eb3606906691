// The settings the session reads: where the authentication (universe)
// server is, and the identifier the desktop notifications name as their
// sender. The program sets them from its command line and environment
// before the session thread starts; the defaults suit the bundled
// development server on this machine.
#pragma once

#include <cstdint>
#include <string>

struct SessionSettings {
  static constexpr const char* kDevelopmentAuthHost = "127.0.0.1";
  static constexpr int32_t kUniversePort = 6670;
  static constexpr const char* kDevelopmentSenderId = "com.velmo3d.collab";

  std::string authHost = kDevelopmentAuthHost;
  int32_t authPort = kUniversePort;
  std::string notificationSenderId = kDevelopmentSenderId;
};

// Any thread; a copy is taken by every reader.
void setSessionSettings(const SessionSettings& settings);
SessionSettings sessionSettings();
