// Sections: construction, sending, inbound framing, writing.
#include "devserver/server_session.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "devserver/dev_server.h"
#include "net/byte_order.h"
#include "net/message_types.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"

namespace {

constexpr size_t kReadChunk = 65536;
// One whole frame (at most the message limit) plus one read behind it.
constexpr size_t kMaxInbound = ProtocolMessage::kMaxSize + kReadChunk;
constexpr size_t kPackThreshold = 240;
// compressBound of the largest message is 133 bytes above it; a container
// header adds 16.
constexpr size_t kPackSlack = 512;

bool neverPacked(uint16_t type) {
  return type == MSG_CHANNEL_DATA || type == MSG_GATEWAY_CONNECT || type == 128 || type == 129 ||
         type == 192;
}

bool serializeInto(ProtocolMessage& message, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + ProtocolMessage::kMaxSize);
  size_t length = 0;
  const bool ok = message.Serialize(out.data() + start, ProtocolMessage::kMaxSize, length);
  out.resize(ok ? start + length : start);
  return ok;
}

}  // namespace

// ---- construction -----------------------------------------------------------

ServerSession::ServerSession(DevServer& server, uint32_t id, ConnectionKind role, int fd,
                             std::string peer, const KeyWrapKey& wrapKey)
    : m_server(server),
      m_id(id),
      m_role(role),
      m_fd(fd),
      m_peer(std::move(peer)),
      m_handshake(wrapKey) {}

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

int ServerSession::Send(ProtocolMessage& message) {
  return send(message, m_server.packEverything() ? Packing::Always : Packing::Auto);
}

int ServerSession::send(ProtocolMessage& message, Packing packing) {
  if (m_closing) return kSendClosed;
  std::vector<uint8_t> frame;
  if (!serializeInto(message, frame)) return kSendTooLarge;

  const bool pack =
      packing == Packing::Always ||
      (packing == Packing::Auto && frame.size() >= kPackThreshold && !neverPacked(message.Type()));
  if (pack) {
    std::vector<uint8_t> box(frame.size() + kPackSlack);
    size_t boxLength = box.size();
    const bool packed = message.Compress(box.data(), boxLength, frame.data(), frame.size());
    // Auto keeps within what the client inflates: a container it would
    // refuse as over its size estimate goes plain instead.
    const bool fits = packed && boxLength < frame.size() &&
                      static_cast<int64_t>(frame.size()) <=
                          protocol_framing::containerInflateLimit(static_cast<int64_t>(boxLength));
    if (packed && (packing == Packing::Always || fits)) {
      box.resize(boxLength);
      frame = std::move(box);
    } else if (packing == Packing::Always) {
      return kSendTooLarge;
    }
  }
  m_server.noteType(*this, message.Type(), false);
  ++m_messagesOut;
  return queueFrame(std::move(frame), false);
}

int ServerSession::sendContainer(const std::vector<ProtocolMessage*>& messages, uint16_t version) {
  if (m_closing) return kSendClosed;
  std::vector<uint8_t> plain;
  for (ProtocolMessage* m : messages) {
    if (!m || !serializeInto(*m, plain)) return kSendTooLarge;
  }
  ProtocolMessage shape;
  shape.SetHeader(MSG_COMPRESSED, 0, version);
  std::vector<uint8_t> box(plain.size() + kPackSlack);
  size_t boxLength = box.size();
  if (!shape.Compress(box.data(), boxLength, plain.data(), plain.size())) return kSendTooLarge;
  box.resize(boxLength);
  for (ProtocolMessage* m : messages) m_server.noteType(*this, m->Type(), false);
  m_messagesOut += messages.size();
  return queueFrame(std::move(box), false);
}

int ServerSession::sendTrickled(ProtocolMessage& message) {
  if (m_closing) return kSendClosed;
  std::vector<uint8_t> frame;
  if (!serializeInto(message, frame)) return kSendTooLarge;
  m_server.noteType(*this, message.Type(), false);
  ++m_messagesOut;
  return queueFrame(std::move(frame), true);
}

