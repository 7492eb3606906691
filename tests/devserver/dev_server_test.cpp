// The development server against the client's own connection classes over
// loopback: the key exchange on every role, then enciphered messages both
// ways (compressed containers, a three-message container, a frame trickling
// in byte by byte, a stream past the cipher's 1024-byte step), its own
// framing against raw clients, its life cycle and its command line.
#include "devserver/dev_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "devserver/dev_server_args.h"
#include "net/byte_order.h"
#include "net/handshake.h"
#include "net/key_exchange.h"
#include "net/key_wrap_key.h"
#include "net/message_types.h"
#include "net/universe_connection.h"
#include "net/voipcast_connection.h"
#include "net/world_connection.h"
#include "net/xfer_connection.h"
#include "tests/net/protocol_harness.h"

using namespace protocol_test;

namespace {

// The time given to every client poll. It stands still, so client time plays no part in these
// tests; the server's clock is moved separately through clockMs.
constexpr int64_t kNow = 1000;

// Commands of the test role, in tag 1 of a MSG_CHAT.
enum Command : int32_t {
  kEcho = 1,        // the same data back (tag 2), packed as the server packs
  kThreeBoxed = 2,  // three messages in one container
  kTrickle = 3,     // one frame, a byte per loop turn
  kStream = 4,      // twenty frames of random data
  kAdmit = 5,       // the role accepts who the connection is
  kFlood = 6,       // seq frames of as many data bytes as the message carries
};

// The same size and seed give the same bytes every time. The server handler and the test can thus
// each make the data on their own and compare, without passing it between threads.
Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Fills the caller's message and returns it, so it can be used inside a Send call. Empty data
// leaves tag 2 out altogether, and the reader then sees an empty field. Data above kMaxDataSize
// has to go through AddDataEx.
ProtocolMessage& chat(ProtocolMessage& m, int32_t command, int32_t seq, const Bytes& data) {
  m.SetHeader(MSG_CHAT, 0, 5);
  m.AddInt(1, command);
  m.AddInt(3, seq);
  if (data.size() > ProtocolMessage::kMaxDataSize) {
    m.AddDataEx(2, data.data(), data.size());
  } else if (!data.empty()) {
    m.AddData(2, data.data(), data.size());
  }
  return m;
}

// Installs the test commands on every role.
void installTestRole(DevServer& server) {
  // Every role gets the same handler because the handshake check runs an echo on each of the four.
  // The tests install it before the server is started.
  for (ConnectionKind role : kAllConnectionKinds) {
    server.role(role).on(MSG_CHAT, [](ServerSession& s, const ProtocolMessage& in) {
      const int32_t seq = in.GetInt(3);
      auto data = in.GetData(2);
      const Bytes bytes(data.begin(), data.end());
      switch (in.GetInt(1)) {
        case kEcho: {
          ProtocolMessage out;
          s.Send(chat(out, kEcho, seq, bytes));
          break;
        }
        case kThreeBoxed: {
          // The three differ on purpose: random data, a long run of one byte, and no data at all.
          // The sequence numbers 1 to 3 let the client check the order of delivery.
          ProtocolMessage a, b, c;
          chat(a, kThreeBoxed, 1, randomBytes(100, 1));
          chat(b, kThreeBoxed, 2, Bytes(700, 0x55));
          chat(c, kThreeBoxed, 3, {});
          s.sendContainer({&a, &b, &c});
          break;
        }
        case kTrickle: {
          ProtocolMessage out;
          s.sendTrickled(chat(out, kTrickle, seq, randomBytes(150, 3)));
          break;
        }
        case kStream:
          for (int i = 0; i < 20; ++i) {
            ProtocolMessage out;
            // Each frame has its own seed, 100 to 119, so the client can tell a swapped or
            // repeated frame from the right one. Together they carry 6000 data bytes.
            s.Send(chat(out, kStream, i, randomBytes(300, 100 + i)));
          }
          break;
        case kAdmit:
          s.admit();
          break;
        case kFlood: {
          // Everything is queued before the loop writes anything.
          for (int i = 0; i < seq && !s.closing(); ++i) {
            ProtocolMessage out;
            s.Send(chat(out, kFlood, i, bytes));
          }
          // One frame more than was asked for: a flood of 200 gives 201 messages, and a flood of 0
          // gives just this one, which makes it a plain query for the held bytes.
          ProtocolMessage done;
          // The held bytes of the whole server, in the last frame's seq.
          s.Send(chat(done, kFlood, static_cast<int32_t>(s.server().heldBytes()), {}));
          break;
        }
      }
    });
  }
}

struct Received {
  uint16_t type = 0;
  int32_t command = 0;
  int32_t seq = 0;
  Bytes data;
};

// A connection of class C with the smallest owner that plays the client's
// part of the exchange: MSG_HELLO on connect, the key messages to the
// handshake handler, everything else recorded once both ciphers are keyed.
template <typename C>
class HandshakeClient : public ConnectionOwner {
 public:
  C conn{*this};
  ConnectionKind kind = ConnectionKind::Universe;
  // Both key states live as long as the client, because the exchange spans several messages and
  // each call of route hands the same two to the handshake handler.
  KeyExchange own;
  KeyExchange peer;
  int secured = 0;  // handshake messages that secured the connection
  int failed = 0;
  int disconnected = 0;
  std::vector<Received> received;

