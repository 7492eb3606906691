// The datagram worker against a real loopback peer: what leaves, what is
// queued, the clock reply, a hostile reply, other senders, failures.
#include "net/udp.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include "net/byte_order.h"
#include "tests/support/udp_peer.h"

namespace {

using test_support::UdpPeer;
using Bytes = std::vector<uint8_t>;

// Polls cond for up to five seconds (what loopback delivers at once).
template <typename Cond>
bool WaitUntil(Cond cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A datagram of total bytes whose fields say so (payload = total - 32),
// plain, sender and target 5.
Bytes Datagram(size_t total, uint8_t fill = 0x33) {
  // Write clears a whole slot however short the datagram is, so the buffer starts at no less than
  // slot size and is cut to total at the end. A total under 32 thus loses the end of its header.
  Bytes b(std::max<size_t>(total, VoiceDatagram::kSlotSize), fill);
  const uint32_t payload = static_cast<uint32_t>(total >= 32 ? total - 32 : 0);
  VoiceDatagram::Write(b.data(), 1, 5, 5, 64, 0, nullptr, 0);  // the header fields
  // Write has set the lengths of an empty datagram, 32 and 0. These two stores replace them, so a
  // total of 1000 gets 968 as its payload length.
  StoreLe32(b.data(), static_cast<uint32_t>(total));
  StoreLe16(b.data() + 12, static_cast<uint16_t>(payload));
  std::fill(b.begin() + 32, b.end(), fill);
  b.resize(total);
  return b;
}

Bytes ClockReply(int64_t serverTime, int32_t id, int64_t echoed) {
  Bytes reply(40);
  VoiceDatagram::WriteClockReply(reply.data(), serverTime, id, echoed, 77);
  VoiceDatagram::Encipher(reply.data(), reply.size());
  return reply;
}

// Guards traces, which the worker thread appends to while the test thread may read. The sink is a
// plain function pointer and cannot capture, hence the globals.
std::mutex traceMutex;
std::vector<std::string> traces;
void CollectTrace(const char* line) {
  std::lock_guard lock(traceMutex);
  traces.emplace_back(line);
}
int TracesWith(const std::string& text) {
  std::lock_guard lock(traceMutex);
  int n = 0;
  for (const std::string& t : traces) n += t.find(text) != std::string::npos ? 1 : 0;
  return n;
}

constexpr int64_t kNow = 1'700'000'000'500;
int64_t FixedClock() {
  return kNow;
}

class Udp : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(traceMutex);
      traces.clear();
    }
    UDP::SetTraceSink(&CollectTrace);
  }
  void TearDown() override {
    udp.Stop();
    UDP::SetTraceSink(nullptr);
  }

  // LocalPort is 0 until the worker has its socket, and Deliver needs that port as its
  // destination, hence the wait. A failed ASSERT in here leaves this helper, not the calling test.
  void StartTo(uint16_t port) {
    NetAddress peer;
    peer.SetIpv4(htonl(INADDR_LOOPBACK));
    udp.SetPeer(peer, port);
    udp.SetWallClock(&FixedClock);
    ASSERT_TRUE(udp.Start());
    ASSERT_TRUE(WaitUntil([&] { return udp.LocalPort() != 0; }));
  }

  // Sends bytes from server to the worker, then a marker datagram of 45
  // bytes, and waits for the marker: everything before it was handled.
  void Deliver(const std::vector<Bytes>& datagrams) {
    const uint64_t before = udp.counters().received.load();
    for (const Bytes& d : datagrams) ASSERT_TRUE(server.SendTo(udp.LocalPort(), d));
    // The marker must itself be queued, and 45 bytes is enough where 44 is dropped. The fill 0x4D
    // tells it from a 45-byte test datagram filled with 0x33.
    ASSERT_TRUE(server.SendTo(udp.LocalPort(), Datagram(45, 0x4D)));
    ASSERT_TRUE(WaitUntil([&] {
      uint8_t slot[VoiceDatagram::kSlotSize];
      while (udp.TakeReceived(slot)) {
        // Byte 40 lies in the part that Decipher would change, so this match relies on the worker
        // queuing bytes as they arrived, still undeciphered.
        if (slot[40] == 0x4D && LoadLe32(slot) == 45) return true;
        taken.emplace_back(slot, slot + LoadLe32(slot));
      }
      return false;
    }));
    (void)before;
  }

  UdpPeer server;
  UDP udp;
  std::vector<Bytes> taken;  // received datagrams other than the markers
};

