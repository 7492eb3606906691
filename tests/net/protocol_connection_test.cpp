// Protocol connection over a real loopback socket whose far end the test
// writes byte by byte: connect and loss, the receive path (framing, one
// message per step, containers, ciphers, bad input), the send path and Drain.
#include "net/protocol_connection.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <zlib.h>

#include <memory>
#include <random>
#include <string>

#include "net/byte_order.h"
#include "net/message_types.h"
#include "net/universe_connection.h"
#include "net/voipcast_connection.h"
#include "net/world_connection.h"
#include "net/xfer_connection.h"
#include "tests/net/protocol_harness.h"

using namespace protocol_test;

namespace {

// One fixed value goes to every Poll, pollUntil and Drain here, so results do not depend on an
// advancing clock.
constexpr int64_t kNow = 1000;

// 256 bytes of key material. 13 is odd, so each byte value occurs exactly once, and the seed only
// shifts where the sequence starts: seed 1 gives 1, 14, 27 and so on.
Bytes material(uint8_t seed) {
  Bytes m(256);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(seed + i * 13);
  return m;
}

// A connection of class C connected to a raw loopback peer.
template <typename C>
struct Rig {
  // The order of these members matters. conn is built from owner, so owner must come first, and
  // since members are destroyed in reverse, owner and sink both outlive the connection that refers
  // to them.
  RecordingOwner owner;
  CaptureSink sink;
  C conn{owner};
  LoopbackPeer peer;
  // A constructor cannot return a failure, so it stops early and leaves this false. Each test
  // asserts it before touching the connection.
  bool up = false;

  Rig() {
    owner.connection = &conn;
    conn.SetErrorSink(&sink);
    if (conn.Connect(loopbackIpv4(), peer.port()) != 0) return;
    if (!peer.accept()) return;
    up = pollUntil(conn, kNow, [&] { return conn.state() == SockState::Connected; });
  }

  // Keys the connection's receive cipher and the peer's send cipher alike.
  void keyInbound(uint8_t seed = 1) {
    // Call this only once the rig is up: the change to Connected clears both ciphers, so a key set
    // earlier would be lost on the connection's side while the peer kept it.
    Bytes m = material(seed);
    conn.receiveCipher().SetKey(m.data(), m.size());
    peer.sendCipher.SetKey(m.data(), m.size());
  }
  // The default seed differs from the inbound one, so mixing up the two directions would produce
  // unreadable bytes and not pass by accident.
  void keyOutbound(uint8_t seed = 2) {
    Bytes m = material(seed);
    conn.sendCipher().SetKey(m.data(), m.size());
    peer.receiveCipher.SetKey(m.data(), m.size());
  }

  // Writes the bytes, waits until the connection's socket holds all of them,
  // then polls exactly once.
  int deliver(const Bytes& bytes) {
    // Waiting for the full count before the single Poll makes the outcome repeatable. Without it
    // the poll might see only part of the bytes, and tests that count messages per poll would
    // depend on timing.
    EXPECT_TRUE(peer.write(bytes));
    EXPECT_TRUE(waitReadable(conn.descriptor(), static_cast<int>(bytes.size())));
    return conn.Poll(kNow);
  }
};

using UniverseRig = Rig<UniverseConnection>;

}  // namespace

// ---- connect and loss -------------------------------------------------------

TEST(ProtocolConnectionLifecycle, PollOnNeverConnectedIsENOTSOCK) {
  RecordingOwner owner;
  UniverseConnection conn(owner);
  EXPECT_EQ(conn.Poll(kNow), ENOTSOCK);
  EXPECT_EQ(owner.connected, 0);
}

// Keys and the logged-in flag are set before Connect on purpose. The poll that first finds the
// socket writable must clear them, so that nothing from an earlier session carries over into the
// new stream.
TEST(ProtocolConnectionLifecycle, FirstWritablePollConnectsResetsCiphersAndSetsNoDelay) {
  RecordingOwner owner;
  UniverseConnection conn(owner);
  LoopbackPeer peer;
  Bytes m = material(9);
  conn.receiveCipher().SetKey(m.data(), m.size());
  conn.sendCipher().SetKey(m.data(), m.size());
  conn.setLoggedIn(true);
  ASSERT_EQ(conn.Connect(loopbackIpv4(), peer.port()), 0);
  EXPECT_EQ(conn.state(), SockState::Connecting);
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(pollUntil(conn, kNow, [&] { return owner.connected == 1; }));
  EXPECT_EQ(conn.state(), SockState::Connected);
  EXPECT_FALSE(conn.receiveCipher().IsSet());
  EXPECT_FALSE(conn.sendCipher().IsSet());
  EXPECT_FALSE(conn.loggedIn());
  int flag = 0;
  socklen_t len = sizeof flag;
  ASSERT_EQ(getsockopt(conn.descriptor(), IPPROTO_TCP, TCP_NODELAY, &flag, &len), 0);
  EXPECT_NE(flag, 0);
}

TEST(ProtocolConnectionLifecycle, PeerCloseReportsLossOnceThenESHUTDOWN) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.conn.loginState().sessionNumber = 77;
  rig.conn.setLoggedIn(true);
  // -1 is neither the live value 77 nor the cleared value 0, so it would reveal a callback that
  // was not run.
  int sessionSeenByOwner = -1;
  rig.owner.onDisconnected = [&] { sessionSeenByOwner = rig.conn.loginState().sessionNumber; };
  rig.peer.closePeer();
  ASSERT_TRUE(pollUntil(rig.conn, kNow, [&] { return rig.owner.disconnected > 0; }));
  EXPECT_EQ(rig.owner.disconnected, 1);
  // The owner still saw the login state; it is cleared afterwards.
  EXPECT_EQ(sessionSeenByOwner, 77);
  EXPECT_EQ(rig.conn.loginState().sessionNumber, 0);
  EXPECT_FALSE(rig.conn.loggedIn());
  // The loss is reported to the owner once. Later polls return ESHUTDOWN without a second call.
  EXPECT_EQ(rig.conn.Poll(kNow), ESHUTDOWN);
  EXPECT_EQ(rig.owner.disconnected, 1);
}

