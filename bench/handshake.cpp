// CPU cost of the connection handshake beside the raw OpenSSL operations it
// is built from.
//
// One exchange, per side (the client's half as the handlers run it):
//   1 key generation (own key), 4 ephemeral generations, 4 ECDH to
//   encrypt the material, 4 ECDH to decrypt the peer's, plus the point
//   checks of the imported key and of the four ephemeral points (the
//   latter compressed, so each costs a square root).
// BM_CompleteHandshake runs both sides in memory, so it does twice that;
// BM_PlainP521Operations runs the 13 bare operations of one side (5
// generations, 8 ECDH) through OpenSSL's EVP interface for comparison. The
// gap is the DER, hashing, point encoding and checks, framing and ciphers
// around them. BM_HandshakeSideOverPlainOperations times both alternately
// and reports one side's cost over the 13 operations ("ratio").
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <deque>
#include <vector>

#include "bench/thread_cpu_clock.h"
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

// Frames pass serialised and enciphered, as on a connection. Each is
// serialised into one reused buffer and queued at its own size, so the
// transport costs what its bytes cost, not a largest-frame allocation.
struct Endpoint : HandshakeTransport {
  SessionCipher send, receive;
  Endpoint* other = nullptr;
  std::deque<std::vector<uint8_t>> inbox;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(ProtocolMessage::kMaxSize);

  SessionCipher& SendCipher() override { return send; }
  SessionCipher& ReceiveCipher() override { return receive; }
  SendResult Send(ProtocolMessage& message) override {
    size_t length = 0;
    if (!message.Serialize(scratch.data(), scratch.size(), length)) return SendResult::TooLarge;
    std::vector<uint8_t> frame(scratch.begin(),
                               scratch.begin() + static_cast<std::ptrdiff_t>(length));
    if (send.IsSet()) send.Apply(frame.data(), frame.size(), true);
    other->inbox.push_back(std::move(frame));
    return SendResult::Sent;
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

// Both sides of one exchange, the client through the handlers.
class HandshakeRun {
 public:
  HandshakeRun() : m_key(benchWrapKey()), m_server(m_key) {}

  bool once() {
    Endpoint client, serverEnd;
    client.other = &serverEnd;
    serverEnd.other = &client;
    HandshakeLink link{client, m_ownKey, m_peerKey, &m_key, nullptr};
    m_server.Start(serverEnd);
    for (int turn = 0; turn < 4; ++turn) {
      ProtocolMessage m;
      if (client.take(m)) {
        if (m.Type() == MSG_PUBLIC_KEY) Handshake::OnPublicKey(m, link);
        if (m.Type() == MSG_SESSION_KEY &&
            Handshake::OnSessionKey(ConnectionKind::Universe, m, link) == HandshakeResult::Secured)
          ++m_secured;
      }
      ProtocolMessage s;
      if (serverEnd.take(s)) m_server.OnMessage(serverEnd, s);
    }
    return client.send.IsSet() && client.receive.IsSet();
  }
  int secured() const { return m_secured; }

 private:
  const KeyWrapKey m_key;
  int m_secured = 0;
  KeyExchange m_ownKey, m_peerKey;
  ServerHandshake m_server;
};

void BM_CompleteHandshake(benchmark::State& state) {
  HandshakeRun run;
  for (auto _ : state) {
    if (!run.once()) state.SkipWithError("handshake did not complete");
  }
  state.counters["secured"] = run.secured();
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

// The 13 bare operations of one side: 5 generations, 8 ECDH.
bool plainSide(EVP_PKEY* peer) {
  EVP_PKEY* keys[5];
  for (auto& k : keys) k = generateP521();
  bool ok = true;
  for (int i = 0; i < 8; ++i) ok = deriveP521(keys[i % 5], peer) && ok;
  for (auto& k : keys) EVP_PKEY_free(k);
  return ok;
}

void BM_PlainP521Operations(benchmark::State& state) {
  EVP_PKEY* peer = generateP521();
  for (auto _ : state) {
    if (!plainSide(peer)) state.SkipWithError("ECDH failed");
  }
  EVP_PKEY_free(peer);
}
BENCHMARK(BM_PlainP521Operations)->Unit(benchmark::kMillisecond);

// One complete exchange, then both sides' 13 operations, in each
// iteration, both timed in this thread's CPU time, so that load and clock
// changes hit both alike.
void BM_HandshakeSideOverPlainOperations(benchmark::State& state) {
  using Clock = ThreadCpuClock;
  HandshakeRun run;
  EVP_PKEY* peer = generateP521();
  Clock::duration handshakeTime{}, plainTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool secured = run.once();
    const auto middle = Clock::now();
    const bool plain = plainSide(peer) && plainSide(peer);
    const auto end = Clock::now();
    if (!secured || !plain) {
      state.SkipWithError("handshake or ECDH failed");
      break;
    }
    handshakeTime += middle - start;
    plainTime += end - middle;
  }
  EVP_PKEY_free(peer);
  state.counters["ratio"] = std::chrono::duration<double>(handshakeTime).count() /
                            std::chrono::duration<double>(plainTime).count();
}
BENCHMARK(BM_HandshakeSideOverPlainOperations)->Unit(benchmark::kMillisecond);

}  // namespace
