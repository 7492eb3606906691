// The client's handshake handlers against the development server's side of
// the exchange: in memory over a frame pipe for the tables of cases, and
// once over a real loopback connection.
//
// Sections:
//   fakes            random source, in-memory endpoints
//   server blobs     what the handler does with each kind of server key
//   session key      refusals and per-connection results
//   round trip       client against ServerHandshake, every connection kind
//   loopback         UniverseConnection against a raw loopback server
//   key-wrapping key parsing and the environment setting
#include "net/handshake.h"
#include "net/record_tags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "devserver/server_handshake.h"
#include "net/der.h"
#include "net/frame_reader.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/universe_connection.h"
#include "tests/net/protocol_harness.h"

namespace der = qv::der;
using protocol_test::Bytes;
using protocol_test::serialize;

namespace {

// ---- fakes ------------------------------------------------------------------

KeyWrapKey testWrapKey(uint8_t seed = 0x11) {
  KeyWrapKey key;
  for (size_t i = 0; i < KeyWrapKey::kSize; ++i) key.bytes[i] = static_cast<uint8_t>(seed + i * 3);
  return key;
}

class FailingRandom : public CryptoRandom {
 public:
  bool Fill(uint8_t*, size_t) override { return false; }
  bool Seed() override { return true; }
};

// One end of an in-memory connection. A sent frame is enciphered with the
// send cipher as it stands and queued at the other end, which deciphers it
// with its receive cipher when it takes it: frame by frame, like the
// connection's receive path, so a cipher keyed by one frame's handler
// applies from the next frame on.
struct Endpoint : HandshakeTransport {
  SessionCipher send;
  SessionCipher receive;
  Endpoint* other = nullptr;
  std::deque<Bytes> inbox;
  std::vector<Bytes> sentPlain;
  SendResult sendResult = SendResult::Sent;

  SessionCipher& SendCipher() override { return send; }
  SessionCipher& ReceiveCipher() override { return receive; }
  SendResult Send(ProtocolMessage& message) override {
    if (sendResult != SendResult::Sent) return sendResult;
    Bytes frame = serialize(message);
    sentPlain.push_back(frame);
    if (send.IsSet()) send.Apply(frame.data(), frame.size(), true);
    if (other) other->inbox.push_back(frame);
    return SendResult::Sent;
  }
  bool take(ProtocolMessage& out) {
    if (inbox.empty()) return false;
    Bytes frame = inbox.front();
    inbox.pop_front();
    if (receive.IsSet()) receive.Apply(frame.data(), frame.size(), true);
    size_t used = 0;
    return out.Unserialize(frame.data(), frame.size(), used) == UnserializeResult::Ok &&
           used == frame.size();
  }
};

void connect(Endpoint& a, Endpoint& b) {
  a.other = &b;
  b.other = &a;
}

std::vector<uint8_t> tag80(const Bytes& frame) {
  ProtocolMessage m;
  size_t used = 0;
  EXPECT_EQ(m.Unserialize(frame.data(), frame.size(), used), UnserializeResult::Ok);
  const auto data = m.GetData(TAG_KEY);
  return {data.begin(), data.end()};
}

uint16_t typeOf(const Bytes& frame) {
  ProtocolMessage m;
  size_t used = 0;
  EXPECT_EQ(m.Unserialize(frame.data(), frame.size(), used), UnserializeResult::Ok);
  return m.Type();
}

// The client's side of one connection.
struct Client {
  Endpoint end;
  KeyExchange ownKey;
  KeyExchange peerKey;
  // What the last handler returned.
  HandshakeResult last = HandshakeResult::NotHandshake;
  KeyWrapKey wrapKey = testWrapKey();
  CryptoRandom* random = nullptr;

