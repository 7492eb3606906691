// The receive buffer: growth to its cap, shrink after idle, consumption.
#include "net/sock.h"

#include <arpa/inet.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/net/tcp_fakes.h"

namespace {

// Starts the hand-set clock at 100, the base for the deadlines worked out in the tests below.
class RecvBuffer : public ScriptedTcpTest {
 protected:
  RecvBuffer() : ScriptedTcpTest(100) {}

  void Connected() { ConnectTo(htonl(0x7F000001)); }

  // Offers more bytes than fit and reads once.
  void ReadOnce() {
    // A step that did not fit leaves its tail in the script, so it is dropped here and each call
    // offers a fresh 400000 bytes, more than the 360448 the buffer grows to.
    ops.recvScript.clear();
    ops.recvScript.push_back({std::vector<uint8_t>(400000, 0x5A), 0});
    ASSERT_EQ(tcp.Recv(now), 0);
  }
};

TEST_F(RecvBuffer, StartsAt32K) {
  EXPECT_EQ(tcp.recvBufCapacity(), SOCK::kInitialRecvCapacity);
  EXPECT_EQ(tcp.recvBufLen(), 0);
  EXPECT_EQ(tcp.state(), SockState::Idle);
  EXPECT_EQ(tcp.descriptor(), -1);
}

TEST_F(RecvBuffer, GrowsToItsCapAndThenStopsReading) {
  Connected();
  std::vector<int32_t> capacities{tcp.recvBufCapacity()};
  // Nine reads are enough: the first fills 32768, the next eight each enlarge the buffer and fill
  // it again. The second brings 98304 bytes, more than two thirds of 131072 (87381), and so raises
  // the kernel buffer to 262144. The remaining reads must leave the size at its cap.
  for (int i = 0; i < 20; ++i) {
    ReadOnce();
    if (tcp.recvBufCapacity() != capacities.back()) capacities.push_back(tcp.recvBufCapacity());
  }
  // First to the kernel buffer (128 KB, which a read of more than two thirds
  // of it raises to 256 KB), then by 16 KB steps to 352 KB.
  EXPECT_EQ(capacities, (std::vector<int32_t>{32768, 131072, 262144, 278528, 294912, 311296, 327680,
                                              344064, 360448}));
  EXPECT_EQ(tcp.recvBufLen(), SOCK::kMaxRecvCapacity);
  EXPECT_EQ(tcp.bytesReceived(), SOCK::kMaxRecvCapacity);

  // Full: not even asked to read until the consumer takes bytes.
  const int reads = ops.recvCalls;
  ReadOnce();
  EXPECT_EQ(ops.recvCalls, reads);
  // Ten free bytes do not start a read and the eleventh does, so a full buffer is not refilled for
  // a few bytes.
  tcp.RemoveFromBuf(10, now);
  ReadOnce();
  EXPECT_EQ(ops.recvCalls, reads);
  tcp.RemoveFromBuf(1, now);
  ReadOnce();
  EXPECT_EQ(ops.recvCalls, reads + 1);
  EXPECT_EQ(tcp.recvBufLen(), SOCK::kMaxRecvCapacity);
  EXPECT_FALSE(tcp.errorFlag());
}

TEST_F(RecvBuffer, GrowthKeepsTheBufferedBytes) {
  Connected();
  ops.recvScript.push_back({{1, 2, 3, 4}, 0});
  ASSERT_EQ(tcp.Recv(now), 0);
  // Taking zero bytes still runs the resizing, which moves the buffer from 32768 to the kernel
  // buffer's 131072 with four bytes in it.
  tcp.RemoveFromBuf(0, now);
  ASSERT_EQ(tcp.recvBufCapacity(), 131072);
  const std::vector<uint8_t> kept(tcp.recvBuf(), tcp.recvBuf() + 4);
  EXPECT_EQ(kept, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A kernel buffer the buffer cannot outgrow: reads do not enlarge it.
class IdleShrink : public RecvBuffer {
 protected:
  void SetUp() override {
    RecvBuffer::SetUp();
    // Must be set before Connected, since the fake applies the limit when the option is set. With
    // it the 98304-byte second read cannot raise the kernel buffer to 262144, so the receive
    // buffer can end up larger than the kernel's.
    ops.rcvbufLimit = 131072;
    Connected();
  }
};

TEST_F(IdleShrink, EnlargedBeyondTheKernelBufferShrinksAfter11Seconds) {
  // 32 KB, then 128 KB (the kernel buffer), then one 16 KB step beyond.
  ReadOnce();
  ReadOnce();
  ReadOnce();
  ASSERT_EQ(tcp.recvBufCapacity(), 147456);
  ASSERT_EQ(tcp.recvBufSize(), 131072);

  now = 105;
  tcp.RemoveFromBuf(tcp.recvBufLen(), now);  // empty now; deadline from the growth at 100
  EXPECT_EQ(tcp.recvBufCapacity(), 147456);
  // One second short of the deadline, 100 + 11 = 111.
  now = 110;
  tcp.RemoveFromBuf(0, now);
  EXPECT_EQ(tcp.recvBufCapacity(), 147456);
  now = 111;
  tcp.RemoveFromBuf(0, now);
  EXPECT_EQ(tcp.recvBufCapacity(), SOCK::kInitialRecvCapacity);
  EXPECT_FALSE(tcp.errorFlag());
}

TEST_F(IdleShrink, BytesLeftBehindPushTheDeadline) {
  ReadOnce();
  ReadOnce();
  ReadOnce();
  ASSERT_EQ(tcp.recvBufCapacity(), 147456);
  now = 105;
  tcp.RemoveFromBuf(tcp.recvBufLen() - 1, now);  // one byte stays: deadline 116
  // Taking the last byte does not move the deadline, which stays 105 + 11 = 116. By 115 the
  // growth's own deadline of 111 has passed without a shrink.
  now = 106;
  tcp.RemoveFromBuf(1, now);
  now = 115;
  tcp.RemoveFromBuf(0, now);
  EXPECT_EQ(tcp.recvBufCapacity(), 147456);
  now = 116;
  tcp.RemoveFromBuf(0, now);
  EXPECT_EQ(tcp.recvBufCapacity(), SOCK::kInitialRecvCapacity);
}

TEST_F(IdleShrink, NoShrinkWhileItMatchesTheKernelBuffer) {
  ReadOnce();
  ReadOnce();
  ASSERT_EQ(tcp.recvBufCapacity(), 131072);
  tcp.RemoveFromBuf(tcp.recvBufLen(), now);
  // Far past an 11-second wait, yet the size stays, because it is not above the kernel buffer.
  now = 1000;
  tcp.RemoveFromBuf(0, now);
  EXPECT_EQ(tcp.recvBufCapacity(), 131072);
  // Close always returns it to 32 KB.
  tcp.Close();
  EXPECT_EQ(tcp.recvBufCapacity(), SOCK::kInitialRecvCapacity);
}

TEST_F(IdleShrink, NoShrinkWhileBytesAreBuffered) {
  ReadOnce();
  ReadOnce();
  ReadOnce();
  tcp.RemoveFromBuf(20000, now);  // 20000 free: no reason to grow
  // Time alone does not shrink the buffer: it still holds 127456 bytes, more than 32768 has room
  // for.
  now = 10000;
  tcp.RemoveFromBuf(0, now);
  EXPECT_EQ(tcp.recvBufCapacity(), 147456);
  EXPECT_EQ(tcp.recvBufLen(), 147456 - 20000);
}

TEST_F(RecvBuffer, RemovingMovesTheRestToTheFront) {
  Connected();
  ops.recvScript.push_back({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0});
  ASSERT_EQ(tcp.Recv(now), 0);
  tcp.RemoveFromBuf(3, now);
  ASSERT_EQ(tcp.recvBufLen(), 7);
  const std::vector<uint8_t> rest(tcp.recvBuf(), tcp.recvBuf() + 7);
  EXPECT_EQ(rest, (std::vector<uint8_t>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(tcp.errorFlag());
  EXPECT_TRUE(sink.texts.empty());
}

TEST_F(RecvBuffer, RemovingMoreThanBufferedEmptiesAndReports) {
  tcp.Fill(100);
  // The expected texts end in an error number, so errno is fixed at 0 first.
  errno = 0;
  tcp.RemoveFromBuf(150, now);
  EXPECT_EQ(tcp.recvBufLen(), 0);
  EXPECT_TRUE(tcp.errorFlag());
  ASSERT_EQ(sink.texts.size(), 2u);
  EXPECT_EQ(sink.texts[0],
            "SOCK::RemoveFromBuf: removed 150 bytes from recv-buff (3 total 32768, len 100) [0]");
  // The count is cut to the 100 bytes held, and the text shows it beside the 150 asked for.
  EXPECT_EQ(sink.texts[1],
            "SOCK::RemoveFromBuf: ERROR removed 100 (==150 ?) bytes from recv-buff (total 32768, "
            "len 0) [0]");
}

TEST_F(RecvBuffer, LengthAboveCapacityIsCutAndReported) {
  tcp.ForceRecvBufLen(40000);
  errno = 0;
  tcp.RemoveFromBuf(1, now);
  EXPECT_TRUE(tcp.errorFlag());
  ASSERT_GE(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0],
            "SOCK::RemoveFromBuf: removed 1 bytes from recv-buff (1 total 32768, len 40000) [0]");
  // The length is first cut from 40000 to the capacity 32768, then one byte is removed.
  EXPECT_EQ(tcp.recvBufLen(), 32767);
}

TEST_F(RecvBuffer, NegativeCountRemovesNothing) {
  tcp.Fill(10);
  tcp.RemoveFromBuf(-5, now);
  EXPECT_EQ(tcp.recvBufLen(), 10);
  EXPECT_TRUE(tcp.errorFlag());
}

TEST_F(RecvBuffer, RemovingFromAnEmptyBufferIsHarmless) {
  tcp.RemoveFromBuf(5, now);
  EXPECT_FALSE(tcp.errorFlag());
  EXPECT_TRUE(sink.texts.empty());
}

// ---- close ------------------------------------------------------------------

TEST_F(RecvBuffer, CloseResetsEverythingAndTwiceIsHarmless) {
  Connected();
  ReadOnce();
  ReadOnce();
  tcp.setErrorFlag();
  ops.writable = false;
  tcp.ForceState(SockState::Connected);
  ASSERT_GT(tcp.recvBufCapacity(), SOCK::kInitialRecvCapacity);

  tcp.Close();
  EXPECT_EQ(tcp.state(), SockState::Closed);
  EXPECT_EQ(tcp.descriptor(), -1);
  EXPECT_FALSE(tcp.errorFlag());
  EXPECT_EQ(tcp.recvBufLen(), 0);
  EXPECT_EQ(tcp.recvBufCapacity(), SOCK::kInitialRecvCapacity);
  EXPECT_EQ(tcp.queueLength(), 0);
  EXPECT_EQ(ops.closed, std::vector<int>{FakeOps::kFd});
  EXPECT_EQ(ops.sndbufSets.back(), 32768);
  EXPECT_EQ(ops.rcvbufSets.back(), 32768);
  EXPECT_EQ(tcp.sendBufSize(), 32768);
  EXPECT_EQ(tcp.recvBufSize(), 32768);

  // The second call must not close the number again, as it may belong to another descriptor by
  // then.
  tcp.Close();
  EXPECT_EQ(ops.closed.size(), 1u);
  EXPECT_EQ(tcp.state(), SockState::Closed);
  EXPECT_TRUE(sink.texts.empty());
  EXPECT_TRUE(tcp.errors.empty());
}

TEST_F(RecvBuffer, CloseOfABrokenSocketReleasesTheDescriptor) {
  Connected();
  // An empty step without an error makes the fake's recv return 0, the end of the stream, which
  // TCP reports as ECONNRESET.
  ops.recvScript.push_back({{}, 0});
  ASSERT_EQ(tcp.Recv(now), ECONNRESET);
  EXPECT_TRUE(ops.closed.empty());  // broken keeps the descriptor until Close
  tcp.Close();
  EXPECT_EQ(ops.closed, std::vector<int>{FakeOps::kFd});
}

}  // namespace
