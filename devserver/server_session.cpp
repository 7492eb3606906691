// Sections: construction, sending, inbound framing, writing.
#include "devserver/server_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "devserver/dev_server.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

namespace {

constexpr size_t kReadChunk = 65536;
// One whole frame (at most the message limit) plus one read behind it.
constexpr size_t kMaxInbound = ProtocolMessage::kMaxSize + kReadChunk;
// An empty receive buffer that grew past this gives its memory back.
constexpr size_t kKeptInboundCapacity = kReadChunk;
// compressBound of the largest message is 133 bytes above it; a container
// header adds 16.
constexpr size_t kPackSlack = 512;

// Serialises into a scratch buffer of the message limit and returns a
// frame of exactly the bytes written, so a frame waiting in the queue holds
// what it carries and no more. Empty when the message does not serialise.
std::vector<uint8_t> serialize(ProtocolMessage& message) {
  thread_local std::vector<uint8_t> scratch(ProtocolMessage::kMaxSize);
  size_t length = 0;
  if (!message.Serialize(scratch.data(), scratch.size(), length)) return {};
  return std::vector<uint8_t>(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(length));
}

// A container of plain (already serialised frames) in the header form of
// version, exactly its own size; empty when it cannot be built.
std::vector<uint8_t> pack(const ProtocolMessage& shape, const std::vector<uint8_t>& plain) {
  thread_local std::vector<uint8_t> scratch;
  scratch.resize(plain.size() + kPackSlack);
  size_t length = scratch.size();
  if (!shape.Compress(scratch.data(), length, plain.data(), plain.size())) return {};
  return std::vector<uint8_t>(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(length));
}

}  // namespace

// The received bytes as the frame reader sees them: taken bytes are skipped
// by an offset and compacted away before the next read.
class ServerSession::Inbound final : public FrameBuffer {
 public:
  explicit Inbound(ServerSession& session) : m_session(session) {}
  uint8_t* FrameBytes() override { return m_session.m_in.data() + m_session.m_inStart; }
  size_t FrameBytesLength() const override { return m_session.inboundBytes(); }
  void DropFront(size_t count) override {
    m_session.m_inStart += std::min(count, FrameBytesLength());
  }

 private:
  ServerSession& m_session;
};

// ---- construction -----------------------------------------------------------

ServerSession::ServerSession(DevServer& server, uint32_t id, ConnectionKind role, int fd,
                             std::string peer, const KeyWrapKey& wrapKey)
    : m_server(server),
      m_id(id),
      m_role(role),
      m_fd(fd),
      m_peer(std::move(peer)),
      m_handshake(wrapKey),
      m_openedMs(server.nowMs()),
      m_lastInboundMs(m_openedMs),
      m_lastOutboundMs(m_openedMs) {}

ServerSession::~ServerSession() {
  if (m_fd >= 0) ::close(m_fd);
}

bool ServerSession::startHandshake() {
  return m_handshake.Start(*this);
}

ServerHandshake::Step ServerSession::handshakeMessage(const ProtocolMessage& message) {
  return m_handshake.OnMessage(*this, message);
}

// ---- sending ----------------------------------------------------------------

SendResult ServerSession::Send(ProtocolMessage& message) {
  return send(message, m_server.packEverything() ? Packing::Always : Packing::Auto);
}

SendResult ServerSession::send(ProtocolMessage& message, Packing packing) {
  if (m_closing) return SendResult::NotConnected;
  std::vector<uint8_t> frame = serialize(message);
  if (frame.empty()) return SendResult::TooLarge;

  const bool pack =
      packing == Packing::Always ||
      (packing == Packing::Auto && ProtocolMessage::IsCompressible(message.Type(), frame.size()));
  if (pack) {
    std::vector<uint8_t> box = ::pack(message, frame);
    // Auto keeps within what the client inflates: a container it would
    // refuse as over its size estimate goes plain instead.
    const bool fits = !box.empty() && box.size() < frame.size() &&
                      static_cast<int64_t>(frame.size()) <=
                          FrameReader::containerInflateLimit(static_cast<int64_t>(box.size()));
    if (!box.empty() && (packing == Packing::Always || fits)) {
      frame = std::move(box);
    } else if (packing == Packing::Always) {
      return SendResult::TooLarge;
    }
  }
  m_server.noteType(*this, message.Type(), false);
  ++m_messagesOut;
  return queueFrame(std::move(frame), false);
}

SendResult ServerSession::sendContainer(const std::vector<ProtocolMessage*>& messages,
                                        uint16_t version) {
  if (m_closing) return SendResult::NotConnected;
  std::vector<uint8_t> plain;
  for (ProtocolMessage* m : messages) {
    if (!m) return SendResult::TooLarge;
    const std::vector<uint8_t> frame = serialize(*m);
    if (frame.empty()) return SendResult::TooLarge;
    plain.insert(plain.end(), frame.begin(), frame.end());
  }
  ProtocolMessage shape;
  shape.SetHeader(MSG_COMPRESSED, 0, version);
  std::vector<uint8_t> box = ::pack(shape, plain);
  if (box.empty()) return SendResult::TooLarge;
  for (ProtocolMessage* m : messages) m_server.noteType(*this, m->Type(), false);
  m_messagesOut += messages.size();
  return queueFrame(std::move(box), false);
}

