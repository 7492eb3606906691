// The voice link against a loopback peer standing in for the voice server:
// the datagram size table in both directions, the time stamp of frames, the
// keep-alive and its schedule, connecting and resolving.
#include "voip_client/voice_link.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/byte_order.h"
#include "tests/support/udp_peer.h"
#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/voice_clock.h"

namespace {

using test_support::UdpPeer;
using voice_test::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kOwnId = 5;

Bytes Payload(size_t n, uint8_t seed = 1) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 13);
  return p;
}

class VoiceLink : public ::testing::Test {
 protected:
  void SetUp() override {
    voiceSenderId = kOwnId;
    voiceConnect("127.0.0.1", server.port());
    ASSERT_TRUE(voiceLinkUp.load());
    ASSERT_TRUE(WaitUntil([] { return udpClient.LocalPort() != 0; }));
    udpClient.ClearQueues();
  }
  void TearDown() override {
    voiceDisconnect();
    udpClient.ClearQueues();
    voiceSenderId = 0;
    keepAliveNow = false;
    setVoiceClock(nullptr);
  }

  // What the server receives next, deciphered (empty when nothing came).
  Bytes ServerReceives() {
    Bytes got = server.Receive();
    if (!got.empty()) {
      EXPECT_TRUE(VoiceDatagram::Decipher(got.data(), got.size()));
    }
    return got;
  }

  UdpPeer server;
};

TEST_F(VoiceLink, DatagramSizeTableOnTheWayOut) {
  struct Case {
    const char* what;
    uint32_t payload;
    int32_t result;
  } cases[] = {
      {"the 32-byte keep-alive form", 0, 0},
      {"1 byte", 1, -2},
      {"7 bytes", 7, -2},
      {"8 bytes", 8, 0},
      {"1455 bytes: the largest that leaves", 1455, 0},
      {"1456 bytes: would make a 1488-byte datagram", 1456, -4},
      {"1457 bytes", 1457, -4},
  };
  for (const Case& c : cases) {
    const Bytes payload = Payload(c.payload, static_cast<uint8_t>(c.payload));
    EXPECT_EQ(sendVoiceDatagram(1234, kOwnId, -3, 64, c.payload, payload.data()), c.result)
        << c.what;
    if (c.result != 0) continue;
    const Bytes got = ServerReceives();
    ASSERT_EQ(got.size(), 32 + c.payload) << c.what;
    const VoiceDatagram::Header h = VoiceDatagram::ReadHeader(got.data());
    EXPECT_EQ(h.timestamp, 1234u) << c.what;
    EXPECT_EQ(h.sender, kOwnId) << c.what;
    EXPECT_EQ(h.target, -3) << c.what;
    EXPECT_EQ(VoiceDatagram::PayloadType(got.data()), 64) << c.what;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + 32)) << c.what;
  }
  // The layer below refuses a 1456-byte payload too, rather than queue what
  // the worker would drop.
  UDP::Slot slot;
  const Bytes big = Payload(1456);
  ASSERT_EQ(VoiceDatagram::Write(slot.data(), 1, kOwnId, 0, 64, 0, big.data(), 1456), 1488u);
  EXPECT_EQ(queueVoiceDatagram(slot.data()), -2);
}

TEST_F(VoiceLink, DatagramSizeTableOnTheWayIn) {
  // The largest frame goes out, and back in as the server relays it.
  const Bytes payload = Payload(1455, 9);
  ASSERT_EQ(sendVoiceDatagram(99, kOwnId, 0, 64, 1455, payload.data()), 0);
  uint16_t clientPort = 0;
  const Bytes relayed = server.Receive(&clientPort);
  ASSERT_EQ(relayed.size(), 1487u);

  auto datagram = [](size_t total) {
    UDP::Slot slot;
    const Bytes p = Payload(total - 32);
    VoiceDatagram::Write(slot.data(), 7, 8, kOwnId, 64, 0, p.data(),
                         static_cast<uint32_t>(total - 32));
    VoiceDatagram::Encipher(slot.data(), slot.size());
    return Bytes(slot.begin(), slot.begin() + static_cast<long>(total));
  };
  for (const Bytes& d : {datagram(44), datagram(45), relayed, datagram(1488), datagram(40)}) {
    ASSERT_TRUE(server.SendTo(clientPort, d));
  }
  ASSERT_TRUE(server.SendTo(clientPort, datagram(100)));  // marker
  std::vector<size_t> queued;
  UDP::Slot slot;
  ASSERT_TRUE(WaitUntil([&] {
    while (udpClient.TakeReceived(slot.data())) {
      const uint32_t total = LoadLe32(slot.data());
      queued.push_back(total);
      if (total == 1487) {
        EXPECT_TRUE(VoiceDatagram::Decipher(slot.data(), total));
        EXPECT_EQ(std::memcmp(slot.data() + 32, payload.data(), 1455), 0);
      }
    }
    return !queued.empty() && queued.back() == 100;
  }));
  // 44 and 1488 bytes are refused; a 40-byte datagram is only ever a clock
  // reply.
  EXPECT_EQ(queued, (std::vector<size_t>{45, 1487, 100}));
}