// A local Disconnect differs from a loss: the owner is not told, and later polls return 0 and not
// ESHUTDOWN. Keys and the login flag are cleared at once, and a message sent afterwards is refused
// with NotConnected.
TEST(ProtocolConnectionLifecycle, AfterDisconnectPollDoesNothingAndSendIsDropped) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.keyInbound();
  rig.conn.setLoggedIn(true);
  rig.conn.Disconnect();
  EXPECT_EQ(rig.conn.state(), SockState::Closed);
  EXPECT_FALSE(rig.conn.loggedIn());
  EXPECT_FALSE(rig.conn.receiveCipher().IsSet());
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  ProtocolMessage m;
  m.SetHeader(MSG_KEEPALIVE, 0, 5);
  EXPECT_EQ(rig.conn.Send(m), SendResult::NotConnected);
  EXPECT_EQ(rig.owner.disconnected, 0);  // Disconnect does not call the owner
}

// Each class reports to its own three owner operations; only the universe
// connection clears its session flag on connect.
template <typename C>
void checkRouting(int number, bool clearsFlagOnConnect) {
  RecordingOwner owner;
  C conn(owner);
  LoopbackPeer peer;
  // Set before Connect, so the value after connecting tells whether this class clears it. It is
  // set again further down because the universe connection has cleared it by then, and the loss
  // must clear it for all four classes.
  conn.setSessionFlag(true);
  ASSERT_EQ(conn.Connect(loopbackIpv4(), peer.port()), 0);
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(pollUntil(conn, kNow, [&] { return owner.connected == 1; }));
  EXPECT_EQ(owner.lastConnection, number);
  EXPECT_EQ(conn.sessionFlag(), !clearsFlagOnConnect);
  conn.setSessionFlag(true);
  ASSERT_TRUE(peer.write(numbered(MSG_CHAT, 5)));
  // The message and the loss are each checked against the same number, so an operation wired to
  // another class's owner call would show up here.
  ASSERT_TRUE(pollUntil(conn, kNow, [&] { return owner.messages.size() == 1; }));
  EXPECT_EQ(owner.lastConnection, number);
  peer.closePeer();
  ASSERT_TRUE(pollUntil(conn, kNow, [&] { return owner.disconnected == 1; }));
  EXPECT_EQ(owner.lastConnection, number);
  EXPECT_FALSE(conn.sessionFlag());
}

TEST(ProtocolConnectionLifecycle, EachClassRoutesToItsOwnOperations) {
  checkRouting<UniverseConnection>(1, true);
  checkRouting<WorldConnection>(2, false);
  checkRouting<XferConnection>(3, false);
  checkRouting<VoipcastConnection>(4, false);
}

// ---- receive: one message per step ------------------------------------------

TEST(ProtocolConnectionReceive, TwoFramesInOneReadFirstDuringReadSecondNextPoll) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.deliver(concat({numbered(MSG_CHAT, 1), numbered(MSG_CHAT, 2)}));
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_EQ(rig.owner.messages[0].seq, 1);
  // Delivered from inside the read: both connection mutexes still held.
  EXPECT_TRUE(rig.owner.messages[0].protocolHeld);
  EXPECT_TRUE(rig.owner.messages[0].socketHeld);
  EXPECT_TRUE(rig.conn.dispatchPending());
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  ASSERT_EQ(rig.owner.messages.size(), 2u);
  EXPECT_EQ(rig.owner.messages[1].seq, 2);
  // A pending message is handed over with neither mutex held.
  EXPECT_FALSE(rig.owner.messages[1].protocolHeld);
  EXPECT_FALSE(rig.owner.messages[1].socketHeld);
  EXPECT_EQ(rig.conn.recvBufLen(), 0);
}

TEST(ProtocolConnectionReceive, SplitEncipheredFrameIsDeliveredWholeAndDecipheredOnce) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.keyInbound();
  Bytes frame = numbered(MSG_CHAT, 42, 300);
  // The frame is 16 + 16 + 12 + 300 = 344 bytes. The first cut falls inside the header and the
  // second six bytes past it, so deciphering has to resume in mid-header and in mid-record. The
  // mark goes 5, 22, then back to 0 when the frame leaves the buffer.
  const std::vector<size_t> cuts = {5, 22, frame.size()};
  size_t from = 0;
  for (size_t cut : cuts) {
    rig.deliver(
        Bytes(frame.begin() + static_cast<long>(from), frame.begin() + static_cast<long>(cut)));
    from = cut;
    if (cut < frame.size()) {
      EXPECT_TRUE(rig.owner.messages.empty()) << "delivered before byte " << cut;
      // What has arrived is deciphered once and remembered as such.
      EXPECT_EQ(rig.conn.decryptedMark(), static_cast<int32_t>(cut));
    }
  }
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_EQ(rig.owner.messages[0].frame, frame);
  EXPECT_FALSE(rig.conn.errorFlag());
  EXPECT_EQ(rig.conn.decryptedMark(), 0);
}

TEST(ProtocolConnectionReceive, EncipheredFrameArrivingByteByByte) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.keyInbound();
  Bytes frame = numbered(MSG_CHAT, 11, 120);
  // The frame has 164 bytes, so 163 polls must deliver nothing and raise no error, and the last
  // one must deliver the whole message. This covers a cut at every offset while the cipher is
  // keyed.
  for (size_t i = 0; i < frame.size(); ++i) {
    rig.deliver(Bytes{frame[i]});
    ASSERT_EQ(rig.owner.messages.size(), i + 1 == frame.size() ? 1u : 0u) << "byte " << i;
    ASSERT_FALSE(rig.conn.errorFlag()) << "byte " << i;
  }
  EXPECT_EQ(rig.owner.messages[0].frame, frame);
}

