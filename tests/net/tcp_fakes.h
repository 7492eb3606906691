// Fakes for the socket-layer tests: scripted system calls, a capturing error
// sink, a TCP that records its notifications, and a fixture wiring them up.
#pragma once

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include "net/error_sink.h"
#include "net/tcp.h"

// Keeps every text instead of writing to standard error.
class CapturingSink : public ErrorSink {
 public:
  void Report(int errorNumber, const char* text) override {
    numbers.push_back(errorNumber);
    texts.emplace_back(text);
  }
  // Whether some text starts with prefix.
  bool Has(const std::string& prefix) const {
    for (const std::string& t : texts) {
      if (t.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  std::vector<int> numbers;
  std::vector<std::string> texts;
};

// A socket that exists only in the script: no descriptor is ever opened.
// Descriptor 4000 lies above FD_SETSIZE on purpose.
class FakeOps : public SocketOps {
 public:
  static constexpr int kFd = 4000;
  // Linux keeps twice the value set, up to twice its limit.
  static constexpr int kKernelLimit = 212992;

  struct SendStep {
    ssize_t accept;  // bytes taken; -1 fails with error
    int error;
  };
  struct RecvStep {
    std::vector<uint8_t> bytes;  // empty with error 0: the peer closed
    int error;                   // -1 with this errno
  };

  int Socket(int, int, int) override {
    if (socketError != 0) return fail(socketError);
    return kFd;
  }
  int Fcntl(int, int command, int argument) override {
    if (fcntlError != 0) return fail(fcntlError);
    if (command == F_SETFL) {
      flags = argument;
      setFlags.push_back(argument);
    }
    return command == F_GETFL ? flags : 0;
  }
  int Connect(int, const sockaddr*, socklen_t) override {
    if (connectError != 0) return fail(connectError);
    return fail(EINPROGRESS);
  }
  ssize_t Send(int, const void* data, size_t length, int sendFlags) override {
    ++sendCalls;
    lastSendFlags = sendFlags;
    ssize_t accept = static_cast<ssize_t>(length);
    if (!sendScript.empty()) {
      const SendStep step = sendScript.front();
      sendScript.pop_front();
      if (step.accept < 0) return fail(step.error);
      accept = std::min<ssize_t>(step.accept, accept);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    wire.insert(wire.end(), bytes, bytes + accept);
    sendLengths.push_back(accept);
    return accept;
  }
  ssize_t Recv(int, void* data, size_t length, int) override {
    ++recvCalls;
    if (recvScript.empty()) return fail(EAGAIN);
    RecvStep step = recvScript.front();
    if (step.error != 0) {
      recvScript.pop_front();
      return fail(step.error);
    }
    if (step.bytes.empty()) {
      recvScript.pop_front();
      return 0;
    }
    const size_t n = std::min(length, step.bytes.size());
    std::memcpy(data, step.bytes.data(), n);
    if (n == step.bytes.size()) {
      recvScript.pop_front();
    } else {
      recvScript.front().bytes.erase(recvScript.front().bytes.begin(),
                                     recvScript.front().bytes.begin() + static_cast<long>(n));
    }
    return static_cast<ssize_t>(n);
  }
  int Poll(pollfd* fds, nfds_t count, int) override {
    ++pollCalls;
    if (pollError != 0) return fail(pollError);
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      if ((fds[i].events & POLLOUT) && writable) fds[i].revents |= POLLOUT;
      if ((fds[i].events & POLLIN) && (readable || !recvScript.empty())) fds[i].revents |= POLLIN;
      if (fds[i].revents != 0) ++ready;
    }
    return ready;
  }
  int GetSockOpt(int, int, int name, void* value, socklen_t*) override {
    int result = 0;
    if (name == SO_SNDBUF) {
      if (getSndbufError != 0) return fail(getSndbufError);
      result = sndbuf;
    } else if (name == SO_RCVBUF) {
      result = rcvbuf;
    } else if (name == SO_ERROR) {
      ++soErrorReads;
      result = soError;
    }
    std::memcpy(value, &result, sizeof result);
    return 0;
  }
  int SetSockOpt(int, int, int name, const void* value, socklen_t) override {
    int v = 0;
    std::memcpy(&v, value, sizeof v);
    if (name == SO_SNDBUF) {
      if (setSndbufError != 0) return fail(setSndbufError);
      sndbufSets.push_back(v);
      sndbuf = 2 * std::min(v, kKernelLimit);
    } else if (name == SO_RCVBUF) {
      rcvbufSets.push_back(v);
      rcvbuf = 2 * std::min(v, rcvbufLimit);
    }
    return 0;
  }
  int Close(int fd) override {
    closed.push_back(fd);
    return 0;
  }

  // Script and state.
  int socketError = 0;
  int fcntlError = 0;
  int connectError = 0;
  int pollError = 0;
  int getSndbufError = 0;
  int setSndbufError = 0;
  bool writable = true;
  bool readable = false;
  int flags = O_RDWR;
  std::vector<int> setFlags;
  std::deque<SendStep> sendScript;
  std::deque<RecvStep> recvScript;
  int sndbuf = 2 * 16384;
  int rcvbuf = 2 * 65536;
  int rcvbufLimit = 1 << 30;  // no limit unless a test sets one
  int soError = 0;
  int soErrorReads = 0;
  std::vector<int> sndbufSets;
  std::vector<int> rcvbufSets;

  // What went out.
  std::vector<uint8_t> wire;
  std::vector<ssize_t> sendLengths;
  int sendCalls = 0;
  int lastSendFlags = 0;
  int recvCalls = 0;
  int pollCalls = 0;
  std::vector<int> closed;

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }
};

// A TCP with the notifications recorded. CompleteConnect and Poll do the
// socket work of the protocol connection's poll: the state checks, the
// connect completion, the reads and the flush.
class RecordingTcp : public TCP {
 public:
  using TCP::_send_impl;
  using TCP::_set_recvbuf_size;
  using TCP::_set_sendbuf_size;

  void OnReadable() override { ++readables; }
  void OnRecv(int64_t now) override {
    ++recvs;
    lastRecvNow = now;
    if (consume) RemoveFromBuf(recvBufLen(), now);
  }
  void OnDisconnect() override { ++disconnects; }
  void OnError(int errorNumber) override {
    errors.push_back(errorNumber);
    mutexHeldOnError.push_back(mutex().heldByCurrentThread());
    SOCK::OnError(errorNumber);
  }
  void OnConnect() override { ++connects; }
  void OnErrorText(int errorNumber, const char* text) override {
    errorTexts.emplace_back(std::to_string(errorNumber) + " " + text);
  }

  // While connecting: writable makes it connected. True once connected.
  bool CompleteConnect() {
    std::lock_guard<SockMutex> lock(mutex());
    if (m_state == SockState::Connecting) {
      bool ready = false;
      if (_select_impl(true, ready) == 0 && ready) {
        m_state = SockState::Connected;
        OnConnect();
      }
    }
    return m_state == SockState::Connected;
  }

  int Poll(int64_t now) {
    std::lock_guard<SockMutex> lock(mutex());
    if (m_state == SockState::Idle) return ENOTSOCK;
    if (m_state == SockState::Broken) return ESHUTDOWN;
    CompleteConnect();
    if (!m_error) {
      if (int err = Recv(now); err != 0) return err;
    }
    return FlushQueue(now);
  }

  void ForceState(SockState state) { m_state = state; }
  void ForceRecvBufSize(int32_t size) { m_recvBufSize = size; }
  void ForceRecvBufLen(int32_t length) { m_recvBufLen = length; }
  void Fill(int32_t bytes) {
    std::memset(recvBuf() + m_recvBufLen, 0xAB, static_cast<size_t>(bytes));
    m_recvBufLen += bytes;
  }

  bool consume = false;
  int readables = 0;
  int recvs = 0;
  int64_t lastRecvNow = -1;
  int disconnects = 0;
  int connects = 0;
  std::vector<int> errors;
  std::vector<bool> mutexHeldOnError;
  std::vector<std::string> errorTexts;
};

// A RecordingTcp on scripted system calls, with the capturing sink and a
// clock the test sets by hand.
class ScriptedTcpTest : public ::testing::Test {
 protected:
  explicit ScriptedTcpTest(int64_t start) : now(start) {}

  void SetUp() override {
    tcp.SetSocketOps(&ops);
    tcp.SetErrorSink(&sink);
    tcp.SetClock([this] { return now; });
  }

  // Connects and completes the connect as the protocol connection's poll does.
  void ConnectTo(uint32_t ipv4) {
    ASSERT_EQ(tcp.Connect(ipv4, 5000), 0);
    ASSERT_TRUE(tcp.CompleteConnect());
  }

  FakeOps ops;
  CapturingSink sink;
  int64_t now;
  RecordingTcp tcp;
};