  bool connectTo(const DevServer& server, ConnectionKind role) {
    // Set before connecting, since route passes it to the handshake handler with every message
    // that comes in.
    kind = role;
    return conn.Connect(server.hostIpv4(), server.port(role)) == 0;
  }
  bool secure() {
    // Waits for both signs: the connection has its keys, and the handshake handler has reported
    // Secured through route. Gives up and returns false after five seconds.
    return pollUntil(
        conn, kNow, [&] { return conn.isSecured() && secured > 0; }, 5000);
  }

  // ---- ConnectionOwner ------------------------------------------------------
  void OnUniverseMessage(ProtocolMessage& m) override { route(m); }
  void OnUniverseConnected() override { hello(); }
  void OnUniverseDisconnected() override { ++disconnected; }
  void OnWorldMessage(ProtocolMessage& m) override { route(m); }
  void OnWorldConnected() override { hello(); }
  void OnWorldDisconnected() override { ++disconnected; }
  void OnXferMessage(ProtocolMessage& m) override { route(m); }
  void OnXferConnected() override { hello(); }
  void OnXferDisconnected() override { ++disconnected; }
  void OnVoipcastMessage(ProtocolMessage& m) override { route(m); }
  void OnVoipcastConnected() override { hello(); }
  void OnVoipcastDisconnected() override { ++disconnected; }
  void OnTrace(const char*) override {}

 private:
  void hello() {
    ProtocolMessage m;
    // The exchange starts with this message. The server closes a connection that sends key
    // material first, as KeyMessageBeforeHelloClosesTheConnection shows.
    m.SetHeader(MSG_HELLO, 0, 5);
    conn.Send(m);
  }
  void route(ProtocolMessage& m) {
    // Handshake messages are counted or passed over and end here. Whatever the handler does not
    // claim falls through to be recorded, keep-alives included, so they count towards waitFor.
    switch (Handshake::OnServerMessage(kind, conn, own, peer, m)) {
      case HandshakeResult::NotHandshake:
        break;
      case HandshakeResult::Secured:
        ++secured;
        return;
      case HandshakeResult::Failed:
        ++failed;
        return;
      case HandshakeResult::Stopped:
      case HandshakeResult::InProgress:
        return;
    }
    // Anything that is not part of the handshake and arrives before the connection is secured is
    // left out of the record.
    if (!conn.isSecured()) return;
    Received r;
    r.type = m.Type();
    r.command = m.GetInt(1);
    r.seq = m.GetInt(3);
    auto data = m.GetData(2);
    r.data.assign(data.begin(), data.end());
    received.push_back(std::move(r));
  }
};

// The server logs from its loop thread while the test reads from its own, so both sides take the
// mutex.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    // The returned function keeps a pointer to this object, which must therefore outlive any
    // server that was given it.
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    };
  }
  bool contains(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// A development server on ephemeral ports with the key the client uses.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(DevServerOptions{}); }
  // Also called by a test that needs other options, after stopping the first server. The port,
  // key, user, log and clock are set here whatever the caller passed in; other options are kept.
  void Start(DevServerOptions options) {
    // Port 0 lets the system choose, so parallel runs do not collide. Tests must ask the server
    // for the real number through port(role).
    options.universePort = 0;
    std::string error;
    ASSERT_TRUE(loadKeyWrapKey(options.wrapKey, error)) << error;
    options.users.push_back(DevUser{"alice", "s3cret-pass"});
    options.log = logs.sink();
    // Server time is whatever the test last stored, starting at 0. Time-outs of 30 or 45 seconds
    // can be crossed at once and hit to the millisecond.
    options.clock = [this] { return clockMs.load(); };
    server = std::make_unique<DevServer>(std::move(options));
    installTestRole(*server);
    ASSERT_TRUE(server->start(error)) << error;
  }
  void TearDown() override {
    // The pointer is still null if Start failed before creating the server. Stopping twice does no
    // harm, so tests may stop it themselves.
    if (server) server->stop();
  }

  // The count is a total since the client was created, not the number of new messages. A later
  // wait in the same test has to include everything received before, and more than count may have
  // arrived.
  template <typename C>
  bool waitFor(HandshakeClient<C>& client, size_t count) {
    return pollUntil(
        client.conn, kNow, [&] { return client.received.size() >= count; }, 5000);
  }

  // Runs the time-outs and keep-alives as a loop turn does, at the test's
  // time.
  void ExpireAt(int64_t ms) {
    // The clock is moved first, then both checks run on the loop thread, where the sessions
    // belong. The callers look at the result straight after, so the call must have finished when
    // this returns.
    clockMs = ms;
    server->call([&] {
      server->closeSilentSessions();
      server->sendKeepAlives();
    });
  }
  int Sessions() {
    int n = 0;
    // Looks at the session list on the loop thread, which is the one that changes it. Only
    // universe connections are counted.
    server->call([&] { n = static_cast<int>(server->sessions(ConnectionKind::Universe).size()); });
    return n;
  }

  // Declared ahead of the server so that they are destroyed after it: its log and clock functions
  // refer to both.
  LogCapture logs;
  std::atomic<int64_t> clockMs{0};
  std::unique_ptr<DevServer> server;
};

}  // namespace