TEST(ProtocolConnectionReceive, EncipheredStreamPastTheStepBoundaryStaysInStep) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.keyInbound();
  std::vector<Bytes> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(numbered(MSG_CHAT, i, 390 + i * 31));
  // Written in pieces that do not follow frame or 1024-byte boundaries.
  Bytes all;
  for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
  ASSERT_GT(all.size(), 3000u);
  // The eight frames grow from 434 to 651 bytes and make 4340 bytes in all, sent as six pieces of
  // 700 and one of 140. At one message per poll, seven deliveries cannot empty the buffer, so
  // pollUntil fetches the rest.
  for (size_t at = 0; at < all.size(); at += 700) {
    size_t end = std::min(all.size(), at + 700);
    rig.deliver(Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(end)));
  }
  ASSERT_TRUE(
      pollUntil(rig.conn, kNow, [&] { return rig.owner.messages.size() == frames.size(); }));
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(rig.owner.messages[i].frame, frames[i]) << i;
  EXPECT_FALSE(rig.conn.errorFlag());
}

// The handshake keys the receive cipher from inside the handler of a clear
// message; the bytes behind that message, already buffered, are the first
// ones under the new key.
TEST(ProtocolConnectionReceive, CipherKeyedByAHandlerAppliesToTheBytesBehindItsMessage) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // A separate cipher object plays the far end, because only the second message is enciphered. The
  // plain copy is taken before Apply, which changes the bytes in place.
  Bytes key = material(5);
  SessionCipher far;
  far.SetKey(key.data(), key.size());
  Bytes second = numbered(MSG_ATTRIBUTES, 2, 100);
  Bytes expected = second;
  far.Apply(second.data(), second.size(), true);
  // The new key is set while the second message is already in the receive buffer. Had the
  // connection deciphered or judged those bytes ahead of the handler, they would be read without
  // the key, and the comparison at the end would fail.
  rig.owner.onMessage = [&](ProtocolMessage& m) {
    if (m.Type() == MSG_SESSION_KEY) rig.conn.receiveCipher().SetKey(key.data(), key.size());
  };
  rig.deliver(concat({numbered(MSG_SESSION_KEY, 1, 596), second}));
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  ASSERT_EQ(rig.owner.messages.size(), 2u);
  EXPECT_EQ(rig.owner.messages[1].frame, expected);
}

// ---- receive: containers ----------------------------------------------------

TEST(ProtocolConnectionReceive, ThreeMessageContainerDeliversOnePerPollAndLeavesLast) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.keyInbound();
  std::vector<Bytes> inner = {numbered(MSG_CHAT, 1, 200), numbered(MSG_CHAT, 2, 300),
                              numbered(MSG_CHAT, 3, 10)};
  Bytes box = container(inner);
  Bytes after = numbered(MSG_KEEPALIVE, 4);
  rig.deliver(concat({box, after}));
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_TRUE(rig.conn.inContainer());
  // The container's wire bytes stay until its last message is out.
  EXPECT_EQ(rig.conn.recvBufLen(), static_cast<int32_t>(box.size() + after.size()));
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  ASSERT_EQ(rig.owner.messages.size(), 2u);
  EXPECT_EQ(rig.conn.recvBufLen(), static_cast<int32_t>(box.size() + after.size()));
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  ASSERT_EQ(rig.owner.messages.size(), 3u);
  EXPECT_FALSE(rig.conn.inContainer());
  EXPECT_EQ(rig.conn.recvBufLen(), static_cast<int32_t>(after.size()));
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  ASSERT_EQ(rig.owner.messages.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.owner.messages[i].frame, inner[i]) << i;
  EXPECT_EQ(rig.owner.messages[3].type, MSG_KEEPALIVE);
  EXPECT_EQ(rig.conn.recvBufLen(), 0);
  EXPECT_FALSE(rig.conn.errorFlag());
}

// The handshake's first messages may themselves come compressed, before any
// cipher is keyed.
TEST(ProtocolConnectionReceive, ContainerIsReadInTheClearBeforeAnyKey) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  Bytes sessionKey = numbered(MSG_SESSION_KEY, 1, 596);
  // No key is set on either side, so the compressed bytes travel as they are and the container
  // must be opened without a cipher.
  rig.deliver(container({sessionKey}));
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_EQ(rig.owner.messages[0].type, MSG_SESSION_KEY);
  EXPECT_EQ(rig.owner.messages[0].frame, sessionKey);
  EXPECT_EQ(rig.conn.recvBufLen(), 0);
}

TEST(ProtocolConnectionReceive, ShortFormContainerIsInflatedAfterTenBytes) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // Version 3 uses the short form, whose header is ten bytes against sixteen for the long one.
  // Inflating from the wrong offset would fail, so this checks that the container's own form
  // decides where the data begins.
  Bytes inner = numbered(MSG_CHAT, 6, 500, 3);
  rig.deliver(container({inner}, 3));
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_EQ(rig.owner.messages[0].frame, inner);
}

