// Sections:
//   transport        ConnectionTransport over a ProtocolConnection
//   blob helpers     building and reading the two handshake messages
//   handlers         public key, session key, the connection form
#include "net/handshake.h"
#include "net/record_tags.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "net/message_types.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"

// ---- transport --------------------------------------------------------------

SessionCipher& ConnectionTransport::SendCipher() {
  return m_connection.sendCipher();
}
SessionCipher& ConnectionTransport::ReceiveCipher() {
  return m_connection.receiveCipher();
}
SendResult ConnectionTransport::Send(ProtocolMessage& message) {
  return m_connection.Send(message);
}

// ---- blob helpers -----------------------------------------------------------

namespace {

struct Material {
  std::uint8_t bytes[KeyExchange::kSessionMaterialSize];
  ~Material() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

bool allZero(std::span<const std::uint8_t> data) {
  return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; });
}

// The client's handler tells a key failure, which it reports, from a wrap
// failure, which it does not.
enum class OwnBlob { Built, KeyFailed, WrapFailed };

OwnBlob buildOwnPublicKey(KeyExchange& own, const KeyWrapKey& wrapKey, ProtocolMessage& out) {
  std::uint8_t blob[KeyExchange::kExportBufferSize];
  std::size_t length = 0;
  if (!own.GenerateKey() || !own.ExportPublicKey(blob, sizeof blob, length))
    return OwnBlob::KeyFailed;
  if (!applyKeyWrap(wrapKey, std::span<std::uint8_t>(blob + KeyExchange::kHeaderSize,
                                                     length - KeyExchange::kHeaderSize))) {
    return OwnBlob::WrapFailed;
  }
  out.SetHeader(MSG_PUBLIC_KEY, 0, Handshake::kVersion);
  out.AddData(TAG_KEY, blob, length);
  return OwnBlob::Built;
}

}  // namespace

bool Handshake::BuildPublicKeyMessage(KeyExchange& own, const KeyWrapKey& wrapKey,
                                      ProtocolMessage& out) {
  return buildOwnPublicKey(own, wrapKey, out) == OwnBlob::Built;
}

Handshake::PeerBlob Handshake::ReadPeerBlob(const ProtocolMessage& message,
                                            const KeyWrapKey& wrapKey,
                                            std::vector<std::uint8_t>& blob) {
  blob.clear();
  const MessageAttribute* record = message.Find(TAG_KEY, WIRE_DATA);
  if (!record) return PeerBlob::Missing;
  const auto value = record->AsData();
  const std::size_t length = std::min(value.size(), kMaxValue);
  if (length <= KeyExchange::kHeaderSize) return PeerBlob::TooShort;
  blob.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  if (!applyKeyWrap(wrapKey, std::span<std::uint8_t>(blob).subspan(KeyExchange::kHeaderSize))) {
    blob.clear();
    return PeerBlob::WrapFailed;
  }
  return PeerBlob::Unwrapped;
}

void Handshake::BuildSessionKeyMessage(const std::uint8_t* data, std::size_t length,
                                       ProtocolMessage& out) {
  out.SetHeader(MSG_SESSION_KEY, 0, kVersion);
  out.AddData(TAG_KEY, data, length);
}

bool Handshake::ResolveWrapKey(const HandshakeLink& link, KeyWrapKey& key) {
  if (link.wrapKey) {
    key = *link.wrapKey;
    return true;
  }
  std::string error;
  if (loadKeyWrapKey(key, error)) return true;
  // A configuration fault, not a handshake failure: say so plainly.
  ErrorSink standardError;
  ErrorSink& sink = link.errors != nullptr ? *link.errors : standardError;
  errno = EINVAL;
  sink.Report(EINVAL, ("handshake: " + error).c_str());
  return false;
}

// ---- handlers ---------------------------------------------------------------

