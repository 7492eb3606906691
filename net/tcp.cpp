/*
 * Runs a non-blocking TCP stream through its life: Connect opens the socket and leaves it in
 * Connecting, finishConnect settles the outcome, and Send, FlushQueue and Recv then move bytes
 * while the state is Connected. Send writes directly when nothing is queued; what the kernel does
 * not take goes to m_queue, which FlushQueue drains in order. A failed read or write ends in
 * breakSocket, which empties the buffers and reports through OnError. The shared state is guarded
 * by m_mutex, and methods holding it call others that lock it again, so SockMutex has to allow
 * repeated locking by one thread.
 */
#include "net/tcp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Linux reports SO_SNDBUF and SO_RCVBUF as twice the value set (the kernel
// reserves the other half for bookkeeping); the size records keep the value
// as set, so the growth rules work in the units they were written in.
constexpr int kKernelReportFactor = 2;

// errno of a failed call; a failure that left errno 0 must still not look
// like success.
int lastError() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

// ---- connect ----------------------------------------------------------------

int TCP::Connect(uint32_t ipv4, uint16_t port) {
  std::lock_guard<SockMutex> lock(m_mutex);
  Close();
  // Clears what Close may have left in errno, so that lastError does not report a stale code for a
  // call that fails without setting one.
  errno = 0;
  m_port = port;
  m_connectFailed = false;
  m_state = SockState::ConnectStarting;

  const int fd = ops().Socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    const int err = lastError();
    errorSink().Printf("%s [%d]", "TCP::Connect::socket", err);
    m_state = SockState::Idle;
    return err;
  }

  // The socket stays non-blocking for good: every read and write must
  // return at once, whatever the peer does.
  const int flags = ops().Fcntl(fd, F_GETFL, 0);
  // The current flags are read first so that O_NONBLOCK is added to them instead of replacing
  // them.
  if (flags < 0 || ops().Fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int err = lastError();
    errorSink().Printf("%s [%d]", "TCP::Connect::ioctlsocket1", err);
    ops().Close(fd);
    m_state = SockState::Idle;
    return err;
  }

  NetAddress peer;
  peer.SetIpv4(ipv4);
  sockaddr_storage storage;
  sockaddr* address = nullptr;
  socklen_t addressLength = 0;
  NetAddress::ToSockaddr(peer, port, storage, address, addressLength);
  if (ops().Connect(fd, address, addressLength) < 0) {
    const int err = lastError();
    // EINPROGRESS is the normal answer of a non-blocking connect. A connect that succeeds at once
    // takes the same path and also ends in Connecting, so finishConnect is the one place here that
    // sets Connected.
    if (err != EINPROGRESS && err != EAGAIN) {
      errorSink().Printf("%s [%d]", "TCP::Connect::connect", err);
      ops().Close(fd);
      m_state = SockState::Idle;
      return err;
    }
  }

  m_readSet.Zero();
  m_writeSet.Zero();
  m_readSet.Set(fd);
  m_writeSet.Set(fd);
  // The descriptor is stored once the connect is under way; the failure paths above close their
  // local fd themselves. It must be stored before the buffer sizes are set, because those calls
  // work on m_fd.
  m_fd = fd;
  m_port = port;
  m_peer = peer;

  // A record of 0 makes the size methods set the option without comparing first. Both then ask for
  // 0 + 131072 bytes.
  m_sendBufSize = 0;
  _set_sendbuf_size(kKernelBufStep);
  m_recvBufSize = 0;
  _set_recvbuf_size();

  errno = 0;
  m_state = SockState::Connecting;
  return 0;
}

// ---- kernel buffer sizes ----------------------------------------------------

void TCP::_set_sendbuf_size(int32_t increase) {
  std::lock_guard<SockMutex> lock(m_mutex);
  // The sum is formed in 64 bits so that it cannot overflow before the clamp. Example: a record of
  // 262144 plus 131072 gives 393216, which is cut to 327680.
  const int64_t wanted = int64_t{m_sendBufSize} + increase;
  const int target =
      static_cast<int>(std::clamp<int64_t>(wanted, kMinKernelBufSize, kMaxKernelBufSize));

  // With a record above 0 the kernel is asked first, and a buffer that is already large enough is
  // left alone, so this call does not shrink it. If the query fails, the size is set anyway.
  bool raise = m_sendBufSize <= 0;
  if (!raise) {
    int current = 0;
    socklen_t length = sizeof current;
    raise = ops().GetSockOpt(m_fd, SOL_SOCKET, SO_SNDBUF, &current, &length) != 0 ||
            current / kKernelReportFactor < target;
  }
  if (raise && ops().SetSockOpt(m_fd, SOL_SOCKET, SO_SNDBUF, &target, sizeof target) != 0) {
    errorSink().Printf("%s [%d]", "TCP::_set_sendbuf_size setsockopt to SO_SNDBUF failed", errno);
  }

  // Read back even when nothing was set or the set failed, because the kernel may cap the request.
  // Example: with a system limit of 212992 Linux reports 425984, and the record becomes 212992.
  int readBack = 0;
  socklen_t length = sizeof readBack;
  if (ops().GetSockOpt(m_fd, SOL_SOCKET, SO_SNDBUF, &readBack, &length) != 0) {
    errorSink().Printf("TCP::_set_sendbuf_size getsockopt to SO_SNDBUF failed");
  } else {
    m_sendBufSize = readBack / kKernelReportFactor;
  }
}

