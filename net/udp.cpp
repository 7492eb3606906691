// Sections: system calls, trace, client, queues, clock values, worker.
#include "net/udp.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/byte_order.h"

namespace {

// Shared by all UDP objects and atomic, because worker threads read it while another thread may
// replace it. Null turns tracing off.
std::atomic<UDP::TraceSink> traceSink{nullptr};

ErrorSink& defaultErrors() {
  static ErrorSink sink;
  return sink;
}

// An address the worker can open a socket for: not empty, and not an IPv4
// record whose value is 0.
bool usablePeer(const NetAddress& peer) {
  if (peer.IsEmpty()) return false;
  return !(peer.family == NetAddress::kFamilyIpv4 && peer.Ipv4() == 0);
}

// The sizes the worker looks at: the clock reply, and the voice that
// receivers take (45 to 1487 bytes; 41 to 44 carry nothing they play).
bool handledSize(size_t size) {
  return size == VoiceDatagram::kClockReplySize ||
         (size >= VoiceDatagram::kMinReceivedVoice && size <= VoiceDatagram::kMaxDatagram);
}

bool setNonBlocking(DatagramOps& ops, int fd) {
  const int flags = ops.Fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ops.Fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// ---- system calls -----------------------------------------------------------

ssize_t DatagramOps::RecvFrom(int fd, void* data, size_t length, int flags, sockaddr* from,
                              socklen_t* fromLength) {
  return ::recvfrom(fd, data, length, flags, from, fromLength);
}

ssize_t DatagramOps::SendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                            socklen_t toLength) {
  return ::sendto(fd, data, length, flags, to, toLength);
}

DatagramOps& DatagramOps::System() {
  static DatagramOps system;
  return system;
}

// ---- trace ------------------------------------------------------------------

void UDP::SetTraceSink(TraceSink sink) {
  traceSink.store(sink);
}

void UDP::Trace(const char* format, ...) {
  // Longer text is cut to the buffer and still terminated. The line lives on this stack, so a sink
  // that wants to keep it must copy it.
  char line[kMaxTraceLine];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The pointer is loaded once, so a SetTraceSink(nullptr) from another thread cannot clear it
  // between the test and the call.
  if (TraceSink sink = traceSink.load()) sink(line);
}

// ---- client -----------------------------------------------------------------

int64_t UDP::SystemWallClockMs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The seconds are widened before the multiplication, and the microseconds are cut, not rounded:
  // 5 s and 250999 us give 5250.
  return int64_t{now.tv_sec} * 1000 + now.tv_usec / 1000;
}

UDP::UDP(DatagramOps& ops, ErrorSink* errors)
    : m_ops(ops),
      m_errors(errors ? errors : &defaultErrors()),
      m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

UDP::~UDP() {
  // The worker polls m_wake, so it has to be joined before the descriptor is closed.
  Stop();
  if (m_wake >= 0) ::close(m_wake);
}

void UDP::Wake() {
  // An eventfd takes an 8-byte count and adds it up, so several wakes before the worker reads
  // merge into one. The result can be ignored for a full counter, since the descriptor is then
  // readable anyway.
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
}

void UDP::SetPeer(const NetAddress& address, uint16_t port) {
  // The worker reads the peer without a lock, so the address must not change while it runs. Such a
  // call is ignored without notice.
  if (m_workerRunning.load()) return;
  m_peer = address;
  m_peerPort = port;
}

bool UDP::Start() {
  if (m_workerRunning.load()) return false;
  // Cleared before the thread exists; a stop flag left from an earlier Stop would end the new
  // worker after its first pass.
  m_stop = false;
  m_workerRunning = true;
  try {
    m_worker = std::thread([this] { ClientThread(); });
  } catch (const std::system_error&) {
    // The thread could not be created. Undoing the flag lets SetPeer and a later Start work again.
    m_workerRunning = false;
    return false;
  }
  return true;
}

void UDP::Stop() {
  // The flag is set before the wake. In the other order the worker could consume the wake, see no
  // stop and go back to waiting. Without a started worker there is nothing to join, so calling
  // this twice does no harm. Slots still queued are kept.
  m_stop = true;
  if (m_worker.joinable()) {
    Wake();
    m_worker.join();
  }
  m_workerRunning = false;
}

// ---- queues -----------------------------------------------------------------

bool UDP::QueueSend(const uint8_t* slot) {
  std::lock_guard lock(m_queueMutex);
  // When the queue is full the new slot is refused and the waiting ones stay.
  if (m_sendQueue.size() >= kMaxQueuedSlots) {
    ++m_counters.sendQueueFull;
    return false;
  }
  std::memcpy(m_sendQueue.emplace_back().data(), slot, VoiceDatagram::kSlotSize);
  // One wake for the first slot is enough: while slots wait, the worker polls with a zero time-out
  // and needs no further signal.
  if (m_sendQueue.size() == 1) Wake();
  return true;
}

