// Blocking waits on the manual clock: their step counts and results, nested
// waits inside handlers, the blocking universe connect and the 2 s re-entry
// wait of recovery.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/client_instance.h"
#include "tests/client/client_fixture.h"

using namespace client_test;

namespace {

namespace timing = client_timing;

// Each test reads elapsed time as the difference of two clock.SleptMillis() values taken around
// the call, so time slept during set-up, such as in CreateConnected, does not count.
class Waits : public StandardClientTest {};

// ---- AwaitReply -------------------------------------------------------------

TEST_F(Waits, ReplyWaitGivesUpAfter3334StepsOf3Ms) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // A non-zero value is planted so that the 0 checked at the end can only come from the wait
  // itself.
  instance->universeBook.lastReason = 77;
  const int64_t slept = clock.SleptMillis();
  EXPECT_EQ(instance->AwaitReply(ConnectionKind::Universe, MSG_LOGIN), QV_REASON_WAIT_FAILED);
  // 3334 steps of 3 ms make 10002 ms. The comparison is exact, so one step more or less fails.
  EXPECT_EQ(clock.SleptMillis() - slept, 3334 * 3);
  EXPECT_EQ(instance->universeBook.lastReason, 0);  // cleared when the wait began
}

TEST_F(Waits, ReplyWaitChecksTheInstanceAndTheConnectionFirst) {
  ClientInstance instance;
  // An instance that never connected is refused without waiting, and the reason is also stored in
  // the book.
  EXPECT_EQ(instance.AwaitReply(ConnectionKind::Universe, MSG_LOGIN), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(instance.universeBook.lastReason, QV_REASON_NOT_CONNECTED);
  // The instance is still unconnected here, so the changed result shows that the destroyed check
  // comes before the connection check.
  instance.MarkDestroyed();
  EXPECT_EQ(instance.AwaitReply(ConnectionKind::Universe, MSG_LOGIN), QV_REASON_NO_INSTANCE);
}

TEST_F(Waits, AReplyThatArrivedBeforeTheWaitEndsItAtOnce) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // Set by hand in place of a reply handled earlier. The server sends nothing in this test, so
  // only this field can end the wait.
  instance->universeBook.arrivedType = MSG_LOGIN;
  const int64_t slept = clock.SleptMillis();
  EXPECT_EQ(instance->AwaitReply(ConnectionKind::Universe, MSG_LOGIN), 0);
  // Equal, not merely small: the wait must look at arrivedType before its first sleep.
  EXPECT_EQ(clock.SleptMillis(), slept);
}

TEST_F(Waits, ReplyEndsTheWait) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // Sent before the wait starts but not yet polled by the client, so AwaitReply has to fetch it
  // through its own polling.
  universe.SendType(MSG_LOGIN, [](ProtocolMessage& m) { m.AddInt(121, 0); });
  const int64_t slept = clock.SleptMillis();
  EXPECT_EQ(instance->AwaitReply(ConnectionKind::Universe, MSG_LOGIN), 0);
  EXPECT_LT(clock.SleptMillis() - slept, 3334 * 3);
  // The wait consumes the arrival. Left at MSG_LOGIN, it would end the next wait for that type at
  // once, as in the test above.
  EXPECT_EQ(instance->universeBook.arrivedType, 0);
}

TEST_F(Waits, NestedWaitInAHandlerNeitherLosesTheOuterReplyNorItsAwaitedType) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  universe.KeyWith(instance->universe);
  qv_event_set(QV_EVENT_BOTGRAM, &RecordEvent<QV_EVENT_BOTGRAM>);

  // Both start at -1, which differs from the expected values, so a handler that never ran fails
  // the test.
  int32_t innerResult = -1;
  int32_t awaitedAfterInner = -1;
  OnFired() = [&](const std::string& entry) {
    if (entry != E(QV_EVENT_BOTGRAM)) return;
    // This runs inside the polling of the outer AwaitReply, so two waits for different types are
    // now on the stack for the same connection.
    innerResult = instance->AwaitReply(ConnectionKind::Universe, MSG_FILE_RESULT);
    awaitedAfterInner = instance->universeBook.awaitedType;
  };
  // The outer reply comes while the inner wait is running.
  universe.SendType(MSG_BOTGRAM);
  // Placed between the message that starts the inner wait and the one that ends it. The inner wait
  // therefore handles the login reply and must leave it credited to the outer wait.
  universe.SendType(MSG_LOGIN);
  universe.SendType(MSG_FILE_RESULT);

  const int64_t slept = clock.SleptMillis();
  EXPECT_EQ(instance->AwaitReply(ConnectionKind::Universe, MSG_LOGIN), 0);
  EXPECT_EQ(innerResult, 0);
  // Read right after the inner wait returned: the type awaited by the outer wait must be back in
  // place by then.
  EXPECT_EQ(awaitedAfterInner, MSG_LOGIN);
  EXPECT_LT(clock.SleptMillis() - slept, 100);  // not a time-out
  // No wait may stay linked in the book once both have returned.
  EXPECT_EQ(instance->universeBook.waits, nullptr);
}