  HandshakeLink link() { return HandshakeLink{end, ownKey, peerKey, &wrapKey, random}; }
  void onPublicKey(const ProtocolMessage& m) {
    HandshakeLink l = link();
    last = Handshake::OnPublicKey(m, l);
  }
  void onSessionKey(const ProtocolMessage& m, ConnectionKind which) {
    HandshakeLink l = link();
    last = Handshake::OnSessionKey(which, m, l);
  }
};

// A server key message: the wrapped export of a fresh key, with the header
// word or the length changed on request (the header travels in the clear).
std::vector<uint8_t> serverBlob(std::optional<uint32_t> header = {},
                                std::optional<size_t> length = {},
                                const KeyWrapKey& wrapKey = testWrapKey()) {
  KeyExchange server;
  ProtocolMessage m;
  EXPECT_TRUE(Handshake::BuildPublicKeyMessage(server, wrapKey, m));
  const auto data = m.GetData(TAG_KEY);
  std::vector<uint8_t> blob(data.begin(), data.end());
  if (header) {
    for (int i = 0; i < 4; ++i)
      blob[static_cast<size_t>(i)] = static_cast<uint8_t>(*header >> (8 * i));
  }
  if (length) blob.resize(*length, 0x5A);
  return blob;
}

ProtocolMessage publicKeyMessage(const std::vector<uint8_t>& blob) {
  ProtocolMessage m;
  m.SetHeader(MSG_PUBLIC_KEY, 0, 5);
  if (!blob.empty()) m.AddData(TAG_KEY, blob.data(), blob.size());
  return m;
}

ProtocolMessage sessionKeyMessage(const std::vector<uint8_t>& data) {
  ProtocolMessage m;
  m.SetHeader(MSG_SESSION_KEY, 0, 5);
  if (!data.empty()) m.AddData(TAG_KEY, data.data(), data.size());
  return m;
}

std::vector<std::vector<uint8_t>> windowOids(const std::vector<uint8_t>& material) {
  std::vector<std::vector<uint8_t>> oids;
  der::Reader reader(material);
  while (!reader.atEnd() && !reader.failed()) {
    der::Reader seq;
    der::Bytes oid;
    if (!reader.enterSequence(seq) || !seq.readObjectIdentifier(oid)) break;
    oids.emplace_back(oid.begin(), oid.end());
  }
  return oids;
}

// ---- server blobs -----------------------------------------------------------

TEST(HandshakePublicKey, ValidServerKeyGivesSessionKeyThenOwnKey) {
  Client c;
  c.onPublicKey(publicKeyMessage(serverBlob()));
  EXPECT_EQ(c.last, HandshakeResult::InProgress);
  ASSERT_EQ(c.end.sentPlain.size(), 2u);
  EXPECT_EQ(typeOf(c.end.sentPlain[0]), MSG_SESSION_KEY);
  EXPECT_EQ(typeOf(c.end.sentPlain[1]), MSG_PUBLIC_KEY);
  EXPECT_EQ(tag80(c.end.sentPlain[0]).size(), 596u);
  const auto own = tag80(c.end.sentPlain[1]);
  ASSERT_GE(own.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(own.begin(), own.begin() + 4),
            (std::vector<uint8_t>{0x00, 0x02, 0x00, 0xE1}));
  EXPECT_TRUE(c.end.send.IsSet());
  EXPECT_FALSE(c.end.receive.IsSet());
  // The peer handle is spent; the own handle holds the pair just sent.
  EXPECT_FALSE(c.peerKey.HasPeerKey());
  EXPECT_TRUE(c.ownKey.HasOwnKey());
}

TEST(HandshakePublicKey, RefusedServerKeysFailAndSendNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
  };
  const Case cases[] = {
      {"43 bytes", serverBlob({}, 43)},
      {"205 bytes", serverBlob({}, 205)},
      {"header 0x1FFFFFFF", serverBlob(0x1FFFFFFF)},
      {"key size 513 bits", serverBlob(0xE1000201)},
      {"wrapped under another key", serverBlob({}, {}, testWrapKey(0x77))},
  };
  for (const auto& c : cases) {
    Client client;
    client.end.send.SetKey(std::vector<uint8_t>(32, 1));  // a previous exchange's key
    client.onPublicKey(publicKeyMessage(c.blob));
    EXPECT_EQ(client.last, HandshakeResult::Failed) << c.name;
    EXPECT_TRUE(client.end.sentPlain.empty()) << c.name;
    EXPECT_FALSE(client.end.send.IsSet()) << c.name;
  }
}

