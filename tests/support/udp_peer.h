// A plain UDP socket on 127.0.0.1 with an ephemeral port: the other end of
// the datagram client in tests (a voice server, a hostile peer).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

class UdpPeer {
 public:
  static constexpr int kWaitMs = 5000;  // a bound for what arrives at once on loopback

  UdpPeer() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(0);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
  }
  ~UdpPeer() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t port() const { return m_port; }

  static sockaddr_in address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }

  bool SendTo(uint16_t port, const uint8_t* data, size_t length) {
    const sockaddr_in to = address(port);
    return ::sendto(m_fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
  }
  bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    return SendTo(port, bytes.data(), bytes.size());
  }

  // The next datagram within waitMs: its bytes (empty when none came) and
  // its sender's port.
  std::vector<uint8_t> Receive(uint16_t* fromPort = nullptr, int waitMs = kWaitMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) != 1) return {};
    std::vector<uint8_t> bytes(4096);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return {};
    bytes.resize(static_cast<size_t>(n));
    if (fromPort) *fromPort = ntohs(from.sin_port);
    return bytes;
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

}  // namespace test_support
