// TCP: connecting, sending, receiving and flushing on a SOCK.
//
// The socket stays non-blocking for its whole life: a writable socket need
// not take every byte offered, so a blocking send could hang the thread that
// holds the API lock. What a send cannot take now is queued and flushed by
// later polls. Sends use MSG_NOSIGNAL.
//
// Results are 0 or an error number: the platform's (ENOTSOCK, ENOTCONN,
// ECONNRESET, EPIPE, ...) plus SOCK::kQueueNotConnected (-1) and
// SOCK::kQueueOverflow (-2) from the queue. An error that breaks the socket
// has emptied both buffers, set the state Broken and reported OnError once.
#pragma once

#include <cstdint>
#include <mutex>

#include "net/sock.h"

class TCP : public SOCK {
 public:
  static constexpr int32_t kKernelBufStep = 131072;  // 128 KB
  static constexpr int32_t kMaxKernelBufSize = 327680;
  static constexpr int32_t kMinKernelBufSize = 32768;
  static constexpr int kFlushPasses = 16;
  static constexpr int32_t kMinRecvFree = 1024;  // less free: let the buffer grow first
  static constexpr int32_t kRecvFullSlack = 10;  // this little free: do not read

  // ipv4 in network byte order, port in host order. Closes the old socket
  // first. 0 when the connect is under way (state Connecting; the protocol
  // connection's poll completes it), else the error number with no
  // descriptor left open and the state Idle.
  int Connect(uint32_t ipv4, uint16_t port);

  // Writes now or queues behind what is queued. 0 when written or queued
  // (also for length 0); ENOTCONN when not connected or the error flag is set
  // (the queue is emptied); -2 on queue overflow; EINVAL for a negative
  // length or missing bytes; another error number when the write failed.
  int Send(const uint8_t* data, int32_t length);

  // One read into the free part of the receive buffer, then OnRecv. 0 when
  // bytes were read or there was nothing to read; an error number (ECONNRESET
  // when the peer closed) after which the socket is broken.
  int Recv(int64_t now);

  // Writes queued bytes while the socket takes them, coalescing small
  // entries. 0, or the error number after which the socket is broken.
  int FlushQueue(int64_t now);

  // Appends a copy of the bytes to the queue, flushing first when more than
  // 256 entries wait. 0 when queued (also for length 0); -1 when not
  // connected or in error (the queue is emptied); -2 on overflow; or the
  // error of that flush.
  int sendQueued(const uint8_t* data, int32_t length);

 protected:
  TCP() = default;
  ~TCP() = default;

  // One send: 0 when all was written; EAGAIN when only part or none could be
  // written now (the count in sent); else the error number.
  int _send_impl(const uint8_t* data, int32_t length, int32_t& sent);

  // Raise SO_SNDBUF to the send size record + increase (within 32768 and
  // 327680) and read it back; failures are reported and keep the record.
  void _set_sendbuf_size(int32_t increase);
  // Raise SO_RCVBUF to the receive size record + 128 KB (at most 327680) and
  // read it back.
  void _set_recvbuf_size();

  // Completes a connect that the write readiness test reported: 0 with the
  // state Connected, or the error the connect failed with (SO_ERROR), after
  // which the socket is broken (connectFailed set, OnError reported, lock
  // released first). A SO_ERROR that cannot be read counts as none.
  int finishConnect(std::unique_lock<SockMutex>& lock);

  // Zero-time-out readiness test on the write set (forWrite) or the read set.
  // 0 with ready set, or the error number with ready false; a failure is
  // reported ("... failed with EINTR" for EINTR). Callers treat EINTR as not
  // ready.
  int _select_impl(bool forWrite, bool& ready);

 private:
  // Empties both buffers and, unless already broken, sets the state Broken
  // and reports OnError once; lock is released first when given. Returns
  // errorNumber.
  int breakSocket(int errorNumber, std::unique_lock<SockMutex>* releaseFirst);
  // sendQueued on the caller's hold of the mutex, which is released before
  // OnError on overflow.
  int queueLocked(const uint8_t* data, int32_t length, std::unique_lock<SockMutex>& lock);
  // Drops the first count queue entries and puts tail (when non-empty) at the
  // front as one entry.
  void requeueFront(size_t count, const uint8_t* tail, int32_t tailLength);
};