TEST(HandshakePublicKey, HeaderWordChoosesTheHashOfTheSessionKey) {
  struct Case {
    uint32_t header;
    const uint8_t* oid;
  };
  for (const Case c : {Case{0xE0000200, kSha512Oid}, Case{0xE1000200, kSha3_512Oid}}) {
    Client client;
    client.onPublicKey(publicKeyMessage(serverBlob(c.header)));
    ASSERT_EQ(client.end.sentPlain.size(), 2u) << std::hex << c.header;
    const auto oids = windowOids(tag80(client.end.sentPlain[0]));
    ASSERT_EQ(oids.size(), 4u);
    for (const auto& oid : oids)
      EXPECT_EQ(oid, std::vector<uint8_t>(c.oid, c.oid + 9)) << std::hex << c.header;
    // The own blob announces SHA3-512 whatever the server asked for.
    EXPECT_EQ(tag80(client.end.sentPlain[1])[3], 0xE1);
  }
}

TEST(HandshakePublicKey, MissingRecordFails) {
  Client c;
  ProtocolMessage m;
  m.SetHeader(MSG_PUBLIC_KEY, 0, 5);
  m.AddString(TAG_KEY, "not data");  // right tag, wrong wire type
  c.onPublicKey(m);
  EXPECT_EQ(c.last, HandshakeResult::Failed);
  EXPECT_TRUE(c.end.sentPlain.empty());
}

TEST(HandshakePublicKey, BlobOfFourBytesStopsSilently) {
  Client c;
  c.onPublicKey(publicKeyMessage({0x00, 0x02, 0x00, 0xE1}));
  EXPECT_EQ(c.last, HandshakeResult::Stopped);
  EXPECT_TRUE(c.end.sentPlain.empty());
  EXPECT_FALSE(c.end.send.IsSet());
}

TEST(HandshakePublicKey, FailedRandomSourceFailsAndSendsNothing) {
  Client c;
  FailingRandom failing;
  c.random = &failing;
  c.onPublicKey(publicKeyMessage(serverBlob()));
  EXPECT_EQ(c.last, HandshakeResult::Failed);
  EXPECT_TRUE(c.end.sentPlain.empty());
  EXPECT_FALSE(c.end.send.IsSet());
}

TEST(HandshakePublicKey, LostSessionKeyLeavesTheSendCipherUnkeyed) {
  Client c;
  c.end.sendResult = SendResult::NotConnected;
  c.onPublicKey(publicKeyMessage(serverBlob()));
  EXPECT_FALSE(c.end.send.IsSet());
  EXPECT_FALSE(c.peerKey.HasPeerKey());
  EXPECT_FALSE(c.ownKey.HasOwnKey());
}

// ---- session key ------------------------------------------------------------

// A failure the universe connection does not record, the others do.
HandshakeResult failureOn(ConnectionKind which) {
  return which == ConnectionKind::Universe ? HandshakeResult::Stopped : HandshakeResult::Failed;
}

TEST(HandshakeSessionKey, ZeroMaterialIsIgnoredOnUniverseAndFailsElsewhere) {
  for (ConnectionKind which : kAllConnectionKinds) {
    Client c;
    c.onPublicKey(publicKeyMessage(serverBlob()));  // own key exists
    ASSERT_TRUE(c.ownKey.HasOwnKey());
    c.onSessionKey(sessionKeyMessage(std::vector<uint8_t>(596, 0)), which);
    EXPECT_EQ(c.last, failureOn(which)) << connectionKindName(which);
    EXPECT_FALSE(c.end.receive.IsSet());
  }
}

TEST(HandshakeSessionKey, BeforeAnyPublicKeyFails) {
  // Well-formed material for some other key: the client has no own key.
  KeyExchange elsewhere;
  ASSERT_TRUE(elsewhere.GenerateKey());
  uint8_t blob[KeyExchange::kExportBufferSize];
  size_t length = 0;
  ASSERT_TRUE(elsewhere.ExportPublicKey(blob, sizeof blob, length));
  KeyExchange sender;
  ASSERT_TRUE(sender.ImportPeerKey(blob, length));
  std::vector<uint8_t> material(256, 0x42);
  ASSERT_TRUE(sender.EncryptForPeer(material.data(), material.size()));
  const std::vector<uint8_t> encrypted(sender.Output().begin(), sender.Output().end());

  for (ConnectionKind which : kAllConnectionKinds) {
    Client c;
    c.end.send.SetKey(std::vector<uint8_t>(32, 9));
    c.onSessionKey(sessionKeyMessage(encrypted), which);
    EXPECT_FALSE(c.end.receive.IsSet());
    EXPECT_EQ(c.last, failureOn(which)) << connectionKindName(which);
  }
}