SendResult ServerSession::sendTrickled(ProtocolMessage& message) {
  if (m_closing) return SendResult::NotConnected;
  std::vector<uint8_t> frame = serialize(message);
  if (frame.empty()) return SendResult::TooLarge;
  m_server.noteType(*this, message.Type(), false);
  ++m_messagesOut;
  return queueFrame(std::move(frame), true);
}

SendResult ServerSession::sendBytes(const std::vector<uint8_t>& bytes) {
  if (m_closing) return SendResult::NotConnected;
  return queueFrame(bytes, false);
}

// Enciphered here, not when written: the stream order is the order of the
// calls, and a frame queued before the send cipher was keyed stays clear.
SendResult ServerSession::queueFrame(std::vector<uint8_t> bytes, bool trickle) {
  if (bytes.empty()) return SendResult::Sent;
  if (m_queuedBytes + bytes.size() > m_server.maxQueuedBytes()) {
    // The peer reads too slowly to keep up; holding everything for it would
    // let one connection take the server's memory.
    protocolError("send queue over its limit, peer dropped");
    return SendResult::NotConnected;
  }
  if (m_send.IsSet() && m_send.Apply(bytes.data(), bytes.size(), true) != 0) {
    protocolError("send cipher failed");
    return SendResult::CipherFailed;
  }
  m_queuedBytes += bytes.size();
  m_lastOutboundMs = m_server.nowMs();
  m_out.push_back(Chunk{std::move(bytes), 0, trickle});
  return SendResult::Sent;
}

size_t ServerSession::heldBytes() const {
  return m_in.capacity() + m_queuedBytes + m_reader.containerAllocated();
}

void ServerSession::close(bool flush) {
  m_flushOnClose = m_closing ? (m_flushOnClose && flush) : flush;
  m_closing = true;
}

void ServerSession::protocolError(const char* what) {
  m_server.log(std::string(connectionKindName(m_role)) + " #" + std::to_string(m_id) +
               " protocol error: " + what);
  close(false);
}

// ---- inbound framing --------------------------------------------------------

bool ServerSession::onReadable() {
  // Taken bytes go before the next read, so the buffer holds at most one
  // frame and one read behind it.
  if (m_inStart > 0) {
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<ptrdiff_t>(m_inStart));
    m_inStart = 0;
  }
  const size_t old = m_in.size();
  const size_t room = std::min(kReadChunk, kMaxInbound - old);
  if (room == 0) {
    // A frame is at most the message limit, so a full buffer holds one
    // that the header check should have refused.
    protocolError("receive buffer full");
    return !finished();
  }
  m_in.resize(old + room);
  const ssize_t n = ::recv(m_fd, m_in.data() + old, room, 0);
  if (n > 0) {
    m_in.resize(old + static_cast<size_t>(n));
    m_lastInboundMs = m_server.nowMs();
  } else {
    m_in.resize(old);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // The peer closed or the connection failed: nothing more can be written.
    close(false);
    return false;
  }
  if (m_closing) {
    m_in.clear();
    m_inStart = 0;
    return !finished();
  }
  readFrames();
  if (inboundBytes() == 0 && m_in.capacity() > kKeptInboundCapacity) {
    // The frame that grew the buffer is gone; its memory goes too.
    std::vector<uint8_t>().swap(m_in);
    m_inStart = 0;
  }
  return !finished();
}

bool ServerSession::readFrames() {
  Inbound inbound(*this);
  while (!m_closing) {
    ProtocolMessage message;
    switch (m_reader.Next(inbound, m_receive, message)) {
      case FrameReader::Step::NeedMore:
        return true;
      case FrameReader::Step::Message:
        if (!handOver(message)) return false;
        break;
      case FrameReader::Step::BadFrame:
        protocolError("bad frame header");
        return false;
      case FrameReader::Step::BadContainer:
        protocolError("container does not inflate");
        return false;
      case FrameReader::Step::BadContainerMessage:
      case FrameReader::Step::BadNextInContainer:
        protocolError("bad message in container");
        return false;
      case FrameReader::Step::BadMessage:
        protocolError("bad message");
        return false;
    }
  }
  return false;
}

bool ServerSession::handOver(ProtocolMessage& message) {
  ++m_messagesIn;
  m_server.onMessage(*this, message);
  return !m_closing;
}

// ---- writing ----------------------------------------------------------------

bool ServerSession::onWritable() {
  while (!m_out.empty()) {
    Chunk& chunk = m_out.front();
    const bool trickle = chunk.trickle;
    const size_t want = trickle ? 1 : chunk.bytes.size() - chunk.offset;
    const ssize_t n = ::send(m_fd, chunk.bytes.data() + chunk.offset, want, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      m_out.clear();
      m_queuedBytes = 0;
      close(false);
      return false;
    }
    chunk.offset += static_cast<size_t>(n);
    m_queuedBytes -= static_cast<size_t>(n);
    if (chunk.offset >= chunk.bytes.size()) m_out.pop_front();
    if (trickle) break;  // one byte per loop turn
  }
  return !finished();
}