void TCP::_set_recvbuf_size() {
  std::lock_guard<SockMutex> lock(m_mutex);
  // Grows by one step a call, up to the maximum. No lower bound is needed: a record of 0 or more
  // plus one step is at least 131072.
  const int64_t wanted = int64_t{m_recvBufSize} + kKernelBufStep;
  const int target = static_cast<int>(std::min<int64_t>(wanted, kMaxKernelBufSize));

  bool raise = m_recvBufSize <= 0;
  if (!raise) {
    int current = 0;
    socklen_t length = sizeof current;
    raise = ops().GetSockOpt(m_fd, SOL_SOCKET, SO_RCVBUF, &current, &length) != 0 ||
            current / kKernelReportFactor < target;
  }
  if (raise && ops().SetSockOpt(m_fd, SOL_SOCKET, SO_RCVBUF, &target, sizeof target) != 0) {
    errorSink().Printf("TCP::_set_recvbuf_size: setsockopt to SO_RCVBUF failed");
  }

  int readBack = 0;
  socklen_t length = sizeof readBack;
  if (ops().GetSockOpt(m_fd, SOL_SOCKET, SO_RCVBUF, &readBack, &length) != 0) {
    errorSink().Printf("TCP::_set_recvbuf_size: getsockopt to SO_RCVBUF failed");
  } else {
    m_recvBufSize = readBack / kKernelReportFactor;
  }
}

// ---- readiness and one write ------------------------------------------------

int TCP::_select_impl(bool forWrite, bool& ready) {
  std::lock_guard<SockMutex> lock(m_mutex);
  ready = false;
  const FdSet& set = forWrite ? m_writeSet : m_readSet;
  const int found = set.Wait(ops(), forWrite, nullptr, 0);
  if (found < 0) {
    const int err = lastError();
    if (err == EINTR) {
      errorSink().Printf("TCP::_select_impl: failed with EINTR");
    } else {
      errorSink().Printf("TCP::_select_impl: failed");
    }
    return err;
  }
  ready = found > 0;
  return 0;
}

