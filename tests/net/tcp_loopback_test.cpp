// TCP against real loopback sockets: connect, send, receive, peer close.
#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/tcp_fakes.h"

namespace {

constexpr int kWaitMs = 5000;  // a bound for events that arrive at once on loopback
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kWaitMs) == 1;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
 public:
  Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = kLoopback;
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    EXPECT_EQ(::listen(m_fd, 4), 0);
    socklen_t length = sizeof sin;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sin), &length);
    m_port = ntohs(sin.sin_port);
  }
  ~Listener() {
    if (m_fd >= 0) ::close(m_fd);
  }
  uint16_t port() const { return m_port; }
  int Accept() {
    if (!waitFor(m_fd, POLLIN)) return -1;
    return ::accept(m_fd, nullptr, nullptr);
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override { tcp.SetErrorSink(&sink); }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
  }

  void ConnectAndAccept() {
    ASSERT_EQ(tcp.Connect(kLoopback, listener.port()), 0);
    ASSERT_TRUE(waitFor(tcp.descriptor(), POLLOUT));
    ASSERT_TRUE(tcp.CompleteConnect());
    peer = listener.Accept();
    ASSERT_GE(peer, 0);
  }

  // Reads until the receive buffer holds length bytes.
  void ReceiveUntil(int32_t length) {
    while (tcp.recvBufLen() < length) {
      ASSERT_TRUE(waitFor(tcp.descriptor(), POLLIN));
      ASSERT_EQ(tcp.Recv(tcp.Now()), 0);
    }
  }

  Listener listener;
  CapturingSink sink;
  RecordingTcp tcp;
  int peer = -1;
};

TEST_F(Loopback, NeverConnectedIsEnotsockAndSendIsEnotconn) {
  EXPECT_EQ(tcp.Poll(tcp.Now()), ENOTSOCK);
  const uint8_t byte = 1;
  EXPECT_EQ(tcp.Send(&byte, 1), ENOTCONN);
  EXPECT_EQ(tcp.Recv(tcp.Now()), 0);
  EXPECT_EQ(tcp.FlushQueue(tcp.Now()), 0);
}

TEST_F(Loopback, ConnectSendReceiveAndPeerClose) {
  ConnectAndAccept();
  EXPECT_EQ(tcp.connects, 1);
  EXPECT_TRUE(::fcntl(tcp.descriptor(), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(NetAddress::FormatIpv4(tcp.peerAddress().Ipv4()), std::string("127.0.0.1"));
  // 128 KB each, as set: the kernel's doubled report is halved back.
  EXPECT_EQ(tcp.sendBufSize(), 131072);
  EXPECT_EQ(tcp.recvBufSize(), 131072);

  const std::string ping = "ping";
  ASSERT_EQ(tcp.Send(reinterpret_cast<const uint8_t*>(ping.data()), 4), 0);
  char got[8] = {};
  ASSERT_TRUE(waitFor(peer, POLLIN));
  ASSERT_EQ(::recv(peer, got, sizeof got, 0), 4);
  EXPECT_EQ(std::string(got, 4), ping);

  ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
  ReceiveUntil(4);
  EXPECT_EQ(std::memcmp(tcp.recvBuf(), "pong", 4), 0);
  EXPECT_GE(tcp.recvs, 1);
  EXPECT_EQ(tcp.bytesReceived(), 4);
  EXPECT_EQ(tcp.Poll(tcp.Now()), 0);

  ::close(peer);
  peer = -1;
  ASSERT_TRUE(waitFor(tcp.descriptor(), POLLIN));
  EXPECT_EQ(tcp.Recv(tcp.Now()), ECONNRESET);
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.recvBufLen(), 0);
  EXPECT_EQ(tcp.errors, std::vector<int>{ECONNRESET});
  EXPECT_EQ(tcp.disconnects, 1);
  EXPECT_EQ(tcp.Poll(tcp.Now()), ESHUTDOWN);
  EXPECT_EQ(tcp.Send(reinterpret_cast<const uint8_t*>("x"), 1), ENOTCONN);

  tcp.Close();
  EXPECT_EQ(tcp.state(), SockState::Closed);
  EXPECT_EQ(tcp.descriptor(), -1);
  EXPECT_EQ(tcp.errors.size(), 1u);
}

TEST_F(Loopback, ConnectToAClosedPortSurfacesOnTheFirstRead) {
  // A bound socket that does not listen: connects to it are refused.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = kLoopback;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  socklen_t length = sizeof sin;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&sin), &length);

  ASSERT_EQ(tcp.Connect(kLoopback, ntohs(sin.sin_port)), 0);
  EXPECT_EQ(tcp.state(), SockState::Connecting);
  ASSERT_TRUE(waitFor(tcp.descriptor(), POLLOUT));
  ASSERT_TRUE(tcp.CompleteConnect());
  EXPECT_EQ(tcp.connects, 1);
  EXPECT_EQ(tcp.Recv(tcp.Now()), ECONNREFUSED);
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.errors, std::vector<int>{ECONNREFUSED});
  ::close(holder);
}

// A writable socket need not take a large write: what it leaves is queued
// and the flushes deliver every byte in order while the peer reads slowly.
TEST_F(Loopback, LargeWritesQueueAndFlushInOrder) {
  ConnectAndAccept();
  std::vector<uint8_t> sent;
  for (int i = 0; i < 80; ++i) {
    std::vector<uint8_t> chunk(65536 + i * 1000);
    for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<uint8_t>(i * 31 + j * 7);
    ASSERT_EQ(tcp.Send(chunk.data(), static_cast<int32_t>(chunk.size())), 0);
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  EXPECT_GT(tcp.queueLength(), 0);  // the kernel does not hold 8 MB for a peer that has not read

  std::vector<uint8_t> received;
  std::vector<uint8_t> buffer(65536);
  while (received.size() < sent.size()) {
    ASSERT_EQ(tcp.FlushQueue(tcp.Now()), 0);
    ASSERT_TRUE(waitFor(peer, POLLIN));
    const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0);
    received.insert(received.end(), buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(tcp.queueLength(), 0);
  EXPECT_TRUE(received == sent);
  EXPECT_EQ(tcp.state(), SockState::Connected);
}

TEST_F(Loopback, WriteToAClosedPeerBreaksWithoutSignal) {
  ConnectAndAccept();
  ::close(peer);
  peer = -1;
  // The first write may still be taken; the peer's reset then fails a later
  // one with EPIPE or ECONNRESET. No SIGPIPE either way (MSG_NOSIGNAL).
  std::vector<uint8_t> bytes(1000, 1);
  int result = 0;
  for (int i = 0; i < 100 && result == 0; ++i) {
    result = tcp.Send(bytes.data(), 1000);
    if (result == 0) result = tcp.FlushQueue(tcp.Now());
    if (result == 0) waitFor(tcp.descriptor(), POLLIN);
  }
  EXPECT_TRUE(result == EPIPE || result == ECONNRESET) << result;
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.errors.size(), 1u);
}

}  // namespace
