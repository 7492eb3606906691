// A socket that exists only in memory, for the fuzz targets: connects at
// once, takes every byte sent (or what a script allows), and hands out
// scripted chunks as received bytes. No descriptor is ever opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "net/error_sink.h"
#include "net/socket_ops.h"

// Swallows the socket layer's diagnostics: a fuzz run provokes millions.
class SilentSink : public ErrorSink {
 public:
  void Report(int /*errorNumber*/, const char* /*text*/) override { ++reports; }
  uint64_t reports = 0;
};

class FuzzSocketOps : public SocketOps {
 public:
  // Descriptors handed out start here, above FD_SETSIZE on purpose.
  static constexpr int kFirstFd = 4000;
  // A send script entry of this value refuses the send with EAGAIN.
  static constexpr ssize_t kWouldBlock = -1;

  int Socket(int domain, int type, int protocol) override;
  int Fcntl(int fd, int command, int argument) override;
  int Connect(int fd, const sockaddr* address, socklen_t length) override;
  ssize_t Send(int fd, const void* data, size_t length, int flags) override;
  ssize_t Recv(int fd, void* data, size_t length, int flags) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
  int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) override;
  int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) override;
  int Close(int fd) override;

  // Clears every script and counter.
  void Reset();
  void AddChunk(std::span<const uint8_t> bytes);
  bool ChunksLeft() const { return !m_chunks.empty(); }

  // After the last chunk, the peer closes (a read of 0 bytes) when set.
  bool closeAtEnd = false;
  // Per send, in order: how many bytes the socket takes (kWouldBlock for
  // none). Sends beyond the script take everything.
  std::deque<ssize_t> sendScript;

  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  uint32_t recvCalls = 0;

 private:
  std::deque<std::vector<uint8_t>> m_chunks;
  size_t m_chunkOffset = 0;
  bool m_closed = false;  // the close has been reported
  int m_nextFd = kFirstFd;
  int m_sndbuf = 2 * 16384;
  int m_rcvbuf = 2 * 65536;
};