int TCP::finishConnect(std::unique_lock<SockMutex>& lock) {
  int pending = 0;
  socklen_t length = sizeof pending;
  // A non-blocking connect leaves its result in SO_ERROR, and reading it also clears it. The value
  // is therefore kept in pending; a second query would find 0.
  if (ops().GetSockOpt(m_fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = 0;
  if (pending == 0) {
    m_state = SockState::Connected;
    return 0;
  }
  // A refused or unreachable peer: the connect itself failed, which the
  // first send would otherwise discover as a broken connection.
  m_connectFailed = true;
  // breakSocket releases the lock before OnError, so m_connectFailed has to be set ahead of this
  // call.
  return breakSocket(pending, &lock);
}

int TCP::_send_impl(const uint8_t* data, int32_t length, int32_t& sent) {
  std::lock_guard<SockMutex> lock(m_mutex);
  sent = 0;
  // Zeroing the record makes the argument the whole target, not an addition. Example: 200000 bytes
  // against a record of 131072 give 131072 * 1 + 131072 = 262144. A write larger than 327680 stays
  // above the record, so the next one of that size comes through here again.
  if (m_sendBufSize < length) {
    // The next multiple of 128 KB above the write.
    m_sendBufSize = 0;
    _set_sendbuf_size(kKernelBufStep * (length / kKernelBufStep) + kKernelBufStep);
  }
  const ssize_t n = ops().Send(m_fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n < 0) {
    const int err = lastError();
    // These codes leave the connection usable. They are folded into EAGAIN with sent still 0, so
    // the caller keeps all the bytes.
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == EMSGSIZE || err == ENOBUFS) {
      return EAGAIN;
    }
    return err;
  }
  // The cap keeps sent within the data even if an overridden Send returns more. A short write also
  // answers EAGAIN, so callers must use sent to find where the rest begins.
  sent = static_cast<int32_t>(std::min<ssize_t>(n, length));
  return sent < length ? EAGAIN : 0;
}

// ---- breaking ---------------------------------------------------------------

int TCP::breakSocket(int errorNumber, std::unique_lock<SockMutex>* releaseFirst) {
  // The state becomes Broken before OnError runs, so a call back into this object sees the break
  // and cannot report it twice. When releaseFirst is given and the report is made, the caller no
  // longer holds that lock and must return without touching members. With null, OnError runs under
  // the caller's lock.
  emptyRecvBuf();
  ClearQueue();
  if (m_state != SockState::Broken) {
    m_state = SockState::Broken;
    if (releaseFirst != nullptr) releaseFirst->unlock();
    OnError(errorNumber);
  }
  return errorNumber;
}

// ---- send and queue ---------------------------------------------------------

int TCP::Send(const uint8_t* data, int32_t length) {
  std::unique_lock<SockMutex> lock(m_mutex);
  if (m_state != SockState::Connected || m_error) {
    ClearQueue();
    return ENOTCONN;
  }
  if (length == 0) return 0;
  if (length < 0 || data == nullptr) return EINVAL;

  // Never overtake queued bytes.
  if (!m_queue.empty()) return queueLocked(data, length, lock);

  bool ready = false;
  // A failed readiness test is not returned here: the bytes are queued, and FlushQueue later asks
  // the socket whether it broke.
  if (_select_impl(true, ready) != 0 || !ready) return queueLocked(data, length, lock);

  int32_t sent = 0;
  const int err = _send_impl(data, length, sent);
  if (err == 0) return 0;
  // The queue is empty at this point, so the unwritten rest keeps its place in the stream.
  // Example: 300 of 1000 bytes written queues 700, starting at data + 300.
  if (err == EAGAIN) return queueLocked(data + sent, length - sent, lock);
  return breakSocket(err, &lock);
}

int TCP::sendQueued(const uint8_t* data, int32_t length) {
  std::unique_lock<SockMutex> lock(m_mutex);
  return queueLocked(data, length, lock);
}

int TCP::queueLocked(const uint8_t* data, int32_t length, std::unique_lock<SockMutex>& lock) {
  if (m_state != SockState::Connected || m_error) {
    ClearQueue();
    return kQueueNotConnected;
  }
  if (length == 0) return 0;
  if (length < 0 || data == nullptr) return EINVAL;

  if (m_queue.size() > static_cast<size_t>(kQueueFlushThreshold)) {
    // Flushing before the append keeps the byte order. An error here means that the socket is
    // already broken and its queue emptied, so the new bytes are not added.
    const int err = FlushQueue(Now());
    if (err != 0) return err;
  }
  // Looked at after the flush, so overflow means that the socket did not take enough. Exactly
  // kMaxQueueEntries still lets one more entry in.
  if (m_queue.size() > static_cast<size_t>(kMaxQueueEntries)) {
    errorSink().Printf("sock sendQueued max queue length (size=%d max=%d) exceeded.",
                       static_cast<int>(m_queue.size()), kMaxQueueEntries);
    return breakSocket(kQueueOverflow, &lock);
  }
  m_queue.push_back(SendQueueEntry{std::vector<uint8_t>(data, data + length)});
  return 0;
}

// ---- flush ------------------------------------------------------------------

void TCP::requeueFront(size_t count, const uint8_t* tail, int32_t tailLength) {
  // The tail is copied before the erase, so it may point into an entry being dropped. Example:
  // three entries of 300 bytes with 400 sent become one entry of 500.
  SendQueueEntry rest;
  if (tailLength > 0) rest.bytes.assign(tail, tail + tailLength);
  m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(count));
  if (!rest.bytes.empty()) m_queue.push_front(std::move(rest));
}

