// TCP over scripted system calls: connect, send, the queue, flush, receive.
#include "net/tcp.h"

#include <arpa/inet.h>

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "tests/net/tcp_fakes.h"

namespace {

const uint32_t kPeer = htonl(0x0A010203);  // 10.1.2.3

// Byte i is seed + 7 * i modulo 256, so pattern(3, 250) gives 250, 1, 8. Because 7 is odd, the
// values repeat after 256 bytes and not sooner, and entries made with neighbouring seeds differ at
// every position, which makes swapped or lost pieces show up in a comparison.
std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Runs TCP on the scripted calls with the clock at 1000. A test sets errors, readiness or scripts
// in ops, drives tcp, and then compares wire, sendLengths and the recorded notifications.
class FakeTcp : public ScriptedTcpTest {
 protected:
  FakeTcp() : ScriptedTcpTest(1000) {}

  void Connected() { ConnectTo(kPeer); }

  // Queues the entries while the socket is not writable; returns their
  // concatenation.
  std::vector<uint8_t> Queue(const std::vector<int32_t>& lengths) {
    // While unwritable, the socket gets no send call: Send finds it not ready and appends to the
    // queue, and later entries line up behind the first.
    ops.writable = false;
    std::vector<uint8_t> all;
    uint8_t seed = 1;
    for (int32_t length : lengths) {
      const std::vector<uint8_t> bytes = pattern(static_cast<size_t>(length), seed++);
      EXPECT_EQ(tcp.Send(bytes.data(), length), 0);
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(tcp.queueLength(), static_cast<int32_t>(lengths.size()));
    ops.writable = true;
    return all;
  }
};

// ---- connect ----------------------------------------------------------------

TEST_F(FakeTcp, ConnectLeavesTheSocketNonBlockingWithBuffersSet) {
  ASSERT_EQ(tcp.Connect(kPeer, 5000), 0);
  EXPECT_EQ(tcp.state(), SockState::Connecting);
  EXPECT_EQ(tcp.descriptor(), FakeOps::kFd);
  EXPECT_EQ(tcp.port(), 5000);
  EXPECT_EQ(tcp.peerAddress().family, NetAddress::kFamilyIpv4);
  EXPECT_EQ(tcp.peerAddress().Ipv4(), kPeer);
  // The address is held in the IPv4-mapped form of IPv6, where bytes 10 and 11 are 0xFF and the
  // four IPv4 bytes follow.
  EXPECT_EQ(tcp.peerAddress().address[10], 0xFF);
  // Regression: the socket must never go back to blocking mode.
  ASSERT_FALSE(ops.setFlags.empty());
  // The fake records every F_SETFL, so a brief return to blocking would show here even if the last
  // flags were right.
  for (int flags : ops.setFlags) EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_TRUE(ops.flags & O_NONBLOCK);
  // 128 KB each, in the units set (the kernel reports twice that).
  EXPECT_EQ(ops.sndbufSets, std::vector<int>{131072});
  EXPECT_EQ(ops.rcvbufSets, std::vector<int>{131072});
  // The fake reports 262144 for a size set to 131072, as Linux does, and TCP records half of the
  // report.
  EXPECT_EQ(tcp.sendBufSize(), 131072);
  EXPECT_EQ(tcp.recvBufSize(), 131072);
  EXPECT_TRUE(sink.texts.empty());
}

TEST_F(FakeTcp, ConnectCompletesWhenWritable) {
  // Connect returns with the attempt still under way; the first poll that finds the socket
  // writable completes it and leads to OnConnect.
  ops.writable = false;
  ASSERT_EQ(tcp.Connect(kPeer, 5000), 0);
  EXPECT_FALSE(tcp.CompleteConnect());
  EXPECT_EQ(tcp.connects, 0);
  ops.writable = true;
  EXPECT_TRUE(tcp.CompleteConnect());
  EXPECT_EQ(tcp.connects, 1);
}

TEST_F(FakeTcp, ConnectAcceptsEagainAsUnderWay) {
  ops.connectError = EAGAIN;
  EXPECT_EQ(tcp.Connect(kPeer, 5000), 0);
  EXPECT_EQ(tcp.state(), SockState::Connecting);
}

TEST_F(FakeTcp, ReconnectClosesTheOldSocketFirst) {
  Connected();
  tcp.Connect(kPeer, 5001);
  // The fake hands out the same number for both sockets, so a single entry shows that the first
  // was closed and the second was not.
  EXPECT_EQ(ops.closed, std::vector<int>{FakeOps::kFd});
  EXPECT_EQ(tcp.port(), 5001);
  EXPECT_EQ(tcp.state(), SockState::Connecting);
}

struct ConnectFailure {
  int FakeOps::*field;
  int error;
  const char* text;  // the whole reported text
  // False when socket itself fails, since there is nothing to close yet; the later steps have a
  // descriptor to give back.
  bool descriptorClosed;
};

class ConnectFailures : public FakeTcp, public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(ConnectFailures, ReportTheStepAndLeaveIdle) {
  const ConnectFailure& c = GetParam();
  ops.*(c.field) = c.error;
  EXPECT_EQ(tcp.Connect(kPeer, 5000), c.error);
  EXPECT_EQ(tcp.state(), SockState::Idle);
  EXPECT_EQ(tcp.descriptor(), -1);
  EXPECT_EQ(ops.closed.size(), c.descriptorClosed ? 1u : 0u);
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0], c.text);
  EXPECT_EQ(sink.numbers[0], c.error);
  EXPECT_EQ(tcp.Send(reinterpret_cast<const uint8_t*>("x"), 1), ENOTCONN);
}