// ---- key exchange -----------------------------------------------------------

template <typename C>
void checkRoleHandshake(DevServer& server, ConnectionKind role) {
  HandshakeClient<C> client;
  ASSERT_TRUE(client.connectTo(server, role)) << connectionKindName(role);
  ASSERT_TRUE(client.secure()) << connectionKindName(role);
  EXPECT_TRUE(client.conn.sendCipher().IsSet());
  EXPECT_TRUE(client.conn.receiveCipher().IsSet());
  EXPECT_EQ(client.secured, 1) << connectionKindName(role);
  EXPECT_EQ(client.failed, 0) << connectionKindName(role);
  // The server counts the connection as secured once it has keyed both
  // directions; an enciphered round trip proves both sides agree.
  ProtocolMessage m;
  ASSERT_EQ(client.conn.Send(chat(m, kEcho, 9, Bytes{1, 2, 3})), SendResult::Sent);
  ASSERT_TRUE(pollUntil(
      client.conn, kNow, [&] { return client.received.size() == 1; }, 5000))
      << connectionKindName(role);
  EXPECT_EQ(client.received[0].seq, 9);
  EXPECT_EQ(client.received[0].data, (Bytes{1, 2, 3}));
  // The garbage test calls this function after another universe connection has come and gone. That
  // one was never secured, so the count is still expected to be 1.
  EXPECT_EQ(server.securedCount(role), 1) << connectionKindName(role);
}

TEST_F(DevServerTest, KeyExchangeCompletesOnEveryRole) {
  checkRoleHandshake<UniverseConnection>(*server, ConnectionKind::Universe);
  checkRoleHandshake<WorldConnection>(*server, ConnectionKind::World);
  checkRoleHandshake<XferConnection>(*server, ConnectionKind::Xfer);
  checkRoleHandshake<VoipcastConnection>(*server, ConnectionKind::Voipcast);
  EXPECT_TRUE(logs.contains("universe #1 connected from 127.0.0.1:"));
  EXPECT_TRUE(logs.contains("universe #1 secured"));
  // Connections are numbered across all roles and not per role: this is the fourth connection of
  // the test and the first on voice-cast.
  EXPECT_TRUE(logs.contains("voice-cast #4 <- type 36"));
}

// The handshake's own frames as containers, read in the clear by the
// client before either of its ciphers is keyed.
TEST_F(DevServerTest, KeyExchangeWithEveryServerFramePacked) {
  // The fixture's server is of no use here, since packing is chosen when a server is constructed.
  // The test runs its own and stops it itself, as TearDown knows only the fixture's.
  server->stop();
  DevServerOptions options;
  options.universePort = 0;
  options.packEverything = true;
  std::string error;
  ASSERT_TRUE(loadKeyWrapKey(options.wrapKey, error));
  options.log = logs.sink();
  DevServer packing(std::move(options));
  installTestRole(packing);
  ASSERT_TRUE(packing.start(error)) << error;
  HandshakeClient<WorldConnection> client;
  ASSERT_TRUE(client.connectTo(packing, ConnectionKind::World));
  ASSERT_TRUE(client.secure());
  // Shows that a container really arrived. Without it the test would also pass if the server
  // ignored packEverything and sent plain frames.
  EXPECT_TRUE(client.conn.hasContainerBuffer());
  ProtocolMessage m;
  ASSERT_EQ(client.conn.Send(chat(m, kEcho, 3, Bytes{9})), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 1));
  EXPECT_EQ(client.received[0].data, Bytes{9});
  packing.stop();
}

