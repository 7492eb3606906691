// The four server connections of a client, and of the development server's
// roles: one kind per kind of server. The values are the connections'
// numbers (1 to 4), so a kind also indexes per-connection arrays through
// connectionIndex.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ConnectionKind : uint8_t {
  Universe = 1,  // authentication, citizens, contacts, telegrams, grants
  World = 2,     // one room's server
  Xfer = 3,      // the transfer server
  Voipcast = 4,  // the room's voice-cast server
};

inline constexpr ConnectionKind kAllConnectionKinds[] = {
    ConnectionKind::Universe, ConnectionKind::World, ConnectionKind::Xfer,
    ConnectionKind::Voipcast};
inline constexpr size_t kConnectionKindCount = 4;

// 0 to 3, in the order of kAllConnectionKinds.
constexpr size_t connectionIndex(ConnectionKind kind) {
  return static_cast<size_t>(kind) - 1;
}

// "universe", "world", "transfer", "voice-cast"; "?" for a value outside
// the enumeration.
constexpr const char* connectionKindName(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::Universe:
      return "universe";
    case ConnectionKind::World:
      return "world";
    case ConnectionKind::Xfer:
      return "transfer";
    case ConnectionKind::Voipcast:
      return "voice-cast";
  }
  return "?";
}