TEST_F(VoiceLink, FramesAreRefusedWithoutALinkOrAnOwnId) {
  const Bytes p = Payload(20);
  voiceSenderId = 0;
  EXPECT_EQ(sendVoiceDatagram(1, 1, 0, 64, 20, p.data()), -4);
  voiceSenderId = kOwnId;
  voiceDisconnect();
  EXPECT_EQ(sendVoiceDatagram(1, 1, 0, 64, 20, p.data()), -4);
  // The worker gone, the queue refuses: -1.
  UDP::Slot slot;
  VoiceDatagram::Write(slot.data(), 1, kOwnId, 0, 64, 0, p.data(), 20);
  EXPECT_EQ(queueVoiceDatagram(slot.data()), -1);
}

TEST_F(VoiceLink, ATimestampOf0IsTheWallClockPlusTheClockOffset) {
  const int64_t now = UDP::SystemWallClockMs();
  ASSERT_TRUE(udpClient.StoreClockReply({now + 4000, now}, now));
  const Bytes p = Payload(20);
  const int64_t before = UDP::SystemWallClockMs();
  ASSERT_EQ(sendVoiceDatagram(0, kOwnId, 0, 64, 20, p.data()), 0);
  const int64_t after = UDP::SystemWallClockMs();
  const Bytes got = ServerReceives();
  ASSERT_EQ(got.size(), 52u);
  const int64_t stamp = static_cast<int64_t>(VoiceDatagram::ReadHeader(got.data()).timestamp);
  EXPECT_GE(stamp, before + 4000);
  EXPECT_LE(stamp, after + 4000);
}

TEST_F(VoiceLink, KeepAliveGoesOutAtOnceWhenAskedThenEvery5490Milliseconds) {
  ManualVoiceClock clock;
  setVoiceClock(&clock);
  const int64_t start = clock.monotonicMs();
  keepAliveNow = true;
  voiceKeepAliveTurn(start);
  EXPECT_FALSE(keepAliveNow.load());
  const Bytes first = ServerReceives();
  ASSERT_EQ(first.size(), 32u);
  const VoiceDatagram::Header h = VoiceDatagram::ReadHeader(first.data());
  EXPECT_EQ(h.payloadLength, 0);
  EXPECT_EQ(h.sender, kOwnId);
  EXPECT_EQ(h.target, kOwnId);
  EXPECT_EQ(static_cast<int64_t>(h.timestamp), clock.wallMs());

  // Not before 5490 ms: the next one the server sees is the one at 5490.
  clock.advance(5489);
  voiceKeepAliveTurn(clock.monotonicMs());
  clock.advance(1);
  voiceKeepAliveTurn(clock.monotonicMs());
  const Bytes second = ServerReceives();
  ASSERT_EQ(second.size(), 32u);
  EXPECT_EQ(static_cast<int64_t>(VoiceDatagram::ReadHeader(second.data()).timestamp),
            clock.wallMs());
  // Two keep-alives draw their payload types independently.
  EXPECT_NE(VoiceDatagram::PayloadType(first.data()), VoiceDatagram::PayloadType(second.data()));
}

TEST_F(VoiceLink, ARefusedKeepAliveIsTriedAgain240MillisecondsLater) {
  ManualVoiceClock clock;
  setVoiceClock(&clock);
  udpClient.Stop();  // the link stays up, the worker is gone: refused
  keepAliveNow = true;
  voiceKeepAliveTurn(clock.monotonicMs());
  ASSERT_TRUE(udpClient.Start());
  clock.advance(239);
  voiceKeepAliveTurn(clock.monotonicMs());
  clock.advance(1);
  voiceKeepAliveTurn(clock.monotonicMs());
  const Bytes got = ServerReceives();
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(static_cast<int64_t>(VoiceDatagram::ReadHeader(got.data()).timestamp), clock.wallMs());
}