bool UDP::TakeReceived(uint8_t* slot) {
  std::lock_guard lock(m_queueMutex);
  if (m_receiveQueue.empty()) return false;
  // The whole slot is copied whatever the datagram's length, so the caller's buffer must hold
  // kSlotSize bytes. On an empty queue it is left untouched.
  std::memcpy(slot, m_receiveQueue.front().data(), VoiceDatagram::kSlotSize);
  m_receiveQueue.pop_front();
  return true;
}

size_t UDP::SendQueued() const {
  std::lock_guard lock(m_queueMutex);
  return m_sendQueue.size();
}

size_t UDP::ReceiveQueued() const {
  std::lock_guard lock(m_queueMutex);
  return m_receiveQueue.size();
}

void UDP::ClearQueues() {
  std::lock_guard lock(m_queueMutex);
  m_sendQueue.clear();
  m_receiveQueue.clear();
}

// ---- clock values -----------------------------------------------------------

bool UDP::StoreClockReply(const VoiceDatagram::ClockReply& reply, int64_t now) {
  // The times come from the network: any of them may be absurd, and none
  // may overflow.
  int64_t roundTrip = 0, serverClock = 0, offset = 0;
  // Assumes that the reply took half the round trip. Example: now 10000, echoed 9900 and server
  // time 50000 give a round trip of 100, a server clock of 50050 and an offset of 40050. The
  // values go into locals first, so a rejected reply leaves the previous ones in place.
  if (__builtin_sub_overflow(now, reply.echoedTime, &roundTrip)) return false;
  if (__builtin_add_overflow(reply.serverTime, roundTrip / 2, &serverClock)) return false;
  if (__builtin_sub_overflow(serverClock, now, &offset)) return false;
  m_roundTrip = roundTrip;
  m_serverClock = serverClock;
  m_clockOffset = offset;
  ++m_counters.clockReplies;
  return true;
}

// ---- worker -----------------------------------------------------------------

int UDP::OpenSocket() {
  int domain = -1;
  if (usablePeer(m_peer)) {
    if (m_peer.family == NetAddress::kFamilyIpv4) domain = AF_INET;
    if (m_peer.family == NetAddress::kFamilyIpv6) domain = AF_INET6;
    // A hardware-address peer has no datagram socket on this platform.
  }
  // Stays in place when no socket is tried, so the trace line below gives a reason for an unusable
  // peer too.
  int error = EADDRNOTAVAIL;
  int fd = -1;
  if (domain >= 0) {
    fd = m_ops.Socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    error = fd < 0 ? errno : 0;
    if (fd < 0) {
      m_errors->Report(error, "UDP::CreateClient::socket");
    } else if (!setNonBlocking(m_ops, fd)) {
      // Saved before Report and Close, either of which may change errno.
      error = errno;
      m_errors->Report(error, "UDP::CreateClient::ioctlsocket1");
      m_ops.Close(fd);
      fd = -1;
    } else {
      // The option depends on the address family: IPv6 calls the same limit unicast hops. The
      // result is not checked, because the socket still works with the system default.
      const int ttl = kTimeToLive;
      if (domain == AF_INET) {
        m_ops.SetSockOpt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
      } else {
        m_ops.SetSockOpt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
      }
    }
  }
  NetAddress peer = m_peer;
  Trace("UDP::CreateClient: %s|%d [%d]", NetAddress::ToText(peer).c_str(), m_peerPort, error);
  if (fd < 0) return -1;

  if (!setNonBlocking(m_ops, fd)) m_errors->Report(errno, "UDP::setBlocking::ioctlsocket");
  const int size = kSocketBufferSize;
  m_ops.SetSockOpt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  m_ops.SetSockOpt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // The first sendto binds the socket; bind now so the local port is known
  // from the start.
  sockaddr_storage local{};
  local.ss_family = static_cast<sa_family_t>(domain);
  const socklen_t localLength =
      domain == AF_INET ? socklen_t{sizeof(sockaddr_in)} : socklen_t{sizeof(sockaddr_in6)};
  // A zeroed address with port 0 lets the system choose a free port, which getsockname then reads.
  // If a step fails, m_localPort keeps the 0 that ClientThread stored and the socket is still
  // returned.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), localLength) == 0) {
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      NetAddress ignored;
      uint16_t port = 0;
      if (NetAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&local), length, ignored, port)) {
        m_localPort = port;
      }
    }
  }
  return fd;
}

