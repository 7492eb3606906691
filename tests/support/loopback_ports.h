// Loopback ports for tests that stop a server and start it again on the
// same port, in a test run where many processes bind ports at once.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace test_support {

// A free loopback port below the kernel's ephemeral range, or 0 when none
// is found: while the server is down its port is free, and no server of
// another test (they bind port 0) or outgoing connection can be given it
// meanwhile, as it could be a port from the ephemeral range.
inline uint16_t freePortBelowEphemeralRange() {
  int ephemeralLow = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &ephemeralLow) != 1) ephemeralLow = 32768;
    std::fclose(range);
  }
  const int low = 10000;
  if (ephemeralLow <= low + 1) return 0;
  const int span = ephemeralLow - low;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(low + (getpid() * 7919 + attempt * 104729) % span);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace test_support
