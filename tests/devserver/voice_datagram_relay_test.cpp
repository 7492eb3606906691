// The voice-cast role's datagram side: the clock reply from the skewed
// clock, the relay within one room, the length checks that come before
// anything else is read, and the port claim that puts the datagram socket
// on the voice-cast port number.
#include "devserver/voice_datagram_relay.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/dev_server_args.h"
#include "net/byte_order.h"
#include "net/udp.h"
#include "net/udp_datagram.h"
#include "tests/support/social_devserver_fixture.h"
#include "tests/support/udp_peer.h"
#include "voip_client/channel_message.h"

namespace social_devserver_test {
namespace {

using test_support::UdpPeer;
using Bytes = std::vector<uint8_t>;

// Sends raw datagrams from plain UDP sockets to the voice-cast port and checks what is answered,
// relayed or dropped. Written builds the enciphered datagrams, and the VoiceDatagrams fixture logs
// in three clients, ann and bob in the Lobby and cid in the Hall. A socket first sends a
// keep-alive with its client's session id, which tells the relay where to reach that client; only
// then can voice arrive there. The later tests need no login and cover the shared port number,
// port claims, the clock skew option and the sorting of bare bytes.
Bytes Written(int32_t sender, int32_t target, uint64_t timestamp, size_t payload,
              uint8_t seed = 1) {
  UDP::Slot slot;
  Bytes p(payload);
  // Bytes count up from seed and wrap at 256, so different seeds give payloads that cannot be
  // mistaken for each other.
  for (size_t i = 0; i < payload; ++i) p[i] = static_cast<uint8_t>(seed + i);
  VoiceDatagram::Write(slot.data(), timestamp, sender, target, 64, 42, p.data(),
                       static_cast<uint32_t>(payload));
  VoiceDatagram::Encipher(slot.data(), slot.size());
  // The whole slot is enciphered, but only the 32 header bytes and the payload are returned: 120
  // bytes of payload give a datagram of 152, an empty one gives 32.
  return Bytes(slot.begin(), slot.begin() + static_cast<long>(32 + payload));
}

class VoiceDatagrams : public SocialDevServerTest {
 protected:
  void SetUp() override {
    SocialDevServerTest::SetUp();
    FollowVoipcastHost() = true;
    ann = LogIn("ann", "ann", "annpass");
    bob = LogIn("bob", "bob", "bobpass");
    cid = LogIn("cid", "cid", "cidpass");
    ASSERT_TRUE(ann && bob && cid);
    ASSERT_TRUE(Enter(ann, "Lobby"));
    ASSERT_TRUE(Enter(bob, "Lobby"));
    ASSERT_TRUE(Enter(cid, "Hall"));
    // qv_voipcast_connected answers for the selected client, hence Use inside the loop. The
    // datagram tests need all three connected before they start.
    ASSERT_TRUE(PumpUntil([&] {
      int n = 0;
      for (ClientInstance* c : {ann, bob, cid}) {
        Use(c);
        n += qv_voipcast_connected() == 1 ? 1 : 0;
      }
      return n == 3;
    }));
    port = m_server->port(ConnectionKind::Voipcast);
  }

  // The counter is read through OnServer, like the other server state in these tests, and copied
  // out.
  uint64_t Relayed() {
    uint64_t n = 0;
    OnServer([&](SocialRoles& s) { n = s.voiceDatagrams.relayed(); });
    return n;
  }
  uint64_t Dropped() {
    uint64_t n = 0;
    OnServer([&](SocialRoles& s) { n = s.voiceDatagrams.dropped(); });
    return n;
  }
  // Registers the socket as id's with a keep-alive and returns the reply.
  Bytes KeepAlive(UdpPeer& socket, int32_t id, uint64_t timestamp) {
    // Sender equal to target with no payload is what makes a keep-alive. EXPECT_ is used because
    // ASSERT_ cannot return from a function that has a return value.
    EXPECT_TRUE(socket.SendTo(port, Written(id, id, timestamp, 0)));
    return socket.Receive();
  }

