// ServerSession: the server's end of one accepted TCP connection of the
// development server: its own framing on top of ProtocolMessage and
// SessionCipher, the two stream ciphers, the server side of the key
// exchange, and a queue of enciphered bytes waiting for the socket.
//
// Framing, inbound: received bytes are deciphered once each (from the mark
// on, once the receive cipher is keyed), complete frames are taken from the
// front one at a time, and each message is handed to the server before the
// next frame is deciphered, so a handler that keys the receive cipher keys
// it for exactly the bytes behind its message. A MSG_COMPRESSED container is
// inflated (at most the message limit) and its messages handed over in
// order. Anything malformed closes the session.
//
// Framing, outbound: a frame is serialised, packed as asked, enciphered at
// once (so the order of Send calls is the order of the stream) and queued.
//
// Thread: owned and used by the server's loop thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "devserver/server_handshake.h"
#include "devserver/server_role.h"
#include "net/handshake.h"
#include "net/session_cipher.h"

class DevServer;
class ProtocolMessage;

class ServerSession : public HandshakeTransport {
 public:
  // How a frame goes out.
  enum class Packing {
    Auto,    // as the client does: compressed from 240 bytes when shorter,
             // never for channel data, gateway connect, 128, 129, 192
    Never,   // always plain
    Always,  // always as a container, even when that is longer
  };

  // Send results besides 0.
  static constexpr int kSendClosed = 439;    // the session is closing
  static constexpr int kSendTooLarge = 415;  // does not serialise or pack

  ServerSession(DevServer& server, uint32_t id, ConnectionKind role, int fd, std::string peer,
                const KeyWrapKey& wrapKey);
  ~ServerSession() override;
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  uint32_t id() const { return m_id; }
  ConnectionKind role() const { return m_role; }
  const std::string& peer() const { return m_peer; }
  int fd() const { return m_fd; }
  DevServer& server() { return m_server; }
  bool secured() const { return m_send.IsSet() && m_receive.IsSet(); }
  bool closing() const { return m_closing; }

  // ---- HandshakeTransport ---------------------------------------------------
  SessionCipher& SendCipher() override { return m_send; }
  SessionCipher& ReceiveCipher() override { return m_receive; }
  // Packing::Auto, or Always when the server packs everything.
  int Send(ProtocolMessage& message) override;

  // ---- sending --------------------------------------------------------------
  int send(ProtocolMessage& message, Packing packing);
  // One container holding the messages in order, in the header form of
  // version.
  int sendContainer(const std::vector<ProtocolMessage*>& messages, uint16_t version = 5);
  // A plain frame that leaves one byte per loop turn, so the peer sees it
  // arrive in many reads.
  int sendTrickled(ProtocolMessage& message);
  // Bytes as they are, enciphered when the send cipher is keyed. For tests of
  // the peer's framing.
  int sendBytes(const std::vector<uint8_t>& bytes);

  // Closes after the queued bytes are written (or at once with flush false).
  void close(bool flush = true);

  // ---- loop side ------------------------------------------------------------
  // Reads what the socket holds and handles every complete frame. False
  // once the session is to be removed.
  bool onReadable();
  // Writes what the socket takes. False once the session is to be removed.
  bool onWritable();
  bool wantsWrite() const { return !m_out.empty(); }
  bool trickling() const { return !m_out.empty() && m_out.front().trickle; }
  bool finished() const { return m_closing && (m_out.empty() || !m_flushOnClose); }

  // Handshake steps, driven by the server core.
  bool startHandshake();
  ServerHandshake::Step handshakeMessage(const ProtocolMessage& message);
  bool helloSeen() const { return m_helloSeen; }
  void setHelloSeen() { m_helloSeen = true; }

  // True the first time this connection carries type in that direction.
  bool markSeen(uint16_t type, bool inbound) {
    return m_seenTypes.insert((uint32_t{type} << 1) | (inbound ? 1u : 0u)).second;
  }

  // Counters for the log line at close.
  uint64_t messagesIn() const { return m_messagesIn; }
  uint64_t messagesOut() const { return m_messagesOut; }

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    bool trickle = false;
  };

  enum class FrameResult { NeedMore, Handled, Error };

  int queueFrame(std::vector<uint8_t> bytes, bool trickle);
  FrameResult nextFrame();
  bool handOver(ProtocolMessage& message);
  void protocolError(const char* what);

  DevServer& m_server;
  const uint32_t m_id;
  const ConnectionKind m_role;
  int m_fd;
  const std::string m_peer;

  SessionCipher m_send;
  SessionCipher m_receive;
  ServerHandshake m_handshake;
  bool m_helloSeen = false;

  std::vector<uint8_t> m_in;  // received bytes not yet taken as frames
  size_t m_decrypted = 0;     // leading bytes of m_in already deciphered
  std::vector<uint8_t> m_inflated;
  std::deque<Chunk> m_out;

  bool m_closing = false;
  bool m_flushOnClose = true;
  uint64_t m_messagesIn = 0;
  uint64_t m_messagesOut = 0;
  std::set<uint32_t> m_seenTypes;
};
