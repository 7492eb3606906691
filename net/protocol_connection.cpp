// ProtocolConnection: framing, compression and enciphering over TCP.
//
// Sections:
//   construction and slots   the socket notifications and their forwarding
//   connect and send         Connect, Send
//   poll                     Poll, the Drain loop
//   receive                  the header check, Receive, UnserializeNext
//   helpers                  cipher reset, TCP_NODELAY, tear-down
#include "net/protocol_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "net/byte_order.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

static_assert(protocol_framing::containerInflateLimit(1 << 20) == ProtocolMessage::kMaxSize);
static_assert(protocol_framing::kShortHeaderSize == ProtocolMessage::kShortHeaderSize);
static_assert(protocol_framing::kLongHeaderSize == ProtocolMessage::kLongHeaderSize);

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
  m_dispatchPending = false;
  m_inContainer = false;
  m_decryptedMark = 0;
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
  if (!m_inContainer) {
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
          if (rc == 0 && writable) m_state = SockState::Connected;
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
  if (m_deliveries != deliveredBefore && m_dispatchPending) return 0;
  if (recvBufLen() > 0 && state() == SockState::Connected && !errorFlag() && m_dispatchPending) {
    lock.unlock();
    Receive(now);
    return 0;
  }
  m_dispatchPending = false;
  return 0;
}

int ProtocolConnection::drainUpTo(int64_t now, int maxPolls) {
  int rc = 0;
  for (int polls = 0; polls < maxPolls; ++polls) {
    rc = Poll(now);
    if (rc != 0) break;
    ProtocolLock lock(m_protocolMutex);
    if (recvBufLen() < kShortHeaderSize && queueLength() == 0) break;
  }
  return rc;
}

// ---- receive ----------------------------------------------------------------

// The form and field checks are the message reader's own. A buffer that
// starts with the long form's mark but holds fewer than 16 bytes is not
// judged yet: read as a short header it would take the long header's type
// field for a version, fail, and throw away a frame that is merely still
// arriving; a short frame whose length is 16 needs those 16 bytes anyway.
ProtocolConnection::FrameCheck ProtocolConnection::checkFrame(MessageHeader& header) const {
  const uint8_t* p = recvBuf();
  const int32_t length = recvBufLen();
  if (length < kShortHeaderSize) return FrameCheck::NeedMore;
  if (LoadBe16(p) == kLongFormMark && length < kLongHeaderSize) return FrameCheck::NeedMore;
  if (ReadMessageHeader(p, static_cast<size_t>(length), header) != UnserializeResult::Ok) {
    return FrameCheck::Bad;
  }
  // A frame the receive buffer can never hold whole is refused now rather
  // than left to stall the connection until the idle drop.
  if (header.total > static_cast<uint32_t>(kMaxFrameSize)) return FrameCheck::Bad;
  if (header.total > static_cast<uint32_t>(length)) return FrameCheck::NeedMore;
  return FrameCheck::Ready;
}