int UDP::PendingError(int fd) {
  // Reading SO_ERROR also clears it, so two calls in a row can give different answers. ReceiveStep
  // depends on this.
  int error = 0;
  socklen_t length = sizeof error;
  // A failed query counts as no error.
  if (m_ops.GetSockOpt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
  return error;
}

bool UDP::FromPeer(const sockaddr_storage& from, socklen_t length) const {
  NetAddress sender;
  uint16_t port = 0;
  // The socket is not connected, so the kernel delivers datagrams from other senders as well.
  // Address family, address and port must all match the peer.
  if (!NetAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&from), length, sender, port)) {
    return false;
  }
  return port == m_peerPort && sender.family == m_peer.family && sender.address == m_peer.address;
}

UDP::Received UDP::Classify(const uint8_t* data, size_t received,
                            VoiceDatagram::ClockReply& reply) {
  // This size is tested first, so a datagram as long as a clock reply is not tried as voice even
  // when it cannot be read as a reply.
  if (received == VoiceDatagram::kClockReplySize) {
    // Never queued: a clock reply is evaluated or dropped.
    return VoiceDatagram::ReadClockReply(data, received, reply) ? Received::ClockReply
                                                                : Received::Drop;
  }
  if (!handledSize(received)) return Received::Drop;
  return VoiceDatagram::IsConsistent(data, received) ? Received::Voice : Received::Drop;
}

void UDP::HandleDatagram(const uint8_t* data, size_t length) {
  VoiceDatagram::ClockReply reply;
  switch (Classify(data, length, reply)) {
    case Received::Drop:
      ++m_counters.receiveDropped;
      return;
    case Received::ClockReply:
      // The reply is measured against the clock at the time of handling. One whose arithmetic
      // would overflow counts as dropped.
      if (!StoreClockReply(reply, m_clock())) ++m_counters.receiveDropped;
      return;
    case Received::Voice:
      break;
  }
  std::lock_guard lock(m_queueMutex);
  // A full queue loses the newest datagram and keeps those already waiting for TakeReceived.
  if (m_receiveQueue.size() >= kMaxQueuedSlots) {
    ++m_counters.receiveQueueFull;
    return;
  }
  Slot& slot = m_receiveQueue.emplace_back();
  std::memcpy(slot.data(), data, length);
  // TakeReceived hands out whole slots, so the part behind the datagram is set to zero.
  std::memset(slot.data() + length, 0, slot.size() - length);
  ++m_counters.received;
}

UDP::ReceiveEnd UDP::ReceiveStep(int fd, uint8_t* buffer, bool sendWaiting, PassState& pass) {
  // The limit keeps a steady stream of datagrams from holding up sending and the stop test. Empty
  // reads and dropped datagrams count towards it too.
  for (int reads = 0; reads < kMaxReadsPerPass; ++reads) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    // Cleared so that a failure which sets no errno reads as 0 and is treated as an empty read,
    // not as an old error.
    errno = 0;
    const ssize_t n = m_ops.RecvFrom(fd, buffer, kReceiveBufferSize, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
    bool handled = false;
    if (n < 0) {
      const int error = errno;
      if (error != EAGAIN && error != EWOULDBLOCK && error != ETIMEDOUT && error != 0) {
        Trace("UDP::RecvFrom: failed [%d]", error);
        return ReceiveEnd::Error;
      }
    } else {
      const size_t size = static_cast<size_t>(n);
      // Another sender is dropped before any other test.
      if (FromPeer(from, fromLength) && handledSize(size)) {
        handled = true;
      } else {
        ++m_counters.receiveDropped;
      }
    }
    if (!handled) {
      // An empty read or a dropped datagram: the next read follows at once
      // unless the socket reports an error.
      if (PendingError(fd) != 0) return ReceiveEnd::Error;
      continue;
    }
    // The first query clears the error that it finds, so the second is nonzero just when another
    // has arrived since. A single error therefore costs this datagram but does not end the step.
    if (PendingError(fd) != 0) {
      ++m_counters.receiveDropped;
      if (PendingError(fd) != 0) return ReceiveEnd::Error;
    } else {
      HandleDatagram(buffer, static_cast<size_t>(n));
    }
    // sendWaiting dates from the start of the pass. If nothing waited then, POLLOUT is not asked
    // for and pass.writable becomes false here.
    pollfd p{fd, static_cast<short>(POLLIN | (sendWaiting ? POLLOUT : 0)), 0};
    if (m_ops.Poll(&p, 1, 0) < 0) {
      pass.failed = true;
      return ReceiveEnd::Error;
    }
    pass.writable = (p.revents & POLLOUT) != 0;
    if ((p.revents & POLLIN) == 0) return ReceiveEnd::NotReadable;
  }
  return ReceiveEnd::ReadLimit;
}

