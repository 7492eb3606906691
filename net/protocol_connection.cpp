// ProtocolConnection: framing, compression and enciphering over TCP.
//
// Sections:
//   construction and slots   the socket notifications and their forwarding
//   connect and send         Connect, Send
//   poll                     Poll, the Drain loop
//   receive                  Receive over the frame reader
//   helpers                  cipher reset, TCP_NODELAY, tear-down
#include "net/protocol_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>

#include "net/byte_order.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

using namespace protocol_framing;

namespace {

using ProtocolLock = std::unique_lock<SockMutex>;

}  // namespace

// ---- construction and slots -------------------------------------------------

ProtocolConnection::ProtocolConnection() = default;

// The container buffer goes with its unique_ptr; the socket layer closes the
// socket and frees its buffers after this.
ProtocolConnection::~ProtocolConnection() = default;

void ProtocolConnection::OnReadable() {
  HandleReadable();
}
void ProtocolConnection::OnRecv(int64_t now) {
  HandleData(now);
}
void ProtocolConnection::OnDisconnect() {
  HandleDisconnect();
}
// An error is reported to the owner as a lost connection.
void ProtocolConnection::OnError(int /*errorNumber*/) {
  OnDisconnect();
}
void ProtocolConnection::OnConnect() {
  HandleConnected(0);
}
void ProtocolConnection::OnErrorText(int /*errorNumber*/, const char* text) {
  Trace(text);
}

void ProtocolConnection::HandleReadable() {
  OnSocketReadable();
}
void ProtocolConnection::HandleData(int64_t now) {
  Receive(now);
}
void ProtocolConnection::HandleDisconnect() {
  OnDisconnected();
}
void ProtocolConnection::HandleConnected(int /*flag*/) {
  OnConnected();
}
void ProtocolConnection::Trace(const char* text) {
  TraceLocked(text);
}

void ProtocolConnection::TraceLocked(const char* text) {
  ProtocolLock lock(m_protocolMutex);
  OnTrace(text);
}

// ---- connect and send -------------------------------------------------------

int ProtocolConnection::Connect(uint32_t ipv4, uint16_t port) {
  ProtocolLock lock(m_protocolMutex);
  m_reader.Reset();
  return TCP::Connect(ipv4, port);
}

SendResult ProtocolConnection::Send(ProtocolMessage& message) {
  ProtocolLock lock(m_protocolMutex);
  if (errorFlag() || state() != SockState::Connected) return SendResult::NotConnected;

  // A gateway reads only the version-1 form of its greeting.
  if (message.Type() == MSG_GATEWAY_CONNECT && message.Version() != 1) message.SetVersion(1);

  auto frame = std::make_unique_for_overwrite<uint8_t[]>(ProtocolMessage::kMaxSize);
  size_t frameLength = 0;
  if (!message.Serialize(frame.get(), ProtocolMessage::kMaxSize, frameLength)) {
    return SendResult::TooLarge;
  }

  uint8_t* out = frame.get();
  size_t outLength = frameLength;
  std::unique_ptr<uint8_t[]> packed;
  if (ProtocolMessage::IsCompressible(message.Type(), frameLength)) {
    size_t capacity = frameLength + kCompressSlack;
    packed = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    size_t packedLength = capacity;
    if (message.Compress(packed.get(), packedLength, frame.get(), frameLength) &&
        packedLength < frameLength) {
      out = packed.get();
      outLength = packedLength;
    }
  }

  if (m_sendCipher.IsSet() && m_sendCipher.Apply(out, outLength, true) != 0) {
    // Part of the frame may already have advanced the stream; the peer's
    // receive cipher can no longer follow, and plain bytes must not leave.
    setErrorFlag();
    return SendResult::CipherFailed;
  }
  const int sent = TCP::Send(out, static_cast<int32_t>(outLength));
  if (sent == 0) return SendResult::Sent;
  m_lastSendError = sent;
  return SendResult::SocketError;
}

// ---- poll -------------------------------------------------------------------

int ProtocolConnection::Poll(int64_t now) {
  ProtocolLock lock(m_protocolMutex);
  const uint32_t deliveredBefore = m_deliveries;

  // While a container is being handed out its wire bytes are still at the
  // front of the receive buffer; the socket waits until the last one is out.
  if (!m_reader.inContainer()) {
    switch (state()) {
      case SockState::Idle:
        return ENOTSOCK;
      case SockState::Broken:
        return ESHUTDOWN;
      case SockState::Connecting:
      case SockState::ConnectStarting: {
        bool writable = false;
        {
          std::unique_lock<SockMutex> socketLock(mutex());
          int rc = _select_impl(true, writable);
          if (rc != 0 && rc != EINTR) return rc;
          // A connect that failed has reported its loss to the owner.
          if (rc == 0 && writable) {
            if (const int failed = finishConnect(socketLock)) return failed;
          }
        }
        // The owner greets the server from here, under the protocol mutex.
        if (writable) OnConnect();
        break;
      }
      case SockState::Connected:
      case SockState::Closed:
        break;
    }

    if (!errorFlag()) {
      int32_t before = bytesReceived();
      int rc = Recv(now);
      if (rc != 0) return rc;
      // Catch up while the kernel holds more, or the buffer is nearly full
      // (a read after a consumer step may have room again).
      for (int extra = 0; extra < 10; ++extra) {
        bool added = bytesReceived() != before;
        int32_t freeBytes = recvBufCapacity() - recvBufLen();
        if (!added && freeBytes >= 2048) break;
        before = bytesReceived();
        rc = Recv(now);
        if (rc != 0) return rc;
      }
    }

    int rc = FlushQueue(now);
    if (rc != 0) return rc;
  }

  // One message per poll: when the read already handed one over, the next
  // waits for the next poll.
  if (m_deliveries != deliveredBefore && m_reader.dispatchPending()) return 0;
  if (recvBufLen() > 0 && state() == SockState::Connected && !errorFlag() &&
      m_reader.dispatchPending()) {
    lock.unlock();
    Receive(now);
    return 0;
  }
  m_reader.clearDispatchPending();
  return 0;
}