TEST_F(DevServerTest, SeveralClientsAtOnceEachGetTheirOwnStreams) {
  HandshakeClient<UniverseConnection> a, b;
  ASSERT_TRUE(a.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(b.connectTo(*server, ConnectionKind::Universe));
  // pollUntil drives a single connection, so the two exchanges are interleaved by hand. The short
  // wait on the first socket only paces the loop; the second is served on the next round in any
  // case.
  for (int i = 0; i < 3000 && !(a.conn.isSecured() && b.conn.isSecured()); ++i) {
    a.conn.Poll(kNow);
    b.conn.Poll(kNow);
    waitReadable(a.conn.descriptor(), 1, 1);
  }
  ASSERT_TRUE(a.conn.isSecured() && b.conn.isSecured());
  ProtocolMessage ma, mb;
  // The two echoes differ in both number and fill byte, so an answer sent to the wrong client, or
  // enciphered with the other's stream, cannot pass.
  ASSERT_EQ(a.conn.Send(chat(ma, kEcho, 1, Bytes(10, 0xA))), SendResult::Sent);
  ASSERT_EQ(b.conn.Send(chat(mb, kEcho, 2, Bytes(10, 0xB))), SendResult::Sent);
  ASSERT_TRUE(waitFor(a, 1));
  ASSERT_TRUE(waitFor(b, 1));
  EXPECT_EQ(a.received[0].data, Bytes(10, 0xA));
  EXPECT_EQ(b.received[0].data, Bytes(10, 0xB));
}

// ---- secured traffic --------------------------------------------------------

TEST_F(DevServerTest, CompressedMessagesBothWays) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  // Highly compressible: the client sends a container, the server inflates
  // it; its answer would inflate beyond what the client accepts from so
  // small a container, so it goes plain.
  const Bytes big(20000, 0x42);
  ProtocolMessage m;
  ASSERT_EQ(client.conn.Send(chat(m, kEcho, 1, big)), SendResult::Sent);
  ProtocolMessage keepalive;
  keepalive.SetHeader(MSG_KEEPALIVE, 0, 5);
  ASSERT_EQ(client.conn.Send(keepalive), SendResult::Sent);  // accepted silently
  // Moderately compressible: packed both ways.
  Bytes nibbles = randomBytes(6000, 17);
  // Keeping four bits leaves 16 possible values, about half a byte of information each. The 6000
  // bytes can shrink to some 3000 at best, enough to be worth packing without reaching an extreme
  // ratio.
  for (uint8_t& b : nibbles) b &= 0x0F;
  ProtocolMessage m2;
  ASSERT_EQ(client.conn.Send(chat(m2, kEcho, 2, nibbles)), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 2));
  EXPECT_EQ(client.received[0].seq, 1);
  EXPECT_EQ(client.received[0].data, big);
  EXPECT_EQ(client.received[1].seq, 2);
  EXPECT_EQ(client.received[1].data, nibbles);
  // The last container inflated to exactly the second answer.
  ProtocolMessage answer;
  // The size comes from the last container the client opened. For the comparison to hold, the
  // message rebuilt here must match the server's answer field by field: command, number and data.
  EXPECT_EQ(client.conn.containerRecordedSize(), serialize(chat(answer, kEcho, 2, nibbles)).size());
  EXPECT_FALSE(client.conn.errorFlag());
}

TEST_F(DevServerTest, ThreeMessageContainerIsDeliveredOnePerPoll) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage m;
  ASSERT_EQ(client.conn.Send(chat(m, kThreeBoxed, 0, {})), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 1));
  // waitFor returns on the first message, and exactly one must be there although the container
  // held three. The connection stays inside the container, and each further poll hands out the
  // next message.
  ASSERT_EQ(client.received.size(), 1u);
  EXPECT_TRUE(client.conn.inContainer());
  EXPECT_EQ(client.conn.Poll(kNow), 0);
  EXPECT_EQ(client.received.size(), 2u);
  EXPECT_EQ(client.conn.Poll(kNow), 0);
  ASSERT_EQ(client.received.size(), 3u);
  EXPECT_FALSE(client.conn.inContainer());
  // Nothing is left in the receive buffer after the third message, so the next frame starts on a
  // clean boundary.
  EXPECT_EQ(client.conn.recvBufLen(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.received[i].seq, i + 1);
  EXPECT_EQ(client.received[0].data, randomBytes(100, 1));
  EXPECT_EQ(client.received[1].data, Bytes(700, 0x55));
  EXPECT_TRUE(client.received[2].data.empty());
}

TEST_F(DevServerTest, FrameArrivingByteByByteIsDeliveredWhole) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage m;
  ASSERT_EQ(client.conn.Send(chat(m, kTrickle, 5, {})), SendResult::Sent);
  int reads = 0;
  // Baseline after the handshake, whose bytes are already in the counter. From here each change of
  // the value means that one poll read something new.
  int32_t seen = client.conn.bytesReceived();
  for (int i = 0; i < 20000 && client.received.empty(); ++i) {
    client.conn.Poll(kNow);
    if (client.conn.bytesReceived() != seen) {
      ++reads;
      seen = client.conn.bytesReceived();
      if (client.received.empty()) {
        // Part of a frame is a normal state and must not raise the error flag; the client has to
        // keep what it has and wait for the rest.
        EXPECT_FALSE(client.conn.errorFlag());
      }
    }
    waitReadable(client.conn.descriptor(), 1, 2);
  }
  ASSERT_EQ(client.received.size(), 1u);
  EXPECT_EQ(client.received[0].command, kTrickle);
  EXPECT_EQ(client.received[0].data, randomBytes(150, 3));
  EXPECT_GT(reads, 1);  // it really came in pieces
}

TEST_F(DevServerTest, StreamPastTheCipherStepStaysInStepBothWays) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  // Client to server: twelve echoes of random data, well past 1024 bytes.
  for (int i = 0; i < 12; ++i) {
    // Twelve echoes of 333 bytes make 3996 data bytes each way, and the stream adds 6000 from the
    // server. Both directions pass 1024 several times, and a cipher that lost its place would
    // garble every message after that point.
    ProtocolMessage m;
    ASSERT_EQ(client.conn.Send(chat(m, kEcho, i, randomBytes(333, 500 + i))), SendResult::Sent);
  }
  ProtocolMessage m;
  ASSERT_EQ(client.conn.Send(chat(m, kStream, 0, {})), SendResult::Sent);
  // Twelve echoes and twenty stream frames. The connection keeps its order, so the echoes are at 0
  // to 11 and frame i of the stream is at 12 + i.
  ASSERT_TRUE(waitFor(client, 32));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(client.received[i].command, kEcho);
    EXPECT_EQ(client.received[i].data, randomBytes(333, 500 + i)) << i;
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(client.received[12 + i].command, kStream);
    EXPECT_EQ(client.received[12 + i].seq, i);
    EXPECT_EQ(client.received[12 + i].data, randomBytes(300, 100 + i)) << i;
  }
  EXPECT_FALSE(client.conn.errorFlag());
}

