// Test helpers for protocol connections: a recording owner, an in-memory
// stream for the frame reader, a capturing error sink, a raw loopback peer
// the test writes to byte by byte, and frame builders. Header only, shared
// by the connection and development-server tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/connection_owner.h"
#include "net/error_sink.h"
#include "net/frame_reader.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"
#include "net/session_cipher.h"

namespace protocol_test {

using Bytes = std::vector<uint8_t>;

// ---- frames -----------------------------------------------------------------

inline Bytes serialize(ProtocolMessage& message) {
  Bytes out(ProtocolMessage::kMaxSize);
  size_t length = 0;
  if (!message.Serialize(out.data(), out.size(), length)) return {};
  out.resize(length);
  return out;
}

// A MSG_COMPRESSED container of the concatenated frames, in the header form
// of version.
inline Bytes container(const std::vector<Bytes>& frames, uint16_t version = 5) {
  Bytes plain;
  for (const Bytes& f : frames) plain.insert(plain.end(), f.begin(), f.end());
  ProtocolMessage shape;
  shape.SetHeader(MSG_COMPRESSED, 0, version);
  Bytes out(plain.size() + 1024);
  size_t length = out.size();
  if (!shape.Compress(out.data(), length, plain.data(), plain.size())) return {};
  out.resize(length);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A message of type with one int record (tag 1 = seq) and, when padding is
// given, a data record of that many bytes of a repeating pattern.
inline Bytes numbered(uint16_t type, int32_t seq, size_t padding = 0, uint16_t version = 5) {
  ProtocolMessage m;
  m.SetHeader(type, 0, version);
  m.AddInt(1, seq);
  if (padding) {
    Bytes pad(padding);
    for (size_t i = 0; i < padding; ++i) pad[i] = static_cast<uint8_t>(i * 7 + seq);
    if (padding <= ProtocolMessage::kMaxDataSize) {
      m.AddData(2, pad.data(), pad.size());
    } else {
      m.AddDataEx(2, pad.data(), pad.size());
    }
  }
  return serialize(m);
}

// ---- recording owner --------------------------------------------------------

struct Delivered {
  uint16_t type = 0;
  uint16_t version = 0;
  int32_t seq = 0;
  Bytes frame;  // the message written again at its version
  bool protocolHeld = false;
  bool socketHeld = false;
};

class RecordingOwner : public ConnectionOwner {
 public:
  ProtocolConnection* connection = nullptr;  // for the lock checks
  std::vector<Delivered> messages;
  std::vector<std::string> traces;
  int connected = 0;
  int disconnected = 0;
  int lastConnection = 0;  // 1 universe ... 4 voice-cast
  std::function<void(ProtocolMessage&)> onMessage;
  std::function<void()> onConnected;
  std::function<void()> onDisconnected;

  void OnUniverseMessage(ProtocolMessage& m) override { record(m, 1); }
  void OnUniverseConnected() override { connect(1); }
  void OnUniverseDisconnected() override { disconnect(1); }
  void OnWorldMessage(ProtocolMessage& m) override { record(m, 2); }
  void OnWorldConnected() override { connect(2); }
  void OnWorldDisconnected() override { disconnect(2); }
  void OnXferMessage(ProtocolMessage& m) override { record(m, 3); }
  void OnXferConnected() override { connect(3); }
  void OnXferDisconnected() override { disconnect(3); }
  void OnVoipcastMessage(ProtocolMessage& m) override { record(m, 4); }
  void OnVoipcastConnected() override { connect(4); }
  void OnVoipcastDisconnected() override { disconnect(4); }
  void OnTrace(const char* text) override { traces.emplace_back(text ? text : ""); }

 private:
  void record(ProtocolMessage& m, int which) {
    lastConnection = which;
    Delivered d;
    d.type = m.Type();
    d.version = m.Version();
    d.seq = m.GetInt(1);
    if (connection) {
      d.protocolHeld = connection->protocolMutex().heldByCurrentThread();
      d.socketHeld = connection->mutex().heldByCurrentThread();
    }
    d.frame = serialize(m);
    messages.push_back(std::move(d));
    if (onMessage) onMessage(m);
  }
  void connect(int which) {
    lastConnection = which;
    ++connected;
    if (onConnected) onConnected();
  }
  void disconnect(int which) {
    lastConnection = which;
    ++disconnected;
    if (onDisconnected) onDisconnected();
  }
};

// ---- in-memory stream -------------------------------------------------------

// Received bytes a FrameReader works on, kept in memory.
class Stream final : public FrameBuffer {
 public:
  void Append(const Bytes& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
  uint8_t* FrameBytes() override { return m_bytes.data(); }
  size_t FrameBytesLength() const override { return m_bytes.size(); }
  void DropFront(size_t count) override {
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(count));
  }

 private:
  Bytes m_bytes;
};

// ---- capturing error sink ---------------------------------------------------

class CaptureSink : public ErrorSink {
 public:
  std::vector<std::string> texts;
  void Report(int /*errorNumber*/, const char* text) override {
    texts.emplace_back(text ? text : "");
  }
  bool contains(const std::string& part) const {
    for (const std::string& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

// ---- sockets ----------------------------------------------------------------

// Waits (bounded) until fd has at least count bytes to read. This waits for
// an event, not for time: the bound only turns a hang into a failure.
inline bool waitReadable(int fd, int count, int timeoutMs = 3000) {
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    int avail = 0;
    if (ioctl(fd, FIONREAD, &avail) == 0 && avail >= count) return true;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
  }
  return false;
}

inline bool waitWritable(int fd, int timeoutMs = 3000) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

inline uint32_t loopbackIpv4() {
  return htonl(INADDR_LOOPBACK);
}

// A listening socket on 127.0.0.1 with an ephemeral port, and the one
// connection it accepts: the far end of the connection under test.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 4);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
  }
  ~LoopbackPeer() {
    if (m_peer >= 0) ::close(m_peer);
    if (m_listen >= 0) ::close(m_listen);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return m_port; }
  int fd() const { return m_peer; }

  bool accept(int timeoutMs = 3000) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    m_peer = ::accept(m_listen, nullptr, nullptr);
    if (m_peer >= 0) {
      int one = 1;
      ::setsockopt(m_peer, IPPROTO_TCP, 1 /*TCP_NODELAY*/, &one, sizeof one);
      ::fcntl(m_peer, F_SETFL, ::fcntl(m_peer, F_GETFL, 0) | O_NONBLOCK);
    }
    return m_peer >= 0;
  }

  // Writes every byte, enciphered first when the send cipher is keyed (a
  // stream: writing a frame in pieces enciphers it exactly as a whole).
  // onFull runs whenever the socket takes no more (the kernel buffers are
  // full): a single-threaded test polls the connection there.
  bool write(Bytes bytes, const std::function<void()>& onFull = {}) {
    if (sendCipher.IsSet() && !bytes.empty()) sendCipher.Apply(bytes.data(), bytes.size(), true);
    return writeRaw(bytes, onFull);
  }

  bool writeRaw(const Bytes& bytes, const std::function<void()>& onFull = {}) {
    size_t done = 0;
    int stalls = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(m_peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return false;
        if (++stalls > 100000) return false;
        if (onFull) {
          onFull();
        } else {
          waitWritable(m_peer, 5);
        }
        continue;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads whatever has arrived, waiting (bounded) for at least count bytes;
  // deciphers with the receive cipher once keyed.
  Bytes read(int count, int timeoutMs = 3000) {
    Bytes out;
    if (!waitReadable(m_peer, count, timeoutMs)) return out;
    int avail = 0;
    ioctl(m_peer, FIONREAD, &avail);
    out.resize(static_cast<size_t>(avail));
    ssize_t n = ::recv(m_peer, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (receiveCipher.IsSet() && !out.empty()) receiveCipher.Apply(out.data(), out.size(), true);
    return out;
  }

  void closePeer() {
    if (m_peer >= 0) ::close(m_peer);
    m_peer = -1;
  }

  SessionCipher sendCipher;     // the far end's send stream
  SessionCipher receiveCipher;  // the far end's receive stream

 private:
  int m_listen = -1;
  int m_peer = -1;
  uint16_t m_port = 0;
};

// Polls until pred holds, waiting on the connection's descriptor between
// polls; false when it never does.
template <typename Pred>
bool pollUntil(ProtocolConnection& conn, int64_t now, Pred pred, int maxPolls = 2000) {
  for (int i = 0; i < maxPolls; ++i) {
    if (pred()) return true;
    conn.Poll(now);
    if (pred()) return true;
    if (conn.descriptor() >= 0) {
      pollfd p{conn.descriptor(), POLLIN, 0};
      ::poll(&p, 1, 2);
    }
  }
  return pred();
}

}  // namespace protocol_test