TEST_F(Waits, WorldWaitNeedsTheWorldExceptForTheKeyAndTheEnterReply) {
  ClientInstance instance;
  // An ordinary type is refused while there is no world connection, before any polling.
  EXPECT_EQ(instance.WaitWorldReply(MSG_ATTRIBUTES), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(instance.worldBook.lastReason, QV_REASON_NOT_CONNECTED);
  // Never connected: the first poll fails, so the wait ends at once.
  EXPECT_EQ(instance.WaitWorldReply(MSG_SESSION_KEY), QV_REASON_WAIT_FAILED);
  // The session key passes the connection check, so this wait did begin and cleared the
  // QV_REASON_NOT_CONNECTED left by the call before.
  EXPECT_EQ(instance.worldBook.lastReason, 0);
}

// ---- blocking universe connect ----------------------------------------------

TEST_F(Waits, BlockingCreateWithASilentServerFailsAfterTheKeyWait) {
  // With no create callback installed, qv_instance_create blocks until it has a result.
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  LoopbackServer universe;
  const int64_t slept = clock.SleptMillis();
  EXPECT_EQ(qv_instance_create("127.0.0.1", universe.port()), QV_REASON_WAIT_FAILED);
  // A lower bound only, because the TCP connect may add sleep of its own to the 10002 ms key wait.
  EXPECT_GE(clock.SleptMillis() - slept, 3334 * 3);
  ASSERT_EQ(qv_instances.size(), 1u);
  // The failed instance is still in the list, marked destroyed, so its book can be read although
  // there is no current instance any more.
  ClientInstance* failed = qv_instances[0];
  EXPECT_TRUE(failed->destroyed);
  EXPECT_EQ(failed->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(qv_current_instance, nullptr);
}

TEST_F(Waits, BlockingCreateAgainstAClosedPortEndsAtOnceWithServerUnavailable) {
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  const int64_t slept = clock.SleptMillis();
  const RefusedLoopbackPort refused;
  EXPECT_EQ(qv_instance_create("127.0.0.1", refused.port()), QV_REASON_SERVER_UNAVAILABLE);
  // The refusal ends the wait: no 10 s connect wait, no key wait.
  EXPECT_LT(clock.SleptMillis() - slept, 100);
  ASSERT_EQ(qv_instances.size(), 1u);
  ClientInstance* failed = qv_instances[0];
  EXPECT_TRUE(failed->destroyed);
  // The book holds a different reason from the one returned: the caller learns that the server was
  // unavailable, the book records a lost connection.
  EXPECT_EQ(failed->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(qv_current_instance, nullptr);
}

TEST_F(Waits, BlockingCreateGivesUpTheTcpConnectAfterTenSeconds) {
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  static NeverReady ops;  // outlives the instances, freed at tear-down
  setClientSocketOps(&ops);
  LoopbackServer universe;
  // Whole seconds of the manual clock, which is why the difference can be checked for exactly 10
  // below.
  const int64_t start = clock.NowSeconds();
  EXPECT_EQ(qv_instance_create("127.0.0.1", universe.port()), QV_REASON_WAIT_FAILED);
  ASSERT_EQ(qv_instances.size(), 1u);
  ClientInstance* failed = qv_instances[0];
  EXPECT_EQ(failed->createState, 0);
  EXPECT_EQ(failed->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(clock.NowSeconds() - start, 10);
  // The retry is counted from the end of the failed connect, not from its start.
  EXPECT_EQ(failed->recoveryDeadline, clock.NowSeconds() + timing::kUniverseRetry);
}

TEST_F(Waits, BlockingCreateReportsAKeyThatDidNotSecureTheConnection) {
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  LoopbackServer universe;
  ScriptedClock scripted;
  bool sent = false;
  // The create call blocks, so the server's part has to run from inside the client's own sleeps.
  scripted.onSleep = [&] {
    // Does nothing until the connection can be accepted, and nothing more once the key message has
    // gone out.
    if (sent || !universe.Accept(0)) return;
    // Session material the client cannot decrypt (it has no key of its own).
    const std::vector<uint8_t> junk(596, 0x5A);
    sent = universe.SendType(MSG_SESSION_KEY,
                             [&](ProtocolMessage& m) { m.AddData(80, junk.data(), junk.size()); });
  };
  setClientClock(&scripted);
  const int32_t reason = qv_instance_create("127.0.0.1", universe.port());
  // The fixture's clock goes back in before the checks, since the scripted one is a local that
  // ends with this test.
  setClientClock(&clock);
  EXPECT_TRUE(sent);
  // Distinct from QV_REASON_WAIT_FAILED: a key did arrive, but the connection was not secured by
  // it.
  EXPECT_EQ(reason, QV_REASON_ENCRYPTION_FAILED);
  ASSERT_EQ(qv_instances.size(), 1u);
  EXPECT_TRUE(qv_instances[0]->destroyed);
}

TEST_F(Waits, HandlerOfABlockingCreateMayDestroyItsInstanceAndCreateAnother) {
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  LoopbackServer universe;
  LoopbackServer other;
  ClientInstance* waiting = nullptr;
  OnFired() = [&](const std::string& entry) {
    if (entry != E(QV_EVENT_UNIVERSE_DISCONNECT)) return;
    OnFired() = nullptr;
    waiting = qv_current_instance;
    qv_instance_destroy();
    // The waiting instance must survive this create: its wait is on the stack.
    qv_callback_set(QV_CALLBACK_CREATE, &RecordCallback<QV_CALLBACK_CREATE>);
    // The create callback is installed just before, so this create does not block inside the
    // handler.
    qv_instance_create("127.0.0.1", other.port());
  };
  const int32_t reason = CreateAgainstServerThatHangsUp(universe);
  EXPECT_NE(reason, 0);
  ASSERT_NE(waiting, nullptr);
  ASSERT_EQ(qv_instances.size(), 2u);
  // The destroyed instance keeps its place in front of the new one for as long as its wait is
  // running.
  EXPECT_EQ(qv_instances[0], waiting);
  EXPECT_TRUE(waiting->destroyed);
  EXPECT_FALSE(qv_instances[1]->destroyed);
  qv_poll();  // now nothing of the first is on the stack
  // The poll has freed the first instance, so the pointer in waiting must not be followed from
  // here on.
  ASSERT_EQ(qv_instances.size(), 1u);
  EXPECT_FALSE(qv_instances[0]->destroyed);
}

// ---- recovery re-entry wait -------------------------------------------------

TEST_F(Waits, ReentryThatDoesNotConnectWithinTwoSecondsRetriesFiveSecondsLater) {
  LoopbackServer universe;
  LoopbackServer world;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // A world connection that was up and is gone.
  ASSERT_TRUE(ConnectSide(instance, ConnectionKind::World, world));
  instance->world.Disconnect();
  instance->universe.setLoggedIn(true);
  instance->worldName = "Lobby";
  instance->worldBook.lastReason = QV_REASON_CONNECTION_LOST;
  // One second in the past, so the next qv_poll() starts the re-entry.
  instance->recoveryDeadline = clock.NowSeconds() - 1;

  const int64_t slept = clock.SleptMillis();
  qv_poll();
  const int64_t waited = clock.SleptMillis() - slept;
  // The wait advances in steps and may pass the 2 s limit slightly, hence a window of 10 ms
  // instead of an exact value.
  EXPECT_GE(waited, 2000);
  EXPECT_LT(waited, 2010);
  // The lookup request reached the universe, so the time was spent on a real attempt to enter.
  ASSERT_NE(universe.WaitFor(MSG_WORLD_LOOKUP, 200), nullptr);
  EXPECT_EQ(FiredCount(E(QV_EVENT_WORLD_DISCONNECT)), 1);
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
  // Measured from pollTime, the instance's own time stamp, and not from a fresh reading of the
  // clock.
  EXPECT_EQ(instance->recoveryDeadline, instance->pollTime + timing::kReentryRetryLost);
  // The name must be kept, as the next attempt needs it to know which world to enter.
  EXPECT_EQ(instance->worldName, "Lobby");
}

TEST_F(Waits, ReentryWhoseRequestFailsRetriesTenSecondsLater) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  instance->universe.setLoggedIn(true);
  instance->worldName = "Lobby";
  instance->worldBook.lastReason = QV_REASON_CONNECTION_LOST;
  instance->recoveryDeadline = clock.NowSeconds() - 1;
  // Without the enter callback the request blocks for the lookup reply,
  // which this server never sends.
  qv_callback_set(QV_CALLBACK_ENTER, nullptr);
  qv_poll();
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
  // A failed request takes kWorldRetry, not the kReentryRetryLost of the attempt above that ran
  // out of time.
  EXPECT_EQ(instance->recoveryDeadline, instance->pollTime + timing::kWorldRetry);
  // Unlike in the test above, no world connection was ever up here, and no disconnect is reported.
  EXPECT_EQ(FiredCount(E(QV_EVENT_WORLD_DISCONNECT)), 0);
}

}  // namespace