TEST_F(DevServerTest, SecuredHookRunsOnTheLoopThreadAndCanSendFirst) {
  server->stop();
  DevServerOptions options;
  options.universePort = 0;
  std::string error;
  ASSERT_TRUE(loadKeyWrapKey(options.wrapKey, error));
  options.log = logs.sink();
  DevServer own(std::move(options));
  // The hook speaks without being asked. This server has no test commands installed, so the first
  // message the client records can only come from here.
  own.role(ConnectionKind::Universe).onSecured([](ServerSession& s) {
    ProtocolMessage attributes;
    attributes.SetHeader(MSG_ATTRIBUTES, 0, 5);
    attributes.AddString(29, "dev universe");
    s.Send(attributes);
  });
  ASSERT_TRUE(own.start(error)) << error;
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(own, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ASSERT_TRUE(waitFor(client, 1));
  EXPECT_EQ(client.received[0].type, MSG_ATTRIBUTES);
  own.stop();
}

// ---- the server's own framing, against raw clients --------------------------

namespace {

// A plain blocking TCP socket with none of the client's framing or ciphers, so the test decides on
// every byte sent. Returns -1 on failure; otherwise the caller has to close it.
int rawConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Bytes until count have arrived or the peer closed; empty on time-out.
Bytes rawRead(int fd, size_t count) {
  // Whatever has arrived is returned, even if it is less than count, so callers check the size
  // before looking inside. It can also be more, as one read takes up to 4096 bytes.
  Bytes out;
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) break;
    uint8_t buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

bool peerClosed(int fd) {
  // Waits at most 100 times 50 ms, five seconds. Data that arrives before the close is read and
  // thrown away. A zero read is an orderly close, and an error such as a reset counts as closed
  // too.
  for (int i = 0; i < 100; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) == 1) {
      uint8_t b[256];
      ssize_t n = ::recv(fd, b, sizeof b, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
    }
  }
  return false;
}

Bytes helloFrame() {
  ProtocolMessage hello;
  hello.SetHeader(MSG_HELLO, 0, 5);
  return serialize(hello);
}

}  // namespace

TEST_F(DevServerTest, HelloArrivingInPiecesOpensTheExchangeInTheClear) {
  int fd = rawConnect(server->port(ConnectionKind::World));
  ASSERT_GE(fd, 0);
  Bytes hello = helloFrame();
  // A long header split inside its first 16 bytes must wait, not fail.
  for (size_t at = 0; at < hello.size(); at += 5) {
    size_t n = std::min<size_t>(5, hello.size() - at);
    // The pieces end at 5, 10 and 15 bytes before the header is complete at 16. The pause after
    // each send gives the server time to read them separately; sent back to back, they could
    // arrive as one.
    ASSERT_EQ(::send(fd, hello.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    ::poll(nullptr, 0, 5);
  }
  Bytes reply = rawRead(fd, 16);
  ASSERT_GE(reply.size(), 16u);
  // The message type is a big-endian 16-bit number at offset 4 of the frame. It can be read
  // directly because no cipher is keyed at this stage.
  EXPECT_EQ(LoadBe16(&reply[4]), MSG_PUBLIC_KEY);
  ::close(fd);
}

// The client's handshake frames may arrive compressed before any key.
TEST_F(DevServerTest, ContainerIsReadInTheClearBeforeTheKeyExchange) {
  int fd = rawConnect(server->port(ConnectionKind::Universe));
  ASSERT_GE(fd, 0);
  Bytes box = container({helloFrame()});
  ASSERT_EQ(::send(fd, box.data(), box.size(), MSG_NOSIGNAL), static_cast<ssize_t>(box.size()));
  Bytes reply = rawRead(fd, 16);
  ASSERT_GE(reply.size(), 16u);
  EXPECT_EQ(LoadBe16(&reply[4]), MSG_PUBLIC_KEY);
  ::close(fd);
}

TEST_F(DevServerTest, GarbageClosesTheConnectionAndTheServerCarriesOn) {
  int fd = rawConnect(server->port(ConnectionKind::Universe));
  ASSERT_GE(fd, 0);
  Bytes junk(64, 0xFF);
  ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), 64);
  EXPECT_TRUE(peerClosed(fd));
  ::close(fd);
  EXPECT_TRUE(logs.contains("protocol error"));
  // A new client goes through the full exchange on the same port, so the bad frame cost only the
  // connection that sent it.
  checkRoleHandshake<UniverseConnection>(*server, ConnectionKind::Universe);
}

TEST_F(DevServerTest, KeyMessageBeforeHelloClosesTheConnection) {
  int fd = rawConnect(server->port(ConnectionKind::Xfer));
  ASSERT_GE(fd, 0);
  ProtocolMessage key;
  // The frame is well formed, so it is its place in the exchange that is wrong: no hello has been
  // sent on this connection.
  key.SetHeader(MSG_SESSION_KEY, 0, 5);
  Bytes zeros(596, 0);
  key.AddData(80, zeros.data(), zeros.size());
  Bytes frame = serialize(key);
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
  EXPECT_TRUE(peerClosed(fd));
  ::close(fd);
}