TEST(HandshakeSessionKey, MissingOrEmptyRecordFails) {
  for (const bool withRecord : {false, true}) {
    Client c;
    ProtocolMessage m;
    m.SetHeader(MSG_SESSION_KEY, 0, 5);
    if (withRecord) m.AddInt(TAG_KEY, 7);  // tag 80 but not data
    c.onSessionKey(m, ConnectionKind::World);
    EXPECT_EQ(c.last, HandshakeResult::Failed);
    EXPECT_FALSE(c.end.receive.IsSet());
  }
}

TEST(HandshakeSessionKey, ShortMaterialThatCannotKeyTheCipherFails) {
  // One window carrying a 16-byte chunk decrypts, but 16 bytes are below
  // what the session cipher accepts.
  Client c;
  c.onPublicKey(publicKeyMessage(serverBlob()));
  const auto own = tag80(c.end.sentPlain[1]);
  std::vector<uint8_t> unwrapped = own;
  const KeyWrapKey key = testWrapKey();
  ASSERT_TRUE(applyKeyWrap(key, std::span<uint8_t>(unwrapped).subspan(4)));
  KeyExchange server;
  ASSERT_TRUE(server.ImportPeerKey(unwrapped.data(), unwrapped.size()));
  std::vector<uint8_t> material(16, 0x33);
  ASSERT_TRUE(server.EncryptForPeer(material.data(), material.size()));
  c.onSessionKey(sessionKeyMessage({server.Output().begin(), server.Output().end()}),
                 ConnectionKind::Xfer);
  EXPECT_FALSE(c.end.receive.IsSet());
  EXPECT_EQ(c.last, HandshakeResult::Failed);
}

// ---- round trip -------------------------------------------------------------

// Runs the whole exchange between a client and a ServerHandshake in memory.
struct Exchange {
  Client client;
  Endpoint serverEnd;
  ServerHandshake server{testWrapKey()};

  Exchange() { connect(client.end, serverEnd); }

  // Returns the server's last step.
  ServerHandshake::Step run(ConnectionKind which) {
    EXPECT_TRUE(server.Start(serverEnd));
    ServerHandshake::Step last = ServerHandshake::Step::NotHandshake;
    for (int turn = 0; turn < 8; ++turn) {
      ProtocolMessage m;
      if (client.end.take(m)) {
        if (m.Type() == MSG_PUBLIC_KEY) client.onPublicKey(m);
        if (m.Type() == MSG_SESSION_KEY) client.onSessionKey(m, which);
      }
      ProtocolMessage s;
      if (serverEnd.take(s)) last = server.OnMessage(serverEnd, s);
    }
    return last;
  }
};

TEST(HandshakeRoundTrip, BothSidesDeriveTheSameCipherKeys) {
  Exchange x;
  EXPECT_EQ(x.run(ConnectionKind::World), ServerHandshake::Step::Secured);
  ASSERT_TRUE(x.client.end.send.IsSet());
  ASSERT_TRUE(x.client.end.receive.IsSet());
  EXPECT_EQ(x.client.last, HandshakeResult::Secured);
  // Frames across several 1024-byte chunks in both directions: any key
  // or stream mismatch garbles them.
  for (int32_t seq = 1; seq <= 4; ++seq) {
    Bytes up = protocol_test::numbered(MSG_CHANNEL_DATA, seq, 1500 + static_cast<size_t>(seq));
    ProtocolMessage upMessage;
    size_t used = 0;
    ASSERT_EQ(upMessage.Unserialize(up.data(), up.size(), used), UnserializeResult::Ok);
    ASSERT_EQ(x.client.end.Send(upMessage), SendResult::Sent);
    ProtocolMessage atServer;
    ASSERT_TRUE(x.serverEnd.take(atServer)) << seq;
    EXPECT_EQ(serialize(atServer), up);

    Bytes down = protocol_test::numbered(MSG_ATTRIBUTES, seq, 900);
    ProtocolMessage downMessage;
    ASSERT_EQ(downMessage.Unserialize(down.data(), down.size(), used), UnserializeResult::Ok);
    ASSERT_EQ(x.serverEnd.Send(downMessage), SendResult::Sent);
    ProtocolMessage atClient;
    ASSERT_TRUE(x.client.end.take(atClient)) << seq;
    EXPECT_EQ(serialize(atClient), down);
  }
}