// The steps run in the order socket, fcntl, connect. The texts are compared whole and hold Linux
// error numbers and the C library's messages, so they fit that platform.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFailures,
    ::testing::Values(ConnectFailure{&FakeOps::socketError, EMFILE,
                                     "TCP::Connect::socket [24] [24] : Too many open files", false},
                      ConnectFailure{&FakeOps::fcntlError, EBADF,
                                     "TCP::Connect::ioctlsocket1 [9] [9] : Bad file descriptor",
                                     true},
                      ConnectFailure{&FakeOps::connectError, ECONNREFUSED,
                                     "TCP::Connect::connect [111] [111] : Connection refused",
                                     true}));

// ---- send -------------------------------------------------------------------

TEST_F(FakeTcp, SendWritesAtOnceWithoutSignals) {
  Connected();
  const std::vector<uint8_t> bytes = pattern(100, 3);
  EXPECT_EQ(tcp.Send(bytes.data(), 100), 0);
  EXPECT_EQ(ops.wire, bytes);
  // With MSG_NOSIGNAL a write to a closed peer fails with EPIPE instead of raising SIGPIPE.
  EXPECT_TRUE(ops.lastSendFlags & MSG_NOSIGNAL);
  EXPECT_EQ(tcp.queueLength(), 0);
}

TEST_F(FakeTcp, SendOfNoBytesIsDone) {
  Connected();
  EXPECT_EQ(tcp.Send(nullptr, 0), 0);
  EXPECT_EQ(ops.sendCalls, 0);
}

TEST_F(FakeTcp, SendRefusesBadArguments) {
  Connected();
  EXPECT_EQ(tcp.Send(nullptr, 5), EINVAL);
  const uint8_t byte = 1;
  EXPECT_EQ(tcp.Send(&byte, -1), EINVAL);
  EXPECT_EQ(tcp.state(), SockState::Connected);
}

class SendWhenNotConnected : public FakeTcp, public ::testing::WithParamInterface<SockState> {};