TEST(ProtocolConnectionReceive, ContainerInflatingBeyondItsEstimateIsABadBuffer) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  ProtocolMessage big;
  big.SetHeader(MSG_CHAT, 0, 5);
  // Zeros compress to almost nothing. With a box below 2000 bytes the estimate stays under 17 *
  // 2000 + 8192 = 42192 bytes, while the message needs more than 300000, so inflation fails and
  // the whole buffer is discarded.
  Bytes zeros(300000, 0);
  big.AddDataEx(2, zeros.data(), zeros.size());
  Bytes box = container({serialize(big)});
  ASSERT_LT(box.size(), 2000u);  // so the estimate (17 L + 8192) is far too small
  rig.deliver(box);
  EXPECT_TRUE(rig.owner.messages.empty());
  EXPECT_TRUE(rig.conn.errorFlag());
  EXPECT_EQ(rig.conn.recvBufLen(), 0);
  ASSERT_EQ(rig.owner.traces.size(), 1u);
  EXPECT_EQ(rig.owner.traces[0], "Protocol error Decompress");
  EXPECT_TRUE(rig.sink.contains("Protocol error UNSERIALIZE  m_recvBufLen="));
}

TEST(ProtocolConnectionReceive, ContainerWhoseFirstMessageIsBadIsDiscarded) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // The container itself inflates correctly; its 100 bytes of content are what cannot be read. The
  // failure is traced twice, first for the content and then for the container, and the order is
  // part of the check.
  rig.deliver(container({Bytes(100, 0xEE)}));
  EXPECT_TRUE(rig.owner.messages.empty());
  EXPECT_TRUE(rig.conn.errorFlag());
  EXPECT_FALSE(rig.conn.inContainer());
  EXPECT_EQ(rig.conn.recvBufLen(), 0);
  EXPECT_EQ(rig.owner.traces, (std::vector<std::string>{"Protocol error CompressedData",
                                                        "Protocol error Decompress"}));
  EXPECT_TRUE(rig.sink.contains("Protocol error unserialize from decompressed  bufLen=100"));
  EXPECT_TRUE(rig.sink.contains("Protocol error UNSERIALIZE"));
}

TEST(ProtocolConnectionReceive, ContainerWithATruncatedSecondMessageFailsOnTheSecondRound) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // The full second message would be 94 bytes. The first one is still delivered, because the
  // damage is found only when the next poll reaches the second, and it has a trace text of its
  // own.
  Bytes second = numbered(MSG_CHAT, 2, 50);
  second.resize(20);  // an incomplete message inside a container never completes
  rig.deliver(container({numbered(MSG_CHAT, 1), second}));
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  EXPECT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_TRUE(rig.conn.errorFlag());
  EXPECT_FALSE(rig.conn.inContainer());
  EXPECT_EQ(rig.owner.traces, (std::vector<std::string>{"Protocol error Decompress 2nd round"}));
  EXPECT_TRUE(rig.sink.contains("Protocol error unserialize from decompressed  bufLen=20"));
}

// The recorded size is the inflated length: 3000 + 44 = 3044, then 10000 + 44 = 10044. Only a
// plain message after the container triggers the release, and only above 8192, so the first buffer
// survives its plain message and the second does not.
TEST(ProtocolConnectionReceive, ContainerBufferIsReusedAndFreedAfterAPlainMessageWhenLarge) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // The recorded size becomes the inflated length of the last container.
  rig.deliver(container({numbered(MSG_CHAT, 1, 3000)}));
  ASSERT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_TRUE(rig.conn.hasContainerBuffer());
  EXPECT_EQ(rig.conn.containerRecordedSize(), 3044u);
  rig.deliver(numbered(MSG_CHAT, 2));
  ASSERT_EQ(rig.owner.messages.size(), 2u);
  EXPECT_TRUE(rig.conn.hasContainerBuffer());  // not above 8192: kept
  rig.deliver(container({numbered(MSG_CHAT, 3, 10000)}));
  ASSERT_EQ(rig.owner.messages.size(), 3u);
  EXPECT_EQ(rig.conn.containerRecordedSize(), 10044u);
  rig.deliver(numbered(MSG_CHAT, 4));
  ASSERT_EQ(rig.owner.messages.size(), 4u);
  EXPECT_FALSE(rig.conn.hasContainerBuffer());
  EXPECT_FALSE(rig.conn.errorFlag());
}

// ---- receive: partial long headers ------------------------------------------

// A long-form frame of which only 10 to 15 bytes have arrived must not be
// judged as a short header: for a container (header word b = 0) that reading
// finds version 0 and would throw the whole buffer away.
TEST(ProtocolConnectionReceive, LongFormFrameAndContainerSplitAfterEveryByteCount) {
  const Bytes plain = numbered(MSG_CHAT, 7, 40);
  const Bytes box = container({numbered(MSG_CHAT, 8, 300)});
  ASSERT_GT(box.size(), 20u);
  // Each split gets a fresh rig, since an error flag is lasting and would spoil the splits after
  // it. Going up to 20 covers cuts inside the ten bytes of a short header, between 10 and 16, and
  // just past the long header.
  for (const Bytes* frame : {&plain, &box}) {
    for (size_t k = 1; k <= 20; ++k) {
      UniverseRig rig;
      ASSERT_TRUE(rig.up);
      rig.deliver(Bytes(frame->begin(), frame->begin() + static_cast<long>(k)));
      EXPECT_TRUE(rig.owner.messages.empty()) << "split " << k;
      EXPECT_FALSE(rig.conn.errorFlag()) << "split " << k;
      // The first part must simply wait in the buffer, neither judged nor thrown away.
      EXPECT_EQ(rig.conn.recvBufLen(), static_cast<int32_t>(k)) << "split " << k;
      rig.deliver(Bytes(frame->begin() + static_cast<long>(k), frame->end()));
      ASSERT_EQ(rig.owner.messages.size(), 1u) << "split " << k;
      EXPECT_EQ(rig.owner.messages[0].seq, frame == &plain ? 7 : 8) << "split " << k;
      EXPECT_FALSE(rig.conn.errorFlag()) << "split " << k;
      EXPECT_EQ(rig.conn.recvBufLen(), 0) << "split " << k;
    }
  }
}

