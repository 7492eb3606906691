// The handshake's decoders of outside input: the peer key blob (header
// word and strict DER, then the point checks), the encrypted session
// material, and the two handlers around them.
//
// Input: mode, option, then the data.
//   mode % 5 = 0  KeyExchange::ImportPeerKey on the data
//              1  KeyExchange::DecryptFromPeer with the target's own key
//              2  the data wrapped as a server's MSG_PUBLIC_KEY value, read
//                 back with Handshake::ReadPeerBlob, then imported
//              3  the same message through Handshake::OnPublicKey
//              4  the data as a server's MSG_SESSION_KEY through
//                 Handshake::OnSessionKey, for the connection option % 4;
//                 option bit 2: the send cipher is already keyed
//   option bit 5  (modes 3 and 4) the transport's sends fail
//
// The own key pair and every draw come from a repeatable random source, so
// a run is reproducible and the seed maker can encrypt to the own key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/key_fixture.h"
#include "net/handshake.h"
#include "net/key_exchange.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"
#include "net/session_cipher.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "key_exchange: %s\n", what);
  std::abort();
}

RepeatableRandom& Random() {
  static RepeatableRandom* random = new RepeatableRandom;
  return *random;
}

// The own key for DecryptFromPeer, made once: a key generation per input
// would cost more than the decoding under test.
KeyExchange& StaticOwnKey() {
  static KeyExchange* own = [] {
    static RepeatableRandom random(kFuzzOwnKeySeed);
    auto* exchange = new KeyExchange(random);
    if (!exchange->GenerateKey()) Fail("no own key");
    return exchange;
  }();
  return *own;
}

class Transport : public HandshakeTransport {
 public:
  SessionCipher& SendCipher() override { return send; }
  SessionCipher& ReceiveCipher() override { return receive; }
  SendResult Send(ProtocolMessage& message) override {
    sent.push_back(message.Type());
    return failSends ? SendResult::SocketError : SendResult::Sent;
  }
  SessionCipher send;
  SessionCipher receive;
  std::vector<uint16_t> sent;
  bool failSends = false;
};

// A MSG_PUBLIC_KEY whose tag 80 carries data with everything after the
// header word wrapped, as a server sends it.
bool WrappedKeyMessage(std::span<const uint8_t> data, ProtocolMessage& out) {
  if (data.empty() || data.size() > ProtocolMessage::kMaxDataSize) return false;
  std::vector<uint8_t> value(data.begin(), data.end());
  if (value.size() > KeyExchange::kHeaderSize) {
    applyKeyWrap(FuzzWrapKey(), std::span<uint8_t>(value).subspan(KeyExchange::kHeaderSize));
  }
  out.SetHeader(MSG_PUBLIC_KEY, 0, 5);
  out.AddData(TAG_KEY, value.data(), value.size());
  return true;
}

void Import(std::span<const uint8_t> data) {
  KeyExchange peer(Random());
  const bool ok = peer.ImportPeerKey(data.data(), data.size());
  if (ok && !peer.HasPeerKey()) Fail("import succeeded without a key");
  if (ok && (data.size() < KeyExchange::kMinBlob || data.size() > KeyExchange::kMaxBlob)) {
    Fail("blob of a refused length imported");
  }
}

void Decrypt(std::span<const uint8_t> data) {
  KeyExchange& own = StaticOwnKey();
  const bool ok = own.DecryptFromPeer(data.data(), data.size());
  const size_t window = kKeyHashSize + KeyExchange::kWindowOverhead;
  const size_t windows = (data.size() + window - 1) / window;
  if (!ok && !own.Output().empty()) Fail("failed decryption left output");
  if (ok && own.Output().size() > windows * KeyExchange::kChunkSize)
    Fail("more output than windows");
}