TEST_P(SendWhenNotConnected, IsEnotconnAndEmptiesTheQueue) {
  Connected();
  Queue({10, 20});
  // Forcing the state skips the usual clean-up, so the two queued entries are still there and it
  // is Send that has to drop them.
  tcp.ForceState(GetParam());
  const uint8_t byte = 1;
  EXPECT_EQ(tcp.Send(&byte, 1), ENOTCONN);
  EXPECT_EQ(tcp.queueLength(), 0);
  EXPECT_EQ(ops.sendCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(States, SendWhenNotConnected,
                         ::testing::Values(SockState::Idle, SockState::ConnectStarting,
                                           SockState::Connecting, SockState::Broken,
                                           SockState::Closed));

TEST_F(FakeTcp, SendWithErrorFlagIsEnotconn) {
  Connected();
  tcp.setErrorFlag();
  const uint8_t byte = 1;
  EXPECT_EQ(tcp.Send(&byte, 1), ENOTCONN);
  EXPECT_EQ(tcp.sendQueued(&byte, 1), SOCK::kQueueNotConnected);
}

TEST_F(FakeTcp, SendGoesBehindTheQueueEvenWhenWritable) {
  Connected();
  std::vector<uint8_t> expected = Queue({10});
  const std::vector<uint8_t> later = pattern(20, 99);
  // Queue left the socket writable, yet the bytes must wait: sent now, they would overtake the ten
  // already queued.
  EXPECT_EQ(tcp.Send(later.data(), 20), 0);
  EXPECT_EQ(ops.sendCalls, 0);
  EXPECT_EQ(tcp.queueLength(), 2);
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(ops.wire, expected);
}

class SendSoftFailures : public FakeTcp, public ::testing::WithParamInterface<int> {};

TEST_P(SendSoftFailures, QueueTheBytes) {
  Connected();
  // Fails the first send alone; the flush below then finds the script empty and is accepted in
  // full.
  ops.sendScript.push_back({-1, GetParam()});
  const std::vector<uint8_t> bytes = pattern(100, 5);
  EXPECT_EQ(tcp.Send(bytes.data(), 100), 0);
  EXPECT_EQ(tcp.queueLength(), 1);
  EXPECT_EQ(tcp.queuedBytes(), 100);
  EXPECT_EQ(tcp.state(), SockState::Connected);
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  EXPECT_EQ(ops.wire, bytes);
}

// Send treats these four as passing: it returns 0 and the bytes wait in the queue.
INSTANTIATE_TEST_SUITE_P(Errors, SendSoftFailures,
                         ::testing::Values(EAGAIN, EINTR, ENOBUFS, EMSGSIZE));

TEST_F(FakeTcp, ShortSendQueuesTheTail) {
  Connected();
  ops.sendScript.push_back({40, 0});
  const std::vector<uint8_t> bytes = pattern(100, 5);
  EXPECT_EQ(tcp.Send(bytes.data(), 100), 0);
  // The first 40 bytes are on the wire, so 100 - 40 = 60 are queued; queueing the whole block
  // would send the start twice.
  EXPECT_EQ(tcp.queuedBytes(), 60);
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  EXPECT_EQ(ops.wire, bytes);
  EXPECT_EQ(ops.sendLengths, (std::vector<ssize_t>{40, 60}));
}

TEST_F(FakeTcp, SelectFailureInSendQueues) {
  Connected();
  // A poll that fails says nothing about room to write, so Send falls back to the queue instead of
  // failing.
  ops.pollError = EINTR;
  const uint8_t byte = 1;
  EXPECT_EQ(tcp.Send(&byte, 1), 0);
  EXPECT_EQ(tcp.queueLength(), 1);
  EXPECT_TRUE(sink.Has("TCP::_select_impl: failed with EINTR [4]"));

  ops.pollError = EBADF;
  tcp.ForceState(SockState::Connected);
  EXPECT_EQ(tcp.sendQueued(&byte, 1), 0);
  EXPECT_EQ(tcp.queueLength(), 2);
}

// Errors that end the connection: both buffers are emptied, and OnError and OnDisconnect come
// once.
class HardSendErrors : public FakeTcp, public ::testing::WithParamInterface<int> {};

TEST_P(HardSendErrors, BreakTheSocketOnce) {
  Connected();
  tcp.Fill(50);
  ops.sendScript.push_back({-1, GetParam()});
  const uint8_t byte = 1;
  EXPECT_EQ(tcp.Send(&byte, 1), GetParam());
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.recvBufLen(), 0);
  EXPECT_EQ(tcp.queueLength(), 0);
  EXPECT_EQ(tcp.errors, std::vector<int>{GetParam()});
  EXPECT_EQ(tcp.disconnects, 1);
  // Send releases the socket mutex before reporting.
  EXPECT_EQ(tcp.mutexHeldOnError, std::vector<bool>{false});
  EXPECT_EQ(tcp.Send(&byte, 1), ENOTCONN);
  EXPECT_EQ(tcp.errors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Errors, HardSendErrors, ::testing::Values(EPIPE, ECONNRESET, ENETUNREACH));

// ---- flush and coalescing ---------------------------------------------------

struct CoalesceCase {
  std::vector<int32_t> queued;
  std::vector<ssize_t> sends;
};

class Coalescing : public FakeTcp, public ::testing::WithParamInterface<CoalesceCase> {};

TEST_P(Coalescing, SendsInOrderBelow64K) {
  Connected();
  const std::vector<uint8_t> all = Queue(GetParam().queued);
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  EXPECT_EQ(ops.sendLengths, GetParam().sends);
  EXPECT_EQ(ops.wire, all);
  EXPECT_EQ(tcp.queueLength(), 0);
}

// 30000 + 30000 = 60000 fits and a third 30000 would make 90000, hence 60000 and 30000. The limit
// itself is excluded: 32768 + 32767 = 65535 is joined, 32768 + 32768 = 65536 is not. 70000 and 100
// stay apart in either order.
INSTANTIATE_TEST_SUITE_P(
    Queues, Coalescing,
    ::testing::Values(CoalesceCase{{30000, 30000, 30000}, {60000, 30000}},
                      CoalesceCase{{70000}, {70000}}, CoalesceCase{{70000, 100}, {70000, 100}},
                      CoalesceCase{{100, 70000}, {100, 70000}},
                      CoalesceCase{{65535, 1}, {65535, 1}}, CoalesceCase{{65536, 1}, {65536, 1}},
                      CoalesceCase{{32768, 32767, 5}, {65535, 5}},
                      CoalesceCase{{32768, 32768}, {32768, 32768}},
                      CoalesceCase{{20000, 20000, 20000, 20000}, {60000, 20000}},
                      CoalesceCase{{1, 2, 3, 4, 5}, {15}}));

// An entry of 65536 bytes cannot be joined with another, so each pass sends one; after 16 passes
// 20 - 16 = 4 are left for a later flush.
TEST_F(FakeTcp, FlushMakesAtMostSixteenSends) {
  Connected();
  Queue(std::vector<int32_t>(20, 65536));
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  EXPECT_EQ(ops.sendCalls, 16);
  EXPECT_EQ(tcp.queueLength(), 4);
}

// A flush the socket takes only part of, or nothing of, leaves the rest
// queued in order, and the next flush sends it.
struct PartialFlushCase {
  const char* name;
  std::vector<int32_t> queued;
  FakeOps::SendStep firstSend;
  std::vector<ssize_t> firstSends;  // send lengths of the first flush
  int32_t entriesLeft;
  int32_t bytesLeft;
  std::vector<ssize_t> allSends;  // and of both flushes
};

class PartialFlush : public FakeTcp, public ::testing::WithParamInterface<PartialFlushCase> {};

TEST_P(PartialFlush, KeepsTheRestQueuedInOrder) {
  const PartialFlushCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Connected();
  const std::vector<uint8_t> all = Queue(c.queued);
  ops.sendScript.push_back(c.firstSend);
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  // A short or refused write ends the flush at once: with the script used up, a further pass would
  // have added another length here.
  EXPECT_EQ(ops.sendLengths, c.firstSends);
  ASSERT_EQ(tcp.queueLength(), c.entriesLeft);
  EXPECT_EQ(tcp.queuedBytes(), c.bytesLeft);
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  EXPECT_EQ(ops.sendLengths, c.allSends);
  EXPECT_EQ(ops.wire, all);
}

// In the first case 30000 + 30000 are joined to 60000 and 50000 are taken. The 10000 left stay in
// front of the third entry, so 2 entries with 40000 bytes remain and the next flush joins them. In
// the third case 100 + 200 + 300 become one entry of 600 before the send fails, and they are not
// split again.
INSTANTIATE_TEST_SUITE_P(
    Writes, PartialFlush,
    ::testing::Values(PartialFlushCase{"short write of a coalesced send keeps its tail first",
                                       {30000, 30000, 30000},
                                       {50000, 0},
                                       {50000},
                                       2,
                                       40000,
                                       {50000, 40000}},
                      PartialFlushCase{"short write of a single entry resumes there",
                                       {70000},
                                       {20000, 0},
                                       {20000},
                                       1,
                                       50000,
                                       {20000, 50000}},
                      PartialFlushCase{"nothing written keeps a coalesced send as one entry",
                                       {100, 200, 300},
                                       {-1, EAGAIN},
                                       {},
                                       1,
                                       600,
                                       {600}}));

// Regression: Linux consumes the socket error when send() reports it, so
// SO_ERROR reads 0 afterwards and the flush used to go on as if nothing broke.
TEST_F(FakeTcp, HardSendErrorInFlushBreaksWithoutAskingSoError) {
  Connected();
  Queue({100, 200});
  tcp.Fill(10);
  ops.sendScript.push_back({-1, ECONNRESET});
  EXPECT_EQ(tcp.FlushQueue(now), ECONNRESET);
  EXPECT_EQ(ops.soErrorReads, 0);
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.queueLength(), 0);
  EXPECT_EQ(tcp.recvBufLen(), 0);
  EXPECT_EQ(tcp.errors, std::vector<int>{ECONNRESET});
  // The flush reports with the socket mutex held.
  EXPECT_EQ(tcp.mutexHeldOnError, std::vector<bool>{true});
}

TEST_F(FakeTcp, FailedSelectInFlushAsksSoError) {
  Connected();
  Queue({100});
  ops.pollError = EBADF;
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  // Each of the 16 passes fails in the poll, reads SO_ERROR, finds 0 and goes on; the queued bytes
  // stay unsent and the flush still returns 0.
  EXPECT_EQ(ops.soErrorReads, 16);
  EXPECT_EQ(tcp.state(), SockState::Connected);
  EXPECT_TRUE(sink.Has("TCP::_select_impl: failed [9]"));

  ops.soError = ETIMEDOUT;
  EXPECT_EQ(tcp.FlushQueue(now), ETIMEDOUT);
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.errors, std::vector<int>{ETIMEDOUT});
}