int ServerSession::sendBytes(const std::vector<uint8_t>& bytes) {
  if (m_closing) return kSendClosed;
  return queueFrame(bytes, false);
}

// Enciphered here, not when written: the stream order is the order of the
// calls, and a frame queued before the send cipher was keyed stays clear.
int ServerSession::queueFrame(std::vector<uint8_t> bytes, bool trickle) {
  if (bytes.empty()) return 0;
  if (m_send.IsSet() && m_send.Apply(bytes.data(), bytes.size(), true) != 0) {
    protocolError("send cipher failed");
    return kSendClosed;
  }
  m_out.push_back(Chunk{std::move(bytes), 0, trickle});
  return 0;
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
  } else {
    m_in.resize(old);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // The peer closed or the connection failed: nothing more can be written.
    close(false);
    return false;
  }
  if (m_closing) {
    m_in.clear();
    return !finished();
  }
  while (!m_closing) {
    FrameResult r = nextFrame();
    if (r != FrameResult::Handled) break;
  }
  return !finished();
}

ServerSession::FrameResult ServerSession::nextFrame() {
  if (m_receive.IsSet() && m_decrypted < m_in.size()) {
    m_receive.Apply(m_in.data() + m_decrypted, m_in.size() - m_decrypted, true);
    m_decrypted = m_in.size();
  }
  const size_t length = m_in.size();
  if (length < ProtocolMessage::kShortHeaderSize) return FrameResult::NeedMore;
  // A long header still arriving is not judged as a short one.
  if (LoadBe16(m_in.data()) == ProtocolMessage::kLongHeaderSize &&
      length < ProtocolMessage::kLongHeaderSize) {
    return FrameResult::NeedMore;
  }
  MessageHeader header;
  UnserializeResult r = ReadMessageHeader(m_in.data(), length, header);
  if (r == UnserializeResult::Incomplete) return FrameResult::NeedMore;
  if (r == UnserializeResult::Malformed || header.total < header.HeaderSize()) {
    protocolError("bad frame header");
    return FrameResult::Error;
  }
  if (header.total > length) return FrameResult::NeedMore;

  auto consume = [&](size_t count) {
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(count));
    m_decrypted = m_decrypted > count ? m_decrypted - count : 0;
  };

  if (header.type == MSG_COMPRESSED && header.version != 0) {
    const size_t offset =
        header.version >= 4 ? ProtocolMessage::kLongHeaderSize : ProtocolMessage::kShortHeaderSize;
    if (header.total < offset) {
      protocolError("container shorter than its header");
      return FrameResult::Error;
    }
    std::vector<uint8_t> inflated(ProtocolMessage::kMaxSize);
    uLongf inflatedLength = inflated.size();
    if (uncompress(inflated.data(), &inflatedLength, m_in.data() + offset,
                   static_cast<uLong>(header.total - offset)) != Z_OK) {
      protocolError("container does not inflate");
      return FrameResult::Error;
    }
    // The container leaves the buffer first, so a key set by one of its
    // messages applies from the byte after it.
    consume(header.total);
    size_t at = 0;
    while (at < inflatedLength && !m_closing) {
      ProtocolMessage message;
      size_t used = 0;
      if (message.Unserialize(inflated.data() + at, inflatedLength - at, used) !=
              UnserializeResult::Ok ||
          used == 0) {
        protocolError("bad message in container");
        return FrameResult::Error;
      }
      at += used;
      if (!handOver(message)) return FrameResult::Error;
    }
    return FrameResult::Handled;
  }

  ProtocolMessage message;
  size_t used = 0;
  if (message.Unserialize(m_in.data(), length, used) != UnserializeResult::Ok || used == 0) {
    protocolError("bad message");
    return FrameResult::Error;
  }
  consume(used);
  return handOver(message) ? FrameResult::Handled : FrameResult::Error;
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
      close(false);
      return false;
    }
    chunk.offset += static_cast<size_t>(n);
    if (chunk.offset >= chunk.bytes.size()) m_out.pop_front();
    if (trickle) break;  // one byte per loop turn
  }
  return !finished();
}
