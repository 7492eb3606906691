/*
 * Manages one socket's receive buffer, send queue and closing, under a recursive mutex that
 * records its owner. RemoveFromBuf both consumes received bytes and picks the buffer's capacity,
 * so a count of 0 runs the resizing alone. Close depends on that: it clears the state first, then
 * has RemoveFromBuf shrink the buffer while still holding the mutex.
 */
#include "net/sock.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <numeric>

#include <sys/socket.h>

#include "net/signal_policy.h"

namespace {

// Keeps signal_policy.o, and so its static initialiser, in every program
// that uses sockets.
[[maybe_unused]] __attribute__((used)) void (*const keepSignalPolicy)() = &initSignalPolicy;

int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- SockMutex --------------------------------------------------------------

void SockMutex::lock() {
  m_mutex.lock();
  ++m_depth;
  m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool SockMutex::try_lock() {
  if (!m_mutex.try_lock()) return false;
  ++m_depth;
  m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void SockMutex::unlock() {
  // Runs before the release, while m_depth is still protected. A nested unlock takes the depth
  // from 2 to 1 and keeps the owner.
  if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
  m_mutex.unlock();
}

bool SockMutex::heldByCurrentThread() const {
  // Relaxed order is enough: a thread can find its own id here only if it stored it itself.
  return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// ---- SOCK -------------------------------------------------------------------

SOCK::SOCK()
    : m_recvBuf(static_cast<size_t>(kInitialRecvCapacity), 0),
      m_coalesce(static_cast<size_t>(kCoalesceSize), 0),
      m_ops(&SocketOps::System()) {}

// Close may call the socket operations and the clock, so injected ones must still be usable when
// the socket is destroyed.
SOCK::~SOCK() {
  Close();
}

void SOCK::OnError(int /*errorNumber*/) {
  OnDisconnect();
}

int64_t SOCK::queuedBytes() const {
  std::lock_guard<SockMutex> lock(m_mutex);
  return std::accumulate(m_queue.begin(), m_queue.end(), int64_t{0},
                         [](int64_t sum, const SendQueueEntry& e) { return sum + e.length(); });
}

void SOCK::SetErrorSink(ErrorSink* sink) {
  std::lock_guard<SockMutex> lock(m_mutex);
  m_sink = sink != nullptr ? sink : &m_errorSink;
}

void SOCK::SetSocketOps(SocketOps* ops) {
  std::lock_guard<SockMutex> lock(m_mutex);
  m_ops = ops != nullptr ? ops : &SocketOps::System();
}

void SOCK::SetClock(std::function<int64_t()> clock) {
  std::lock_guard<SockMutex> lock(m_mutex);
  m_clock = std::move(clock);
}

int64_t SOCK::Now() const {
  return m_clock ? m_clock() : wallSeconds();
}

void SOCK::ClearQueue() {
  assert(m_mutex.heldByCurrentThread());
  m_queue.clear();
}

void SOCK::RemoveFromBuf(int32_t count, int64_t now) {
  std::lock_guard<SockMutex> lock(m_mutex);

  if (count != 0 && m_recvBufLen != 0) {
    if (m_recvBufLen > m_recvBufCap) {
      m_error = true;
      errorSink().Printf(
          "SOCK::RemoveFromBuf: removed %d bytes from recv-buff (1 total %d, len %d)", count,
          m_recvBufCap, m_recvBufLen);
      m_recvBufLen = m_recvBufCap;
    }
    // A negative count removes nothing and an excessive one is cut to the buffered length: with
    // 100 bytes held, a count of 130 removes 100. Both set the error flag.
    int32_t removed = count;
    if (count < 0) {
      m_error = true;
      removed = 0;
    } else if (count > m_recvBufLen) {
      m_error = true;
      errorSink().Printf(
          "SOCK::RemoveFromBuf: removed %d bytes from recv-buff (3 total %d, len %d)", count,
          m_recvBufCap, m_recvBufLen);
      removed = m_recvBufLen;
    }
    std::memmove(m_recvBuf.data(), m_recvBuf.data() + removed,
                 static_cast<size_t>(m_recvBufLen - removed));
    m_recvBufLen -= removed;
    if (removed < count || count < 0) {
      errorSink().Printf(
          "SOCK::RemoveFromBuf: ERROR removed %d (==%d ?) bytes from recv-buff (total %d, len %d)",
          removed, count, m_recvBufCap, m_recvBufLen);
    }
    if (m_recvBufLen > 0) m_idleDeadline = now + kRecvIdleSeconds;
  }

  // With 20000 of 32768 bytes used, 12768 are free, below the 16384 step, so the buffer grows to
  // 49152, or straight to the kernel size if that is larger than the present capacity.
  const int32_t freeBytes = m_recvBufCap - m_recvBufLen;
  if (m_recvBufCap < kMaxRecvCapacity &&
      (freeBytes < kRecvGrowStep || m_recvBufSize > m_recvBufCap)) {
    // Follow the kernel buffer so one read can take all it holds.
    int32_t capacity = m_recvBufSize > m_recvBufCap ? m_recvBufSize : m_recvBufCap + kRecvGrowStep;
    capacity = std::min(capacity, kMaxRecvCapacity);
    std::vector<uint8_t> bigger(static_cast<size_t>(capacity), 0);
    // The new capacity is always larger than the old one here, so copying the whole old buffer
    // fits.
    std::memcpy(bigger.data(), m_recvBuf.data(), static_cast<size_t>(m_recvBufCap));
    m_recvBuf.swap(bigger);
    m_recvBufCap = capacity;
    m_idleDeadline = now + kRecvIdleSeconds;
  } else if (m_recvBufLen == 0 && m_recvBufCap != kInitialRecvCapacity && now >= m_idleDeadline) {
    m_idleDeadline = now + kRecvIdleSeconds;
    // A buffer no larger than the kernel's is kept, since shrinking it below that size would make
    // the next call grow it again.
    if (m_recvBufCap > m_recvBufSize) {
      std::vector<uint8_t>(static_cast<size_t>(kInitialRecvCapacity), 0).swap(m_recvBuf);
      m_recvBufCap = kInitialRecvCapacity;
    }
  }
}

void SOCK::Close() {
  std::lock_guard<SockMutex> lock(m_mutex);
  ClearQueue();
  // Cleared ahead of the early return, so closing an already closed socket still drops the error
  // flag.
  m_error = false;
  if (m_state == SockState::Closed) {
    m_recvBufLen = 0;
    return;
  }
  if (m_fd >= 0) {
    if (m_state != SockState::Idle) {
      const int size = kClosedKernelBufSize;
      ops().SetSockOpt(m_fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      ops().SetSockOpt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      m_sendBufSize = kClosedKernelBufSize;
      // Lowering the recorded size also matters to the final RemoveFromBuf: left at 65536 with a
      // buffer of 65536, it would prevent the shrink.
      m_recvBufSize = kClosedKernelBufSize;
    }
    ops().Close(m_fd);
  }
  m_readSet.Zero();
  m_writeSet.Zero();
  m_fd = -1;
  m_recvBufLen = 0;
  m_idleDeadline = 0;
  m_state = SockState::Closed;
  // Length and deadline are now 0, so an enlarged buffer counts as idle at once instead of waiting
  // out kRecvIdleSeconds.
  RemoveFromBuf(0, Now());
}
