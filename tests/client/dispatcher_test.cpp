// The owner side of the connections: dispatch bookkeeping and routing, and
// the four loss procedures with the reason each keeps, the recovery they
// schedule, the voice-cast retry and the order of the events they fire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client_instance.h"
#include "tests/client/client_fixture.h"

using namespace client_test;

namespace {

namespace timing = client_timing;

// Drives a ClientInstance from the inside and checks the state and events that result. The first
// group of tests passes hand-built messages to Dispatch, or results to OnHandshakeResult; the
// Losses group calls the disconnect procedures directly. Outcomes are read from the book kept per
// connection, the attributes, the two retry times and the shared fired log. That log and the
// instance outlive a single table row, so the loops reset what the previous row left behind. Time
// comes from the test clock and moves only when a test advances it.
class Dispatcher : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    instance = AddBareInstance();
    Install<QV_EVENT_AVATAR_ADD>();
    Install<QV_EVENT_CELL_END>();
    Install<QV_EVENT_UNIVERSE_DISCONNECT>();
    Install<QV_EVENT_WORLD_DISCONNECT>();
    Install<QV_EVENT_XFER_DISCONNECT>();
  }
  // The slot is a template argument because RecordEvent is one function per slot; it must
  // therefore be a compile-time constant.
  template <int Slot>
  void Install() {
    instance->SetEvent(Slot, &RecordEvent<Slot>);
  }
  ClientInstance* instance = nullptr;
};

// ---- bookkeeping ------------------------------------------------------------

TEST_F(Dispatcher, UniverseKeepAliveRefreshesTheReceiveTimeOnly) {
  // A different type is planted first, so a keep-alive that overwrote lastType would show.
  instance->universeBook.lastType = MSG_ATTRIBUTES;
  clock.AdvanceSeconds(30);
  instance->Dispatch(ServerMessage(MSG_KEEPALIVE), ConnectionKind::Universe);
  EXPECT_EQ(instance->universeBook.lastReceive, clock.NowSeconds());
  EXPECT_EQ(instance->universeBook.lastType, MSG_ATTRIBUTES);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Dispatcher, KeepAliveOnOtherConnectionsIsDroppedAfterBookkeeping) {
  // The connection is keyed so that missing keys cannot be the reason the message goes no further.
  Key(instance->world);
  clock.AdvanceSeconds(5);
  instance->Dispatch(ServerMessage(MSG_KEEPALIVE), ConnectionKind::World);
  EXPECT_EQ(instance->worldBook.lastReceive, clock.NowSeconds());
  EXPECT_EQ(instance->worldBook.lastType, 0);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Dispatcher, AwaitedTypeArrivesEvenBeforeTheCiphersAreKeyed) {
  // Both steps matter to a waiting caller: the type is awaited here, and Dispatch reports it in
  // arrivedType although no cipher has a key yet.
  instance->universeBook.awaitedType = MSG_LOGIN;
  instance->Dispatch(ServerMessage(MSG_LOGIN), ConnectionKind::Universe);
  EXPECT_EQ(instance->universeBook.arrivedType, MSG_LOGIN);
  EXPECT_EQ(instance->universeBook.lastType, MSG_LOGIN);
}

TEST_F(Dispatcher, OtherTypesDoNotCountAsArrived) {
  instance->universeBook.awaitedType = MSG_LOGIN;
  instance->Dispatch(ServerMessage(MSG_ATTRIBUTES), ConnectionKind::Universe);
  EXPECT_EQ(instance->universeBook.arrivedType, 0);
}

