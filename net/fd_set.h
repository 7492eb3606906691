// FdSet: a readiness set for the descriptor of one socket.
//
// Built on poll(), not select(): FD_SET on a descriptor at or above
// FD_SETSIZE writes past the end of the bit set, and a busy client can hold
// that many descriptors.
#pragma once

#include <array>
#include <cstdint>

class SocketOps;

class FdSet {
 public:
  static constexpr int32_t kMaxMembers = 8;

  // Removes every descriptor.
  void Zero();
  // Adds fd when not yet present and raises count and highest. False for a
  // negative descriptor or a full set.
  bool Set(int fd);
  // False for -1 and for any descriptor not added.
  bool IsSet(int fd) const;

  int32_t count() const { return m_count; }
  int32_t highest() const { return m_highest; }  // -1 while empty

  // One readiness test of every member, waiting at most timeoutMs (0: no
  // wait). A member counts as ready when it can be read (or written, with
  // forWrite) or has an error or hang-up pending, as select would report it.
  // Returns the number ready, with ready (when given) holding them; 0 when
  // none is; -1 with errno set on failure (EBADF when a member is not open,
  // EINTR when interrupted).
  int Wait(SocketOps& ops, bool forWrite, FdSet* ready, int timeoutMs = 0) const;

 private:
  std::array<int, kMaxMembers> m_fds{};
  int32_t m_count = 0;
  int32_t m_highest = -1;
};