TEST_F(Udp, QueuedSlotsLeaveOnlyWithinThirtyTwoTo1487Bytes) {
  StartTo(server.port());
  struct Case {
    const char* what;
    size_t total;
    int32_t sender;
    bool leaves;
  } cases[] = {
      {"the 32-byte keep-alive", 32, 5, true},
      {"1487 bytes", 1487, 5, true},
      {"1488 bytes", 1488, 5, false},
      {"31 bytes", 31, 5, false},
      {"sender 0", 100, 0, false},
      {"45 bytes", 45, 5, true},
  };
  // QueueSend accepts these slots whatever their fields say; the limits on length and sender are
  // applied later, on the way out.
  for (const Case& c : cases) {
    UDP::Slot slot{};
    const Bytes d = Datagram(c.total);
    std::memcpy(slot.data(), d.data(), std::min(d.size(), slot.size()));
    StoreLe32(slot.data() + 14, static_cast<uint32_t>(c.sender));
    slot[31] = 0x77;  // tells the cases apart at the server
    ASSERT_TRUE(udp.QueueSend(slot.data()));
    // A marker behind each slot, so a dropped slot shows as the marker first.
    UDP::Slot marker{};
    const Bytes m = Datagram(33);
    std::memcpy(marker.data(), m.data(), m.size());
    ASSERT_TRUE(udp.QueueSend(marker.data()));

    Bytes got = server.Receive();
    if (c.leaves) {
      EXPECT_EQ(got.size(), c.total) << c.what;
      got = server.Receive();
    }
    EXPECT_EQ(got.size(), 33u) << c.what;
  }
  // The three are 1488 bytes, 31 bytes and sender 0. No wait is needed, as each was dropped before
  // the marker behind it arrived.
  EXPECT_EQ(udp.counters().sendDropped.load(), 3u);
}

TEST_F(Udp, ReceivedDatagramsAreQueuedOnlyWhenTheirLengthsAgree) {
  StartTo(server.port());
  Bytes misdeclared = Datagram(1000);
  StoreLe32(misdeclared.data(), 999);
  Bytes badPayload = Datagram(1000);
  StoreLe16(badPayload.data() + 12, 900);
  // 44 against 45 and 1487 against 1488 fix both ends of the range for queuing. It is narrower
  // than the range for sending, where 32 bytes may leave, and than IsConsistent, which accepts
  // 1488.
  Deliver({Datagram(44), Datagram(45), Datagram(1000), misdeclared, badPayload, Datagram(1487),
           Datagram(1488), Datagram(2000), Datagram(32), Datagram(40)});
  std::vector<size_t> sizes;
  for (const Bytes& t : taken) sizes.push_back(t.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{45, 1000, 1487}));
  // A 40-byte datagram that is not a clock reply is never queued either.
  EXPECT_EQ(udp.ClockOffset(), 0);
}

TEST_F(Udp, ClockReplySetsRoundTripAndOffsetAndIsNotQueued) {
  StartTo(server.port());
  // Sent at kNow - 40, answered by a server 1000 ms ahead at kNow - 20.
  Deliver({ClockReply(kNow - 20 + 1000, 5, kNow - 40)});
  EXPECT_TRUE(taken.empty());
  // The round trip is kNow - (kNow - 40) = 40. The reply is taken to be half of that old, so the
  // server clock is kNow + 980 + 20 = kNow + 1000, which is 1000 ahead of the local clock.
  EXPECT_EQ(udp.RoundTrip(), 40);
  EXPECT_EQ(udp.ServerClock(), kNow + 1000);
  EXPECT_EQ(udp.ClockOffset(), 1000);
  EXPECT_EQ(udp.counters().clockReplies.load(), 1u);
}

