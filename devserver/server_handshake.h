// The server's side of the connection handshake, for the development server.
//
//   Start           fresh key pair; MSG_PUBLIC_KEY (wrapped) goes out, then
//                   the receive cipher is reset: the client answers in the
//                   clear
//   client's MSG_SESSION_KEY
//                   decrypted with the own key: keys the receive cipher, so
//                   every byte after that frame is deciphered
//   client's MSG_PUBLIC_KEY
//                   imported; fresh material encrypted to it goes out as
//                   MSG_SESSION_KEY, then keys the send cipher
//
// Both frames the server sends travel under its send key of the moment:
// none on a fresh connection (the connection starts unkeyed), the previous
// one when Start is called again on a secured connection to restart the
// exchange, since the client rekeys its receive side only after reading
// the new MSG_SESSION_KEY. The connection is secured once both ciphers are
// keyed.
//
// Thread: one object per connection, used by the thread that serves it.
#pragma once

#include "net/handshake.h"
#include "net/key_exchange.h"
#include "net/key_wrap_key.h"

class ProtocolMessage;

class ServerHandshake {
 public:
  enum class Step {
    NotHandshake,  // not a handshake message: the caller handles it
    InProgress,    // taken; one direction keyed or nothing yet
    Secured,       // both ciphers keyed
    Failed,        // refused; the affected cipher is left unkeyed
  };

  explicit ServerHandshake(const KeyWrapKey& wrapKey, CryptoRandom& random = systemCryptoRandom());

  // Sends a fresh wrapped public key and resets the receive cipher. False
  // when the key cannot be made or the send fails.
  bool Start(HandshakeTransport& transport);

  // Takes one received message; MSG_SESSION_KEY and MSG_PUBLIC_KEY are
  // handled, anything else is NotHandshake.
  Step OnMessage(HandshakeTransport& transport, const ProtocolMessage& message);

  static bool IsSecured(HandshakeTransport& transport);

 private:
  Step OnSessionKey(HandshakeTransport& transport, const ProtocolMessage& message);
  Step OnPublicKey(HandshakeTransport& transport, const ProtocolMessage& message);

  KeyWrapKey m_wrapKey;
  CryptoRandom* m_random;
  KeyExchange m_own;   // the pair whose public half was sent by Start
  KeyExchange m_peer;  // the client's key
};
