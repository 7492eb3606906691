// CPU cost of the connection handshake beside the raw OpenSSL operations it
// is built from.
//
// One exchange, per side (the client's half as the handlers run it):
//   1 key generation (own key), 4 ephemeral generations, 4 ECDH to
//   encrypt the material, 4 ECDH to decrypt the peer's, plus the full
//   validation of the imported key (one multiplication by the order).
// BM_CompleteHandshake runs both sides in memory, so it does twice that;
// BM_PlainP521Operations runs the 13 bare operations of one side (5
// generations, 8 ECDH) for comparison. The gap is the DER, hashing, key
// construction and point checks around them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <deque>
#include <vector>

#include "devserver/server_handshake.h"
#include "net/handshake.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

namespace {

KeyWrapKey benchWrapKey() {
  KeyWrapKey key;
  for (size_t i = 0; i < KeyWrapKey::kSize; ++i) key.bytes[i] = static_cast<uint8_t>(0x21 + i);
  return key;
}

// Frames pass serialised and enciphered, as on a connection.
struct Endpoint : HandshakeTransport {
  SessionCipher send, receive;
  Endpoint* other = nullptr;
  std::deque<std::vector<uint8_t>> inbox;

  SessionCipher& SendCipher() override { return send; }
  SessionCipher& ReceiveCipher() override { return receive; }
  int Send(ProtocolMessage& message) override {
    std::vector<uint8_t> frame(ProtocolMessage::kMaxSize);
    size_t length = 0;
    if (!message.Serialize(frame.data(), frame.size(), length)) return 415;
    frame.resize(length);
    if (send.IsSet()) send.Apply(frame.data(), frame.size(), true);
    other->inbox.push_back(std::move(frame));
    return 0;
  }
  bool take(ProtocolMessage& out) {
    if (inbox.empty()) return false;
    std::vector<uint8_t> frame = std::move(inbox.front());
    inbox.pop_front();
    if (receive.IsSet()) receive.Apply(frame.data(), frame.size(), true);
    size_t used = 0;
    return out.Unserialize(frame.data(), frame.size(), used) == UnserializeResult::Ok;
  }
};

void BM_CompleteHandshake(benchmark::State& state) {
  const KeyWrapKey key = benchWrapKey();
  int secured = 0;
  KeyExchange ownKey, peerKey;
  ServerHandshake server(key);
  for (auto _ : state) {
    Endpoint client, serverEnd;
    client.other = &serverEnd;
    serverEnd.other = &client;
    HandshakeLink link{client, ownKey, peerKey, &key, nullptr};
    server.Start(serverEnd);
    for (int turn = 0; turn < 4; ++turn) {
      ProtocolMessage m;
      if (client.take(m)) {
        if (m.Type() == MSG_PUBLIC_KEY) Handshake::OnPublicKey(m, link);
        if (m.Type() == MSG_SESSION_KEY &&
            Handshake::OnSessionKey(ConnectionKind::Universe, m, link) == HandshakeResult::Secured)
          ++secured;
      }
      ProtocolMessage s;
      if (serverEnd.take(s)) server.OnMessage(serverEnd, s);
    }
    if (!client.send.IsSet() || !client.receive.IsSet())
      state.SkipWithError("handshake did not complete");
  }
  state.counters["secured"] = secured;
}
BENCHMARK(BM_CompleteHandshake)->Unit(benchmark::kMillisecond);

EVP_PKEY* generateP521() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_group_name(ctx, "P-521") == 1) {
    EVP_PKEY_keygen(ctx, &key);
  }
  EVP_PKEY_CTX_free(ctx);
  return key;
}

bool deriveP521(EVP_PKEY* own, EVP_PKEY* peer) {
  uint8_t secret[66];
  size_t length = sizeof secret;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
  const bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer_ex(ctx, peer, 0) == 1 &&
                  EVP_PKEY_derive(ctx, secret, &length) == 1;
  EVP_PKEY_CTX_free(ctx);
  benchmark::DoNotOptimize(secret);
  return ok;
}

void BM_PlainP521Operations(benchmark::State& state) {
  EVP_PKEY* peer = generateP521();
  for (auto _ : state) {
    EVP_PKEY* keys[5];
    for (auto& k : keys) k = generateP521();
    bool ok = true;
    for (int i = 0; i < 8; ++i) ok = deriveP521(keys[i % 5], peer) && ok;
    for (auto& k : keys) EVP_PKEY_free(k);
    if (!ok) state.SkipWithError("ECDH failed");
  }
  EVP_PKEY_free(peer);
}
BENCHMARK(BM_PlainP521Operations)->Unit(benchmark::kMillisecond);

}  // namespace