int TCP::FlushQueue(int64_t /*now*/) {
  std::lock_guard<SockMutex> lock(m_mutex);
  if (m_state != SockState::Connected || m_error || m_queue.empty()) return 0;

  // A pass makes at most one send, and a pass that finds the socket not writable counts too. This
  // bounds the time spent holding the lock.
  for (int pass = 0; pass < kFlushPasses && !m_queue.empty(); ++pass) {
    bool ready = false;
    const int selectError = _select_impl(true, ready);
    if (selectError == EINTR) return 0;
    if (selectError != 0) {
      // The readiness test itself failed: ask the socket whether it broke.
      int pending = ENOTSOCK;
      // Without a descriptor the break is reported as ENOTSOCK. With one, an unreadable or zero
      // SO_ERROR is no proof of a break, so the next pass tries again.
      if (m_fd >= 0) {
        int soError = 0;
        socklen_t length = sizeof soError;
        if (ops().GetSockOpt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) continue;
        pending = soError;
      }
      if (pending == 0) continue;
      return breakSocket(pending, nullptr);
    }
    if (!ready) continue;

    SendQueueEntry& first = m_queue.front();
    // A sole or large entry is sent from its own storage without a copy. Otherwise the first entry
    // is below the limit, so the loop below takes at least one and the pass has something to send.
    const bool alone = m_queue.size() == 1 || first.length() >= kCoalesceSize;
    const uint8_t* bytes = nullptr;
    int32_t total = 0;
    // Example with the 64 KB limit: entries of 30000, 30000 and 10000 bytes give taken = 2 and
    // total = 60000, since the third would bring it to 70000.
    size_t taken = 0;
    if (alone) {
      bytes = first.bytes.data();
      total = first.length();
      taken = 1;
    } else {
      // Small entries go out together, in order, below 64 KB per send.
      while (taken < m_queue.size() && total + m_queue[taken].length() < kCoalesceSize) {
        const SendQueueEntry& entry = m_queue[taken];
        std::memcpy(m_coalesce.data() + total, entry.bytes.data(), entry.bytes.size());
        total += entry.length();
        ++taken;
      }
      bytes = m_coalesce.data();
    }

    int32_t sent = 0;
    const int err = _send_impl(bytes, total, sent);
    if (err == 0) {
      // Entries leave the queue after the whole block was written, not before, so a partial write
      // can still rebuild the rest.
      m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(taken));
      continue;
    }
    if (err == EAGAIN) {
      // The unwritten tail goes first; the next flush resumes there.
      if (alone) {
        first.bytes.erase(first.bytes.begin(), first.bytes.begin() + sent);
      } else {
        requeueFront(taken, m_coalesce.data() + sent, total - sent);
      }
      return 0;
    }
    // send() failed outright (EPIPE, ECONNRESET, ...). Linux has already
    // consumed the socket error, so SO_ERROR would read 0: break now.
    return breakSocket(err, nullptr);
  }
  // Entries may still be queued here, so a result of 0 does not mean that the queue is empty.
  return 0;
}

// ---- receive ----------------------------------------------------------------

int TCP::Recv(int64_t now) {
  std::lock_guard<SockMutex> lock(m_mutex);
  if (m_state != SockState::Connected || m_error) return 0;

  // Removing 0 bytes gives the buffer its chance to grow. If 10 bytes or fewer are still free, the
  // data stays in the kernel, where TCP flow control slows the peer.
  if (m_recvBufCap - m_recvBufLen < kMinRecvFree) {
    RemoveFromBuf(0, now);
    if (m_recvBufCap - m_recvBufLen <= kRecvFullSlack) return 0;
  }

  bool ready = false;
  const int selectError = _select_impl(false, ready);
  if (selectError == EINTR) return 0;
  if (selectError != 0) return selectError;
  if (!ready) return 0;

  const size_t room = static_cast<size_t>(m_recvBufCap - m_recvBufLen);
  const ssize_t n = ops().Recv(m_fd, m_recvBuf.data() + m_recvBufLen, room, 0);
  if (n > 0) {
    const int32_t got = static_cast<int32_t>(std::min<ssize_t>(n, static_cast<ssize_t>(room)));
    // A read above two thirds of the record suggests that the kernel buffer is filling. Example: a
    // record of 131072 gives 87381, so a read of 87382 bytes asks for 262144.
    if (got > (m_recvBufSize * 2) / 3) _set_recvbuf_size();
    m_recvBufLen += got;
    // A running count that only has to differ after a read: let it wrap.
    m_bytesReceived =
        static_cast<int32_t>(static_cast<uint32_t>(m_bytesReceived) + static_cast<uint32_t>(got));
    // Called under the lock and after m_recvBufLen has grown, so the handler finds the new bytes
    // in the buffer.
    OnRecv(now);
    return 0;
  }

  int err = ECONNRESET;  // the peer closed; errno says nothing after a 0-byte read
  if (n < 0) {
    err = lastError();
    // Readiness was reported but the non-blocking read found nothing yet.
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) return 0;
  }
  // Bytes received earlier but not yet consumed are dropped as well, because breakSocket empties
  // the receive buffer.
  return breakSocket(err, nullptr);
}