// ---- receive: header checks -------------------------------------------------

namespace {

// Five big-endian words. Type and count sit at offsets 4 and 8 as in the long form, but offset 6
// holds the version here and b in the long form. That overlap is what makes one set of bytes
// readable both ways.
Bytes shortHeader(uint16_t total, uint16_t b, uint16_t type, uint16_t version, uint16_t count) {
  Bytes h(10);
  StoreBe16(&h[0], total);
  StoreBe16(&h[2], b);
  StoreBe16(&h[4], type);
  StoreBe16(&h[6], version);
  StoreBe16(&h[8], count);
  return h;
}

// Starts with the header's own length, 16, which a short reading takes for the total. The real
// total goes into bytes 12 to 15 through StoreSplit32, and bytes 10 and 11 stay zero.
Bytes longHeader(uint16_t version, uint16_t type, uint16_t b, uint16_t count, uint32_t total) {
  Bytes h(16, 0);
  StoreBe16(&h[0], 16);
  StoreBe16(&h[2], version);
  StoreBe16(&h[4], type);
  StoreBe16(&h[6], b);
  StoreBe16(&h[8], count);
  StoreSplit32(&h[12], total);
  return h;
}

struct BadHeaderCase {
  const char* name;
  Bytes bytes;
};

}  // namespace

// Many rows lie one step outside a limit whose accepted side is checked further down: type 276
// against 275, and a total of kMaxFrameSize + 1 against kMaxFrameSize. In the long rows b falls
// where a short header keeps its version. A 0 there spoils the short reading too, while the two
// rows with 2 check that an oversized total is not accepted as a short frame instead.
TEST(ProtocolConnectionReceive, BadHeadersDiscardTheWholeBuffer) {
  const BadHeaderCase cases[] = {
      {"short, 1025 records", shortHeader(10, 2, MSG_CHAT, 3, 1025)},
      {"short, type 276", shortHeader(10, 2, 276, 3, 0)},
      {"short, version 0", shortHeader(10, 2, MSG_CHAT, 0, 0)},
      {"short, version 4", shortHeader(10, 2, MSG_CHAT, 4, 0)},
      {"long, version 6", longHeader(6, MSG_CHAT, 0, 0, 16)},
      {"long, version 0", longHeader(0, MSG_CHAT, 0, 0, 16)},
      {"long, 1025 records", longHeader(5, MSG_CHAT, 0, 1025, 16)},
      {"long, type 276", longHeader(5, 276, 0, 0, 16)},
      {"long, total above the message limit", longHeader(5, MSG_CHAT, 0, 0, 393211)},
      {"long, total the receive buffer can never hold",
       longHeader(5, MSG_CHAT, 2, 0, protocol_framing::kMaxFrameSize + 1)},
      {"long, total at the message limit", longHeader(5, MSG_CHAT, 2, 0, 393210)},
  };
  for (const BadHeaderCase& c : cases) {
    UniverseRig rig;
    ASSERT_TRUE(rig.up);
    rig.deliver(c.bytes);
    EXPECT_TRUE(rig.owner.messages.empty()) << c.name;
    EXPECT_TRUE(rig.conn.errorFlag()) << c.name;
    EXPECT_EQ(rig.conn.recvBufLen(), 0) << c.name;
    // The report must give the length before the buffer was emptied, 10 or 16 here, although
    // recvBufLen already reads 0. isSet is 0 because these rigs have no key.
    EXPECT_TRUE(rig.sink.contains(
        "Protocol error UNSERIALIZE  m_recvBufLen=" + std::to_string(c.bytes.size()) + " isSet=0"))
        << c.name;
    // A connection in error neither reads nor delivers any more.
    EXPECT_EQ(rig.conn.Poll(kNow), 0) << c.name;
    EXPECT_TRUE(rig.owner.messages.empty()) << c.name;
  }
}

// The header is enciphered by the peer and deciphered again before it is judged, so the length
// stays 10 and only the isSet part of the report changes.
TEST(ProtocolConnectionReceive, BadHeaderReportsWhetherTheReceiveCipherIsKeyed) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.keyInbound();
  rig.deliver(shortHeader(10, 2, 276, 3, 0));
  EXPECT_TRUE(rig.sink.contains("m_recvBufLen=10 isSet=1"));
}

struct AcceptedHeaderCase {
  const char* name;
  Bytes bytes;
  uint16_t type;
  uint16_t version;
};

// The version limits do not apply to type 101: version 0 passes in the short form and 9 in the
// long form, both refused for MSG_CHAT. The second row has b = 2, so a reported version of 9 also
// proves that it was read as a long header. A fresh rig per row keeps one result from affecting
// the next.
TEST(ProtocolConnectionReceive, HeadersAtTheEdgesAreAccepted) {
  // A short frame of total 16 whose long reading fails: total read from
  // bytes 12 to 15 as a long header is huge. One WIRE_BYTE record of 2 bytes.
  Bytes short16 =
      concat({shortHeader(16, 2, MSG_KEEPALIVE, 3, 1), Bytes{0x00, 0x07, 0x10, 0x02, 0xAA, 0xBB}});
  const AcceptedHeaderCase cases[] = {
      {"type 101, short, version 0", shortHeader(10, 2, MSG_GATEWAY_CONNECT, 0, 0),
       MSG_GATEWAY_CONNECT, 0},
      {"type 101, long, version 9", longHeader(9, MSG_GATEWAY_CONNECT, 2, 0, 16),
       MSG_GATEWAY_CONNECT, 9},
      {"type 275", shortHeader(10, 2, 275, 1, 0), 275, 1},
      {"short frame of total 16", short16, MSG_KEEPALIVE, 3},
      {"long frame also readable as short", longHeader(5, MSG_KEEPALIVE, 5, 0, 16), MSG_KEEPALIVE,
       5},
  };
  for (const AcceptedHeaderCase& c : cases) {
    UniverseRig rig;
    ASSERT_TRUE(rig.up);
    rig.deliver(c.bytes);
    ASSERT_EQ(rig.owner.messages.size(), 1u) << c.name;
    EXPECT_EQ(rig.owner.messages[0].type, c.type) << c.name;
    EXPECT_EQ(rig.owner.messages[0].version, c.version) << c.name;
    EXPECT_FALSE(rig.conn.errorFlag()) << c.name;
    EXPECT_EQ(rig.conn.recvBufLen(), 0) << c.name;
  }
}