TEST(HandshakeRoundTrip, EveryConnectionKindIsSecured) {
  for (ConnectionKind which : kAllConnectionKinds) {
    Exchange x;
    EXPECT_EQ(x.run(which), ServerHandshake::Step::Secured) << connectionKindName(which);
    EXPECT_EQ(x.client.last, HandshakeResult::Secured) << connectionKindName(which);
    EXPECT_TRUE(x.client.end.send.IsSet() && x.client.end.receive.IsSet());
  }
}

TEST(HandshakeRoundTrip, EveryExchangeUsesFreshMaterial) {
  Exchange a, b;
  a.run(ConnectionKind::World);
  b.run(ConnectionKind::World);
  // Same plaintext, different keys: different cipher text.
  std::vector<uint8_t> pa(64, 0), pb(64, 0);
  a.client.end.send.Apply(pa.data(), pa.size(), true);
  b.client.end.send.Apply(pb.data(), pb.size(), true);
  EXPECT_NE(pa, pb);
}

TEST(HandshakeRoundTrip, NewServerKeyRestartsTheExchange) {
  Exchange x;
  ASSERT_EQ(x.run(ConnectionKind::World), ServerHandshake::Step::Secured);
  // A second round on the same pair of endpoints rekeys both directions.
  EXPECT_EQ(x.run(ConnectionKind::World), ServerHandshake::Step::Secured);
  Bytes up = protocol_test::numbered(MSG_CHANNEL_DATA, 9, 100);
  ProtocolMessage m;
  size_t used = 0;
  ASSERT_EQ(m.Unserialize(up.data(), up.size(), used), UnserializeResult::Ok);
  ASSERT_EQ(x.client.end.Send(m), SendResult::Sent);
  ProtocolMessage atServer;
  ASSERT_TRUE(x.serverEnd.take(atServer));
  EXPECT_EQ(serialize(atServer), up);
}

TEST(HandshakeRoundTrip, ServerRefusesAClientUnderAnotherWrapKey) {
  Exchange x;
  x.client.wrapKey = testWrapKey(0x55);
  x.run(ConnectionKind::World);
  // The client cannot read the server's key: a failure and nothing keyed.
  EXPECT_EQ(x.client.last, HandshakeResult::Failed);
  EXPECT_FALSE(x.client.end.send.IsSet());
  EXPECT_FALSE(ServerHandshake::IsSecured(x.serverEnd));
}

TEST(HandshakeRoundTrip, ServerIgnoresOtherMessagesAndRefusesGarbage) {
  Endpoint end;
  ServerHandshake server(testWrapKey());
  ASSERT_TRUE(server.Start(end));
  ProtocolMessage other;
  other.SetHeader(MSG_HELLO, 0, 5);
  EXPECT_EQ(server.OnMessage(end, other), ServerHandshake::Step::NotHandshake);
  EXPECT_EQ(server.OnMessage(end, sessionKeyMessage(std::vector<uint8_t>(596, 0))),
            ServerHandshake::Step::Failed);
  EXPECT_EQ(server.OnMessage(end, publicKeyMessage(std::vector<uint8_t>(100, 1))),
            ServerHandshake::Step::Failed);
  EXPECT_FALSE(end.send.IsSet());
  EXPECT_FALSE(end.receive.IsSet());
}

// ---- loopback ---------------------------------------------------------------