void UDP::SendStep(int fd) {
  for (;;) {
    Slot slot;
    {
      // The lock covers just the removal, so QueueSend does not wait for a system call. The slot
      // is gone before it is sent, which means that a failed send is not retried.
      std::lock_guard lock(m_queueMutex);
      if (m_sendQueue.empty()) return;
      slot = m_sendQueue.front();
      m_sendQueue.pop_front();
    }
    const uint32_t total = LoadLe32(slot.data() + VoiceDatagram::kTotalLengthOffset);
    const uint32_t sender = LoadLe32(slot.data() + VoiceDatagram::kSenderOffset);
    // The length comes from the slot's own header and decides how many bytes go out, so it is
    // checked before use: 1487 passes, 1488 is dropped. Being unsigned, a value with the top bit
    // set is also too large.
    if (sender == 0 || total < VoiceDatagram::kHeaderSize || total > VoiceDatagram::kMaxDatagram) {
      ++m_counters.sendDropped;
      continue;
    }
    // Without a socket one well-formed slot is discarded and the step ends. The queue thus empties
    // over several passes, since waiting slots make the next poll return at once.
    if (fd < 0) {
      ++m_counters.sendFailed;
      Trace("UDP::Sendto: failed [%d]", ENOTCONN);
      return;
    }
    if (m_peerPort == 0) {
      ++m_counters.sendDropped;
      continue;
    }
    sockaddr_storage storage{};
    sockaddr* to = nullptr;
    socklen_t toLength = 0;
    NetAddress::ToSockaddr(m_peer, m_peerPort, storage, to, toLength);
    if (m_ops.SendTo(fd, slot.data(), total, MSG_NOSIGNAL, to, toLength) < 0) {
      // Saved before Trace, whose formatting or sink may change errno.
      const int error = errno;
      ++m_counters.sendFailed;
      Trace("UDP::Sendto: failed [%d]", error);
      return;
    }
    ++m_counters.sent;
    // Go on just while the socket is writable and reports no error; the remaining slots wait for a
    // later pass.
    pollfd p{fd, POLLOUT, 0};
    if (m_ops.Poll(&p, 1, 0) <= 0) return;
    if ((p.revents & POLLOUT) == 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
  }
}

void UDP::ClientThread() {
  // Two slots' worth, so an oversized datagram shows as one and is dropped.
  std::array<uint8_t, kReceiveBufferSize> buffer{};
  // The worker owns the socket from open to close. A pass waits, reads, sends and then traces
  // trouble; a hang-up or failed poll does not end the loop. The stop flag is tested at the end,
  // so at least one pass runs even if Stop comes early.
  m_localPort = 0;
  const int fd = OpenSocket();

  do {
    PassState pass;
    const bool sendWaiting = SendQueued() > 0;
    bool readable = false;
    // The wake-up descriptor ends the wait as soon as a first slot is
    // queued or a stop is asked for; without a socket it alone paces the
    // passes.
    pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (sendWaiting ? POLLOUT : 0)), 0},
                     {m_wake, POLLIN, 0}};
    // poll skips a negative descriptor and leaves its revents at 0, so this works without a
    // socket. With slots waiting the time-out is 0, so that sending goes on without delay.
    if (m_ops.Poll(fds, 2, sendWaiting ? 0 : kIdlePollMs) < 0 || fd < 0) {
      pass.failed = true;
    } else {
      pass.hungUp = (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      readable = (fds[0].revents & POLLIN) != 0;
      pass.writable = (fds[0].revents & POLLOUT) != 0;
    }
    // The read resets the counter; otherwise the descriptor would stay readable and later waits
    // would end at once. No request is lost, as m_stop and the queue size are looked at again
    // before the next wait.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(m_wake, &count, sizeof count);
    }

    // Starts as NotReadable so that a pass with nothing to read still tries to send. After an
    // error or the read limit, sending needs a writable socket.
    ReceiveEnd end = ReceiveEnd::NotReadable;
    if (readable) end = ReceiveStep(fd, buffer.data(), sendWaiting, pass);
    if (end == ReceiveEnd::NotReadable || pass.writable) SendStep(fd);

    if (pass.hungUp) {
      // Asking for the code also clears the pending error on the socket.
      Trace("Poll: Socket hung up [%d]", fd >= 0 ? PendingError(fd) : 0);
    } else if (pass.failed) {
      Trace("Poll: Socket failed [%d]", fd >= 0 ? PendingError(fd) : 0);
    }
  } while (!m_stop.load());

  if (fd >= 0) m_ops.Close(fd);
  m_localPort = 0;
}
