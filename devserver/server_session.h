// ServerSession: the server's end of one accepted TCP connection of the
// development server: its own framing on top of ProtocolMessage and
// SessionCipher, the two stream ciphers, the server side of the key
// exchange, and a queue of enciphered bytes waiting for the socket.
//
// Framing, inbound: the client's own frame reader (net/frame_reader.h), so
// both ends cut, decipher and inflate the stream by one set of rules: each
// message is handed to the server before the next frame is deciphered, so a
// handler that keys the receive cipher keys it for exactly the bytes behind
// its message. A container may inflate to the message limit: the client's
// sender packs whatever comes out shorter, at any ratio. Anything malformed
// closes the session. At most one whole frame and one read behind
// it are held.
//
// Framing, outbound: a frame is serialised, packed as asked, enciphered at
// once (so the order of Send calls is the order of the stream) and queued
// in a buffer of its own size. A peer that lets more than the server's
// queue limit pile up is dropped rather than buffered without end.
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
#include "net/frame_reader.h"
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
  SendResult Send(ProtocolMessage& message) override;

  // ---- sending --------------------------------------------------------------
  // Every send gives Sent once its frame is queued; NotConnected while the
  // session is closing (or when this send closed it: the peer's queue is
  // over its limit), TooLarge for a message that does not serialise or
  // pack, CipherFailed when the send cipher failed (the session closes).
  SendResult send(ProtocolMessage& message, Packing packing);
  // One container holding the messages in order, in the header form of
  // version.
  SendResult sendContainer(const std::vector<ProtocolMessage*>& messages, uint16_t version = 5);
  // A plain frame that leaves one byte per loop turn, so the peer sees it
  // arrive in many reads.
  SendResult sendTrickled(ProtocolMessage& message);
  // Bytes as they are, enciphered when the send cipher is keyed. For tests of
  // the peer's framing.
  SendResult sendBytes(const std::vector<uint8_t>& bytes);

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

  // Memory the session holds for its peer: received bytes not yet taken
  // (with the container being handed out) and enciphered bytes waiting for
  // the socket.
  size_t inboundBytes() const { return m_in.size() - m_inStart; }
  size_t queuedBytes() const { return m_queuedBytes; }
  size_t heldBytes() const;

  // ---- time-outs (the server's clock, milliseconds) -------------------------
  // A connection is admitted once its role accepted who it is (a login, a
  // world entry); before that it is closed after the server's pre-login
  // time-out, so a peer that connects and stays silent holds nothing long.
  void admit() { m_admitted = true; }
  bool admitted() const { return m_admitted; }
  int64_t openedMs() const { return m_openedMs; }
  // When bytes last arrived; with part of a frame buffered, how long it has
  // been left hanging.
  int64_t lastInboundMs() const { return m_lastInboundMs; }
  // When the last frame was queued for the peer (or the session opened).
  int64_t lastOutboundMs() const { return m_lastOutboundMs; }

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    bool trickle = false;
  };

  class Inbound;

  SendResult queueFrame(std::vector<uint8_t> bytes, bool trickle);
  // Hands every complete message to the server; false once closing.
  bool readFrames();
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

  std::vector<uint8_t> m_in;  // received bytes; those before m_inStart are taken
  size_t m_inStart = 0;
  FrameReader m_reader{ProtocolMessage::kMaxSize, FrameReader::InflateLimit::MessageLimit};
  std::deque<Chunk> m_out;
  size_t m_queuedBytes = 0;  // unsent bytes of m_out

  bool m_admitted = false;
  int64_t m_openedMs = 0;
  int64_t m_lastInboundMs = 0;
  int64_t m_lastOutboundMs = 0;
  bool m_closing = false;
  bool m_flushOnClose = true;
  uint64_t m_messagesIn = 0;
  uint64_t m_messagesOut = 0;
  std::set<uint32_t> m_seenTypes;
};