HandshakeResult Handshake::OnPublicKey(const ProtocolMessage& message, HandshakeLink& link) {
  SessionCipher& sendCipher = link.transport.SendCipher();
  sendCipher.Reset();

  KeyWrapKey wrapKey;
  if (!message.Find(TAG_KEY, WIRE_DATA)) return HandshakeResult::Failed;
  // Without a usable key no exchange can ever succeed on this connection.
  if (!ResolveWrapKey(link, wrapKey)) return HandshakeResult::Failed;
  std::vector<std::uint8_t> blob;
  if (ReadPeerBlob(message, wrapKey, blob) != PeerBlob::Unwrapped) return HandshakeResult::Stopped;

  if (!link.peerKey.ImportPeerKey(blob.data(), blob.size())) return HandshakeResult::Failed;
  // Never continue with material the random source did not fill.
  CryptoRandom& random = link.random ? *link.random : systemCryptoRandom();
  Material material;
  if (!random.Fill(material.bytes, sizeof material.bytes) ||
      !link.peerKey.EncryptForPeer(material.bytes, sizeof material.bytes)) {
    return HandshakeResult::Failed;
  }

  {
    ProtocolMessage sessionKey;
    BuildSessionKeyMessage(link.peerKey.Output().data(), link.peerKey.Output().size(), sessionKey);
    // The send cipher is still unkeyed, so this goes in the clear. If it
    // is lost the connection is gone too; keying a cipher for it would
    // only leave key material behind.
    if (link.transport.Send(sessionKey) != SendResult::Sent) {
      link.peerKey.Reset();
      return HandshakeResult::Stopped;
    }
  }
  link.peerKey.Reset();
  sendCipher.SetKey(material.bytes, sizeof material.bytes);

  if (!sendCipher.IsSet()) return HandshakeResult::Failed;
  ProtocolMessage publicKey;
  switch (buildOwnPublicKey(link.ownKey, wrapKey, publicKey)) {
    case OwnBlob::KeyFailed:
      return HandshakeResult::Failed;
    case OwnBlob::WrapFailed:
      return HandshakeResult::Stopped;
    case OwnBlob::Built:
      break;
  }
  // The first frame under the new send key. The connection is secured only
  // by the server's session key that answers it, even on a restart whose
  // receive cipher is still keyed from before.
  link.transport.Send(publicKey);
  return HandshakeResult::InProgress;
}

HandshakeResult Handshake::OnSessionKey(ConnectionKind kind, const ProtocolMessage& message,
                                        HandshakeLink& link) {
  SessionCipher& receiveCipher = link.transport.ReceiveCipher();
  receiveCipher.Reset();
  // On the universe connection the owner's connect wait ends the story.
  const HandshakeResult failed =
      kind == ConnectionKind::Universe ? HandshakeResult::Stopped : HandshakeResult::Failed;

  const MessageAttribute* record = message.Find(TAG_KEY, WIRE_DATA);
  if (!record) return failed;
  const auto value = record->AsData();
  const auto data = value.first(std::min(value.size(), kMaxValue));
  if (data.empty() || allZero(data)) return failed;

  if (!link.ownKey.DecryptFromPeer(data.data(), data.size())) {
    link.ownKey.Reset();
    return failed;
  }
  receiveCipher.SetKey(link.ownKey.Output().data(), link.ownKey.Output().size());
  link.ownKey.Reset();
  // Material the cipher refuses (under 32 bytes) keys nothing: a failure,
  // not a silent half-keyed connection.
  if (!receiveCipher.IsSet()) return failed;
  return link.transport.SendCipher().IsSet() ? HandshakeResult::Secured
                                             : HandshakeResult::InProgress;
}

HandshakeResult Handshake::OnServerMessage(ConnectionKind kind, ProtocolConnection& connection,
                                           KeyExchange& ownKey, KeyExchange& peerKey,
                                           const ProtocolMessage& message) {
  const std::uint16_t type = message.Type();
  if (type != MSG_PUBLIC_KEY && type != MSG_SESSION_KEY) return HandshakeResult::NotHandshake;
  std::lock_guard<SockMutex> hold(connection.protocolMutex());
  ConnectionTransport transport(connection);
  HandshakeLink link{transport, ownKey, peerKey};
  link.errors = &connection.errorSink();
  return type == MSG_PUBLIC_KEY ? OnPublicKey(message, link) : OnSessionKey(kind, message, link);
}