  ClientInstance* ann = nullptr;
  ClientInstance* bob = nullptr;
  ClientInstance* cid = nullptr;
  uint16_t port = 0;
  // One socket for each client, so the socket a datagram arrives on tells whom it was relayed to.
  UdpPeer annSocket, bobSocket, cidSocket;
};

TEST_F(VoiceDatagrams, KeepAliveIsAnsweredWithTheClockReplyOfTheSkewedClock) {
  const int32_t id = SessionOf(ann);
  const int64_t sent = UDP::SystemWallClockMs();
  Bytes reply = KeepAlive(annSocket, id, static_cast<uint64_t>(sent));
  // With the time before sending, this brackets the server's reading: sent at 5000 and received at
  // 5004, serverTime must lie from 6000 to 6004.
  const int64_t received = UDP::SystemWallClockMs();
  ASSERT_EQ(reply.size(), 40u);
  VoiceDatagram::ClockReply clock;
  ASSERT_TRUE(VoiceDatagram::ReadClockReply(reply.data(), reply.size(), clock));
  EXPECT_EQ(clock.echoedTime, sent);
  // The server's clock runs 1000 ms ahead of this host's.
  EXPECT_GE(clock.serverTime, sent + 1000);
  EXPECT_LE(clock.serverTime, received + 1000);
  sockaddr_in where{};
  bool registered = false;
  OnServer([&](SocialRoles& s) { registered = s.voiceDatagrams.registered(id, where); });
  EXPECT_TRUE(registered);
  // sin_port is in network byte order, so it is converted before the comparison.
  EXPECT_EQ(ntohs(where.sin_port), annSocket.port());
}

TEST_F(VoiceDatagrams, VoiceIsRelayedAsItCameToTheOthersOfTheRoomOnly) {
  ASSERT_EQ(KeepAlive(annSocket, SessionOf(ann), 1).size(), 40u);
  ASSERT_EQ(KeepAlive(bobSocket, SessionOf(bob), 1).size(), 40u);
  // Cid registers too, so that getting nothing later is due to the room and not to a missing
  // address.
  ASSERT_EQ(KeepAlive(cidSocket, SessionOf(cid), 1).size(), 40u);

  const Bytes voice = Written(SessionOf(ann), -1, 555, 120, 7);
  ASSERT_TRUE(annSocket.SendTo(port, voice));
  // Compared byte for byte while still enciphered: a datagram already addressed to the channel
  // passes through unchanged.
  EXPECT_EQ(bobSocket.Receive(), voice);
  // To bob only: not back to ann, not to cid in the Hall.
  EXPECT_EQ(Relayed(), 1u);

  // 1455 is the largest payload accepted, 1487 bytes with the header; one byte more is dropped in
  // the length test below.
  const Bytes back = Written(SessionOf(bob), -1, 556, 1455, 9);
  ASSERT_TRUE(bobSocket.SendTo(port, back));
  EXPECT_EQ(annSocket.Receive(), back);
  EXPECT_EQ(Relayed(), 2u);
}

TEST_F(VoiceDatagrams, AMemberMutedOnTheChannelIsNotRelayedToTheOneWhoMutedIt) {
  ASSERT_EQ(KeepAlive(annSocket, SessionOf(ann), 1).size(), 40u);
  ASSERT_EQ(KeepAlive(bobSocket, SessionOf(bob), 1).size(), 40u);
  auto channelSend = [&](ClientInstance* from, uint8_t kind, int32_t code, int32_t value,
                         std::string_view payload = {}) {
    // The blob carries the sender's own session id, and Use must select the same client before it
    // is sent.
    const Bytes blob = channel_wire::encode(kind, code, SessionOf(from), value, payload);
    Use(from);
    ASSERT_EQ(qv_voip_data_send(blob.data(), static_cast<int32_t>(blob.size()), nullptr, 0, nullptr,
                                0, nullptr, 0),
              0);
  };
  // The length 2 is given because the zero byte belongs to the payload; without it the string
  // would end after the x.
  for (ClientInstance* c : {ann, bob}) channelSend(c, CH_KIND_JOIN, 64, -1, std::string("x\0", 2));
  // Both must be members on the server before ann's mute is sent.
  ASSERT_TRUE(PumpUntil([&] {
    size_t joined = 0;
    OnServer([&](SocialRoles& s) { joined = s.channel.channelMembers(1).size(); });
    return joined == 2;
  }));
  channelSend(ann, CH_KIND_PEER_CONTROL, CH_CODE_MUTE_USER, SessionOf(bob));
  // The mute and the voice travel over different sockets, so bob's datagram could overtake the
  // mute if the test did not wait for it here.
  ASSERT_TRUE(PumpUntil([&] {
    bool muted = false;
    OnServer([&](SocialRoles& s) { muted = s.channel.mutes(SessionOf(ann), SessionOf(bob)); });
    return muted;
  }));

  ASSERT_TRUE(bobSocket.SendTo(port, Written(SessionOf(bob), -1, 600, 120, 3)));
  const Bytes annToBob = Written(SessionOf(ann), -1, 601, 120, 4);
  ASSERT_TRUE(annSocket.SendTo(port, annToBob));
  // The mute works one way: bob still hears ann, although she no longer hears him.
  EXPECT_EQ(bobSocket.Receive(), annToBob);
  EXPECT_TRUE(annSocket.Receive(nullptr, 100).empty());
  // Counts ann's datagram alone, so bob's was never sent on.
  EXPECT_EQ(Relayed(), 1u);
}

// A broadcast leaves addressed to the room's channel (Lobby is the first
// room: channel 1), enciphered under that target, its payload intact.
TEST_F(VoiceDatagrams, ABroadcastIsAddressedToTheReceiversChannel) {
  ASSERT_EQ(KeepAlive(annSocket, SessionOf(ann), 1).size(), 40u);
  ASSERT_EQ(KeepAlive(bobSocket, SessionOf(bob), 1).size(), 40u);
  const Bytes broadcast = Written(SessionOf(ann), 0, 777, 60, 3);
  ASSERT_TRUE(annSocket.SendTo(port, broadcast));
  Bytes got = bobSocket.Receive();
  ASSERT_EQ(got.size(), broadcast.size());
  // Deciphers in place, so it has to come before the header, type and payload are read from got.
  ASSERT_TRUE(VoiceDatagram::Decipher(got.data(), got.size()));
  const VoiceDatagram::Header h = VoiceDatagram::ReadHeader(got.data());
  EXPECT_EQ(h.target, -1);
  EXPECT_EQ(h.sender, SessionOf(ann));
  EXPECT_EQ(h.timestamp, 777u);
  EXPECT_EQ(VoiceDatagram::PayloadType(got.data()), 64);
  for (size_t i = 0; i < 60; ++i) ASSERT_EQ(got[32 + i], static_cast<uint8_t>(3 + i)) << i;
}

TEST_F(VoiceDatagrams, EveryDatagramIsCheckedAgainstItsLengthsFirst) {
  const int32_t id = SessionOf(ann);
  // Bob is registered so that a wrongly accepted voice datagram would have a receiver, which gives
  // the Relayed check its meaning.
  ASSERT_EQ(KeepAlive(bobSocket, SessionOf(bob), 1).size(), 40u);
  Bytes wrongTotal = Written(id, -1, 1, 100);
  // The true total is 132, 32 of header and 100 of payload. Length fields are overwritten after
  // enciphering, so the rest of the datagram stays as Written made it.
  StoreLe32(wrongTotal.data(), 131);
  Bytes hugePayload = Written(id, id, 1, 8);
  StoreLe16(hugePayload.data() + 12, 0xFFFF);
  Bytes tooLong = Written(id, -1, 1, 1456);
  Bytes noPayloadOtherTarget = Written(id, 99, 1, 0);
  const std::vector<Bytes> hostile = {
      Bytes(31, 0),                   // shorter than a header
      wrongTotal,                     // total field disagrees with the bytes
      hugePayload,                    // 40 bytes saying 65535 of payload
      tooLong,                        // 1488 bytes
      Written(0, 0, 1, 0),            // no sender
      noPayloadOtherTarget,           // neither keep-alive nor voice
      Written(id, -1, 1, 10),         // 42 bytes: no voice a client takes
      Written(999999, 999999, 1, 0),  // no such session
  };
  // The check uses the difference, so drops from before this point do not matter.
  const uint64_t before = Dropped();
  for (const Bytes& d : hostile) ASSERT_TRUE(annSocket.SendTo(port, d));
  // A keep-alive behind them: when its reply is back, all were handled.
  ASSERT_EQ(KeepAlive(annSocket, id, 2).size(), 40u);
  EXPECT_EQ(Dropped() - before, hostile.size());
  EXPECT_EQ(Relayed(), 0u);
  // At least one line is enough; the log need not have one for each dropped datagram.
  EXPECT_GE(LogLinesWith("voice-cast datagrams: dropped"), 1);
}

// ---- the port claim -------------------------------------------------------------

// Ephemeral ports, the build's key, no log.
DevServerOptions QuietOptions() {
  DevServerOptions options;
  options.universePort = 0;
  std::string error;
  EXPECT_TRUE(loadDefaultWrapKey(options.wrapKey, error)) << error;
  options.log = [](const std::string&) {};
  return options;
}

TEST(VoiceDatagramPort, TheDatagramSocketSharesTheVoipcastPortNumber) {
  DevServer server(QuietOptions());
  std::string error;
  // Roles are installed before start, because start is when ports are chosen and claims are asked.
  auto social = installSocialRoles(server, installLoginRoles(server, {}, {}));
  ASSERT_TRUE(server.start(error)) << error;
  // Bound: a second socket cannot take that port number.
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = UdpPeer::address(server.port(ConnectionKind::Voipcast));
  // TCP and UDP have separate port spaces, so a stream listener alone would let this bind succeed.
  // It fails only if a datagram socket holds the number.
  EXPECT_NE(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(probe);
  server.stop();
}

TEST(VoiceDatagramPort, AClaimRefusingAPortMakesTheServerTryAnother) {
  const DevServerOptions options = QuietOptions();
  DevServer server(options);
  std::string error;
  std::vector<uint16_t> offered;
  // Refuses the first two ports and accepts the third, so offered ends with three entries and the
  // last is the one the server must keep.
  server.claimPort(ConnectionKind::Xfer, [&](uint16_t p, std::string& why) {
    offered.push_back(p);
    why = "taken";
    return offered.size() >= 3;
  });
  ASSERT_TRUE(server.start(error)) << error;
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(server.port(ConnectionKind::Xfer), offered.back());
  server.stop();

  // A claim that always refuses must make start give up instead of trying forever, and the claim's
  // own words must reach the caller's error.
  DevServer never(options);
  never.claimPort(ConnectionKind::Xfer, [](uint16_t, std::string& why) {
    why = "always taken";
    return false;
  });
  EXPECT_FALSE(never.start(error));
  EXPECT_FALSE(never.running());
  EXPECT_NE(error.find("always taken"), std::string::npos) << error;
}

// A leading minus sign is part of the value, while trailing letters are refused. 86400001 is one
// millisecond more than a day and is refused as well. The skew column of the Error rows is not
// compared.
TEST(VoiceDatagramPort, ClockSkewComesFromTheCommandLine) {
  struct Case {
    const char* value;
    DevServerArgsResult result;
    int64_t skew;
  } cases[] = {
      {"250", DevServerArgsResult::Run, 250},
      {"-2500", DevServerArgsResult::Run, -2500},
      {"86400001", DevServerArgsResult::Error, 1000},
      {"12ms", DevServerArgsResult::Error, 1000},
  };
  for (const Case& c : cases) {
    const char* argv[] = {"devserver", "--voice-clock-skew", c.value};
    DevServerOptions options;
    std::string error;
    EXPECT_EQ(parseDevServerArgs(3, argv, options, error), c.result) << c.value;
    if (c.result == DevServerArgsResult::Run) {
      EXPECT_EQ(options.voiceClockSkewMs, c.skew) << c.value;
    }
  }
  // This default is the 1000 ms lead that the keep-alive test expects in the clock reply.
  DevServerOptions defaults;
  EXPECT_EQ(defaults.voiceClockSkewMs, 1000);
}

// classify sees only bytes, so no server or session is needed and the made-up id 5 still counts as
// a keep-alive. For voice the border lies between payloads of 12 and 13 bytes, 44 and 45 with the
// header. Equal ids are not enough for a keep-alive: -5 for both is malformed.
TEST(VoiceDatagramKinds, SizesAndHeadersDecideBeforeIds) {
  struct Case {
    Bytes bytes;
    VoiceDatagramRelay::Kind kind;
  } cases[] = {
      {Written(5, 5, 1, 0), VoiceDatagramRelay::Kind::KeepAlive},
      {Written(5, 6, 1, 0), VoiceDatagramRelay::Kind::Malformed},
      {Written(5, -1, 1, 13), VoiceDatagramRelay::Kind::Voice},
      {Written(5, -1, 1, 1455), VoiceDatagramRelay::Kind::Voice},
      {Written(5, -1, 1, 12), VoiceDatagramRelay::Kind::Other},
      {Written(-5, -5, 1, 0), VoiceDatagramRelay::Kind::Malformed},
      {Bytes(20, 0), VoiceDatagramRelay::Kind::Malformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoiceDatagramRelay::classify(c.bytes.data(), c.bytes.size()), c.kind)
        << c.bytes.size();
  }
}

}  // namespace
}  // namespace social_devserver_test