// ---- limits -----------------------------------------------------------------

TEST_F(DevServerTest, AConnectionNotAdmittedInTimeIsClosedAnAdmittedOneStays) {
  // This one connects and stays quiet, while the client below is admitted. Both connected at
  // server time 0, so the 30-second limit falls due for both at the same moment.
  int silent = rawConnect(server->port(ConnectionKind::Universe));
  ASSERT_GE(silent, 0);
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage admit;
  ASSERT_EQ(client.conn.Send(chat(admit, kAdmit, 0, {})), SendResult::Sent);
  ProtocolMessage echo;
  ASSERT_EQ(client.conn.Send(chat(echo, kEcho, 1, {})), SendResult::Sent);
  // Messages on one connection are handled in order. The echo was sent after the admission, so its
  // answer proves that the admission has been processed before the clock moves.
  ASSERT_TRUE(waitFor(client, 1));  // the admission has run

  // At exactly 30000 ms both are still there; the limit has to be exceeded, which happens one
  // millisecond later and only for the connection that was not admitted.
  ExpireAt(30000);
  EXPECT_EQ(Sessions(), 2);
  ExpireAt(30001);
  EXPECT_TRUE(peerClosed(silent));
  ::close(silent);
  EXPECT_TRUE(logs.contains("not logged in within 30000 ms"));
  EXPECT_EQ(Sessions(), 1);
  ProtocolMessage again;
  ASSERT_EQ(client.conn.Send(chat(again, kEcho, 2, {})), SendResult::Sent);
  EXPECT_TRUE(waitFor(client, 2));
}

TEST_F(DevServerTest, PartOfAFrameLeftHangingClosesTheConnection) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage admit;
  // Admitted first, so that the log-in limit, which is also 30000 ms, cannot be what closes this
  // connection.
  ASSERT_EQ(client.conn.Send(chat(admit, kAdmit, 0, {})), SendResult::Sent);
  // The header of a 300000-byte frame and nothing more.
  ProtocolMessage big;
  Bytes frame = serialize(chat(big, kEcho, 1, Bytes(60000, 7)));
  // The frame is built whole and then cut to its first 16 bytes, so its length announces far more
  // than will ever be sent.
  frame.resize(16);
  // The bytes go out past the connection class, so they have to be enciphered here with its own
  // send cipher. That moves the cipher's stream on; the server must have the same position, or it
  // would read a broken header instead of an unfinished frame.
  ASSERT_TRUE(client.conn.sendCipher().Apply(frame.data(), frame.size(), true) == 0);
  ASSERT_EQ(::send(client.conn.descriptor(), frame.data(), frame.size(), MSG_NOSIGNAL), 16);
  ASSERT_TRUE(pollUntil(client.conn, kNow, [&] {
    size_t buffered = 0;
    server->call([&] {
      for (ServerSession* s : server->sessions(ConnectionKind::Universe)) {
        buffered += s->inboundBytes();
      }
    });
    // The clock may move only once the server holds the 16 bytes. They are then known to have come
    // in at time 0, and the limits of 30000 and 30001 below are exact.
    return buffered == 16;
  }));
  ExpireAt(30000);
  EXPECT_EQ(Sessions(), 1);
  ExpireAt(30001);
  EXPECT_TRUE(logs.contains("part of a frame left hanging"));
  EXPECT_EQ(Sessions(), 0);
}

// A client drops a connection that brought it nothing for 91 s; an idle
// one (logged in, nothing to hear) must still hear the server.
TEST_F(DevServerTest, AnIdleSecuredConnectionHearsAKeepAliveEvery45Seconds) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage admit;
  ASSERT_EQ(client.conn.Send(chat(admit, kAdmit, 0, {})), SendResult::Sent);
  ProtocolMessage first;
  ASSERT_EQ(client.conn.Send(chat(first, kEcho, 0, {})), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 1));  // admitted, and answered at time 0
  const auto keepAlives = [&] {
    return std::count_if(client.received.begin(), client.received.end(),
                         [](const Received& r) { return r.type == MSG_KEEPALIVE; });
  };
  ExpireAt(44999);
  // The condition is never true, so this simply polls for 50 ms and gives a keep-alive sent too
  // early the chance to show up.
  pollUntil(
      client.conn, kNow, [] { return false; }, 50);
  EXPECT_EQ(keepAlives(), 0);
  ExpireAt(45000);
  ASSERT_TRUE(pollUntil(client.conn, kNow, [&] { return keepAlives() == 1; }));
  // Counted from the last frame sent, whatever it was.
  ExpireAt(60000);
  ProtocolMessage echo;
  ASSERT_EQ(client.conn.Send(chat(echo, kEcho, 1, {})), SendResult::Sent);
  // Three messages by now: the first echo, the keep-alive and this echo, since keep-alives are
  // recorded like any other message.
  ASSERT_TRUE(waitFor(client, 3));
  // The last frame went out at 60000, so this is 44999 ms later and still too early; 105000
  // completes the 45 seconds. Counted from the keep-alive at 45000, the next would have been due
  // at 90000, and the check here would fail.
  ExpireAt(104999);
  pollUntil(
      client.conn, kNow, [] { return false; }, 50);
  EXPECT_EQ(keepAlives(), 1);
  ExpireAt(105000);
  EXPECT_TRUE(pollUntil(client.conn, kNow, [&] { return keepAlives() == 2; }));
  EXPECT_EQ(client.disconnected, 0);
}