// The header is sound, so framing lets it through: 10 + 4 = 14 bytes with one record. The record
// announces 0x64 = 100 bytes that are not there, so reading the message fails. This path sets the
// error flag but, unlike a bad header, keeps the bytes and reports nothing to the sink or the
// owner.
TEST(ProtocolConnectionReceive, MalformedPlainMessageSetsTheErrorFlagAndKeepsTheBytes) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // One record whose 100-byte value runs past the frame.
  Bytes bad = concat({shortHeader(14, 2, MSG_CHAT, 3, 1), Bytes{0x00, 0x01, 0x20, 0x64}});
  rig.deliver(bad);
  EXPECT_TRUE(rig.owner.messages.empty());
  EXPECT_TRUE(rig.conn.errorFlag());
  EXPECT_EQ(rig.conn.recvBufLen(), 14);
  EXPECT_TRUE(rig.sink.texts.empty());
  EXPECT_TRUE(rig.owner.traces.empty());
}

// ---- receive: frame size cap ------------------------------------------------

TEST(ProtocolConnectionReceive, FrameOfTheLargestCompletableSizeArrives) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // 16 header + 16 int record + 12 data header + data.
  const size_t dataSize = static_cast<size_t>(protocol_framing::kMaxFrameSize) - 44;
  Bytes frame = numbered(MSG_CHAT, 9, dataSize);
  ASSERT_EQ(frame.size(), static_cast<size_t>(protocol_framing::kMaxFrameSize));
  // The callback polls the connection during the write. Both ends run in this one thread, so a
  // frame larger than the socket buffers could otherwise never be written completely.
  ASSERT_TRUE(rig.peer.write(frame, [&] { rig.conn.Poll(kNow); }));
  ASSERT_TRUE(pollUntil(
      rig.conn, kNow, [&] { return !rig.owner.messages.empty(); }, 20000));
  EXPECT_EQ(rig.owner.messages[0].frame, frame);
  EXPECT_FALSE(rig.conn.errorFlag());
}

TEST(ProtocolConnectionReceive, FrameOneByteLargerIsRefusedAtItsHeader) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // Taking off 43 and not 44 makes the frame exactly one byte longer than the limit.
  Bytes frame = numbered(MSG_CHAT, 9, static_cast<size_t>(protocol_framing::kMaxFrameSize) - 43);
  ASSERT_EQ(frame.size(), static_cast<size_t>(protocol_framing::kMaxFrameSize) + 1);
  // Only the header has arrived: refused now, not after a silent stall.
  rig.deliver(Bytes(frame.begin(), frame.begin() + 16));
  EXPECT_TRUE(rig.conn.errorFlag());
  EXPECT_TRUE(rig.sink.contains("Protocol error UNSERIALIZE  m_recvBufLen=16"));
}

// ---- receive: owner re-entry ------------------------------------------------

TEST(ProtocolConnectionReceive, OwnerMayDisconnectFromInsideTheFirstDelivery) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // This first delivery comes from inside the read, with both connection mutexes held, so
  // Disconnect must work when the thread calling it already owns them. The second frame, complete
  // in the buffer by then, is dropped and not delivered by the next poll.
  rig.owner.onMessage = [&](ProtocolMessage&) { rig.conn.Disconnect(); };
  rig.deliver(concat({numbered(MSG_CHAT, 1), numbered(MSG_CHAT, 2)}));
  EXPECT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_EQ(rig.conn.state(), SockState::Closed);
  EXPECT_EQ(rig.conn.Poll(kNow), 0);
  EXPECT_EQ(rig.owner.messages.size(), 1u);
  EXPECT_FALSE(rig.conn.dispatchPending());
}

TEST(ProtocolConnectionReceive, OwnerMaySendAndPollFromInsideADelivery) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  int replies = 0;
  // The nested Poll delivers message 2 while the handler of message 1 is still running. The reply
  // is sent before that poll, so the peer sees reply 1 before reply 2; the other way round the
  // expected bytes would not match.
  rig.owner.onMessage = [&](ProtocolMessage& m) {
    ProtocolMessage reply;
    reply.SetHeader(MSG_KEEPALIVE, 0, 5);
    reply.AddInt(1, m.GetInt(1));
    if (rig.conn.Send(reply) == SendResult::Sent) ++replies;
    if (m.GetInt(1) == 1) rig.conn.Poll(kNow);  // hands over the second at once
  };
  rig.deliver(concat({numbered(MSG_CHAT, 1), numbered(MSG_CHAT, 2)}));
  ASSERT_EQ(rig.owner.messages.size(), 2u);
  EXPECT_EQ(rig.owner.messages[0].seq, 1);
  EXPECT_EQ(rig.owner.messages[1].seq, 2);
  EXPECT_EQ(replies, 2);
  Bytes expected = concat({numbered(MSG_KEEPALIVE, 1), numbered(MSG_KEEPALIVE, 2)});
  Bytes got = rig.peer.read(static_cast<int>(expected.size()));
  EXPECT_EQ(got, expected);
}

// ---- send -------------------------------------------------------------------