// The server end of a loopback connection, reading the byte stream with the
// frame reader a real server uses: the client compresses any frame of 240
// bytes or more when that makes it shorter, its session key among them
// whenever its random material happens to pack, and bytes are deciphered
// from the first one after the frame whose handling keyed the receive
// cipher.
struct LoopbackServer : HandshakeTransport {
  protocol_test::LoopbackPeer peer;
  SessionCipher receive;
  protocol_test::Stream inbound;
  FrameReader reader{ProtocolMessage::kMaxSize, FrameReader::InflateLimit::MessageLimit};

  SessionCipher& SendCipher() override { return peer.sendCipher; }
  SessionCipher& ReceiveCipher() override { return receive; }
  SendResult Send(ProtocolMessage& message) override {
    return peer.write(serialize(message)) ? SendResult::Sent : SendResult::SocketError;
  }

  bool next(ProtocolMessage& out) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      const FrameReader::Step step = reader.Next(inbound, receive, out);
      if (step == FrameReader::Step::Message) return true;
      if (step != FrameReader::Step::NeedMore) return false;
      inbound.Append(peer.read(1, 20));
    }
    return false;
  }
};

TEST(HandshakeLoopback, UniverseConnectionIsSecuredAgainstTheServerSide) {
  const KeyWrapKey key = testWrapKey();
  ASSERT_EQ(setenv(kKeyWrapKeyVariable,
                   "1114171a1d202326292c2f3235383b3e4144474a4d505356595c5f6265686b6e", 1),
            0);
  {
    KeyWrapKey loaded;
    std::string error;
    ASSERT_TRUE(loadKeyWrapKey(loaded, error)) << error;
    ASSERT_EQ(std::memcmp(loaded.bytes, key.bytes, KeyWrapKey::kSize), 0);
  }

  protocol_test::RecordingOwner connectionOwner;
  UniverseConnection conn(connectionOwner);
  connectionOwner.connection = &conn;
  KeyExchange ownKey, peerKey;
  std::vector<HandshakeResult> results;
  connectionOwner.onMessage = [&](ProtocolMessage& m) {
    results.push_back(
        Handshake::OnServerMessage(ConnectionKind::Universe, conn, ownKey, peerKey, m));
  };

  LoopbackServer server;
  ServerHandshake serverSide(key);
  ASSERT_EQ(conn.Connect(protocol_test::loopbackIpv4(), server.peer.port()), 0);
  ASSERT_TRUE(server.peer.accept());
  ASSERT_TRUE(protocol_test::pollUntil(conn, 0, [&] { return connectionOwner.connected > 0; }));

  ASSERT_TRUE(serverSide.Start(server));
  ASSERT_TRUE(protocol_test::pollUntil(conn, 0, [&] { return conn.sendCipher().IsSet(); }));
  ProtocolMessage first, second;
  ASSERT_TRUE(server.next(first));
  EXPECT_EQ(first.Type(), MSG_SESSION_KEY);
  EXPECT_EQ(serverSide.OnMessage(server, first), ServerHandshake::Step::InProgress);
  ASSERT_TRUE(server.next(second));  // the client's first enciphered frame
  EXPECT_EQ(second.Type(), MSG_PUBLIC_KEY);
  EXPECT_EQ(serverSide.OnMessage(server, second), ServerHandshake::Step::Secured);

  ASSERT_TRUE(protocol_test::pollUntil(conn, 0, [&] { return results.size() >= 2; }));
  EXPECT_TRUE(conn.isSecured());
  EXPECT_EQ(results,
            (std::vector<HandshakeResult>{HandshakeResult::InProgress, HandshakeResult::Secured}));

  // Traffic after the exchange, both ways, enciphered on the wire.
  ASSERT_TRUE(server.peer.write(protocol_test::numbered(MSG_ATTRIBUTES, 77, 2000)));
  ASSERT_TRUE(protocol_test::pollUntil(conn, 0, [&] {
    return !connectionOwner.messages.empty() && connectionOwner.messages.back().seq == 77;
  }));
  ProtocolMessage up;
  up.SetHeader(MSG_CHANNEL_DATA, 0, 5);
  up.AddInt(1, 88);
  ASSERT_EQ(conn.Send(up), SendResult::Sent);
  ProtocolMessage atServer;
  ASSERT_TRUE(server.next(atServer));
  EXPECT_EQ(atServer.Type(), MSG_CHANNEL_DATA);
  EXPECT_EQ(atServer.GetInt(1), 88);

  conn.Disconnect();
  unsetenv(kKeyWrapKeyVariable);
}