TEST_F(FakeTcp, InterruptedSelectEndsTheFlush) {
  Connected();
  Queue({100});
  const int pollsBefore = ops.pollCalls;
  ops.pollError = EINTR;
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  // Unlike EBADF, EINTR stops the flush after a single poll; the entry stays for the next one.
  EXPECT_EQ(ops.pollCalls, pollsBefore + 1);
  EXPECT_EQ(tcp.queueLength(), 1);
}

TEST_F(FakeTcp, FlushDoesNothingUnlessConnected) {
  Connected();
  Queue({100});
  tcp.ForceState(SockState::Connecting);
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  EXPECT_EQ(ops.sendCalls, 0);
  tcp.ForceState(SockState::Connected);
  tcp.setErrorFlag();
  EXPECT_EQ(tcp.FlushQueue(now), 0);
  EXPECT_EQ(ops.sendCalls, 0);
}

// ---- queue bound ------------------------------------------------------------

TEST_F(FakeTcp, MoreThan512QueuedEntriesBreakWithMinusTwo) {
  Connected();
  ops.writable = false;
  const uint8_t byte = 7;
  // The bound is checked before an entry is added: the 513th finds 512, which is not above the
  // maximum, and the 514th finds 513 and fails.
  for (int i = 0; i < 513; ++i) ASSERT_EQ(tcp.Send(&byte, 1), 0) << i;
  EXPECT_EQ(tcp.queueLength(), 513);
  EXPECT_TRUE(tcp.errors.empty());

  // The socket is unwritable in every pass, so the number of polls equals the number of passes.
  const int pollsBefore = ops.pollCalls;
  EXPECT_EQ(tcp.Send(&byte, 1), SOCK::kQueueOverflow);
  // It tried a full flush first.
  EXPECT_EQ(ops.pollCalls, pollsBefore + TCP::kFlushPasses);
  EXPECT_TRUE(sink.Has("sock sendQueued max queue length (size=513 max=512) exceeded."));
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.queueLength(), 0);
  EXPECT_EQ(tcp.errors, std::vector<int>{-2});
  EXPECT_EQ(tcp.mutexHeldOnError, std::vector<bool>{false});
  EXPECT_EQ(tcp.Send(&byte, 1), ENOTCONN);
}

