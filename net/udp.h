// UDP: the process's one datagram client.
//
// A worker thread (UDP::ClientThread) owns the socket: it sends the slots
// queued with QueueSend to the one configured peer, queues the datagrams
// that arrive from that peer for TakeReceived, and answers nothing itself
// except that it evaluates the server's clock replies into the round trip
// and the clock offset. The datagram layout and its size rules are
// VoiceDatagram's (net/udp_datagram.h).
//
// Sections:
//   system calls   DatagramOps
//   client         peer, start and stop, queues, clock values, counters
//   worker         the passes of UDP::ClientThread
//
// Threads: the worker; any number of producers (QueueSend) and consumers
// (TakeReceived); one controlling thread calls SetPeer, Start and Stop. The
// queue mutex guards both queues and is held only while one slot is added
// or removed or a queue is looked at. The clock values are written by the
// worker only and read without a lock. Trace and ErrorSink texts are
// formatted on the worker.
//
// Bounds: each queue holds at most kMaxQueuedSlots slots; a slot that does
// not fit is dropped and counted (a flood of datagrams or a stalled
// consumer costs at most that much memory).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "net/error_sink.h"
#include "net/net_address.h"
#include "net/socket_ops.h"
#include "net/udp_datagram.h"

// ---- system calls -------------------------------------------------------------
// The datagram calls beside the socket layer's; tests override one or two to
// force failures while the rest reach a real loopback socket.

class DatagramOps : public SocketOps {
 public:
  virtual ssize_t RecvFrom(int fd, void* data, size_t length, int flags, sockaddr* from,
                           socklen_t* fromLength);
  virtual ssize_t SendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                         socklen_t toLength);

  static DatagramOps& System();
};

// ---- client -------------------------------------------------------------------

class UDP {
 public:
  using Slot = std::array<uint8_t, VoiceDatagram::kSlotSize>;

  static constexpr size_t kReceiveBufferSize = 2 * VoiceDatagram::kSlotSize;  // 2976
  static constexpr int kMaxReadsPerPass = 32;
  // A pass waits at most this long while nothing is queued; a first slot
  // queued, or a stop, ends the wait at once.
  static constexpr int kIdlePollMs = 10;
  static constexpr int kSocketBufferSize = 32768;
  static constexpr int kTimeToLive = 254;
  static constexpr size_t kMaxQueuedSlots = 256;  // per queue, about 380 KB
  static constexpr size_t kMaxTraceLine = 4096;

  // Milliseconds of the wall clock: the clock replies compare the server's
  // clock with it.
  using WallClock = int64_t (*)();
  static int64_t SystemWallClockMs();

  // Lines formatted by Trace go here when a sink is installed (tests);
  // otherwise they are discarded.
  using TraceSink = void (*)(const char* line);
  static void SetTraceSink(TraceSink sink);
  // Formats a line of at most kMaxTraceLine bytes for the trace sink.
  static void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

  explicit UDP(DatagramOps& ops = DatagramOps::System(), ErrorSink* errors = nullptr);
  // Stops and joins the worker when it runs.
  ~UDP();
  UDP(const UDP&) = delete;
  UDP& operator=(const UDP&) = delete;

  // Peer address and port (host order); only while the worker is stopped.
  void SetPeer(const NetAddress& address, uint16_t port);
  // Clock for the replies; only while the worker is stopped.
  void SetWallClock(WallClock clock) { m_clock = clock ? clock : &SystemWallClockMs; }

  // Clears the stop flag and runs ClientThread on a new thread. False when a
  // worker already runs or no thread can be made.
  bool Start();
  // Sets the stop flag and joins the worker. Idempotent; the queues stay.
  void Stop();
  // A worker runs and has not been told to stop: slots queued now leave.
  bool Accepting() const { return m_workerRunning.load() && !m_stop.load(); }
  bool Running() const { return m_workerRunning.load(); }

  // The worker's body; Start runs it. Returns when the stop flag is seen at
  // the end of a pass.
  void ClientThread();

  // ---- queues -----------------------------------------------------------------

  // Copies one slot to the end of the send queue. False (counted) when the
  // queue is full. The worker sends a slot whose total length is 32 to 1487
  // and whose sender field is not 0, and drops any other.
  bool QueueSend(const uint8_t* slot);
  // Takes the oldest received datagram (its total-length field is its
  // size, consistent with its payload length). False when none waits.
  bool TakeReceived(uint8_t* slot);
  size_t SendQueued() const;
  size_t ReceiveQueued() const;
  void ClearQueues();

  // What the worker makes of a datagram of received bytes from the peer:
  // exactly 40 bytes that read as a clock reply (into reply); 45 to 1487
  // consistent bytes of voice, to be queued; anything else dropped. Reads
  // nothing the lengths have not admitted.
  enum class Received { Drop, ClockReply, Voice };
  static Received Classify(const uint8_t* data, size_t received, VoiceDatagram::ClockReply& reply);

  // ---- clock values -----------------------------------------------------------

  // Server clock (ms) at the last clock reply, corrected by half the round
  // trip; the round trip of that exchange; server clock minus the local
  // wall clock at that moment. All 0 until the first reply.
  int64_t ServerClock() const { return m_serverClock.load(); }
  int64_t RoundTrip() const { return m_roundTrip.load(); }
  int64_t ClockOffset() const { return m_clockOffset.load(); }
  // Evaluates a clock reply received at now (wall ms). False, nothing
  // stored, when the values would overflow.
  bool StoreClockReply(const VoiceDatagram::ClockReply& reply, int64_t now);

  // ---- counters -----------------------------------------------------------------

  struct Counters {
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> sendFailed{0};        // sendto failed, or no socket
    std::atomic<uint64_t> sendDropped{0};       // bad slot, or peer port 0
    std::atomic<uint64_t> sendQueueFull{0};     // refused by QueueSend
    std::atomic<uint64_t> received{0};          // queued
    std::atomic<uint64_t> receiveDropped{0};    // other sender, size or layout
    std::atomic<uint64_t> receiveQueueFull{0};  // valid but no room
    std::atomic<uint64_t> clockReplies{0};
  };
  const Counters& counters() const { return m_counters; }
  // The worker socket's local port (host order), 0 without a socket.
  uint16_t LocalPort() const { return m_localPort.load(); }

 private:
  enum class ReceiveEnd { NotReadable, Error, ReadLimit };
  struct PassState {
    bool failed = false;
    bool hungUp = false;
    bool writable = false;
  };

  void Wake();
  int OpenSocket();
  ReceiveEnd ReceiveStep(int fd, uint8_t* buffer, bool sendWaiting, PassState& pass);
  void HandleDatagram(const uint8_t* data, size_t length);
  void SendStep(int fd);
  int PendingError(int fd);
  bool FromPeer(const sockaddr_storage& from, socklen_t length) const;

  DatagramOps& m_ops;
  ErrorSink* m_errors;
  WallClock m_clock = &SystemWallClockMs;

  NetAddress m_peer;
  uint16_t m_peerPort = 0;

  mutable std::mutex m_queueMutex;  // guards both queues
  std::deque<Slot> m_receiveQueue;
  std::deque<Slot> m_sendQueue;

  int m_wake;  // eventfd: a slot to send, or a stop
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_workerRunning{false};
  std::thread m_worker;

  std::atomic<int64_t> m_serverClock{0};
  std::atomic<int64_t> m_roundTrip{0};
  std::atomic<int64_t> m_clockOffset{0};
  std::atomic<uint16_t> m_localPort{0};
  Counters m_counters;
};