TEST_F(Dispatcher, OrdinaryMessagesWaitForBothCiphers) {
  // The rows cover all four key combinations; only the one with both ciphers keyed lets the events
  // through.
  struct Case {
    bool sendKeyed;
    bool receiveKeyed;
    bool fires;
  } cases[] = {
      {false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  const std::vector<uint8_t> material = Material(5);
  for (const Case& c : cases) {
    Fired().clear();
    // Without these resets keys would pile up: row two keys the send side and row three the
    // receive side, so row three would find both keyed and fire.
    instance->world.sendCipher().Reset();
    instance->world.receiveCipher().Reset();
    if (c.sendKeyed) instance->world.sendCipher().SetKey(material.data(), material.size());
    if (c.receiveKeyed) instance->world.receiveCipher().SetKey(material.data(), material.size());
    instance->Dispatch(ServerMessage(MSG_CELL_END), ConnectionKind::World);
    instance->Dispatch(ServerMessage(MSG_AVATAR_ADD), ConnectionKind::World);
    const std::vector<std::string> expected =
        c.fires ? std::vector<std::string>{E(QV_EVENT_CELL_END), E(QV_EVENT_AVATAR_ADD)}
                : std::vector<std::string>{};
    EXPECT_EQ(Fired(), expected) << c.sendKeyed << c.receiveKeyed;
  }
}

TEST_F(Dispatcher, TypesAreRoutedOnlyOnTheirOwnConnection) {
  // Both connections are keyed, so silence below comes from routing. The same two message types do
  // fire on a keyed world connection in the test above.
  Key(instance->universe);
  Key(instance->xfer);
  instance->Dispatch(ServerMessage(MSG_AVATAR_ADD), ConnectionKind::Universe);
  instance->Dispatch(ServerMessage(MSG_CELL_END), ConnectionKind::Xfer);
  instance->Dispatch(ServerMessage(250), ConnectionKind::Universe);  // no connection knows it
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Dispatcher, DestroyedInstanceIgnoresEverythingAndKeepsItsBookkeeping) {
  Key(instance->world);
  instance->MarkDestroyed();
  Key(instance->world);  // keyed again: only the destroyed flag stops it
  const int64_t before = instance->worldBook.lastReceive;
  // Awaiting the very type that is sent means arrivedType would change if the destroyed check came
  // after that step. The public key message is tried as well, because handshake types get past the
  // cipher check.
  instance->worldBook.awaitedType = MSG_CELL_END;
  clock.AdvanceSeconds(3);
  instance->Dispatch(ServerMessage(MSG_CELL_END), ConnectionKind::World);
  instance->Dispatch(ServerMessage(MSG_PUBLIC_KEY), ConnectionKind::World);
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(instance->worldBook.lastReceive, before);
  EXPECT_EQ(instance->worldBook.lastType, 0);
  EXPECT_EQ(instance->worldBook.arrivedType, 0);
}

TEST_F(Dispatcher, ConnectionNumbersOutsideOneToFourAreIgnored) {
  // Valid kinds run from 1 to 4, so 0 and 5 are the nearest values on either side; the casts are
  // needed to form them.
  instance->Dispatch(ServerMessage(MSG_CELL_END), static_cast<ConnectionKind>(0));
  instance->Dispatch(ServerMessage(MSG_CELL_END), static_cast<ConnectionKind>(5));
  EXPECT_TRUE(Fired().empty());
}

// What a secured connection leads to: callback 0 for the universe, the
// identification message of the others once the universe is secured too,
// and reason 0 whenever that message goes.
TEST_F(Dispatcher, SecuredConnectionsFollowUpPerKind) {
  qv_callback_set(QV_CALLBACK_CREATE, &RecordCallback<QV_CALLBACK_CREATE>);
  struct Case {
    ConnectionKind kind;
    bool universeSecured;
    bool destroyed;
    uint16_t sent;  // 0: nothing
    int32_t reason;
    bool createCallback;
  };
  // A value no row expects to be stored. It tells "reason left alone" apart from "reason set to
  // 0", which is a real outcome here.
  constexpr int32_t kUntouched = 12345;
  // The fourth row is the odd one: the world connection gets reason 0 even though the universe is
  // not secured and nothing is sent. Transfer and voice-cast keep 12345 in the same situation.
  const Case cases[] = {
      {ConnectionKind::Universe, true, false, 0, kUntouched, true},
      {ConnectionKind::Universe, true, true, 0, kUntouched, false},
      {ConnectionKind::World, true, false, MSG_ENTER, 0, false},
      {ConnectionKind::World, false, false, 0, 0, false},
      {ConnectionKind::Xfer, true, false, MSG_XFER_LOGIN, 0, false},
      {ConnectionKind::Xfer, false, false, 0, kUntouched, false},
      {ConnectionKind::Voipcast, true, false, MSG_VOIPCAST_LOGIN, 0, false},
      {ConnectionKind::Voipcast, false, false, 0, kUntouched, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(connectionKindName(c.kind)) + (c.universeSecured ? " u" : "") +
                 (c.destroyed ? " d" : ""));
    Fired().clear();
    // Each row takes a new instance, so keys and connection state do not leak from one row to the
    // next.
    ClientInstance* subject = AddBareInstance();
    // Copies the default callbacks over by hand so that the recorder set at the top can be reached
    // from this instance.
    for (int slot = 0; slot < QV_CALLBACK_COUNT; ++slot)
      subject->callbacks[slot] = qv_default_callbacks[slot];
    LoopbackServer server;
    ProtocolConnection& connection = *subject->Connection(c.kind);
    ASSERT_EQ(connection.Connect(LoopbackIpv4(), server.port()), 0);
    ASSERT_TRUE(PumpUntil([&] {
      connection.Poll(ClientInstance::Now());
      return connection.state() == SockState::Connected;
    }));
    ASSERT_TRUE(server.Accept());
    ASSERT_NE(server.WaitFor(MSG_HELLO), nullptr);
    // Drops the hello that came with connecting. Otherwise the rows that expect nothing to be sent
    // would find it in received().
    server.ClearReceived();
    server.KeyWith(connection);
    if (c.universeSecured) Key(subject->universe);
    // Sets the bare flag instead of calling MarkDestroyed, so the connection and its keys stay up
    // and the flag alone must hold back the callback.
    if (c.destroyed) subject->destroyed = true;
    subject->Book(c.kind)->lastReason = kUntouched;

    subject->OnHandshakeResult(c.kind, HandshakeResult::Secured);
    EXPECT_EQ(subject->Book(c.kind)->lastReason, c.reason);
    EXPECT_EQ(FiredCount(C(QV_CALLBACK_CREATE, 0)), c.createCallback ? 1 : 0);
    if (c.sent != 0) {
      EXPECT_NE(server.WaitFor(c.sent), nullptr);
    } else {
      // Reads for a short while first, so that a message sent by mistake has time to arrive before
      // the check for none.
      server.Read(20);
      EXPECT_TRUE(server.received().empty());
    }
    // The server is local to this loop body while the instance lives on, so the connections are
    // cut before the server goes away.
    subject->DisconnectAll();
    subject->destroyed = true;
  }
}

TEST_F(Dispatcher, AFailedHandshakeRecordsEncryptionFailed) {
  for (ConnectionKind kind : kAllConnectionKinds) {
    instance->Book(kind)->lastReason = 0;
    instance->OnHandshakeResult(kind, HandshakeResult::Failed);
    EXPECT_EQ(instance->Book(kind)->lastReason, QV_REASON_ENCRYPTION_FAILED);
    // These two results come after a failure on purpose: the reason stored by Failed has to
    // survive both of them.
    instance->OnHandshakeResult(kind, HandshakeResult::Stopped);
    instance->OnHandshakeResult(kind, HandshakeResult::InProgress);
    EXPECT_EQ(instance->Book(kind)->lastReason, QV_REASON_ENCRYPTION_FAILED);
  }
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Dispatcher, GatewayConnectDoesNotResetALiveConnection) {
  Key(instance->world);
  instance->Dispatch(ServerMessage(MSG_GATEWAY_CONNECT), ConnectionKind::World);
  EXPECT_TRUE(instance->world.isSecured());
}

TEST_F(Dispatcher, HandshakeMessagesPassUnkeyedAndAFailedOneRecordsItsReason) {
  // A server public key without its tag 80 blob: refused with 463 on the
  // world connection, nothing else happens.
  instance->Dispatch(ServerMessage(MSG_PUBLIC_KEY), ConnectionKind::World);
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_ENCRYPTION_FAILED);
  // The type is recorded even though handling the message failed, so bookkeeping does not depend
  // on the outcome.
  EXPECT_EQ(instance->worldBook.lastType, MSG_PUBLIC_KEY);
  EXPECT_FALSE(instance->world.isSecured());
}

// The trace hook is a plain function pointer without a context argument, so its log has to be
// reachable statically. It lives as long as the process, which is why the test clears it first.
std::vector<std::string>& Traces() {
  static std::vector<std::string> traces;
  return traces;
}
void RecordTrace(const char* text) {
  Traces().push_back(text);
}

TEST_F(Dispatcher, TraceTextsReachTheHookOnlyWhenSet) {
  Traces().clear();
  // Sent before the hook is set, this text must be lost rather than kept for later: the final log
  // holds only the second one.
  instance->OnTrace("dropped");
  instance->traceHook = &RecordTrace;
  instance->OnTrace("Protocol error Decompress");
  EXPECT_EQ(Traces(), std::vector<std::string>{"Protocol error Decompress"});
}

// ---- losses -----------------------------------------------------------------

constexpr int32_t kReasons[] = {0, 20, 26, 439, 466, 467, 471};

// Snapshot of what one loss leaves behind. Observe fills one from the instance, the table builds
// the expected one, and Expect compares them field by field. Times are relative to now, so the
// tables can name the delay constants directly.
struct Outcome {
  int32_t reason;    // stored on the lost connection
  int32_t shown;     // QV_DISCONNECT_REASON or QV_XFER_DISCONNECT_REASON
  int64_t deadline;  // recovery deadline relative to now; -1 for none
  int64_t retry;     // voice-cast retry relative to now; kNever, or -1 untouched
  std::vector<std::string> events;
};

// Adds the measuring tools for the loss tables. The clock is not advanced after SetUp, so
// subtracting now from a stored time gives exactly the delay that was scheduled.
class Losses : public Dispatcher {
 protected:
  void SetUp() override {
    Dispatcher::SetUp();
    now = clock.NowSeconds();
    instance->voipcastRetry = -1;  // marks "untouched"
  }
  void Expect(const Outcome& got, const Outcome& want, int32_t reason) {
    SCOPED_TRACE("reason " + std::to_string(reason));
    EXPECT_EQ(got.reason, want.reason);
    EXPECT_EQ(got.shown, want.shown);
    EXPECT_EQ(got.deadline, want.deadline);
    EXPECT_EQ(got.retry, want.retry);
    EXPECT_EQ(got.events, want.events);
  }
  Outcome Observe(const ConnectionBook& book, int shownAttribute) {
    Outcome o;
    o.reason = book.lastReason;
    o.shown = instance->attributes.GetInt(shownAttribute);
    // A stored 0 means no recovery is pending and becomes -1, which keeps it apart from a real
    // delay. A deadline of now + kWorldRetry comes out as kWorldRetry.
    o.deadline = instance->recoveryDeadline == 0 ? -1 : instance->recoveryDeadline - now;
    // kNever and the -1 marker are not points in time, so they pass through without the
    // subtraction.
    o.retry = instance->voipcastRetry == timing::kNever ? timing::kNever
              : instance->voipcastRetry == -1           ? -1
                                                        : instance->voipcastRetry - now;
    o.events = Fired();
    return o;
  }
  int64_t now = 0;
};

// Reasons that each loss table expects to be kept and to schedule no reconnect. Further reasons
// kept by one kind of connection only, such as 439 or 20, are added in that table.
bool Final(int32_t reason) {
  return reason == 466 || reason == 467 || reason == 26;
}

TEST_F(Losses, UniverseLossTable) {
  for (int32_t reason : kReasons) {
    Fired().clear();
    // One instance goes through every row, so the deadline of the previous reason would otherwise
    // pass for a result of this one.
    instance->recoveryDeadline = 0;
    instance->voipcastRetry = -1;
    instance->worldBook.lastReason = 0;
    instance->universeBook.lastReason = reason;
    instance->OnUniverseDisconnected();

    Outcome want;
    // For example, 20 becomes 471 and schedules a retry, while 26 stays and schedules none. Reason
    // 439 is also replaced here, unlike in the world and transfer tables.
    want.reason = Final(reason) ? reason : 471;
    want.shown = want.reason;  // a final reason is not replaced by the world's loss
    want.deadline = Final(reason) ? -1 : timing::kUniverseRetry;
    want.retry = timing::kVoipcastRetry;  // the world loss drops the voice-cast
    // The order is part of the contract: the universe takes transfer and world down first and
    // reports its own loss last.
    want.events = {E(QV_EVENT_XFER_DISCONNECT), E(QV_EVENT_WORLD_DISCONNECT),
                   E(QV_EVENT_UNIVERSE_DISCONNECT)};
    Expect(Observe(instance->universeBook, QV_DISCONNECT_REASON), want, reason);
    EXPECT_FALSE(instance->universe.loggedIn());
  }
}

TEST_F(Losses, UniverseLossClearsIteratorsAndScratch) {
  // Non-zero values are planted in both iterators and in one scratch byte, so the zeros below
  // prove that the loss cleared them.
  instance->worldListIterator = 7;
  instance->userListIterator = 9;
  instance->Scratch()[100] = 0xAA;
  instance->OnUniverseDisconnected();
  EXPECT_EQ(instance->worldListIterator, 0);
  EXPECT_EQ(instance->userListIterator, 0);
  EXPECT_EQ(instance->Scratch()[100], 0);
}

TEST_F(Losses, WorldLossTableWhileLoggedIn) {
  for (int32_t reason : kReasons) {
    Fired().clear();
    instance->universe.setLoggedIn(true);
    instance->universeBook.lastReason = 0;
    // With reason 466 no new deadline is set, so the expected -1 is reached only if this old one
    // is removed.
    instance->recoveryDeadline = now + 77;  // cleared while logged in
    instance->voipcastRetry = -1;
    instance->voipcastBook.lastReason = 5;
    instance->world.setInWorld(true);
    instance->worldBook.lastReason = reason;
    instance->OnWorldDisconnected();

    // Reason 0 becomes 471 and gets the world retry. Reason 439 is kept and gets none, since
    // recovery depends on the resulting reason being 471, whether it was stored before or put
    // there by the loss.
    const bool stays = reason == 439 || reason == 471 || Final(reason);
    Outcome want;
    want.reason = stays ? reason : 471;
    want.shown = want.reason;
    want.deadline = want.reason == 471 ? timing::kWorldRetry : -1;
    want.retry = timing::kVoipcastRetry;
    want.events = {E(QV_EVENT_WORLD_DISCONNECT)};
    Expect(Observe(instance->worldBook, QV_DISCONNECT_REASON), want, reason);
    EXPECT_FALSE(instance->world.inWorld());
    // The planted 5 ends as 0, not as the 471 that a voice-cast loss of its own would store.
    EXPECT_EQ(instance->voipcastBook.lastReason, 0);
  }
}

TEST_F(Losses, WorldLossOfADestroyedInstanceShowsNoReasonAndFiresNothing) {
  instance->MarkDestroyed();
  // Starting from 9 shows that the loss writes 0 to the attribute, rather than merely skipping it.
  instance->attributes.SetInt(QV_DISCONNECT_REASON, 9);
  instance->OnWorldDisconnected();
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), 0);
  EXPECT_EQ(instance->worldBook.lastReason, 0);
  EXPECT_EQ(instance->recoveryDeadline, 0);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Losses, WorldLossWhileLoggedOutKeepsAPendingRecovery) {
  // The counterpart of the logged-in table, where an old deadline is wiped. Reason 466 schedules
  // nothing itself, so what remains can only be the planted value.
  instance->recoveryDeadline = now + 4;
  instance->worldBook.lastReason = 466;
  instance->OnWorldDisconnected();
  EXPECT_EQ(instance->recoveryDeadline, now + 4);
}