void ReadBlob(std::span<const uint8_t> data) {
  ProtocolMessage message;
  if (!WrappedKeyMessage(data, message)) return;
  std::vector<uint8_t> blob;
  const Handshake::PeerBlob result = Handshake::ReadPeerBlob(message, FuzzWrapKey(), blob);
  if (result != Handshake::PeerBlob::Unwrapped) return;
  // Unwrapping undoes the wrap of the first 1028 bytes.
  const size_t kept = std::min(data.size(), Handshake::kMaxValue);
  if (blob.size() != kept || std::memcmp(blob.data(), data.data(), kept) != 0)
    Fail("unwrap differs");
  Import(blob);
}

void PublicKeyHandler(std::span<const uint8_t> data, uint8_t option) {
  ProtocolMessage message;
  if (!WrappedKeyMessage(data, message)) return;
  Transport transport;
  transport.failSends = (option & 0x20) != 0;
  const KeyWrapKey wrapKey = FuzzWrapKey();
  KeyExchange own(Random());
  KeyExchange peer(Random());
  HandshakeLink link{transport, own, peer, &wrapKey, &Random()};
  const HandshakeResult result = Handshake::OnPublicKey(message, link);
  // The send key exists only once the material has gone out under it.
  const bool materialSent = !transport.sent.empty() && transport.sent.front() == MSG_SESSION_KEY;
  if (transport.send.IsSet() && (!materialSent || transport.failSends))
    Fail("send cipher keyed without material sent");
  if (result == HandshakeResult::NotHandshake || result == HandshakeResult::Secured) {
    Fail("unexpected result");
  }
  if (result == HandshakeResult::InProgress && !transport.send.IsSet()) Fail("not keyed");
  if (transport.receive.IsSet()) Fail("public key keyed the receive cipher");
}

void SessionKeyHandler(std::span<const uint8_t> data, uint8_t option) {
  ProtocolMessage message;
  message.SetHeader(MSG_SESSION_KEY, 0, 5);
  if (data.empty() || data.size() > ProtocolMessage::kMaxDataSize) return;
  message.AddData(TAG_KEY, data.data(), data.size());

  Transport transport;
  transport.failSends = (option & 0x20) != 0;
  static const uint8_t sendMaterial[64] = {1, 2, 3, 4, 5, 6, 7, 8};
  if (option & 0x04) transport.send.SetKey(sendMaterial, sizeof sendMaterial);

  static RepeatableRandom random(kFuzzOwnKeySeed);
  random.Restart(kFuzzOwnKeySeed);
  KeyExchange own(random);
  if (!own.GenerateKey()) Fail("no own key");
  KeyExchange peer(Random());
  HandshakeLink link{transport, own, peer};
  const ConnectionKind which = kAllConnectionKinds[option & 3];
  const HandshakeResult result = Handshake::OnSessionKey(which, message, link);

  // Keyed from it, the own key has done its one job.
  if (transport.receive.IsSet() && own.HasOwnKey()) Fail("own key kept after keying");
  const bool secured = transport.receive.IsSet() && transport.send.IsSet();
  if ((result == HandshakeResult::Secured) != secured) Fail("secured result without both keys");
  if (result == HandshakeResult::InProgress && !transport.receive.IsSet()) Fail("not keyed");
  // Only the universe connection's failures go unrecorded.
  if (result == HandshakeResult::Stopped && which != ConnectionKind::Universe) Fail("stopped");
  if (result == HandshakeResult::Failed && which == ConnectionKind::Universe) Fail("failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzInput input(bytes, size);
  const uint8_t mode = input.Byte();
  const uint8_t option = input.Byte();
  const auto data = input.Rest();
  Random().Restart(option);
  switch (mode % 5) {
    case 0:
      Import(data);
      break;
    case 1:
      Decrypt(data);
      break;
    case 2:
      ReadBlob(data);
      break;
    case 3:
      PublicKeyHandler(data, option);
      break;
    default:
      SessionKeyHandler(data, option);
      break;
  }
  return 0;
}