// ---- key-wrapping key -------------------------------------------------------

TEST(KeyWrapKeySetting, ParsesExactlySixtyFourHexDigits) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string good = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  const Case cases[] = {
      {good, true},
      {good.substr(1), false},
      {good + "0", false},
      {"", false},
      {std::string(64, '0'), false},
      {good.substr(0, 63) + "g", false},
      {" " + good.substr(1), false},
      {good.substr(0, 32) + "-" + good.substr(33), false},
      {std::string(63, '0') + "1", true},
  };
  for (const auto& c : cases) {
    KeyWrapKey key;
    std::string error;
    EXPECT_EQ(parseKeyWrapKey(c.text, key, error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      // The text never repeats the key.
      if (c.text.size() >= 8) {
        EXPECT_EQ(error.find(c.text.substr(0, 8)), std::string::npos) << error;
      }
      for (uint8_t b : key.bytes) EXPECT_EQ(b, 0);
    }
  }
  KeyWrapKey key;
  std::string error;
  ASSERT_TRUE(parseKeyWrapKey(good, key, error));
  EXPECT_EQ(key.bytes[0], 0x00);
  EXPECT_EQ(key.bytes[9], 0x99);
  EXPECT_EQ(key.bytes[31], 0xFF);
}

TEST(KeyWrapKeySetting, EnvironmentOverridesTheDefaultAndIsNotSilentlyDropped) {
  unsetenv(kKeyWrapKeyVariable);
  KeyWrapKey fallback;
  std::string error;
  ASSERT_TRUE(loadKeyWrapKey(fallback, error)) << error;
  KeyWrapKey builtIn;
  ASSERT_TRUE(parseKeyWrapKey(QV_DEFAULT_KEY_WRAP_KEY, builtIn, error));
  EXPECT_EQ(std::memcmp(fallback.bytes, builtIn.bytes, KeyWrapKey::kSize), 0);

  setenv(kKeyWrapKeyVariable, "ff00000000000000000000000000000000000000000000000000000000000001",
         1);
  KeyWrapKey fromEnvironment;
  ASSERT_TRUE(loadKeyWrapKey(fromEnvironment, error));
  EXPECT_EQ(fromEnvironment.bytes[0], 0xFF);
  EXPECT_EQ(fromEnvironment.bytes[31], 0x01);

  for (const char* bad :
       {"", "xyz", "0000000000000000000000000000000000000000000000000000000000000000"}) {
    setenv(kKeyWrapKeyVariable, bad, 1);
    KeyWrapKey refused;
    error.clear();
    EXPECT_FALSE(loadKeyWrapKey(refused, error)) << bad;
    EXPECT_NE(error.find(kKeyWrapKeyVariable), std::string::npos) << error;
  }
  unsetenv(kKeyWrapKeyVariable);
}

TEST(KeyWrapKeySetting, WrapIsPlainOfbAndItsOwnInverse) {
  const KeyWrapKey key = testWrapKey();
  std::vector<uint8_t> data(150);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const auto original = data;
  ASSERT_TRUE(applyKeyWrap(key, data));
  EXPECT_NE(data, original);
  // Fresh per blob: wrapping the same bytes twice gives the same result.
  auto again = original;
  ASSERT_TRUE(applyKeyWrap(key, again));
  EXPECT_EQ(again, data);
  ASSERT_TRUE(applyKeyWrap(key, data));
  EXPECT_EQ(data, original);
  // Matches a session cipher keyed the same way without the step.
  SessionCipher cipher;
  cipher.SetKey(key.bytes, KeyWrapKey::kSize);
  auto viaCipher = original;
  ASSERT_EQ(cipher.Apply(viaCipher, false), 0);
  EXPECT_EQ(viaCipher, again);
  std::vector<uint8_t> empty;
  EXPECT_FALSE(applyKeyWrap(key, empty));
}

}  // namespace