TEST_F(DevServerTest, AReaderThatFallsTooFarBehindIsDropped) {
  // Start puts the new server in the fixture's pointer, so the first one is stopped beforehand and
  // TearDown takes care of the second.
  server->stop();
  DevServerOptions options;
  options.maxQueuedBytes = 1 << 20;
  Start(options);
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage flood;
  // 64 frames of 60000 bytes, all queued at once: past 1 MiB the peer is
  // cut off rather than buffered for.
  ASSERT_EQ(client.conn.Send(chat(flood, kFlood, 64, randomBytes(60000, 5))), SendResult::Sent);
  EXPECT_TRUE(pollUntil(
      client.conn, kNow, [&] { return logs.contains("send queue over its limit"); }, 5000));
  EXPECT_TRUE(pollUntil(
      client.conn, kNow, [&] { return Sessions() == 0; }, 5000));
}

TEST_F(DevServerTest, QueuedFramesHoldWhatTheyCarry) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage flood;
  // 200 small frames waiting at once: a few hundred bytes each, not the
  // message limit each.
  ASSERT_EQ(client.conn.Send(chat(flood, kFlood, 200, Bytes(100, 1))), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 201));
  const int32_t held = client.received.back().seq;
  // At 100 data bytes each, 200 waiting frames hold more than 20000 bytes. The lower bound shows
  // they really were all queued when the figure was taken; the upper one allows under 1000 bytes a
  // frame.
  EXPECT_GT(held, 200 * 100);
  EXPECT_LT(held, 200 * 1000) << "queued frames keep their serialising buffer";
}

TEST_F(DevServerTest, AnEmptiedReceiveBufferGivesItsMemoryBack) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  // One frame of 300000 bytes: the receive buffer grows to hold it whole.
  ProtocolMessage big;
  ASSERT_EQ(client.conn.Send(chat(big, kEcho, 1, randomBytes(300000, 9))), SendResult::Sent);
  // Once the answer is here the server has consumed the whole frame, so its receive buffer is
  // empty and free to shrink.
  ASSERT_TRUE(waitFor(client, 1));
  // One the client packs: the server inflates it into a message-sized
  // buffer (a key message the client happens to pack does the same).
  ProtocolMessage packed;
  ASSERT_EQ(client.conn.Send(chat(packed, kEcho, 2, Bytes(700, 0x55))), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 2));
  ProtocolMessage small;
  // A flood of no frames: the answer is the closing frame alone, with the server's held bytes as
  // its sequence number.
  ASSERT_EQ(client.conn.Send(chat(small, kFlood, 0, {})), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 3));
  // The bound is 131072 bytes, less than half of the 300000-byte message, so a buffer kept at its
  // grown size would exceed it.
  EXPECT_LT(client.received.back().seq, 2 * 65536);
}

// ---- life cycle and log -----------------------------------------------------