TEST_F(Udp, HostileClockReplyWithPayloadLength0xFFFFIsDroppedUnread) {
  StartTo(server.port());
  // Deciphering (0xFFFF + 10) / 4 words would run some 64 KB past the
  // receive buffer: ASan reports it if the length is trusted.
  Bytes hostile = ClockReply(kNow + 5000, 5, kNow);
  StoreLe16(hostile.data() + 12, 0xFFFF);
  Bytes wrongIds = ClockReply(kNow + 5000, 5, kNow);
  StoreLe32(wrongIds.data() + 18, 6);
  Deliver({hostile, wrongIds});
  EXPECT_TRUE(taken.empty());
  // The times in both replies are plausible and would give an offset of 5000, so an offset still
  // at 0 shows that the length and the ids caused the refusal.
  EXPECT_EQ(udp.ClockOffset(), 0);
  EXPECT_EQ(udp.counters().clockReplies.load(), 0u);
}

TEST_F(Udp, AbsurdClockTimesAreRefusedWithoutOverflow) {
  StartTo(server.port());
  // Neither kNow - INT64_MIN nor INT64_MIN - kNow fits in int64_t, and signed overflow is
  // undefined, so the values need checking before the arithmetic. The second reply also implies a
  // round trip of kNow - 1.
  Deliver({ClockReply(INT64_MAX, 5, INT64_MIN), ClockReply(INT64_MIN, 5, 1)});
  EXPECT_EQ(udp.counters().clockReplies.load(), 0u);
  EXPECT_EQ(udp.ClockOffset(), 0);
}

TEST_F(Udp, ADatagramFromAnotherPortOfThePeerHostIsDropped) {
  StartTo(server.port());
  UdpPeer stranger;
  ASSERT_TRUE(stranger.SendTo(udp.LocalPort(), Datagram(100)));
  ASSERT_TRUE(stranger.SendTo(udp.LocalPort(), ClockReply(kNow + 1000, 5, kNow)));
  // The stranger's datagrams were sent first; the peer's marker follows.
  Deliver({Datagram(200)});
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].size(), 200u);
  EXPECT_EQ(udp.ClockOffset(), 0);
}

TEST_F(Udp, WithoutAUsablePeerEachPassLosesOneSlotAsNotConnected) {
  // StartTo is not used because it waits for a local port, which stays 0 here, as no socket is set
  // up for the empty address.
  udp.SetPeer(NetAddress{}, 7000);
  ASSERT_TRUE(udp.Start());
  UDP::Slot slot{};
  const Bytes d = Datagram(64);
  std::memcpy(slot.data(), d.data(), d.size());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(udp.QueueSend(slot.data()));
  ASSERT_TRUE(WaitUntil([&] { return udp.SendQueued() == 0; }));
  // An empty queue shows that the last slot was taken, not that its failure was counted, so the
  // worker is stopped before the counters are read.
  udp.Stop();
  EXPECT_EQ(udp.counters().sendFailed.load(), 3u);
  EXPECT_EQ(TracesWith("UDP::Sendto: failed [" + std::to_string(ENOTCONN) + "]"), 3);
  EXPECT_EQ(TracesWith("UDP::CreateClient: |7000 [" + std::to_string(EADDRNOTAVAIL) + "]"), 1);
  EXPECT_EQ(udp.LocalPort(), 0);
}

// Fails the first sendto, so that slot is lost and the next one leaves.
class FailFirstSend : public DatagramOps {
 public:
  ssize_t SendTo(int fd, const void* data, size_t length, int flags, const sockaddr* to,
                 socklen_t toLength) override {
    // Counts all calls, not just failures: the first returns before reaching the socket, and later
    // ones go through to the base class.
    if (m_failed++ == 0) {
      errno = ENOBUFS;
      return -1;
    }
    return DatagramOps::SendTo(fd, data, length, flags, to, toLength);
  }

 private:
  std::atomic<int> m_failed{0};
};

