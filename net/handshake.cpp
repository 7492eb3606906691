// Sections:
//   transport        ConnectionTransport over a ProtocolConnection
//   blob helpers     building and reading the two handshake messages
//   handlers         public key, session key, the eight connection forms
#include "net/handshake.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "client/qv_reasons.h"
#include "net/message_types.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"

// ---- transport --------------------------------------------------------------

SessionCipher& ConnectionTransport::SendCipher() {
  return connection_.sendCipher();
}
SessionCipher& ConnectionTransport::ReceiveCipher() {
  return connection_.receiveCipher();
}
int ConnectionTransport::Send(ProtocolMessage& message) {
  return connection_.Send(message);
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
  out.AddData(Handshake::kKeyTag, blob, length);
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
  const MessageAttribute* record = message.Find(kKeyTag, WIRE_DATA);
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
  out.AddData(kKeyTag, data, length);
}

bool Handshake::ResolveWrapKey(const HandshakeLink& link, KeyWrapKey& key) {
  if (link.wrapKey) {
    key = *link.wrapKey;
    return true;
  }
  std::string error;
  if (loadKeyWrapKey(key, error)) return true;
  // A configuration fault, not a handshake failure: say so plainly.
  std::fprintf(stderr, "handshake: %s\n", error.c_str());
  return false;
}

// ---- handlers ---------------------------------------------------------------

void Handshake::OnPublicKey(const ProtocolMessage& message, HandshakeLink& link) {
  SessionCipher& sendCipher = link.transport.SendCipher();
  sendCipher.Reset();

  KeyWrapKey wrapKey;
  if (!message.Find(kKeyTag, WIRE_DATA)) {
    link.reason = QV_REASON_ENCRYPTION_FAILED;
    return;
  }
  if (!ResolveWrapKey(link, wrapKey)) return;
  std::vector<std::uint8_t> blob;
  if (ReadPeerBlob(message, wrapKey, blob) != PeerBlob::Unwrapped) return;

  if (!link.peerKey.ImportPeerKey(blob.data(), blob.size())) {
    link.reason = QV_REASON_ENCRYPTION_FAILED;
    return;
  }
  // Never continue with material the random source did not fill.
  CryptoRandom& random = link.random ? *link.random : systemCryptoRandom();
  Material material;
  if (!random.Fill(material.bytes, sizeof material.bytes) ||
      !link.peerKey.EncryptForPeer(material.bytes, sizeof material.bytes)) {
    link.reason = QV_REASON_ENCRYPTION_FAILED;
    return;
  }

  {
    ProtocolMessage sessionKey;
    BuildSessionKeyMessage(link.peerKey.Output().data(), link.peerKey.Output().size(), sessionKey);
    // The send cipher is still unkeyed, so this goes in the clear. If it
    // is lost the connection is gone too; keying a cipher for it would
    // only leave key material behind.
    if (link.transport.Send(sessionKey) != 0) {
      link.peerKey.Reset();
      return;
    }
  }
  link.peerKey.Reset();
  sendCipher.SetKey(material.bytes, sizeof material.bytes);

  if (!sendCipher.IsSet()) {
    link.reason = QV_REASON_ENCRYPTION_FAILED;
    return;
  }
  ProtocolMessage publicKey;
  switch (buildOwnPublicKey(link.ownKey, wrapKey, publicKey)) {
    case OwnBlob::KeyFailed:
      link.reason = QV_REASON_ENCRYPTION_FAILED;
      return;
    case OwnBlob::WrapFailed:
      return;
    case OwnBlob::Built:
      break;
  }
  // The first frame under the new send key.
  link.transport.Send(publicKey);
}

