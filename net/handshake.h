// The client side of the connection handshake: the eight handlers of the
// server's MSG_PUBLIC_KEY and MSG_SESSION_KEY, one pair per connection.
//
// Sections:
//   HandshakeOwner       follow-ups the client instance provides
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
// Failures are reported only through the connection's reason (463) where
// the table of each handler says so; a blob too short to hold a key and a
// failed unwrap stop silently, and the owner's waits time out.
//
// Threads and locks: handlers run on the polling thread inside the owner's
// dispatch, with qv_api_mutex held. The ProtocolConnection forms hold the
// connection's protocol mutex while they touch its ciphers and release it
// before calling the owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/key_exchange.h"
#include "net/key_wrap_key.h"
#include "net/session_cipher.h"

class ProtocolConnection;
class ProtocolMessage;

// ---- HandshakeOwner ---------------------------------------------------------

// The client instance's side of a completed exchange.
class HandshakeOwner {
 public:
  virtual ~HandshakeOwner() = default;

  // The instance is marked destroyed: no callbacks any more.
  virtual bool IsBeingDestroyed() const = 0;
  // Both ciphers of the universe connection are keyed.
  virtual bool IsUniverseSecured() const = 0;
  // The universe connection has just been secured: fire QV_CALLBACK_CREATE
  // with 0 when one is installed. Not called while being destroyed.
  virtual void OnUniverseSecured() = 0;
  // Identification messages of the other connections, sent once both their
  // own ciphers and the universe ciphers are keyed.
  virtual void SendWorldEnter() = 0;
  virtual void SendXferLogin() = 0;
  virtual void SendVoipcastLogin() = 0;
};

// ---- HandshakeTransport -----------------------------------------------------

// One connection as the handshake sees it. The development server's side of
// the exchange uses the same interface over its own connections.
class HandshakeTransport {
 public:
  virtual ~HandshakeTransport() = default;
  virtual SessionCipher& SendCipher() = 0;
  virtual SessionCipher& ReceiveCipher() = 0;
  // 0 when written or queued; anything else means the frame is lost.
  virtual int Send(ProtocolMessage& message) = 0;
};

class ConnectionTransport final : public HandshakeTransport {
 public:
  explicit ConnectionTransport(ProtocolConnection& connection) : connection_(connection) {}
  SessionCipher& SendCipher() override;
  SessionCipher& ReceiveCipher() override;
  int Send(ProtocolMessage& message) override;

 private:
  ProtocolConnection& connection_;
};

// ---- HandshakeLink ----------------------------------------------------------

struct HandshakeLink {
  HandshakeTransport& transport;
  KeyExchange& ownKey;   // the key pair this side sends
  KeyExchange& peerKey;  // the key the server sent
  std::int32_t& reason;  // the connection's last reason
  // Null: the key in force (loadKeyWrapKey) and the system random source.
  const KeyWrapKey* wrapKey = nullptr;
  CryptoRandom* random = nullptr;
};

// ---- Handshake --------------------------------------------------------------

enum class HandshakeConnection { Universe, World, Xfer, Voipcast };

namespace Handshake {

inline constexpr std::uint16_t kKeyTag = 80;    // tag 80 carries blob or material
inline constexpr std::uint16_t kVersion = 5;    // version of both messages sent
inline constexpr std::size_t kMaxValue = 1028;  // bytes of tag 80 looked at

// The forms the client instance calls from its dispatcher, with the
// connection the message came on, its two handles and its last reason.
// One signature for all eight, so a dispatcher can keep them in tables.
using ConnectionHandler = void(HandshakeOwner& owner, ProtocolConnection& connection,
                               KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                               const ProtocolMessage& message);
ConnectionHandler OnPublicKeyUniverse;
ConnectionHandler OnSessionKeyUniverse;
ConnectionHandler OnPublicKeyWorld;
ConnectionHandler OnSessionKeyWorld;
ConnectionHandler OnPublicKeyXfer;
ConnectionHandler OnSessionKeyXfer;
ConnectionHandler OnPublicKeyVoipcast;
ConnectionHandler OnSessionKeyVoipcast;

// The same handlers over any transport. The public-key handler is the same
// on every connection; the session-key handler differs per connection in
// what a failure records and what follows once the connection is secured.
void OnPublicKey(const ProtocolMessage& message, HandshakeLink& link);
void OnSessionKey(const ProtocolMessage& message, HandshakeLink& link, HandshakeConnection which,
                  HandshakeOwner& owner);

// ---- blob helpers, shared with the server side ----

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
// False (an error line on standard error, never the key) when the setting
// is refused.
bool ResolveWrapKey(const HandshakeLink& link, KeyWrapKey& key);

}  // namespace Handshake