TEST(UdpFailures, AFailedSendLosesOnlyItsSlot) {
  FailFirstSend ops;
  UDP udp(ops);
  UDP::SetTraceSink(&CollectTrace);
  UdpPeer server;
  NetAddress peer;
  peer.SetIpv4(htonl(INADDR_LOOPBACK));
  udp.SetPeer(peer, server.port());
  ASSERT_TRUE(udp.Start());
  for (size_t total : {60u, 70u}) {
    UDP::Slot slot{};
    const Bytes d = Datagram(total);
    std::memcpy(slot.data(), d.data(), d.size());
    ASSERT_TRUE(udp.QueueSend(slot.data()));
  }
  // The first datagram to arrive is the 70-byte one: the 60-byte slot is not retried, and it does
  // not hold back the next.
  EXPECT_EQ(server.Receive().size(), 70u);
  udp.Stop();
  UDP::SetTraceSink(nullptr);
  EXPECT_EQ(udp.counters().sendFailed.load(), 1u);
  EXPECT_EQ(TracesWith("UDP::Sendto: failed [" + std::to_string(ENOBUFS) + "]"), 1);
}

TEST_F(Udp, QueuesAreBoundedAndCountWhatTheyRefuse) {
  UDP::Slot slot{};
  // The worker is not started in this test, so nothing drains the queue while it fills to the
  // bound.
  for (size_t i = 0; i < UDP::kMaxQueuedSlots; ++i) ASSERT_TRUE(udp.QueueSend(slot.data()));
  EXPECT_FALSE(udp.QueueSend(slot.data()));
  EXPECT_EQ(udp.counters().sendQueueFull.load(), 1u);
  udp.ClearQueues();
  EXPECT_EQ(udp.SendQueued(), 0u);
}

TEST_F(Udp, StopEndsAWorkerWaitingInPollAndStartRunsItAgain) {
  StartTo(server.port());
  EXPECT_TRUE(udp.Accepting());
  EXPECT_FALSE(udp.Start());  // one worker at a time
  udp.Stop();
  EXPECT_FALSE(udp.Running());
  EXPECT_FALSE(udp.Accepting());
  udp.Stop();  // idempotent
  // SetPeer is not called again: the address and port outlast Stop.
  ASSERT_TRUE(udp.Start());
  UDP::Slot slot{};
  const Bytes d = Datagram(50);
  std::memcpy(slot.data(), d.data(), d.size());
  ASSERT_TRUE(udp.QueueSend(slot.data()));
  EXPECT_EQ(server.Receive().size(), 50u);
}

TEST(UdpIpv6, AnIpv6PeerIsSentToAndHeardFrom) {
  const int server = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (server >= 0) ::close(server);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  // The bind left the port at 0, so the kernel chose one. It is read back here for SetPeer, which
  // takes it in host order.
  socklen_t length = sizeof a;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &length);
  NetAddress peer;
  peer.SetIpv6(in6addr_loopback.s6_addr);
  UDP udp;
  udp.SetPeer(peer, ntohs(a.sin6_port));
  ASSERT_TRUE(udp.Start());
  UDP::Slot slot{};
  const Bytes d = Datagram(80);
  std::memcpy(slot.data(), d.data(), d.size());
  ASSERT_TRUE(udp.QueueSend(slot.data()));

  pollfd p{server, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, UdpPeer::kWaitMs), 1);
  uint8_t buffer[2048];
  sockaddr_in6 from{};
  socklen_t fromLength = sizeof from;
  ASSERT_EQ(
      ::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength),
      80);
  // The answer goes to the address learned from recvfrom, which is the worker's own socket. It
  // leaves from the port given to SetPeer, as a datagram from another port would be dropped.
  const Bytes back = Datagram(90);
  ASSERT_EQ(
      ::sendto(server, back.data(), back.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength),
      90);
  ASSERT_TRUE(WaitUntil([&] { return udp.TakeReceived(slot.data()); }));
  EXPECT_EQ(LoadLe32(slot.data()), 90u);
  udp.Stop();
  ::close(server);
}

}  // namespace