TEST_F(FakeTcp, FlushBeforeQueueingMakesRoom) {
  Connected();
  Queue(std::vector<int32_t>(300, 10));
  const std::vector<uint8_t> bytes = pattern(10, 200);
  EXPECT_EQ(tcp.sendQueued(bytes.data(), 10), 0);
  // A queue of 300 entries is long enough to be flushed before the new one is added: 300 * 10 =
  // 3000 bytes go out in one send and the new entry waits alone.
  EXPECT_EQ(tcp.queueLength(), 1);
  EXPECT_EQ(ops.sendLengths, std::vector<ssize_t>{3000});
}

TEST_F(FakeTcp, SendQueuedWhenNotConnectedIsMinusOne) {
  const uint8_t byte = 1;
  EXPECT_EQ(tcp.sendQueued(&byte, 1), SOCK::kQueueNotConnected);
  Connected();
  EXPECT_EQ(tcp.sendQueued(nullptr, 0), 0);
  EXPECT_EQ(tcp.queueLength(), 0);
}

// ---- receive ----------------------------------------------------------------

TEST_F(FakeTcp, RecvAppendsAndNotifiesWithNow) {
  Connected();
  ops.recvScript.push_back({{'h', 'e', 'l', 'l', 'o'}, 0});
  EXPECT_EQ(tcp.Recv(1234), 0);
  EXPECT_EQ(tcp.recvBufLen(), 5);
  EXPECT_EQ(tcp.bytesReceived(), 5);
  EXPECT_EQ(std::memcmp(tcp.recvBuf(), "hello", 5), 0);
  EXPECT_EQ(tcp.recvs, 1);
  // The time handed to Recv is passed on, not the clock, which stands at 1000.
  EXPECT_EQ(tcp.lastRecvNow, 1234);

  ops.recvScript.push_back({{'!'}, 0});
  EXPECT_EQ(tcp.Recv(1235), 0);
  EXPECT_EQ(std::memcmp(tcp.recvBuf(), "hello!", 6), 0);
  EXPECT_EQ(tcp.bytesReceived(), 6);
}

