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

// A loopback port nobody listens on: bound to find a free one, then closed,
// so a connect to it is refused at once.
inline uint16_t ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A server message of type (long form, version 5), to be filled by the test.
inline ProtocolMessage ServerMessage(uint16_t type) {
  ProtocolMessage message;
  message.SetHeader(type, 0, 5);
  return message;
}

class LoopbackServer {
 public:
  LoopbackServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackServer() {
    if (peerFd_ >= 0) ::close(peerFd_);
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  bool accepted() const { return peerFd_ >= 0; }

  // Accepts the pending connection when there is one (waits at most
  // timeoutMs of real time for the kernel).
  bool Accept(int timeoutMs = 1000) {
    if (peerFd_ >= 0) return true;
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    peerFd_ = ::accept(listenFd_, nullptr, nullptr);
    return peerFd_ >= 0;
  }

  // Closes the accepted connection (the client sees a reset or end of file).
  void ClosePeer() {
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
    buffer_.clear();
  }

  // Keys the server end with the same material as the client connection:
  // client send = server receive, client receive = server send. Call when
  // neither side has unread bytes of the clear part.
  void KeyWith(ProtocolConnection& client) {
    const std::vector<uint8_t> up = Material(11);
    const std::vector<uint8_t> down = Material(97);
    client.sendCipher().SetKey(up.data(), up.size());
    client.receiveCipher().SetKey(down.data(), down.size());
    in_.SetKey(up.data(), up.size());
    out_.SetKey(down.data(), down.size());
  }

  // Reads what has arrived (waiting at most timeoutMs for the first byte)
  // and appends every complete message, containers opened, to received().
  void Read(int timeoutMs = 0) {
    if (peerFd_ < 0) return;
    pollfd p{peerFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(peerFd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) break;
      if (in_.IsSet()) in_.Apply(chunk, static_cast<size_t>(n), true);
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
    for (;;) {
      MessageHeader header;
      if (ReadMessageHeader(buffer_.data(), buffer_.size(), header) != UnserializeResult::Ok) break;
      if (header.total > buffer_.size()) break;
      if (header.type == MSG_COMPRESSED) {
        Open(buffer_.data() + header.HeaderSize(), header.total - header.HeaderSize());
      } else {
        Take(buffer_.data(), header.total);
      }
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(header.total));
    }
  }

  // Reads until a message of type arrived (or timeoutMs of real time passed).
  const ProtocolMessage* WaitFor(uint16_t type, int timeoutMs = 1000) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
      Read(5);
      for (const auto& message : received_) {
        if (message->Type() == type) return message.get();
      }
    }
    return nullptr;
  }

  int Count(uint16_t type) const {
    int n = 0;
    for (const auto& message : received_) n += message->Type() == type ? 1 : 0;
    return n;
  }
  const std::vector<std::unique_ptr<ProtocolMessage>>& received() const { return received_; }
  void ClearReceived() { received_.clear(); }

  // Writes one message (version 5 unless the message has one).
  bool Send(ProtocolMessage& message) {
    if (peerFd_ < 0) return false;
    if (message.Version() == 0) message.SetVersion(5);
    std::vector<uint8_t> frame(ProtocolMessage::kMaxSize);
    size_t length = 0;
    if (!message.Serialize(frame.data(), frame.size(), length)) return false;
    if (out_.IsSet()) out_.Apply(frame.data(), length, true);
    return ::send(peerFd_, frame.data(), length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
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
      received_.push_back(std::move(message));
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

  int listenFd_ = -1;
  int peerFd_ = -1;
  uint16_t port_ = 0;
  SessionCipher in_;
  SessionCipher out_;
  std::vector<uint8_t> buffer_;
  std::vector<std::unique_ptr<ProtocolMessage>> received_;
};

}  // namespace client_test