TEST(ProtocolConnectionSend, DroppedMessagesAreReportedNotSucceeded) {
  ProtocolMessage m;
  m.SetHeader(MSG_KEEPALIVE, 0, 5);
  {
    RecordingOwner owner;
    UniverseConnection never(owner);
    EXPECT_EQ(never.Send(m), SendResult::NotConnected);
  }
  {
    RecordingOwner owner;
    UniverseConnection connecting(owner);
    LoopbackPeer peer;
    ASSERT_EQ(connecting.Connect(loopbackIpv4(), peer.port()), 0);
    EXPECT_EQ(connecting.Send(m), SendResult::NotConnected);  // not until a poll sees it writable
  }
  {
    UniverseRig rig;
    ASSERT_TRUE(rig.up);
    rig.conn.setErrorFlag();
    EXPECT_EQ(rig.conn.Send(m), SendResult::NotConnected);
    rig.conn.Disconnect();
    EXPECT_EQ(rig.conn.Send(m), SendResult::NotConnected);
  }
}

TEST(ProtocolConnectionSend, MessageThatDoesNotSerialiseIsTooLargeAndSendsNothing) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  // TooLarge is the result for any message that cannot be serialised, not only for big ones; this
  // one is empty. Callers must not conclude from it that a shorter message would pass.
  ProtocolMessage versionless;  // no SetHeader: version 0
  EXPECT_EQ(rig.conn.Send(versionless), SendResult::TooLarge);
  ProtocolMessage ok;
  ok.SetHeader(MSG_KEEPALIVE, 0, 5);
  ASSERT_EQ(rig.conn.Send(ok), SendResult::Sent);
  // Only the second message reached the wire.
  EXPECT_EQ(rig.peer.read(16), serialize(ok));
}

// One row of the compression table: random selects data that will not shrink, and compressed says
// whether the frame should go out inside a container.
struct CompressCase {
  const char* name;
  uint16_t type;
  size_t dataSize;
  bool random;
  bool compressed;
};

// Two conditions are tested. The frame must have at least 240 bytes (28 + 212; 28 + 211 = 239 goes
// out plain), and compression must make it smaller, which fails for random data. Channel data and
// types 128, 129 and 192 go out plain whatever their size.
TEST(ProtocolConnectionSend, CompressionThresholdAndExemptTypes) {
  // A version-5 message with one data record is 28 bytes + the data.
  const CompressCase cases[] = {
      {"239 bytes", MSG_CHAT, 211, false, false},
      {"240 bytes, compressible", MSG_CHAT, 212, false, true},
      {"240 bytes, random", MSG_CHAT, 212, true, false},
      {"channel data", MSG_CHANNEL_DATA, 2000, false, false},
      {"type 128", 128, 2000, false, false},
      {"type 129", 129, 2000, false, false},
      {"type 192", 192, 2000, false, false},
      {"large compressible", MSG_TELEGRAM_SEND, 20000, false, true},
  };
  // A fixed seed gives the same random bytes on every run, so the incompressible row cannot fail
  // now and then.
  std::mt19937 random(12345);
  for (const CompressCase& c : cases) {
    UniverseRig rig;
    ASSERT_TRUE(rig.up);
    Bytes data(c.dataSize, 0);
    if (c.random)
      for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    ProtocolMessage m;
    m.SetHeader(c.type, 0, 5);
    m.AddData(2, data.data(), data.size());
    Bytes frame = serialize(m);
    // Checks the table's arithmetic first: if the overhead were not 28 bytes, the 239 and 240 rows
    // would no longer sit on either side of the threshold.
    ASSERT_EQ(frame.size(), 28 + c.dataSize) << c.name;
    ASSERT_EQ(rig.conn.Send(m), SendResult::Sent) << c.name;
    Bytes got = rig.peer.read(1);
    if (!c.compressed) {
      while (got.size() < frame.size()) {
        Bytes more = rig.peer.read(1);
        if (more.empty()) break;
        got.insert(got.end(), more.begin(), more.end());
      }
      EXPECT_EQ(got, frame) << c.name;
      continue;
    }
    ASSERT_GE(got.size(), 16u) << c.name;
    EXPECT_EQ(LoadBe16(&got[4]), MSG_COMPRESSED) << c.name;
    EXPECT_LT(got.size(), frame.size()) << c.name;
    // The far end reads it back as the original message.
    std::vector<uint8_t> inflated(ProtocolMessage::kMaxSize);
    uLongf n = inflated.size();
    // uncompress takes the buffer's capacity in n and replaces it with the length produced. The
    // first 16 bytes are the container's long header and are not part of the compressed data.
    ASSERT_EQ(uncompress(inflated.data(), &n, got.data() + 16, got.size() - 16), Z_OK) << c.name;
    inflated.resize(n);
    EXPECT_EQ(inflated, frame) << c.name;
  }
}

TEST(ProtocolConnectionSend, GatewayConnectGoesOutAsVersionOneAndChangesTheCallersMessage) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  ProtocolMessage m;
  // The caller asks for version 5, but Send lowers it to 1 in the caller's own object. A message
  // of this type that is used again after sending therefore no longer has the version it was
  // given.
  m.SetHeader(MSG_GATEWAY_CONNECT, 0, 5);
  m.AddInt(3, 0x1234);
  m.AddString(4, "gateway");
  Bytes data(1000, 0);  // compressible, but this type never is
  m.AddData(5, data.data(), data.size());
  ASSERT_EQ(rig.conn.Send(m), SendResult::Sent);
  EXPECT_EQ(m.Version(), 1);
  // Built separately with version 1, so the comparison covers the short header and the record
  // layout that goes with it, not just the version word.
  ProtocolMessage expected;
  expected.SetHeader(MSG_GATEWAY_CONNECT, 0, 1);
  expected.AddInt(3, 0x1234);
  expected.AddString(4, "gateway");
  expected.AddData(5, data.data(), data.size());
  Bytes frame = serialize(expected);
  Bytes got;
  while (got.size() < frame.size()) {
    Bytes more = rig.peer.read(1);
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got, frame);
  EXPECT_EQ(LoadBe16(&got[6]), 1);  // short form: the version word
}