TEST_F(FakeTcp, RecvWithNothingReadableReadsNothing) {
  Connected();
  EXPECT_EQ(tcp.Recv(now), 0);
  EXPECT_EQ(ops.recvCalls, 0);
  EXPECT_EQ(tcp.recvs, 0);
}

TEST_F(FakeTcp, RecvOnlyWhenConnectedWithoutError) {
  // The bytes are waiting before the connect, so both calls would read them if the state and the
  // error flag were not checked first.
  ops.recvScript.push_back({{1}, 0});
  EXPECT_EQ(tcp.Recv(now), 0);
  Connected();
  tcp.setErrorFlag();
  EXPECT_EQ(tcp.Recv(now), 0);
  EXPECT_EQ(ops.recvCalls, 0);
}

TEST_F(FakeTcp, PeerCloseIsEconnresetAndEmptiesBothBuffers) {
  Connected();
  tcp.Fill(30);
  Queue({10});
  // An empty step without an error is the peer's close: recv returns 0 and sets no errno, so
  // ECONNRESET has to come from TCP itself.
  ops.recvScript.push_back({{}, 0});
  errno = EAGAIN;  // a stale errno must not replace the reset
  EXPECT_EQ(tcp.Recv(now), ECONNRESET);
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.recvBufLen(), 0);
  EXPECT_EQ(tcp.queueLength(), 0);
  EXPECT_EQ(tcp.errors, std::vector<int>{ECONNRESET});
  EXPECT_EQ(tcp.mutexHeldOnError, std::vector<bool>{true});
  EXPECT_EQ(tcp.disconnects, 1);
  EXPECT_EQ(tcp.Poll(now), ESHUTDOWN);
}

TEST_F(FakeTcp, ReadErrorBreaksTheSocket) {
  Connected();
  ops.recvScript.push_back({{}, ECONNREFUSED});
  EXPECT_EQ(tcp.Recv(now), ECONNREFUSED);
  EXPECT_EQ(tcp.state(), SockState::Broken);
  EXPECT_EQ(tcp.errors, std::vector<int>{ECONNREFUSED});
}

// Regression: the socket is non-blocking, so a read after a readiness report
// may find nothing yet; that is no reason to drop the connection.
TEST_F(FakeTcp, NothingToReadAfterReadinessKeepsTheConnection) {
  Connected();
  ops.readable = true;
  for (int err : {EAGAIN, EINTR}) {
    ops.recvScript.push_back({{}, err});
    EXPECT_EQ(tcp.Recv(now), 0);
  }
  EXPECT_EQ(tcp.state(), SockState::Connected);
  EXPECT_TRUE(tcp.errors.empty());
}

TEST_F(FakeTcp, SelectFailureInRecvIsReturnedWithoutBreaking) {
  Connected();
  ops.pollError = EBADF;
  // The caller learns of the failed poll, but the connection stays; EINTR counts as nothing to
  // read.
  EXPECT_EQ(tcp.Recv(now), EBADF);
  EXPECT_EQ(tcp.state(), SockState::Connected);
  ops.pollError = EINTR;
  EXPECT_EQ(tcp.Recv(now), 0);
}

