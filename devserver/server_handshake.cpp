/*
 * Runs the server's half of the key exchange with two separate key objects: m_own decrypts the
 * material that keys the receive cipher, and m_peer encrypts the fresh material that keys the send
 * cipher. Start comes first, because a later MSG_SESSION_KEY can only be decrypted with the pair
 * it announced. The client's two messages may then come in either order, and the step that leaves
 * both ciphers keyed reports Secured. The ciphers belong to the transport, so progress is read
 * from them and not from a state kept here.
 */
#include "devserver/server_handshake.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"

namespace {

// Holds the raw send key while OnPublicKey runs. The destructor wipes it on every return path,
// with OPENSSL_cleanse because a compiler may drop a plain memset on a dying object.
struct Material {
  std::uint8_t bytes[KeyExchange::kSessionMaterialSize];
  ~Material() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}  // namespace

ServerHandshake::ServerHandshake(const KeyWrapKey& wrapKey, CryptoRandom& random)
    : m_wrapKey(wrapKey), m_random(&random), m_own(random), m_peer(random) {}

bool ServerHandshake::Start(HandshakeTransport& transport) {
  m_own.Reset();
  m_peer.Reset();
  ProtocolMessage publicKey;
  if (!Handshake::BuildPublicKeyMessage(m_own, m_wrapKey, publicKey)) return false;
  // Under the current send key: unkeyed on a fresh connection, the old key
  // on a restart, which the client still deciphers with.
  if (transport.Send(publicKey) != SendResult::Sent) return false;
  // The client answers in the clear.
  transport.ReceiveCipher().Reset();
  return true;
}

ServerHandshake::Step ServerHandshake::OnMessage(HandshakeTransport& transport,
                                                 const ProtocolMessage& message) {
  if (message.Type() == MSG_SESSION_KEY) return OnSessionKey(transport, message);
  if (message.Type() == MSG_PUBLIC_KEY) return OnPublicKey(transport, message);
  return Step::NotHandshake;
}

bool ServerHandshake::IsSecured(HandshakeTransport& transport) {
  return transport.SendCipher().IsSet() && transport.ReceiveCipher().IsSet();
}

ServerHandshake::Step ServerHandshake::OnSessionKey(HandshakeTransport& transport,
                                                    const ProtocolMessage& message) {
  SessionCipher& receiveCipher = transport.ReceiveCipher();
  // Dropped before the message is looked at, so a refused one cannot leave the previous key in
  // use.
  receiveCipher.Reset();
  const MessageAttribute* record = message.Find(TAG_KEY, WIRE_DATA);
  if (!record) return Step::Failed;
  const auto value = record->AsData();
  const auto data = value.first(std::min(value.size(), Handshake::kMaxValue));
  const bool ok = !data.empty() && m_own.DecryptFromPeer(data.data(), data.size());
  // Has to precede the reset of m_own, whose output holds the key bytes.
  if (ok) receiveCipher.SetKey(m_own.Output().data(), m_own.Output().size());
  // One key pair per exchange: the next Start makes a new one.
  m_own.Reset();
  // Tests the cipher and not ok, which covers a failed decryption as well as a key that SetKey did
  // not accept.
  if (!receiveCipher.IsSet()) return Step::Failed;
  return IsSecured(transport) ? Step::Secured : Step::InProgress;
}

ServerHandshake::Step ServerHandshake::OnPublicKey(HandshakeTransport& transport,
                                                   const ProtocolMessage& message) {
  SessionCipher& sendCipher = transport.SendCipher();
  std::vector<std::uint8_t> blob;
  if (Handshake::ReadPeerBlob(message, m_wrapKey, blob) != Handshake::PeerBlob::Unwrapped ||
      !m_peer.ImportPeerKey(blob.data(), blob.size())) {
    m_peer.Reset();
    return Step::Failed;
  }
  Material material;
  if (!m_random->Fill(material.bytes, sizeof material.bytes) ||
      !m_peer.EncryptForPeer(material.bytes, sizeof material.bytes)) {
    m_peer.Reset();
    return Step::Failed;
  }
  ProtocolMessage sessionKey;
  Handshake::BuildSessionKeyMessage(m_peer.Output().data(), m_peer.Output().size(), sessionKey);
  // Still under the current send key (none on a fresh connection): the
  // client rekeys its receive side only after reading this frame.
  const bool sent = transport.Send(sessionKey) == SendResult::Sent;
  // The encrypted copy is no longer needed once sent; the send cipher is keyed from the plain
  // material.
  m_peer.Reset();
  if (!sent) return Step::Failed;
  sendCipher.Reset();
  sendCipher.SetKey(material.bytes, sizeof material.bytes);
  if (!sendCipher.IsSet()) return Step::Failed;
  return IsSecured(transport) ? Step::Secured : Step::InProgress;
}