void ProtocolConnection::Receive(int64_t now) {
  ProtocolLock lock(m_protocolMutex);
  std::unique_lock<SockMutex> socketLock(mutex());
  // The owner gets the message without the holds of this step.
  auto deliver = [&](ProtocolMessage& message) {
    ++m_deliveries;
    socketLock.unlock();
    lock.unlock();
    OnMessage(message);
  };

  // 1. The next message of a container being handed out.
  if (m_inContainer && m_dispatchPending && m_containerBuf) {
    ProtocolMessage message;
    if (UnserializeNext(message, now)) {
      deliver(message);
      return;
    }
    setErrorFlag();
    m_inContainer = false;
    OnErrorText(-1, "Protocol error Decompress 2nd round");
    return;
  }

  // 2. Decipher what arrived since the last step, once.
  m_dispatchPending = false;
  if (m_receiveCipher.IsSet() && m_decryptedMark < recvBufLen()) {
    // Bytes the cipher could not take are neither clear nor enciphered, and
    // the stream behind them can never line up again: a protocol error.
    if (m_receiveCipher.Apply(recvBuf() + m_decryptedMark,
                              static_cast<size_t>(recvBufLen() - m_decryptedMark), true) != 0) {
      discardBadBuffer(now);
      return;
    }
    m_decryptedMark = recvBufLen();
  }

  // 3 to 5. Header check; wait while the frame is incomplete.
  MessageHeader header;
  switch (checkFrame(header)) {
    case FrameCheck::NeedMore:
      return;
    case FrameCheck::Bad:
      discardBadBuffer(now);
      return;
    case FrameCheck::Ready:
      break;
  }

  // checkFrame kept it within kMaxFrameSize.
  const auto total = static_cast<int32_t>(header.total);

  // 6. A compressed container: inflate, then hand out its first message.
  if (header.type == MSG_COMPRESSED && header.version != 0) {
    const int64_t estimate = containerInflateLimit(total);
    m_containerWireLength = total;
    if (!m_containerBuf || m_containerRecordedSize < estimate) {
      m_containerBuf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(estimate));
      m_containerAllocated = static_cast<uint32_t>(estimate);
      m_containerRecordedSize = static_cast<uint32_t>(estimate);
    }
    const int32_t payloadOffset = header.version >= 4 ? kLongHeaderSize : kShortHeaderSize;
    bool inflated = false;
    if (total >= payloadOffset) {
      uLongf inflatedLength = std::min(m_containerRecordedSize, m_containerAllocated);
      int zrc = uncompress(m_containerBuf.get(), &inflatedLength, recvBuf() + payloadOffset,
                           static_cast<uLong>(total - payloadOffset));
      if (zrc == Z_OK) {
        m_containerRecordedSize = static_cast<uint32_t>(inflatedLength);
        inflated = true;
      }
    }
    if (!inflated) {
      OnErrorText(-2, "Protocol error Decompress");
      discardBadBuffer(now);
      return;
    }
    m_containerCursor = 0;
    m_inContainer = true;
    ProtocolMessage message;
    if (UnserializeNext(message, now)) {
      deliver(message);
      return;
    }
    m_inContainer = false;
    OnErrorText(-1, "Protocol error CompressedData");
    OnErrorText(-2, "Protocol error Decompress");
    discardBadBuffer(now);
    return;
  }

  // 7. A plain message.
  m_inContainer = false;
  ProtocolMessage message;
  size_t used = 0;
  UnserializeResult result =
      message.Unserialize(recvBuf(), static_cast<size_t>(recvBufLen()), used);
  if (result == UnserializeResult::Incomplete) return;
  if (result != UnserializeResult::Ok || used == 0 || used > static_cast<size_t>(recvBufLen())) {
    // Nothing is removed: the owner drops a connection in error.
    setErrorFlag();
    return;
  }
  if (m_containerBuf && m_containerRecordedSize > kContainerKeepSize) freeContainer();
  consume(static_cast<int32_t>(used), now);
  if (recvBufLen() > 0) m_dispatchPending = true;
  deliver(message);
}

bool ProtocolConnection::UnserializeNext(ProtocolMessage& message, int64_t now) {
  ProtocolLock lock(m_protocolMutex);
  m_dispatchPending = false;
  const uint32_t end = std::min(m_containerRecordedSize, m_containerAllocated);
  const uint32_t left = m_containerCursor < end ? end - m_containerCursor : 0;
  size_t used = 0;
  UnserializeResult result =
      m_containerBuf ? message.Unserialize(m_containerBuf.get() + m_containerCursor, left, used)
                     : UnserializeResult::Incomplete;
  // Inside a container an incomplete message can never be completed.
  if (result != UnserializeResult::Ok || used == 0 || used > left) {
    setErrorFlag();
    m_inContainer = false;
    errorSink().Printf("Protocol error unserialize from decompressed  bufLen=%d\n",
                       static_cast<int>(left));
    return false;
  }
  m_containerCursor += static_cast<uint32_t>(used);
  if (m_containerCursor < end) {
    m_dispatchPending = true;
  } else {
    m_inContainer = false;
    consume(m_containerWireLength, now);
    if (recvBufLen() > 0) m_dispatchPending = true;
  }
  return true;
}

void ProtocolConnection::consume(int32_t count, int64_t now) {
  std::unique_lock<SockMutex> socketLock(mutex());
  count = std::min(count, recvBufLen());
  if (count <= 0) return;
  RemoveFromBuf(count, now);
  m_decryptedMark = std::max(0, m_decryptedMark - count);
}

void ProtocolConnection::discardBadBuffer(int64_t now) {
  std::unique_lock<SockMutex> socketLock(mutex());
  setErrorFlag();
  errorSink().Printf("Protocol error UNSERIALIZE  m_recvBufLen=%d isSet=%d", recvBufLen(),
                     m_receiveCipher.IsSet() ? 1 : 0);
  consume(recvBufLen(), now);
  m_decryptedMark = 0;
}

// ---- helpers ----------------------------------------------------------------

void ProtocolConnection::freeContainer() {
  m_containerBuf.reset();
  m_containerAllocated = 0;
  m_containerRecordedSize = 0;
  m_containerCursor = 0;
}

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
  m_dispatchPending = false;
  m_inContainer = false;
  m_decryptedMark = 0;
  freeContainer();
  Close();
}
