// SocketOps: the system calls of the socket layer behind one small interface.
//
// The default forwards each call to the system. Tests derive from it and
// override a call or two (a short send, EAGAIN, a reset) while the rest still
// reach a real loopback socket. Errors follow the system-call convention:
// -1 with errno set.
#pragma once

#include <cstddef>

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

class SocketOps {
 public:
  SocketOps() = default;
  SocketOps(const SocketOps&) = delete;
  SocketOps& operator=(const SocketOps&) = delete;
  virtual ~SocketOps() = default;

  virtual int Socket(int domain, int type, int protocol);
  virtual int Fcntl(int fd, int command, int argument);
  virtual int Connect(int fd, const sockaddr* address, socklen_t length);
  virtual ssize_t Send(int fd, const void* data, size_t length, int flags);
  virtual ssize_t Recv(int fd, void* data, size_t length, int flags);
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs);
  virtual int GetSockOpt(int fd, int level, int name, void* value, socklen_t* length);
  virtual int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length);
  virtual int Close(int fd);

  // The process-wide forwarding instance.
  static SocketOps& System();
};
