/*
 * Passes each socket call straight to the system function behind it, so results and errno reach
 * the caller unchanged. No call is retried here: EINTR, short counts and EAGAIN are left for the
 * caller to handle.
 */
#include "net/socket_ops.h"

#include <fcntl.h>
#include <unistd.h>

int SocketOps::Socket(int domain, int type, int protocol) {
  return ::socket(domain, type, protocol);
}

int SocketOps::Fcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}

int SocketOps::Connect(int fd, const sockaddr* address, socklen_t length) {
  return ::connect(fd, address, length);
}

ssize_t SocketOps::Send(int fd, const void* data, size_t length, int flags) {
  return ::send(fd, data, length, flags);
}

ssize_t SocketOps::Recv(int fd, void* data, size_t length, int flags) {
  return ::recv(fd, data, length, flags);
}

int SocketOps::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  return ::poll(fds, count, timeoutMs);
}

int SocketOps::GetSockOpt(int fd, int level, int name, void* value, socklen_t* length) {
  return ::getsockopt(fd, level, name, value, length);
}

int SocketOps::SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(fd, level, name, value, length);
}

int SocketOps::Close(int fd) {
  return ::close(fd);
}

// The function-local static is built on first use, and once even when several threads arrive
// together, so it does not depend on static initialization order.
SocketOps& SocketOps::System() {
  static SocketOps system;
  return system;
}
