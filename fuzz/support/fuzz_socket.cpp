/*
 * Plays the far end of a non-blocking connection from queued data. Connect reports a pending
 * connection, Poll then shows it writable at once, and an error query through GetSockOpt reads 0,
 * which completes it. AddChunk fills the queue that Recv drains and Poll consults, while Send
 * follows its own script. Descriptors and timeouts are ignored, so one object models one
 * connection and no call waits.
 */
#include "fuzz/support/fuzz_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

namespace {

int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

int FuzzSocketOps::Socket(int, int, int) {
  return m_nextFd++;
}

int FuzzSocketOps::Fcntl(int, int command, int) {
  return command == F_GETFL ? O_RDWR : 0;
}

int FuzzSocketOps::Connect(int, const sockaddr*, socklen_t) {
  return Fail(EINPROGRESS);
}

ssize_t FuzzSocketOps::Send(int, const void*, size_t length, int) {
  ssize_t accept = static_cast<ssize_t>(length);
  if (!sendScript.empty()) {
    const ssize_t step = sendScript.front();
    sendScript.pop_front();
    if (step == kWouldBlock) return Fail(EAGAIN);
    if (step < accept) accept = step;
  }
  bytesSent += static_cast<uint64_t>(accept);
  return accept;
}

// A read stops at a chunk's end even when the buffer has room: a 10-byte chunk read 4 bytes at a
// time gives 4, 4 and 2. After the close has been reported once, reads give EAGAIN.
ssize_t FuzzSocketOps::Recv(int, void* data, size_t length, int) {
  ++recvCalls;
  if (m_chunks.empty()) {
    if (closeAtEnd && !m_closed) {
      m_closed = true;
      return 0;
    }
    return Fail(EAGAIN);
  }
  const std::vector<uint8_t>& chunk = m_chunks.front();
  const size_t n = std::min(length, chunk.size() - m_chunkOffset);
  std::memcpy(data, chunk.data() + m_chunkOffset, n);
  m_chunkOffset += n;
  if (m_chunkOffset == chunk.size()) {
    m_chunks.pop_front();
    m_chunkOffset = 0;
  }
  bytesReceived += n;
  return static_cast<ssize_t>(n);
}

int FuzzSocketOps::Poll(pollfd* fds, nfds_t count, int) {
  // A pending close counts as readable, so a polling caller goes on to read the 0 that reports it.
  const bool readable = !m_chunks.empty() || (closeAtEnd && !m_closed);
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    if (fds[i].events & POLLOUT) fds[i].revents |= POLLOUT;
    if ((fds[i].events & POLLIN) && readable) fds[i].revents |= POLLIN;
    if (fds[i].revents != 0) ++ready;
  }
  return ready;
}

int FuzzSocketOps::GetSockOpt(int, int, int name, void* value, socklen_t* length) {
  int result = 0;
  if (name == SO_SNDBUF) result = m_sndbuf;
  if (name == SO_RCVBUF) result = m_rcvbuf;
  if (length != nullptr && *length >= sizeof result) std::memcpy(value, &result, sizeof result);
  return 0;
}

int FuzzSocketOps::SetSockOpt(int, int, int name, const void* value, socklen_t length) {
  int v = 0;
  if (length >= sizeof v) std::memcpy(&v, value, sizeof v);
  // The upper bound keeps the doubling below within int: 2 * 16777216 is 33554432.
  v = std::clamp(v, 0, 1 << 24);
  // Linux keeps twice the value set.
  if (name == SO_SNDBUF) m_sndbuf = 2 * v;
  if (name == SO_RCVBUF) m_rcvbuf = 2 * v;
  return 0;
}

int FuzzSocketOps::Close(int) {
  return 0;
}

void FuzzSocketOps::Reset() {
  m_chunks.clear();
  m_chunkOffset = 0;
  m_closed = false;
  closeAtEnd = false;
  sendScript.clear();
  bytesSent = 0;
  bytesReceived = 0;
  recvCalls = 0;
  m_nextFd = kFirstFd;
  m_sndbuf = 2 * 16384;
  m_rcvbuf = 2 * 65536;
}

void FuzzSocketOps::AddChunk(std::span<const uint8_t> bytes) {
  // An empty chunk would make Recv return 0, which callers take for a close.
  if (bytes.empty()) return;
  m_chunks.emplace_back(bytes.begin(), bytes.end());
}
