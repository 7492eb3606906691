// A scripted server end for client tests: listens on 127.0.0.1 (ephemeral
// port), accepts one connection, reads the client's frames (opening the
// MSG_COMPRESSED containers the client sends for frames of 240 bytes or
// more, logins with a ticket for one) and writes frames of its own,
// optionally enciphered with keys shared with the client connection (so
// tests reach the dispatcher's secured routes without running the
// handshake).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "net/message_types.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"
#include "net/session_cipher.h"

namespace client_test {

inline uint32_t LoopbackIpv4() {
  return htonl(INADDR_LOOPBACK);
}

inline std::vector<uint8_t> Material(uint8_t seed) {
  std::vector<uint8_t> m(256);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(seed + i * 7);
  return m;
}

// A loopback port nobody listens on, so a connect to it is refused at once.
// It stays bound (never listening) while this lives: a closed port could be
// handed to another test's server in a parallel run, and the connect meant
// to be refused would reach that server.
class RefusedLoopbackPort {
 public:
  RefusedLoopbackPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~RefusedLoopbackPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RefusedLoopbackPort(const RefusedLoopbackPort&) = delete;
  RefusedLoopbackPort& operator=(const RefusedLoopbackPort&) = delete;

  uint16_t port() const { return m_port; }

 private:
  int m_fd;
  uint16_t m_port = 0;
};

// A server message of type (long form, version 5), to be filled by the test.
inline ProtocolMessage ServerMessage(uint16_t type) {
  ProtocolMessage message;
  message.SetHeader(type, 0, 5);
  return message;
}

class LoopbackServer {
 public:
  LoopbackServer() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listenFd, 4);
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
  }
  ~LoopbackServer() {
    if (m_peerFd >= 0) ::close(m_peerFd);
    if (m_listenFd >= 0) ::close(m_listenFd);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return m_port; }
  bool accepted() const { return m_peerFd >= 0; }

  // Accepts the pending connection when there is one (waits at most
  // timeoutMs of real time for the kernel).
  bool Accept(int timeoutMs = 1000) {
    if (m_peerFd >= 0) return true;
    pollfd p{m_listenFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    m_peerFd = ::accept(m_listenFd, nullptr, nullptr);
    return m_peerFd >= 0;
  }

  // Closes the accepted connection (the client sees a reset or end of file).
  void ClosePeer() {
    if (m_peerFd >= 0) ::close(m_peerFd);
    m_peerFd = -1;
    m_buffer.clear();
  }

  // Keys the server end with the same material as the client connection:
  // client send = server receive, client receive = server send. Call when
  // neither side has unread bytes of the clear part.
  void KeyWith(ProtocolConnection& client) {
    const std::vector<uint8_t> up = Material(11);
    const std::vector<uint8_t> down = Material(97);
    client.sendCipher().SetKey(up.data(), up.size());
    client.receiveCipher().SetKey(down.data(), down.size());
    m_in.SetKey(up.data(), up.size());
    m_out.SetKey(down.data(), down.size());
  }

  // Reads what has arrived (waiting at most timeoutMs for the first byte)
  // and appends every complete message, containers opened, to received().
  void Read(int timeoutMs = 0) {
    if (m_peerFd < 0) return;
    pollfd p{m_peerFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(m_peerFd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      if (m_in.IsSet()) m_in.Apply(chunk, static_cast<size_t>(n), true);
      m_buffer.insert(m_buffer.end(), chunk, chunk + n);
    }
    for (;;) {
      MessageHeader header;
      if (ReadMessageHeader(m_buffer.data(), m_buffer.size(), header) != UnserializeResult::Ok)
        break;
      if (header.total > m_buffer.size()) break;
      if (header.type == MSG_COMPRESSED) {
        Open(m_buffer.data() + header.HeaderSize(), header.total - header.HeaderSize());
      } else {
        Take(m_buffer.data(), header.total);
      }
      m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(header.total));
    }
  }

  // Reads until a message of type arrived (or timeoutMs of real time passed).
  const ProtocolMessage* WaitFor(uint16_t type, int timeoutMs = 1000) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
      Read(5);
      for (const auto& message : m_received) {
        if (message->Type() == type) return message.get();
      }
    }
    return nullptr;
  }

  int Count(uint16_t type) const {
    int n = 0;
    for (const auto& message : m_received) n += message->Type() == type ? 1 : 0;
    return n;
  }
  const std::vector<std::unique_ptr<ProtocolMessage>>& received() const { return m_received; }
  void ClearReceived() { m_received.clear(); }

  // Writes one message (version 5 unless the message has one).
  bool Send(ProtocolMessage& message) {
    if (m_peerFd < 0) return false;
    if (message.Version() == 0) message.SetVersion(5);
    std::vector<uint8_t> frame(ProtocolMessage::kMaxSize);
    size_t length = 0;
    if (!message.Serialize(frame.data(), frame.size(), length)) return false;
    if (m_out.IsSet()) m_out.Apply(frame.data(), length, true);
    return ::send(m_peerFd, frame.data(), length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }

  bool SendType(uint16_t type, const std::function<void(ProtocolMessage&)>& fill = nullptr) {
    ProtocolMessage message = ServerMessage(type);
    if (fill) fill(message);
    return Send(message);
  }

 private:
  void Take(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      auto message = std::make_unique<ProtocolMessage>();
      size_t used = 0;
      if (message->Unserialize(bytes, size, used) != UnserializeResult::Ok || used == 0) return;
      m_received.push_back(std::move(message));
      bytes += used;
      size -= used;
    }
  }
  void Open(const uint8_t* packed, size_t size) {
    std::vector<uint8_t> plain(ProtocolMessage::kMaxSize);
    uLongf length = static_cast<uLongf>(plain.size());
    if (uncompress(plain.data(), &length, packed, static_cast<uLong>(size)) != Z_OK) return;
    Take(plain.data(), length);
  }

  int m_listenFd = -1;
  int m_peerFd = -1;
  uint16_t m_port = 0;
  SessionCipher m_in;
  SessionCipher m_out;
  std::vector<uint8_t> m_buffer;
  std::vector<std::unique_ptr<ProtocolMessage>> m_received;
};

}  // namespace client_test