TEST_F(VoiceLink, NoKeepAliveWithoutAnOwnIdOrALinkAndTheRequestStands) {
  struct Case {
    const char* what;
    int32_t ownId;
    bool linkUp;
  } cases[] = {
      {"no own id", 0, true},
      {"the link is down", kOwnId, false},
  };
  ManualVoiceClock clock;
  setVoiceClock(&clock);
  for (const Case& c : cases) {
    if (!c.linkUp) voiceDisconnect();
    voiceSenderId = c.ownId;
    keepAliveNow = true;
    clock.advance(kKeepAliveIntervalMs);  // due on the schedule as well
    voiceKeepAliveTurn(clock.monotonicMs());
    EXPECT_TRUE(keepAliveNow.load()) << c.what;
  }
}

// Asks for a keep-alive from inside a turn, after the turn has looked at
// the request: as a connect on the interface thread may do at that moment.
class RequestDuringTurnClock : public ManualVoiceClock {
 public:
  int64_t wallMs() override {
    if (askOnce_.exchange(false)) keepAliveNow = true;
    return ManualVoiceClock::wallMs();
  }
  void askDuringNextTurn() { askOnce_ = true; }

 private:
  std::atomic<bool> askOnce_{false};
};

TEST_F(VoiceLink, ARequestMadeWhileAKeepAliveIsOnItsWayIsNotLost) {
  RequestDuringTurnClock clock;
  setVoiceClock(&clock);
  keepAliveNow = true;
  clock.askDuringNextTurn();
  voiceKeepAliveTurn(clock.monotonicMs());
  EXPECT_TRUE(keepAliveNow.load());
  voiceKeepAliveTurn(clock.monotonicMs());  // long before the schedule's next
  EXPECT_FALSE(keepAliveNow.load());
  EXPECT_EQ(ServerReceives().size(), 32u);
  EXPECT_EQ(ServerReceives().size(), 32u);
}

// The playback thread runs keep-alive turns whenever the link shows as up,
// also while voiceConnect is still busy. Seen from another thread, the link
// must not show as up before its worker takes datagrams and the first
// keep-alive is asked for: a turn in between would send a keep-alive on the
// schedule alone and leave the request for a second one standing, so the
// first clock reply would arrive with keepAliveNow still set.
TEST_F(VoiceLink, TheLinkShowsAsUpOnlyWithItsWorkerAcceptingAndTheFirstKeepAliveAsked) {
  for (int round = 0; round < 20; ++round) {
    voiceDisconnect();
    keepAliveNow = false;
    std::atomic<bool> watching{false};
    bool sawUp = false, accepting = false, asked = false;
    std::thread watcher([&] {
      watching = true;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!voiceLinkUp.load() && std::chrono::steady_clock::now() < end) {
      }
      sawUp = voiceLinkUp.load();
      accepting = udpClient.Accepting();
      asked = keepAliveNow.load();
    });
    while (!watching.load()) std::this_thread::yield();
    voiceConnect("127.0.0.1", server.port());
    watcher.join();
    ASSERT_TRUE(sawUp) << "round " << round;
    EXPECT_TRUE(accepting) << "round " << round;
    EXPECT_TRUE(asked) << "round " << round;
  }
}

TEST_F(VoiceLink, ConnectingAgainOnlyAsksForAKeepAlive) {
  keepAliveNow = false;
  const uint16_t port = udpClient.LocalPort();
  voiceConnect("127.0.0.1", 1);
  EXPECT_TRUE(keepAliveNow.load());
  EXPECT_EQ(udpClient.LocalPort(), port);  // the same worker
}

TEST(VoicePeer, HostTextsResolveToTheirFamilies) {
  struct Case {
    const char* host;
    bool resolves;
    int32_t family;
  } cases[] = {
      {"127.0.0.1", true, NetAddress::kFamilyIpv4},
      {"::1", true, NetAddress::kFamilyIpv6},
      {"::ffff:10.1.2.3", true, NetAddress::kFamilyIpv4},
      {"aa:bb:cc:dd:ee:ff", true, NetAddress::kFamilyMac},
      {"localhost", true, NetAddress::kFamilyIpv4},
      {"", false, NetAddress::kFamilyNone},
      {"0.0.0.0", false, NetAddress::kFamilyNone},
  };
  for (const Case& c : cases) {
    NetAddress out;
    EXPECT_EQ(resolveVoicePeer(c.host, out), c.resolves) << c.host;
    EXPECT_EQ(out.family, c.family) << c.host;
  }
  NetAddress mapped;
  ASSERT_TRUE(resolveVoicePeer("::ffff:10.1.2.3", mapped));
  EXPECT_EQ(mapped.Ipv4(), inet_addr("10.1.2.3"));
}

}  // namespace