namespace {

enum class SessionKeyStep { Failed, Keyed, Secured };

SessionKeyStep receiveSessionKey(HandshakeLink& link, const ProtocolMessage& message) {
  SessionCipher& receiveCipher = link.transport.ReceiveCipher();
  receiveCipher.Reset();

  const MessageAttribute* record = message.Find(Handshake::kKeyTag, WIRE_DATA);
  if (!record) return SessionKeyStep::Failed;
  const auto value = record->AsData();
  const auto data = value.first(std::min(value.size(), Handshake::kMaxValue));
  if (data.empty() || allZero(data)) return SessionKeyStep::Failed;

  if (!link.ownKey.DecryptFromPeer(data.data(), data.size())) {
    link.ownKey.Reset();
    return SessionKeyStep::Failed;
  }
  receiveCipher.SetKey(link.ownKey.Output().data(), link.ownKey.Output().size());
  link.ownKey.Reset();
  // Material the cipher refuses (under 32 bytes) keys nothing: a failure,
  // not a silent half-keyed connection.
  if (!receiveCipher.IsSet()) return SessionKeyStep::Failed;
  return link.transport.SendCipher().IsSet() ? SessionKeyStep::Secured : SessionKeyStep::Keyed;
}

void finishSessionKey(HandshakeConnection which, HandshakeOwner& owner, std::int32_t& reason,
                      SessionKeyStep step) {
  if (step == SessionKeyStep::Failed) {
    // On the universe connection the owner's connect wait times out.
    if (which != HandshakeConnection::Universe) reason = QV_REASON_ENCRYPTION_FAILED;
    return;
  }
  if (step != SessionKeyStep::Secured) return;
  switch (which) {
    case HandshakeConnection::Universe:
      if (!owner.IsBeingDestroyed()) owner.OnUniverseSecured();
      break;
    case HandshakeConnection::World:
      reason = QV_REASON_SUCCESS;
      if (owner.IsUniverseSecured()) owner.SendWorldEnter();
      break;
    case HandshakeConnection::Xfer:
      if (owner.IsUniverseSecured()) {
        reason = QV_REASON_SUCCESS;
        owner.SendXferLogin();
      }
      break;
    case HandshakeConnection::Voipcast:
      if (owner.IsUniverseSecured()) {
        reason = QV_REASON_SUCCESS;
        owner.SendVoipcastLogin();
      }
      break;
  }
}

// Runs step on a link over the connection, holding its protocol mutex.
template <typename Step>
auto underProtocolMutex(ProtocolConnection& connection, KeyExchange& ownKey, KeyExchange& peerKey,
                        std::int32_t& reason, Step step) {
  std::lock_guard<SockMutex> hold(connection.protocolMutex());
  ConnectionTransport transport(connection);
  HandshakeLink link{transport, ownKey, peerKey, reason};
  return step(link);
}

void onPublicKeyOf(const ProtocolMessage& message, ProtocolConnection& connection,
                   KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason) {
  underProtocolMutex(connection, ownKey, peerKey, reason,
                     [&](HandshakeLink& link) { Handshake::OnPublicKey(message, link); });
}

void onSessionKeyOf(const ProtocolMessage& message, ProtocolConnection& connection,
                    KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                    HandshakeConnection which, HandshakeOwner& owner) {
  const SessionKeyStep step =
      underProtocolMutex(connection, ownKey, peerKey, reason,
                         [&](HandshakeLink& link) { return receiveSessionKey(link, message); });
  // The follow-ups send on this or another connection; they take their
  // own locks.
  finishSessionKey(which, owner, reason, step);
}

}  // namespace

void Handshake::OnSessionKey(const ProtocolMessage& message, HandshakeLink& link,
                             HandshakeConnection which, HandshakeOwner& owner) {
  finishSessionKey(which, owner, link.reason, receiveSessionKey(link, message));
}

// The public-key step needs nothing from the owner.

void Handshake::OnPublicKeyUniverse(HandshakeOwner& /*owner*/, ProtocolConnection& connection,
                                    KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                                    const ProtocolMessage& message) {
  onPublicKeyOf(message, connection, ownKey, peerKey, reason);
}

void Handshake::OnSessionKeyUniverse(HandshakeOwner& owner, ProtocolConnection& connection,
                                     KeyExchange& ownKey, KeyExchange& peerKey,
                                     std::int32_t& reason, const ProtocolMessage& message) {
  onSessionKeyOf(message, connection, ownKey, peerKey, reason, HandshakeConnection::Universe,
                 owner);
}

void Handshake::OnPublicKeyWorld(HandshakeOwner& /*owner*/, ProtocolConnection& connection,
                                 KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                                 const ProtocolMessage& message) {
  onPublicKeyOf(message, connection, ownKey, peerKey, reason);
}

void Handshake::OnSessionKeyWorld(HandshakeOwner& owner, ProtocolConnection& connection,
                                  KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                                  const ProtocolMessage& message) {
  onSessionKeyOf(message, connection, ownKey, peerKey, reason, HandshakeConnection::World, owner);
}

void Handshake::OnPublicKeyXfer(HandshakeOwner& /*owner*/, ProtocolConnection& connection,
                                KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                                const ProtocolMessage& message) {
  onPublicKeyOf(message, connection, ownKey, peerKey, reason);
}

void Handshake::OnSessionKeyXfer(HandshakeOwner& owner, ProtocolConnection& connection,
                                 KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                                 const ProtocolMessage& message) {
  onSessionKeyOf(message, connection, ownKey, peerKey, reason, HandshakeConnection::Xfer, owner);
}

void Handshake::OnPublicKeyVoipcast(HandshakeOwner& /*owner*/, ProtocolConnection& connection,
                                    KeyExchange& ownKey, KeyExchange& peerKey, std::int32_t& reason,
                                    const ProtocolMessage& message) {
  onPublicKeyOf(message, connection, ownKey, peerKey, reason);
}

void Handshake::OnSessionKeyVoipcast(HandshakeOwner& owner, ProtocolConnection& connection,
                                     KeyExchange& ownKey, KeyExchange& peerKey,
                                     std::int32_t& reason, const ProtocolMessage& message) {
  onSessionKeyOf(message, connection, ownKey, peerKey, reason, HandshakeConnection::Voipcast,
                 owner);
}
