// SOCK: one stream socket with its state, receive buffer and send queue.
//
// Sections:
//   SockState        the connection states
//   SendQueueEntry   one queued run of unsent bytes
//   SockMutex        the recursive socket mutex
//   SOCK             the socket record and its notifications
//
// Threads and locks: a SOCK has no thread of its own. Every operation takes
// the socket mutex (recursive); the protocol connection above takes its own
// mutex first, so the order is protocol mutex, then socket mutex. OnRecv runs
// with the socket mutex held, and so do the OnError calls made from TCP::Recv
// and TCP::FlushQueue; TCP::Send and TCP::sendQueued release their own hold
// before calling OnError.
//
// Nothing here waits: readiness is tested with a zero time-out and the caller
// polls again later. "now" is wall-clock seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/error_sink.h"
#include "net/fd_set.h"
#include "net/net_address.h"
#include "net/socket_ops.h"

// ---- SockState --------------------------------------------------------------

enum class SockState : int32_t {
  Idle = 0,               // construction; a failed TCP::Connect
  ConnectStarting = 255,  // inside TCP::Connect
  Connecting = 1,         // connect under way
  Connected = 2,          // set by the protocol connection's poll when writable
  Broken = 4,             // read or write error, peer closed, queue overflow
  Closed = 6,             // SOCK::Close
};

// ---- SendQueueEntry ---------------------------------------------------------

struct SendQueueEntry {
  std::vector<uint8_t> bytes;  // owned copy of the outgoing bytes
  int32_t length() const { return static_cast<int32_t>(bytes.size()); }
};

// ---- SockMutex --------------------------------------------------------------

// A recursive mutex that knows its owner, so helpers that need it held can
// assert so in debug builds. Meets the Lockable requirements.
class SockMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
  bool heldByCurrentThread() const;

 private:
  std::recursive_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;  // guarded by m_mutex
};

// ---- SOCK -------------------------------------------------------------------

class SOCK {
 public:
  static constexpr int32_t kInitialRecvCapacity = 32768;
  static constexpr int32_t kMaxRecvCapacity = 360448;   // 11 x 32768
  static constexpr int32_t kRecvGrowStep = 16384;       // also the free space that triggers growth
  static constexpr int64_t kRecvIdleSeconds = 11;       // empty and enlarged this long: shrink
  static constexpr int32_t kCoalesceSize = 65536;       // coalesced sends stay below this
  static constexpr int32_t kQueueFlushThreshold = 256;  // more queued: flush before queueing
  static constexpr int32_t kMaxQueueEntries = 512;      // more still queued: overflow, -2
  static constexpr int32_t kClosedKernelBufSize = 32768;

  // Queue results besides the platform's error numbers.
  static constexpr int kQueueNotConnected = -1;
  static constexpr int kQueueOverflow = -2;

  SOCK(const SOCK&) = delete;
  SOCK& operator=(const SOCK&) = delete;

  // ---- notifications, in slot order -----------------------------------------
  virtual void OnReadable() = 0;
  // Bytes were added to the receive buffer; the socket mutex is held.
  virtual void OnRecv(int64_t now) = 0;
  virtual void OnDisconnect() = 0;
  // The socket broke with errorNumber (a platform error number or -2).
  // Reported once per break. The default calls OnDisconnect.
  virtual void OnError(int errorNumber);
  virtual void OnConnect() = 0;
  virtual void OnErrorText(int errorNumber, const char* text) = 0;

  // ---- buffer and lifetime --------------------------------------------------

  // Drops count bytes from the front of the receive buffer, then grows it
  // (little free space, or a kernel buffer larger than it) or shrinks it back
  // to 32768 bytes after kRecvIdleSeconds empty. Removing more than is
  // buffered empties it and sets the error flag.
  void RemoveFromBuf(int32_t count, int64_t now);

  // Releases the socket, frees the queue, clears the error flag and returns
  // the receive buffer to 32768 bytes. Always succeeds; harmless twice.
  void Close();

  // Frees every queued entry. The caller holds the socket mutex.
  void ClearQueue();

  // ---- accessors (hold the socket mutex, or own the object's thread) --------
  SockState state() const { return m_state; }
  // The last connect failed before the connection was up (refused,
  // unreachable, timed out); kept until the next connect, so an owner that
  // closes the socket in its loss handling still learns why it was lost.
  bool connectFailed() const { return m_connectFailed; }
  bool errorFlag() const { return m_error; }
  void setErrorFlag() { m_error = true; }
  int descriptor() const { return m_fd; }
  uint16_t port() const { return m_port; }
  int32_t bytesReceived() const { return m_bytesReceived; }
  const NetAddress& peerAddress() const { return m_peer; }
  uint8_t* recvBuf() { return m_recvBuf.data(); }
  const uint8_t* recvBuf() const { return m_recvBuf.data(); }
  int32_t recvBufLen() const { return m_recvBufLen; }
  int32_t recvBufCapacity() const { return m_recvBufCap; }
  int32_t sendBufSize() const { return m_sendBufSize; }
  int32_t recvBufSize() const { return m_recvBufSize; }
  int32_t queueLength() const { return static_cast<int32_t>(m_queue.size()); }
  int64_t queuedBytes() const;
  SockMutex& mutex() { return m_mutex; }

  // Where diagnostics go: the embedded sink unless one was set.
  ErrorSink& errorSink() { return *m_sink; }

  // ---- injection (before use) -----------------------------------------------
  // nullptr restores the embedded sink / the system calls / the wall clock.
  void SetErrorSink(ErrorSink* sink);
  void SetSocketOps(SocketOps* ops);
  void SetClock(std::function<int64_t()> clock);
  // Wall-clock seconds, or the injected clock.
  int64_t Now() const;

 protected:
  SOCK();
  // Not virtual: a socket is never deleted through this base.
  ~SOCK();

  SocketOps& ops() { return *m_ops; }
  // Empties the receive buffer (length 0; capacity unchanged).
  void emptyRecvBuf() { m_recvBufLen = 0; }

  ErrorSink m_errorSink;
  int32_t m_sendBufSize = 0;  // SO_SNDBUF as the program set it (the kernel reports it doubled)
  int32_t m_recvBufSize = 0;  // SO_RCVBUF, the same units
  bool m_error = false;       // protocol error or buffer inconsistency: no read, flush or send
  int m_fd = -1;
  uint16_t m_port = 0;
  int32_t m_bytesReceived = 0;
  SockState m_state = SockState::Idle;
  bool m_connectFailed = false;
  FdSet m_readSet;
  FdSet m_writeSet;
  NetAddress m_peer;               // IPv4-mapped, family 2
  std::vector<uint8_t> m_recvBuf;  // size() is the capacity
  int32_t m_recvBufLen = 0;
  int32_t m_recvBufCap = kInitialRecvCapacity;
  int64_t m_idleDeadline = 0;
  mutable SockMutex m_mutex;        // guards every field above and the two below
  std::vector<uint8_t> m_coalesce;  // kCoalesceSize bytes of scratch for TCP::FlushQueue
  std::deque<SendQueueEntry> m_queue;

 private:
  ErrorSink* m_sink = &m_errorSink;
  SocketOps* m_ops;
  std::function<int64_t()> m_clock;
};