TEST_F(Losses, TransferLossTable) {
  for (int32_t reason : kReasons) {
    Fired().clear();
    instance->recoveryDeadline = 0;
    instance->attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 1);
    instance->xfer.setLoggedIn(true);
    instance->xferBook.lastReason = reason;
    instance->OnXferDisconnected();

    const bool stays = reason == 439 || reason == 471 || Final(reason);
    Outcome want;
    want.reason = stays ? reason : 471;
    want.shown = want.reason;
    // A transfer loss schedules no reconnect even when the reason ends as 471, and leaves the
    // voice-cast retry untouched.
    want.deadline = -1;
    want.retry = -1;
    want.events = {E(QV_EVENT_XFER_DISCONNECT)};
    Expect(Observe(instance->xferBook, QV_XFER_DISCONNECT_REASON), want, reason);
    EXPECT_EQ(instance->attributes.GetInt(QV_XFER_SHOW_CAPABILITY), 0);
    EXPECT_FALSE(instance->xfer.loggedIn());
  }
}

TEST_F(Losses, VoipcastLossTable) {
  for (int32_t reason : kReasons) {
    Fired().clear();
    instance->recoveryDeadline = 0;
    instance->voipcast.setLoggedIn(true);
    instance->voipcastBook.lastReason = reason;
    instance->OnVoipcastDisconnected();

    // Reason 20 rules out a retry on this connection only. Reason 439 has no special standing
    // here: it becomes 471 and is retried.
    const bool never = reason == 20 || Final(reason);
    Outcome want;
    want.reason = never ? reason : 471;
    want.shown = 0;  // nothing shown for the voice-cast connection
    want.deadline = -1;
    want.retry = never ? timing::kNever : timing::kVoipcastRetry;
    want.events = {};
    Expect(Observe(instance->voipcastBook, QV_DISCONNECT_REASON), want, reason);
    EXPECT_FALSE(instance->voipcast.loggedIn());
  }
}

TEST_F(Losses, VoipcastLossOfADestroyedInstanceNeverRetries) {
  instance->MarkDestroyed();
  instance->OnVoipcastDisconnected();
  // SetUp left -1 here, so kNever was written by the loss; a live instance with the same reason 0
  // would get kVoipcastRetry.
  EXPECT_EQ(instance->voipcastRetry, timing::kNever);
}

// Reason 0 would set a deadline and fire three events on a live instance, as the universe table
// shows.
TEST_F(Losses, UniverseLossOfADestroyedInstanceSchedulesNothing) {
  instance->MarkDestroyed();
  instance->OnUniverseDisconnected();
  EXPECT_EQ(instance->recoveryDeadline, 0);
  EXPECT_TRUE(Fired().empty());
}

}  // namespace