TEST_F(DevServerTest, LogNamesConnectionsAndTypesButNeverASecret) {
  HandshakeClient<UniverseConnection> client;
  ASSERT_TRUE(client.connectTo(*server, ConnectionKind::Universe));
  ASSERT_TRUE(client.secure());
  ProtocolMessage m;
  ASSERT_EQ(client.conn.Send(chat(m, kEcho, 1, Bytes{'s', '3', 'c'})), SendResult::Sent);
  ASSERT_TRUE(waitFor(client, 1));
  client.conn.Disconnect();
  // The server notices the disconnect on its own thread. Waiting up to a second for the session to
  // go makes sure the closing line is in the log before it is looked for.
  for (int i = 0; i < 200 && server->sessionCount() > 0; ++i) ::poll(nullptr, 0, 5);
  EXPECT_TRUE(logs.contains("universe #1 -> type 1"));
  EXPECT_TRUE(logs.contains("universe #1 <- type 2"));
  EXPECT_TRUE(logs.contains("universe #1 <- type 48"));
  EXPECT_TRUE(logs.contains("universe #1 closed after"));
  KeyWrapKey key;
  std::string error;
  ASSERT_TRUE(loadKeyWrapKey(key, error));
  std::string hex;
  // Written as lower-case hex, high half of each byte first, to search the log for the key as
  // text.
  for (uint8_t b : key.bytes) {
    static const char* digits = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  // The lines are walked directly, so the lock is taken here. contains() takes the same mutex and
  // must not be called while it is held.
  std::lock_guard<std::mutex> lock(logs.mutex);
  for (const std::string& line : logs.lines) {
    EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
    EXPECT_EQ(line.find(hex), std::string::npos) << line;
    // The first 16 digits are the first 8 bytes of the key, so a line that shows only a shortened
    // key is caught as well.
    EXPECT_EQ(line.find(hex.substr(0, 16)), std::string::npos) << line;
  }
}

TEST_F(DevServerTest, CallRunsOnTheLoopThreadAndStopIsIdempotent) {
  std::thread::id where;
  // The local is read on the next line, so call has to wait until the function has run on the
  // other thread.
  server->call([&] { where = std::this_thread::get_id(); });
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_EQ(server->findUser("alice") != nullptr, true);
  EXPECT_EQ(server->findUser("bob"), nullptr);
  server->stop();
  server->stop();
  EXPECT_FALSE(server->running());
  bool ran = false;
  server->call([&] { ran = true; });  // not running: at once, here
  EXPECT_TRUE(ran);
}

TEST_F(DevServerTest, StartFailsCleanlyWhenTheUniversePortIsTaken) {
  DevServerOptions options;
  // The port the fixture's server is listening on at this moment, which makes the second server's
  // bind fail for certain. The error text has to say which role could not start.
  options.universePort = server->port(ConnectionKind::Universe);
  std::string error;
  ASSERT_TRUE(loadDefaultWrapKey(options.wrapKey, error));
  options.log = logs.sink();
  DevServer second(std::move(options));
  EXPECT_FALSE(second.start(error));
  EXPECT_FALSE(second.running());
  EXPECT_NE(error.find("universe"), std::string::npos) << error;
}

// ---- command line -----------------------------------------------------------

struct ArgsCase {
  std::vector<const char*> args;
  DevServerArgsResult result;
  // The port and the user count are compared only for cases that end in Run. For Error and Help
  // these two columns are just filler.
  uint16_t port;
  size_t users;
};

TEST(DevServerArgs, Table) {
  // Covers both ends of the port range with the first value past each, text after the digits, and
  // options without their value. The user text with a second colon is accepted, and so are key
  // digits in mixed case.
  const ArgsCase cases[] = {
      {{}, DevServerArgsResult::Run, 6670, 0},
      {{"--port", "0"}, DevServerArgsResult::Run, 0, 0},
      {{"--port", "65535"}, DevServerArgsResult::Run, 65535, 0},
      {{"--port", "65536"}, DevServerArgsResult::Error, 6670, 0},
      {{"--port", "-1"}, DevServerArgsResult::Error, 6670, 0},
      {{"--port", "12x"}, DevServerArgsResult::Error, 6670, 0},
      {{"--port"}, DevServerArgsResult::Error, 6670, 0},
      {{"--host", "10.1.2.3"}, DevServerArgsResult::Run, 6670, 0},
      {{"--host", "localhost"}, DevServerArgsResult::Error, 6670, 0},
      {{"--user", "ann:pw", "--user", "bo:a:b"}, DevServerArgsResult::Run, 6670, 2},
      {{"--user", ":pw"}, DevServerArgsResult::Error, 6670, 0},
      {{"--user", "nopassword"}, DevServerArgsResult::Error, 6670, 0},
      {{"--wrap-key", "00"}, DevServerArgsResult::Error, 6670, 0},
      {{"--wrap-key", "0000000000000000000000000000000000000000000000000000000000000000"},
       DevServerArgsResult::Error,
       6670,
       0},
      {{"--wrap-key", "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF"},
       DevServerArgsResult::Run,
       6670,
       0},
      {{"--bogus"}, DevServerArgsResult::Error, 6670, 0},
      {{"--help"}, DevServerArgsResult::Help, 6670, 0},
  };
  for (const ArgsCase& c : cases) {
    // The program's name takes the first place, as in a real argument vector; the case supplies
    // only what follows it.
    std::vector<const char*> argv = {"devserver"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Fresh options for each case, so no port or user is carried over from the one before.
    DevServerOptions options;
    std::string error;
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    EXPECT_EQ(parseDevServerArgs(static_cast<int>(argv.size()), argv.data(), options, error),
              c.result)
        << joined << error;
    if (c.result != DevServerArgsResult::Run) continue;
    EXPECT_EQ(options.universePort, c.port) << joined;
    EXPECT_EQ(options.users.size(), c.users) << joined;
  }
}

TEST(DevServerArgs, PasswordAndKeyStayOutOfErrors) {
  // 64 characters of which only the last is not a hex digit, so the length is right and the text
  // fails on its content. The user option comes first, so the password has already been read when
  // the error is written.
  const char* badKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeZ";
  const char* argv[] = {"devserver", "--user", "ann:hunter22", "--wrap-key", badKey};
  DevServerOptions options;
  std::string error;
  ASSERT_EQ(parseDevServerArgs(5, argv, options, error), DevServerArgsResult::Error);
  EXPECT_EQ(error.find("hunter22"), std::string::npos) << error;
  EXPECT_EQ(error.find("0123456789abcdef"), std::string::npos) << error;
  DevServerOptions defaults;
  const char* plain[] = {"devserver", "--user", "ann:hunter22"};
  ASSERT_EQ(parseDevServerArgs(3, plain, defaults, error), DevServerArgsResult::Run);
  ASSERT_EQ(defaults.users.size(), 1u);
  EXPECT_EQ(defaults.users[0].name, "ann");
  EXPECT_EQ(defaults.users[0].password, "hunter22");
  KeyWrapKey build;
  ASSERT_TRUE(loadDefaultWrapKey(build, error));
  // With no key on the command line, the options must hold the same bytes that loadDefaultWrapKey
  // gives.
  EXPECT_EQ(std::memcmp(defaults.wrapKey.bytes, build.bytes, KeyWrapKey::kSize), 0);
}