TEST_F(FakeTcp, BytesReceivedCountsEveryRead) {
  Connected();
  for (int i = 0; i < 3; ++i) {
    ops.recvScript.push_back({std::vector<uint8_t>(30000, 1), 0});
    // OnRecv then empties the buffer after each read, so the total of 90000 cannot come from the
    // buffered length.
    tcp.consume = true;
    EXPECT_EQ(tcp.Recv(now), 0);
  }
  EXPECT_EQ(tcp.bytesReceived(), 90000);
}

// ---- kernel buffer sizes ----------------------------------------------------

struct SendBufCase {
  int32_t length;
  std::vector<int> sets;  // SO_SNDBUF values set by the write
  int32_t record;         // send size record afterwards
};

class SendBufferGrowth : public FakeTcp, public ::testing::WithParamInterface<SendBufCase> {};

TEST_P(SendBufferGrowth, NextMultipleOf128KAboveTheWrite) {
  Connected();
  // Drops the 131072 recorded during Connect, so that what remains was set by the write.
  ops.sndbufSets.clear();
  const std::vector<uint8_t> bytes(static_cast<size_t>(GetParam().length), 1);
  int32_t sent = 0;
  EXPECT_EQ(tcp._send_impl(bytes.data(), GetParam().length, sent), 0);
  EXPECT_EQ(sent, GetParam().length);
  EXPECT_EQ(ops.sndbufSets, GetParam().sets);
  EXPECT_EQ(tcp.sendBufSize(), GetParam().record);
}

// A write up to the recorded size, 131072, leaves the option alone; one byte more raises it. The
// record follows what the kernel kept: the fake reports 2 * 212992 and half of that is stored.
INSTANTIATE_TEST_SUITE_P(Lengths, SendBufferGrowth,
                         ::testing::Values(SendBufCase{1000, {}, 131072},
                                           SendBufCase{131072, {}, 131072},
                                           // The kernel caps what it keeps (212992 here).
                                           SendBufCase{131073, {262144}, 212992},
                                           SendBufCase{300000, {327680}, 212992}));

TEST_F(FakeTcp, SendBufferIsLeftAloneWhenLargeEnough) {
  Connected();
  ops.sndbufSets.clear();
  tcp._set_sendbuf_size(0);  // target 131072, already there
  EXPECT_TRUE(ops.sndbufSets.empty());
  tcp._set_sendbuf_size(-200000);  // never below 32 KB, and never lowered
  EXPECT_TRUE(ops.sndbufSets.empty());
}

TEST_F(FakeTcp, SendBufferFailuresAreReportedAndKeepTheRecord) {
  Connected();
  ops.setSndbufError = EPERM;
  // An argument of 0 already stands for 131072, so this one aims higher and gets as far as
  // setsockopt.
  tcp._set_sendbuf_size(131072);
  EXPECT_TRUE(sink.Has(
      "TCP::_set_sendbuf_size setsockopt to SO_SNDBUF failed [1] [1] : Operation not permitted"));
  ops.getSndbufError = EBADF;
  tcp._set_sendbuf_size(131072);
  EXPECT_TRUE(sink.Has("TCP::_set_sendbuf_size getsockopt to SO_SNDBUF failed [9]"));
  EXPECT_EQ(tcp.sendBufSize(), 131072);
}

TEST_F(FakeTcp, ReceiveBufferGrowsAfterALargeRead) {
  Connected();
  EXPECT_EQ(tcp.recvBufSize(), 131072);
  // Let the receive buffer follow the kernel buffer first.
  tcp.RemoveFromBuf(0, now);
  // Needed because one read cannot bring more than the buffer has room for, and the initial 32768
  // is below 87381.
  ASSERT_EQ(tcp.recvBufCapacity(), 131072);
  // 87381 is two thirds of 131072: not more.
  ops.recvScript.push_back({std::vector<uint8_t>(87381, 1), 0});
  EXPECT_EQ(tcp.Recv(now), 0);
  EXPECT_EQ(tcp.recvBufSize(), 131072);
  // Makes room: 87381 + 87382 would not fit into 131072.
  tcp.RemoveFromBuf(tcp.recvBufLen(), now);
  ops.recvScript.push_back({std::vector<uint8_t>(87382, 1), 0});
  EXPECT_EQ(tcp.Recv(now), 0);
  // 87382 is above 131072 * 2 / 3 = 87381.33, so the size is doubled.
  EXPECT_EQ(ops.rcvbufSets.back(), 262144);
  EXPECT_EQ(tcp.recvBufSize(), 262144);
}

}  // namespace