// Random data keeps the 494-byte frames from being compressed, so the deciphered stream can be
// compared directly with the serialised messages. Six of them make 2964 bytes, and the peer reads
// them with a single cipher state: a restart between frames or at a step boundary would garble
// everything after it.
TEST(ProtocolConnectionSend, EncipheredFramesFollowOneStreamAcrossTheStep) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  rig.keyOutbound();
  std::mt19937 random(7);
  Bytes expected;
  for (int i = 0; i < 6; ++i) {
    Bytes data(450, 0);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    ProtocolMessage m;
    m.SetHeader(MSG_CHAT, 0, 5);
    m.AddInt(1, i);
    m.AddData(2, data.data(), data.size());
    Bytes frame = serialize(m);
    expected.insert(expected.end(), frame.begin(), frame.end());
    ASSERT_EQ(rig.conn.Send(m), SendResult::Sent);
  }
  ASSERT_GT(expected.size(), 2048u);
  Bytes got;
  while (got.size() < expected.size()) {
    Bytes more = rig.peer.read(1);
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got, expected);
}

// ---- drain ------------------------------------------------------------------

namespace {

// Counts the socket polls and passes them on unchanged, so the connection behaves as usual while
// Drain's work is measured from outside.
class CountingOps : public SocketOps {
 public:
  int polls = 0;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    ++polls;
    return SocketOps::Poll(fds, count, timeoutMs);
  }
};

// Polls Drain makes, in units of the socket polls one idle step makes.
template <typename C>
int drainSteps(size_t bufferedBytes) {
  // Declared before conn so that it outlives it: the early returns below leave the connection
  // still pointing at this object.
  CountingOps ops;
  RecordingOwner owner;
  C conn(owner);
  conn.SetSocketOps(&ops);
  LoopbackPeer peer;
  if (conn.Connect(loopbackIpv4(), peer.port()) != 0 || !peer.accept()) return -1;
  if (!pollUntil(conn, kNow, [&] { return conn.state() == SockState::Connected; })) return -1;
  if (bufferedBytes) {
    Bytes part = numbered(MSG_CHAT, 1, 200);
    // Cuts a 244-byte frame down to its first bytes. The rest never arrives, so the buffer stays
    // non-empty and Drain cannot finish by completing a message.
    part.resize(bufferedBytes);
    peer.write(part);
    if (!pollUntil(conn, kNow,
                   [&] { return conn.recvBufLen() == static_cast<int32_t>(bufferedBytes); }))
      return -1;
  }
  // One poll with nothing new to read shows how many socket polls a step costs, and the cost of
  // Drain is divided by that. The division must come out even; a remainder, a failed setup or a
  // zero step cost gives -1, which matches no expected value.
  int before = ops.polls;
  conn.Poll(kNow);
  int perStep = ops.polls - before;
  if (perStep <= 0) return -1;
  before = ops.polls;
  if (conn.Drain(kNow) != 0) return -1;
  int used = ops.polls - before;
  conn.SetSocketOps(nullptr);
  return used % perStep == 0 ? used / perStep : -1;
}

}  // namespace

TEST(ProtocolConnectionDrain, EmptyBuffersPollExactlyOnce) {
  EXPECT_EQ(drainSteps<UniverseConnection>(0), 1);
  EXPECT_EQ(drainSteps<WorldConnection>(0), 1);
}

// Twelve bytes are less than a long header. Drain keeps trying while bytes remain buffered, so the
// bound is what ends it: 25 steps for the universe and transfer classes, 100 for the world and
// voipcast classes.
TEST(ProtocolConnectionDrain, AnIncompleteFrameIsPolledUpToTheClassBound) {
  EXPECT_EQ(drainSteps<UniverseConnection>(12), 25);
  EXPECT_EQ(drainSteps<XferConnection>(12), 25);
  EXPECT_EQ(drainSteps<WorldConnection>(12), 100);
  EXPECT_EQ(drainSteps<VoipcastConnection>(12), 100);
}

TEST(ProtocolConnectionDrain, DeliversABurstAndStopsOnError) {
  UniverseRig rig;
  ASSERT_TRUE(rig.up);
  Bytes burst;
  for (int i = 0; i < 5; ++i) {
    Bytes f = numbered(MSG_CHAT, i);
    burst.insert(burst.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(rig.peer.write(burst));
  ASSERT_TRUE(waitReadable(rig.conn.descriptor(), static_cast<int>(burst.size())));
  // Five frames would take five separate polls, so getting all of them from this one call shows
  // that Drain goes on while messages remain.
  EXPECT_EQ(rig.conn.Drain(kNow), 0);
  EXPECT_EQ(rig.owner.messages.size(), 5u);
  rig.peer.closePeer();
  ASSERT_TRUE(waitReadable(rig.conn.descriptor(), 0));
  int rc = 0;
  // The close may take a moment to reach the socket, so Drain is repeated until it returns
  // something other than 0. The first error must be ECONNRESET, and the call after it ESHUTDOWN,
  // because the loss has been handled by then.
  for (int i = 0; i < 100 && rc == 0; ++i) {
    rc = rig.conn.Drain(kNow);
    if (rc == 0) waitReadable(rig.conn.descriptor(), 1, 5);
  }
  EXPECT_EQ(rc, ECONNRESET);
  EXPECT_EQ(rig.conn.Drain(kNow), ESHUTDOWN);
}
