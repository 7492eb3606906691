/*
 * Keeps a small unordered list of distinct descriptors and turns it into a fresh poll array for
 * each wait, translating the results into select's terms.
 */
#include "net/fd_set.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>

#include "net/socket_ops.h"

void FdSet::Zero() {
  // Old entries stay in m_fds; only the first m_count slots mean anything.
  m_count = 0;
  m_highest = -1;
}

bool FdSet::Set(int fd) {
  if (fd < 0) return false;
  // Tested before capacity, so re-adding a member of a full set still succeeds.
  if (IsSet(fd)) return true;
  if (m_count >= kMaxMembers) return false;
  m_fds[static_cast<size_t>(m_count)] = fd;
  ++m_count;
  m_highest = std::max(m_highest, fd);
  return true;
}

bool FdSet::IsSet(int fd) const {
  if (fd < 0) return false;
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_fds[static_cast<size_t>(i)] == fd) return true;
  }
  return false;
}

int FdSet::Wait(SocketOps& ops, bool forWrite, FdSet* ready, int timeoutMs) const {
  pollfd fds[kMaxMembers] = {};
  const short wanted = forWrite ? POLLOUT : POLLIN;
  for (int32_t i = 0; i < m_count; ++i) {
    fds[i].fd = m_fds[static_cast<size_t>(i)];
    fds[i].events = wanted;
  }
  // Emptied before polling, so a failure or timeout leaves no stale members. ready must not be
  // this set, or m_count would be 0 below.
  if (ready != nullptr) ready->Zero();
  const int rc = ops.Poll(fds, static_cast<nfds_t>(m_count), timeoutMs);
  if (rc < 0) return -1;
  if (rc == 0) return 0;

  // What select would report: readable includes hang-up and error,
  // writable includes error; a member that is not open fails the call.
  const short readyMask = forWrite ? (POLLOUT | POLLERR) : (POLLIN | POLLHUP | POLLERR);
  int found = 0;
  for (int32_t i = 0; i < m_count; ++i) {
    if (fds[i].revents & POLLNVAL) {
      if (ready != nullptr) ready->Zero();
      errno = EBADF;
      return -1;
    }
    if (fds[i].revents & readyMask) {
      ++found;
      if (ready != nullptr) ready->Set(fds[i].fd);
    }
  }
  // Can be below rc: POLLHUP alone on a write wait gives rc 1, found 0.
  return found;
}
