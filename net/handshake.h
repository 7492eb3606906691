// The client side of the connection handshake: one handler of the server's
// MSG_PUBLIC_KEY and MSG_SESSION_KEY for every connection kind.
//
// Sections:
//   HandshakeResult      what one message did to its connection
//   HandshakeTransport   the two ciphers and Send of one connection
//   HandshakeLink        what a handler works on
//   Handshake            the handlers and the blob helpers the server shares
//
// Exchange on every connection (ciphers start unkeyed):
//   server  MSG_PUBLIC_KEY   wrapped server key, in the clear
//   client  MSG_SESSION_KEY  256 bytes of fresh material encrypted to it, in
//                            the clear; the client keys its send cipher
//   client  MSG_PUBLIC_KEY   wrapped client key, the first enciphered frame
//   server  MSG_SESSION_KEY  the server's material; the client keys its
//                            receive cipher and the connection is secured
//
// Results, not reasons: a handler says what happened (HandshakeResult) and
// the owner decides what it records and what follows once a connection is
// secured. A blob too short to hold a key and a failed unwrap stop without
// a failure to record (Stopped), as does a failed session key on the
// universe connection, whose owner learns of it when its connect wait ends.
//
// Threads and locks: handlers run on the polling thread inside the owner's
// dispatch, with qv_api_mutex held. The ProtocolConnection form holds the
// connection's protocol mutex while it touches the ciphers and releases it
// before it returns to the owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/connection_kind.h"
#include "net/error_sink.h"
#include "net/key_exchange.h"
#include "net/key_wrap_key.h"
#include "net/send_result.h"
#include "net/session_cipher.h"

class ProtocolConnection;
class ProtocolMessage;

// ---- HandshakeResult --------------------------------------------------------

enum class HandshakeResult : std::uint8_t {
  NotHandshake,  // neither MSG_PUBLIC_KEY nor MSG_SESSION_KEY: not taken
  Stopped,       // taken and dropped, with nothing for the owner to record
  Failed,        // the exchange failed on this connection
  InProgress,    // a cipher was keyed; the connection is not secured yet
  Secured,       // both ciphers of the connection are keyed
};

// ---- HandshakeTransport -----------------------------------------------------

// One connection as the handshake sees it. The development server's side of
// the exchange uses the same interface over its own connections.
class HandshakeTransport {
 public:
  virtual ~HandshakeTransport() = default;
  virtual SessionCipher& SendCipher() = 0;
  virtual SessionCipher& ReceiveCipher() = 0;
  // Sent when written or queued; anything else means the frame is lost.
  virtual SendResult Send(ProtocolMessage& message) = 0;
};

class ConnectionTransport final : public HandshakeTransport {
 public:
  explicit ConnectionTransport(ProtocolConnection& connection) : m_connection(connection) {}
  SessionCipher& SendCipher() override;
  SessionCipher& ReceiveCipher() override;
  SendResult Send(ProtocolMessage& message) override;

 private:
  ProtocolConnection& m_connection;
};

// ---- HandshakeLink ----------------------------------------------------------

struct HandshakeLink {
  HandshakeTransport& transport;
  KeyExchange& ownKey;   // the key pair this side sends
  KeyExchange& peerKey;  // the key the server sent
  // Null: the key in force (loadKeyWrapKey) and the system random source.
  const KeyWrapKey* wrapKey = nullptr;
  CryptoRandom* random = nullptr;
  // Where a refused key-wrapping setting is reported; null: standard error.
  ErrorSink* errors = nullptr;
};

// ---- Handshake --------------------------------------------------------------

namespace Handshake {

inline constexpr std::uint16_t kVersion = 5;    // version of both messages sent
inline constexpr std::size_t kMaxValue = 1028;  // bytes of tag 80 looked at

// The client's handler of the server's two handshake messages on a
// connection of any kind, with that connection's two key handles. Holds the
// connection's protocol mutex while it changes the ciphers and sends.
HandshakeResult OnServerMessage(ConnectionKind kind, ProtocolConnection& connection,
                                KeyExchange& ownKey, KeyExchange& peerKey,
                                const ProtocolMessage& message);

// The same steps over any transport. The public-key step is the same on
// every connection; a failed session key is Stopped on the universe
// connection and Failed on the other three.
HandshakeResult OnPublicKey(const ProtocolMessage& message, HandshakeLink& link);
HandshakeResult OnSessionKey(ConnectionKind kind, const ProtocolMessage& message,
                             HandshakeLink& link);

// ---- blob helpers, shared with the server side ------------------------------

// Generates a fresh key pair in own and builds MSG_PUBLIC_KEY (version 5)
// with its wrapped blob in out. False when the key, the export or the wrap
// fails.
bool BuildPublicKeyMessage(KeyExchange& own, const KeyWrapKey& wrapKey, ProtocolMessage& out);

// Result of reading a peer's MSG_PUBLIC_KEY.
enum class PeerBlob {
  Missing,    // no tag 80 data record
  TooShort,   // 4 bytes or fewer: nothing to unwrap
  Unwrapped,  // blob holds the header word and the unwrapped DER
  WrapFailed,
};
// Copies at most kMaxValue bytes of tag 80 into blob and unwraps the part
// after the header word.
PeerBlob ReadPeerBlob(const ProtocolMessage& message, const KeyWrapKey& wrapKey,
                      std::vector<std::uint8_t>& blob);

// Builds MSG_SESSION_KEY (version 5) carrying data in tag 80.
void BuildSessionKeyMessage(const std::uint8_t* data, std::size_t length, ProtocolMessage& out);

// The key-wrapping key for link: its own when set, else the key in force.
// False when the setting is refused, after a line naming its source (never
// the key) on the link's error sink.
bool ResolveWrapKey(const HandshakeLink& link, KeyWrapKey& key);

}  // namespace Handshake