int ProtocolConnection::drainUpTo(int64_t now, int maxPolls) {
  int rc = 0;
  for (int polls = 0; polls < maxPolls; ++polls) {
    rc = Poll(now);
    if (rc != 0) break;
    ProtocolLock lock(m_protocolMutex);
    if (recvBufLen() < static_cast<int32_t>(ProtocolMessage::kShortHeaderSize) &&
        queueLength() == 0) {
      break;
    }
  }
  return rc;
}

// ---- receive ----------------------------------------------------------------

// The socket's receive buffer as the frame reader sees it. Bytes leave it
// through RemoveFromBuf, which also grows and shrinks the buffer on the
// caller's clock.
class ProtocolConnection::ReceiveBuffer final : public FrameBuffer {
 public:
  ReceiveBuffer(ProtocolConnection& connection, int64_t now)
      : m_connection(connection), m_now(now) {}
  uint8_t* FrameBytes() override { return m_connection.recvBuf(); }
  size_t FrameBytesLength() const override {
    return static_cast<size_t>(m_connection.recvBufLen());
  }
  void DropFront(size_t count) override {
    std::unique_lock<SockMutex> socketLock(m_connection.mutex());
    m_connection.RemoveFromBuf(static_cast<int32_t>(count), m_now);
  }

 private:
  ProtocolConnection& m_connection;
  const int64_t m_now;
};

void ProtocolConnection::Receive(int64_t now) {
  ProtocolLock lock(m_protocolMutex);
  std::unique_lock<SockMutex> socketLock(mutex());
  ReceiveBuffer buffer(*this, now);
  ProtocolMessage message;
  switch (m_reader.Next(buffer, m_receiveCipher, message)) {
    case FrameReader::Step::NeedMore:
      return;
    case FrameReader::Step::Message:
      // The owner gets the message without the holds of this step.
      ++m_deliveries;
      socketLock.unlock();
      lock.unlock();
      OnMessage(message);
      return;
    case FrameReader::Step::BadFrame:
      discardBadBuffer(buffer);
      return;
    case FrameReader::Step::BadContainer:
      OnErrorText(-2, "Protocol error Decompress");
      discardBadBuffer(buffer);
      return;
    case FrameReader::Step::BadContainerMessage:
      setErrorFlag();
      errorSink().Printf("Protocol error unserialize from decompressed  bufLen=%d\n",
                         static_cast<int>(m_reader.failedContainerBytes()));
      OnErrorText(-1, "Protocol error CompressedData");
      OnErrorText(-2, "Protocol error Decompress");
      discardBadBuffer(buffer);
      return;
    case FrameReader::Step::BadNextInContainer:
      setErrorFlag();
      errorSink().Printf("Protocol error unserialize from decompressed  bufLen=%d\n",
                         static_cast<int>(m_reader.failedContainerBytes()));
      OnErrorText(-1, "Protocol error Decompress 2nd round");
      return;
    case FrameReader::Step::BadMessage:
      // Nothing is removed: the owner drops a connection in error.
      setErrorFlag();
      return;
  }
}

void ProtocolConnection::discardBadBuffer(FrameBuffer& buffer) {
  setErrorFlag();
  errorSink().Printf("Protocol error UNSERIALIZE  m_recvBufLen=%d isSet=%d", recvBufLen(),
                     m_receiveCipher.IsSet() ? 1 : 0);
  m_reader.DiscardAll(buffer);
}

// ---- helpers ----------------------------------------------------------------

void ProtocolConnection::resetCiphers() {
  ProtocolLock lock(m_protocolMutex);
  m_receiveCipher.Reset();
  m_sendCipher.Reset();
}

void ProtocolConnection::setNoDelay() {
  std::unique_lock<SockMutex> socketLock(mutex());
  if (descriptor() < 0) return;
  int one = 1;
  ops().SetSockOpt(descriptor(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void ProtocolConnection::disconnectCommon() {
  ProtocolLock lock(m_protocolMutex);
  m_sessionFlag = false;
  m_receiveCipher.Reset();
  m_sendCipher.Reset();
  m_reader.Reset();
  Close();
}
