// ProtocolConnection: one TCP connection to one server that speaks the
// framed attribute protocol. Bytes from the socket layer become
// ProtocolMessages, one per step; outgoing messages become enciphered,
// possibly compressed frames.
//
// Sections:
//   limits and results   the numbers the framing checks against, SendResult
//   ProtocolConnection   connect, send, poll, the receive step over FrameReader
//
// Threads and locks: no thread of its own. The owner's poll loop and the
// senders drive it, all holding qv_api_mutex first. Lock order: qv_api_mutex,
// then the protocol mutex, then the socket mutex. Both connection mutexes are
// recursive and must be: the first message of newly read bytes is handed to
// the owner from inside TCP::Recv while the polling thread holds both, and
// the owner's handlers send on, poll or disconnect the same connection from
// there. Messages delivered from a later Poll run with neither held.
//
// The send cipher is a stream: a frame is enciphered and handed to the
// socket layer under one hold of the protocol mutex, so frames reach the
// wire in the order their bytes were enciphered.
#pragma once

#include <cstdint>
#include <memory>

#include "net/frame_reader.h"
#include "net/send_result.h"
#include "net/session_cipher.h"
#include "net/tcp.h"

class ProtocolMessage;

// ---- limits and results -----------------------------------------------------

namespace protocol_framing {

// Largest frame the receive buffer can ever complete: TCP::Recv stops
// reading once kRecvFullSlack or fewer bytes are free, so a frame of this
// size still gets its last byte when the buffer has grown to its cap. The
// wire format admits up to 393210 bytes; anything above this would stall
// until the idle drop, so the header check refuses it at once.
inline constexpr int32_t kMaxFrameSize = SOCK::kMaxRecvCapacity - TCP::kRecvFullSlack;

// Room past the frame's own length given to its container when the frame
// is compressible (ProtocolMessage::IsCompressible); the container is sent
// only when it comes out shorter.
inline constexpr int32_t kCompressSlack = 512;

}  // namespace protocol_framing

// ---- ProtocolConnection -----------------------------------------------------

class ProtocolConnection : public TCP {
 public:
  // Starts a non-blocking connect (ipv4 in network byte order). Clears the
  // dispatch-pending and in-container flags and the decrypted mark; the
  // ciphers are reset by OnConnected and by the disconnect operations. 0
  // when under way, else the error number of TCP::Connect.
  int Connect(uint32_t ipv4, uint16_t port);

  // Serialises, compresses (240 bytes or more, when shorter), enciphers once
  // the send cipher is keyed, and writes or queues the frame. A
  // MSG_GATEWAY_CONNECT of another version than 1 is rewritten to version 1
  // in the caller's message.
  SendResult Send(ProtocolMessage& message);
  // The socket layer's code of the last SocketError (a platform error
  // number, or SOCK::kQueueNotConnected / kQueueOverflow); 0 before any.
  int lastSendError() const { return m_lastSendError; }

  // One step: completes a pending connect, reads, flushes, and delivers at
  // most one message: the first of newly read bytes during the read (with
  // both connection mutexes held), else one that was waiting (with neither
  // held). 0, ENOTSOCK (never connected), ESHUTDOWN
  // (broken), or the error of the select, TCP::Recv or TCP::FlushQueue.
  int Poll(int64_t now);

  // The two stream ciphers; the handshake keys them. Touch them only while
  // holding the protocol mutex (the owner's handlers already do: they run
  // inside Poll or Receive).
  SessionCipher& sendCipher() { return m_sendCipher; }
  SessionCipher& receiveCipher() { return m_receiveCipher; }
  bool isSecured() const { return m_sendCipher.IsSet() && m_receiveCipher.IsSet(); }

  // The owner's session flag of this connection (universe and transfer and
  // voice-cast: logged in; world: in world). The owner sets it; the
  // connection clears it when it connects (universe only) or goes away.
  bool sessionFlag() const { return m_sessionFlag; }
  void setSessionFlag(bool value) { m_sessionFlag = value; }

  SockMutex& protocolMutex() { return m_protocolMutex; }

  // Framing state, for diagnostics and tests.
  int32_t decryptedMark() const { return m_reader.decryptedMark(); }
  bool dispatchPending() const { return m_reader.dispatchPending(); }
  bool inContainer() const { return m_reader.inContainer(); }
  bool hasContainerBuffer() const { return m_reader.hasContainerBuffer(); }
  uint32_t containerRecordedSize() const { return m_reader.containerRecordedSize(); }

 protected:
  ProtocolConnection();

  // The virtual operations below are declared in their table order: slots 0
  // to 5 are the socket layer's, 6 to 18 this class's, and the destructor
  // comes after them so that it takes no slot in between.

  // ---- socket layer notifications (slots 0 to 5) ----------------------------
  void OnReadable() override;
  void OnRecv(int64_t now) override;
  void OnDisconnect() override;
  void OnError(int errorNumber) override;
  void OnConnect() override;
  void OnErrorText(int errorNumber, const char* text) override;

  // ---- forwarding (slots 6 to 10) -------------------------------------------
  virtual void HandleReadable();
  virtual void HandleData(int64_t now);
  virtual void HandleDisconnect();
  virtual void HandleConnected(int flag);
  virtual void Trace(const char* text);

  // ---- steps and per-class operations (slots 11 to 18) ----------------------
  virtual void OnSocketReadable() = 0;
  // Delivers at most one message. Runs under the protocol mutex, released
  // before the message is handed to OnMessage.
  virtual void Receive(int64_t now);
  virtual void OnDisconnected() = 0;

 public:
  // The per-class connected step (reset both ciphers, TCP_NODELAY, tell the
  // owner). Public because the owner's dispatcher runs it again when a
  // MSG_GATEWAY_CONNECT arrives.
  virtual void OnConnected() = 0;

 protected:
  virtual void TraceLocked(const char* text);
  virtual void OnMessage(ProtocolMessage& message) = 0;
  virtual void OnTrace(const char* text) = 0;

 public:
  // Polls until an error, or until fewer than 10 bytes are buffered with an
  // empty send queue, at most 25 polls (universe, transfer) or 100 (world,
  // voice-cast). now is the owner's time stamp of its poll pass. Returns the
  // last Poll result.
  virtual int Drain(int64_t now) = 0;

  virtual ~ProtocolConnection();

 protected:
  // ---- helpers for the concrete classes -------------------------------------
  // Receive cipher first, as the handshake expects.
  void resetCiphers();
  // TCP_NODELAY on, when there is a descriptor.
  void setNoDelay();
  // The common tear-down of the per-class Disconnect: clears the session
  // flag, resets the ciphers, clears the framing state, frees the container
  // buffer and closes the socket. The owner is not called.
  void disconnectCommon();
  // The Drain loop with the class's bound.
  int drainUpTo(int64_t now, int maxPolls);

 private:
  class ReceiveBuffer;

  // Sets the error flag, reports, and discards the whole receive buffer.
  void discardBadBuffer(FrameBuffer& buffer);

  SessionCipher m_sendCipher;
  SessionCipher m_receiveCipher;
  // The decrypted mark, the dispatch-pending and in-container flags and
  // the container buffer with its cursor and sizes.
  FrameReader m_reader{static_cast<uint32_t>(protocol_framing::kMaxFrameSize)};
  bool m_sessionFlag = false;
  uint32_t m_deliveries = 0;  // messages handed over; wraps
  int m_lastSendError = 0;
  SockMutex m_protocolMutex;  // guards everything above
};
