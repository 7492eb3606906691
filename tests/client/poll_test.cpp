// The poll loop against loopback servers on a manual clock: keep-alives,
// silence drops, the create time-out, recovery, the voice-cast grant, and
// what handlers may do to the pass they run in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client_instance.h"
#include "tests/client/client_fixture.h"

using namespace client_test;

namespace {

namespace timing = client_timing;

// Adds nothing to the standard fixture; it names the suite and serves as the base of Grant below.
class Poll : public StandardClientTest {};

// ---- greetings and the interest mask ----------------------------------------

void NoEvent() {}

TEST_F(Poll, ConnectedUniverseGreetsWithHelloAndClearsTheListIterators) {
  LoopbackServer universe;
  ASSERT_EQ(qv_instance_create("127.0.0.1", universe.port()), 0);
  ClientInstance* instance = qv_current_instance;
  // Nonzero values, so that the reset to 0 checked at the end can be seen.
  instance->worldListIterator = 5;
  instance->userListIterator = 6;
  ASSERT_TRUE(PumpUntil([&] { return instance->universe.state() == SockState::Connected; }));
  ASSERT_TRUE(universe.Accept());
  // The message stays owned by the server's received list. Later reads leave the pointer valid;
  // ClearReceived or the end of the server does not.
  const ProtocolMessage* hello = universe.WaitFor(MSG_HELLO);
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->Version(), 5);
  EXPECT_EQ(hello->B(), 2);
  EXPECT_EQ(hello->RecordCount(), 0u);
  EXPECT_EQ(instance->worldListIterator, 0);
  EXPECT_EQ(instance->userListIterator, 0);
}

TEST_F(Poll, InterestMaskGoesToTheWorldOnlyWhileInAWorldWithItsConnectionUp) {
  LoopbackServer universe;
  LoopbackServer world;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(ConnectSide(instance, ConnectionKind::World, world));

  // The world connection is up at this point, so the missing in-world flag is what holds the mask
  // back.
  qv_event_set(QV_EVENT_CHAT, &NoEvent);  // connected, not in a world
  // Waits up to 20 ms for bytes to arrive; without a wait, a count of 0 could mean that a message
  // was still on its way.
  world.Read(20);
  EXPECT_EQ(world.Count(MSG_EVENT_MASK), 0);

  instance->world.setInWorld(true);
  qv_event_set(QV_EVENT_OBJECT_ADD, &NoEvent);
  const ProtocolMessage* mask = world.WaitFor(MSG_EVENT_MASK, 200);
  ASSERT_NE(mask, nullptr);
  // The three bits make 0x19. Setting the delete handler below does not change this value, so that
  // event adds no bit of its own.
  EXPECT_EQ(mask->GetInt(262), 0x1 | 0x8 | 0x10);
  EXPECT_EQ(mask->Version(), 5);

  qv_event_set(QV_EVENT_OBJECT_DELETE, &NoEvent);  // same mask: nothing sent
  world.Read(20);
  EXPECT_EQ(world.Count(MSG_EVENT_MASK), 1);
}

// ---- keep-alives ------------------------------------------------------------

TEST_F(Poll, LoggedInUniverseSendsOneKeepAliveAfter46SecondsThenNoneFor45) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // Keep-alives depend on this flag: the connection of the next test lacks it and sends none.
  instance->universe.setLoggedIn(true);
  // The server keeps talking, so the connection is never silent.
  auto serverTalks = [&] { universe.SendType(MSG_KEEPALIVE); };

  // At exactly 45 seconds nothing is due; the send needs more than that, so it comes at 46.
  AdvanceSeconds(45, 1, serverTalks);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_KEEPALIVE), 0);
  AdvanceSeconds(1, 1, serverTalks);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_KEEPALIVE), 1);

  // The next interval runs from the send at second 46, not from the start: nothing by second 91,
  // the second keep-alive at 92.
  AdvanceSeconds(45, 1, serverTalks);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_KEEPALIVE), 1);
  AdvanceSeconds(1, 1, serverTalks);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_KEEPALIVE), 2);
  EXPECT_EQ(instance->universe.state(), SockState::Connected);
}

TEST_F(Poll, ConnectedButNotLoggedInSendsNoKeepAlive) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // 90 seconds is well past the 46 at which a logged-in connection would have sent one.
  AdvanceSeconds(90, 1, [&] { universe.SendType(MSG_KEEPALIVE); });
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_KEEPALIVE), 0);
}

TEST_F(Poll, KeepAlivesFollowTheirOwnTimeWhateverElseIsSent) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  instance->universe.setLoggedIn(true);
  // Other client traffic does not postpone the keep-alive.
  AdvanceSeconds(46, 2, [&] {
    universe.SendType(MSG_KEEPALIVE);
    // A request goes out at every step. If the interval were counted from the last send of
    // whatever type, 45 quiet seconds would never come about and the keep-alive would be missing.
    instance->RequestTelegramJournal(1, 2);
  });
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_KEEPALIVE), 1);
}

// ---- silence ----------------------------------------------------------------

TEST_F(Poll, SilentWorldIsDroppedAfter91SecondsAndReenteredTenSecondsLater) {
  LoopbackServer universe;
  LoopbackServer world;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(ConnectSide(instance, ConnectionKind::World, world));
  instance->universe.setLoggedIn(true);
  instance->world.setInWorld(true);
  instance->worldName = "Lobby";
  // Starts the silence at a known second, the same one that start records below, so the drop can
  // be placed exactly.
  instance->worldBook.lastReceive = clock.NowSeconds();
  const int64_t start = clock.NowSeconds();
  // Keeps the universe from falling silent too, which would tear the world down by the other
  // route, as the next test shows.
  auto universeTalks = [&] { universe.SendType(MSG_KEEPALIVE); };

  AdvanceSeconds(91, 1, universeTalks);
  EXPECT_TRUE(instance->world.inWorld());
  EXPECT_EQ(FiredCount(E(QV_EVENT_WORLD_DISCONNECT)), 0);

  AdvanceSeconds(1, 1, universeTalks);  // 92 s of silence
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_WORLD_DISCONNECT)});
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
  // The wait counts from the pass that dropped the world, not from the last byte received.
  EXPECT_EQ(instance->recoveryDeadline, start + 92 + timing::kWorldRetry);
  EXPECT_EQ(instance->universe.state(), SockState::Connected);  // only the world went

  // Nothing is asked before the deadline has passed.
  AdvanceSeconds(10, 1, universeTalks);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_WORLD_LOOKUP), 0);
  // The deadline was reached in the step before but not passed; this second passes it. Re-entry
  // starts with a lookup sent to the universe, which is why that connection had to stay up.
  AdvanceSeconds(1, 1, universeTalks);
  const ProtocolMessage* lookup = universe.WaitFor(MSG_WORLD_LOOKUP, 200);
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->GetString(88), "Lobby");
  EXPECT_EQ(instance->worldName, "Lobby");  // kept for the next attempt
}

TEST_F(Poll, WhenUniverseAndWorldAreBothSilentOnlyTheUniverseDropsInThatPass) {
  LoopbackServer universe;
  LoopbackServer world;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(ConnectSide(instance, ConnectionKind::World, world));
  instance->universe.setLoggedIn(true);
  // An arbitrary nonzero number, to show that the loss clears the session.
  instance->universe.loginState().sessionNumber = 44;
  instance->world.setInWorld(true);
  const int64_t start = clock.NowSeconds();
  // Both silences start in the same second, so both connections are over the limit when the pass
  // looks at them.
  instance->universeBook.lastReceive = start;
  instance->worldBook.lastReceive = start;

  // One step of 92 seconds with no server talking. Were the world dropped on its own account as
  // well, its disconnect event would appear twice in the list below.
  AdvanceSeconds(92, 92);
  // One drop: the universe's, whose loss tears the others down in order.
  EXPECT_EQ(Fired(),
            (std::vector<std::string>{E(QV_EVENT_XFER_DISCONNECT), E(QV_EVENT_WORLD_DISCONNECT),
                                      E(QV_EVENT_UNIVERSE_DISCONNECT)}));
  EXPECT_EQ(instance->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), QV_REASON_CONNECTION_LOST);
  // The universe's retry time applies, although the world went down in the same pass.
  EXPECT_EQ(instance->recoveryDeadline, start + 92 + timing::kUniverseRetry);
  EXPECT_EQ(instance->universe.loginState().sessionNumber, 0);
  EXPECT_NE(instance->universe.state(), SockState::Connected);
  EXPECT_NE(instance->world.state(), SockState::Connected);

  // The next pass: the universe is down with its last receive long past,
  // so the create time-out reports 404 as well.
  Fired().clear();
  AdvanceSeconds(1);
  EXPECT_EQ(Fired(), std::vector<std::string>{C(QV_CALLBACK_CREATE, 404)});

  // Recovery still reconnects once the 9 s are over.
  universe.ClosePeer();
  AdvanceSeconds(8);
  // Accept returns true while it still holds an old peer, so that peer had to be closed first. One
  // second before and 8 here make 9 since the drop: the deadline is reached but not passed, and
  // the next second brings the connect.
  EXPECT_FALSE(universe.Accept(20));
  AdvanceSeconds(1);
  EXPECT_TRUE(universe.Accept(200));
  EXPECT_EQ(instance->createState, 2);
}

TEST_F(Poll, AConnectionInErrorIsDroppedAtOnce) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // Stands in for a socket failure. The clock does not move before the poll, so the drop cannot
  // come from silence.
  instance->universe.setErrorFlag();
  qv_poll();
  EXPECT_EQ(FiredCount(E(QV_EVENT_UNIVERSE_DISCONNECT)), 1);
  EXPECT_EQ(instance->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
}

TEST_F(Poll, PeerClosingTheUniverseSchedulesAReconnect) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // The clock is manual, so this second still holds when the pumping ends, however long the kernel
  // takes to report the close.
  const int64_t lost = clock.NowSeconds();
  universe.ClosePeer();
  ASSERT_TRUE(PumpUntil([&] { return FiredCount(E(QV_EVENT_UNIVERSE_DISCONNECT)) == 1; }));
  EXPECT_EQ(instance->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(instance->recoveryDeadline, lost + timing::kUniverseRetry);
}

// ---- create time-out --------------------------------------------------------

TEST_F(Poll, CreateTimeOutGives404After12SecondsWithAFullTearDown) {
  static NeverReady ops;  // outlives the instances, freed at tear-down
  // Has to be in place before the create, so that the connect hangs in Connecting and the time-out
  // can be reached.
  setClientSocketOps(&ops);
  LoopbackServer universe;
  ASSERT_EQ(qv_instance_create("127.0.0.1", universe.port()), 0);
  ClientInstance* instance = qv_current_instance;
  // These flags are set by hand, without a login or an enter, to give the tear-down something to
  // clear on each connection.
  instance->xfer.setLoggedIn(true);
  instance->world.setInWorld(true);
  instance->attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 1);
  EXPECT_EQ(instance->universe.state(), SockState::Connecting);

  // Twelve seconds exactly are still allowed; the report comes at 13.
  AdvanceSeconds(12);
  EXPECT_TRUE(Fired().empty());
  AdvanceSeconds(1);
  EXPECT_EQ(Fired(), std::vector<std::string>{C(QV_CALLBACK_CREATE, 404)});
  EXPECT_EQ(instance->createState, 0);
  // Checks that no connection is left connecting or connected, without tying the test to the state
  // each one ends in.
  for (ConnectionKind conn : kAllConnectionKinds) {
    EXPECT_NE(instance->Connection(conn)->state(), SockState::Connecting)
        << connectionKindName(conn);
    EXPECT_NE(instance->Connection(conn)->state(), SockState::Connected)
        << connectionKindName(conn);
  }
  EXPECT_FALSE(instance->universe.loggedIn());
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_FALSE(instance->xfer.loggedIn());
  EXPECT_EQ(instance->attributes.GetInt(QV_XFER_SHOW_CAPABILITY), 0);
  EXPECT_EQ(instance->voipcastRetry, clock.NowSeconds() + timing::kVoipcastRetry);
  // The instance stays current and usable.
  EXPECT_EQ(qv_current_instance, instance);
  EXPECT_FALSE(instance->destroyed);

  AdvanceSeconds(30);  // reported once only: the create state is 0 now
  EXPECT_EQ(Fired().size(), 1u);
}

TEST_F(Poll, NoCreateTimeOutWithoutTheCreateCallback) {
  static NeverReady ops;  // outlives the instances, freed at tear-down
  setClientSocketOps(&ops);
  LoopbackServer universe;
  ASSERT_EQ(qv_instance_create("127.0.0.1", universe.port()), 0);
  // Removed after the create and not before: without this callback the create itself would block.
  // The pending state then stays at 2 past the time-out.
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  AdvanceSeconds(20);
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(qv_current_instance->createState, 2);
}

// ---- voice-cast grant -------------------------------------------------------

class Grant : public Poll {
 protected:
  // Returns null when the connect fails, so the caller must check it. The voice-cast address and
  // port are left for each test to set, as their absence is one of the cases.
  ClientInstance* InWorld(LoopbackServer& universe) {
    ClientInstance* instance = CreateConnected(universe);
    if (instance == nullptr) return nullptr;
    MarkCitizen(instance, 17, 321);
    instance->world.setInWorld(true);
    instance->worldName = "Lobby";
    instance->voipcastRetry = 0;  // as right after a successful enter
    return instance;
  }
};

TEST_F(Grant, RequestedAtOnceAfterEnteringWithAVoipcastServer) {
  LoopbackServer universe;
  ClientInstance* instance = InWorld(universe);
  ASSERT_NE(instance, nullptr);
  // The address is in network byte order, and the grant below carries it unchanged.
  instance->voipcastAddress = LoopbackIpv4();
  instance->voipcastPort = 7001;
  qv_poll();
  const ProtocolMessage* grant = universe.WaitFor(MSG_VOIPCAST_GRANT, 200);
  ASSERT_NE(grant, nullptr);
  // 17 and 321 are the numbers given to MarkCitizen, so the grant is tied to the login and not to
  // fixed values.
  EXPECT_EQ(grant->GetInt(140), 17);
  EXPECT_EQ(grant->GetInt(97), 321);
  EXPECT_EQ(grant->GetInt(6), instance->clientId);
  // GetInt returns a signed value; the cast lets it be compared with the unsigned address.
  EXPECT_EQ(static_cast<uint32_t>(grant->GetInt(346)), LoopbackIpv4());
  EXPECT_EQ(grant->GetInt(347), 7001);
  EXPECT_EQ(grant->GetString(348), "Lobby");
  // Counted from the time stamp of the pass that sent the request. Ten seconds later it is still
  // too early, at eleven the second request goes out.
  EXPECT_EQ(instance->voipcastRetry, instance->pollTime + timing::kVoipcastRetry);

  // Not again until the retry time has passed.
  AdvanceSeconds(10, 1, [&] { universe.SendType(MSG_KEEPALIVE); });
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_VOIPCAST_GRANT), 1);
  AdvanceSeconds(1, 1, [&] { universe.SendType(MSG_KEEPALIVE); });
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_VOIPCAST_GRANT), 2);
}

TEST_F(Grant, NoGrantWithoutServerOrForTouristAndBotNamesButTheRetryAdvances) {
  struct Case {
    bool server;
    bool tourist;
    // Each row has one obstacle: no server, a tourist name, a bot name.
    bool bot;
  } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
  for (const Case& c : cases) {
    LoopbackServer universe;
    ClientInstance* instance = InWorld(universe);
    ASSERT_NE(instance, nullptr);
    UniverseLoginState& login = instance->universe.loginState();
    // The first row stays a citizen, so the missing server is its sole reason for sending nothing.
    login.citizenForm = !c.tourist && !c.bot;
    login.touristForm = c.tourist;
    login.botForm = c.bot;
    if (c.server) {
      instance->voipcastAddress = LoopbackIpv4();
      instance->voipcastPort = 7001;
    }
    qv_poll();
    EXPECT_EQ(instance->voipcastRetry, instance->pollTime + timing::kVoipcastRetry);
    // Goes past the retry time again. It must move on a second time, which shows that a refused
    // grant waits its turn like a sent one instead of being tried in each pass.
    AdvanceSeconds(11, 11);
    EXPECT_EQ(instance->voipcastRetry, instance->pollTime + timing::kVoipcastRetry);
    universe.Read(20);
    EXPECT_EQ(universe.Count(MSG_VOIPCAST_GRANT), 0);
    // Ends this round's instance before its server goes out of scope, so the next round starts
    // with one of its own.
    qv_instance_destroy();
  }
}

// ---- handlers and the pass --------------------------------------------------

TEST_F(Poll, PollFromInsideAHandlerReturnsAtOnce) {
  LoopbackServer universe;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // Stays at -1 if the handler never runs, which makes the final comparison fail.
  int64_t pollTimeInside = -1;
  OnFired() = [&](const std::string& entry) {
    if (entry != E(QV_EVENT_UNIVERSE_DISCONNECT)) return;
    // Without this step a nested pass would stamp the same second, and the comparison could not
    // tell whether it had run.
    clock.AdvanceSeconds(5);
    qv_poll();  // would stamp a new poll time if it served the instance
    pollTimeInside = instance->pollTime;
  };
  const int64_t before = clock.NowSeconds();
  instance->universe.setErrorFlag();
  qv_poll();
  EXPECT_EQ(pollTimeInside, before);
}

TEST_F(Poll, InstanceCreatedInAHandlerStaysCurrent) {
  LoopbackServer first;
  LoopbackServer second;
  ClientInstance* instance = CreateConnected(first);
  ASSERT_NE(instance, nullptr);
  OnFired() = [&](const std::string& entry) {
    // Adds to the instance list while the pass is going through it, so the pass has to cope with a
    // list that grows.
    if (entry == E(QV_EVENT_UNIVERSE_DISCONNECT)) qv_instance_create("127.0.0.1", second.port());
  };
  instance->universe.setErrorFlag();
  qv_poll();
  // The lost instance is still listed, since losing its connection does not destroy it. The new
  // one stays current, whereas a pass without such a create puts the earlier one back, as the next
  // test shows.
  ASSERT_EQ(qv_instances.size(), 2u);
  EXPECT_EQ(qv_current_instance, qv_instances[1]);
  // It was served in the same pass: its connect is under way or done.
  EXPECT_NE(qv_instances[1]->universe.state(), SockState::Idle);
}

TEST_F(Poll, CurrentInstanceIsRestoredAfterThePass) {
  LoopbackServer first;
  LoopbackServer second;
  ClientInstance* a = CreateConnected(first);
  ClientInstance* b = CreateConnected(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A create makes its instance current, so b is current here. Choosing a makes the restore
  // visible, because b is served last.
  qv_current_instance = a;
  std::vector<ClientInstance*> served;
  OnFired() = [&](const std::string&) { served.push_back(qv_current_instance); };
  a->universe.setErrorFlag();
  b->universe.setErrorFlag();
  qv_poll();
  EXPECT_EQ(qv_current_instance, a);
  // Each instance was current while its own handlers ran.
  ASSERT_FALSE(served.empty());
  // A lost universe can fire several events, so just the first and the last are compared.
  EXPECT_EQ(served.front(), a);
  EXPECT_EQ(served.back(), b);
}

TEST_F(Poll, InstanceDestroyedByItsHandlerIgnoresTheMessagesStillBuffered) {
  LoopbackServer universe;
  LoopbackServer world;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(ConnectSide(instance, ConnectionKind::World, world));
  // Keys both ends, so that the message reaches the dispatcher's secured route. It comes before
  // any world message is sent, as both ciphers must start at the same byte.
  world.KeyWith(instance->world);
  qv_event_set(QV_EVENT_CELL_END, &RecordEvent<QV_EVENT_CELL_END>);
  OnFired() = [&](const std::string& entry) {
    if (entry == E(QV_EVENT_CELL_END)) qv_instance_destroy();
  };
  // Three messages in one write: the first is handled during the read, the
  // others would follow on the next polls.
  for (int i = 0; i < 3; ++i) world.SendType(MSG_CELL_END);
  // The flag can be read because destroying only marks the instance while its handler runs. After
  // the polls that follow, the pointer must not be used.
  PumpUntil([&] { return instance->destroyed; }, 200);
  for (int i = 0; i < 5; ++i) qv_poll();
  EXPECT_EQ(FiredCount(E(QV_EVENT_CELL_END)), 1);
  EXPECT_TRUE(qv_instances.empty());  // freed by the next pass
  EXPECT_EQ(qv_current_instance, nullptr);
}

TEST_F(Poll, ShutdownInsideAHandlerIsSafe) {
  LoopbackServer universe;
  LoopbackServer other;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  // A second instance, so the pass still has one ahead of it when the shutdown empties the list.
  ASSERT_NE(CreateConnected(other), nullptr);
  OnFired() = [&](const std::string& entry) {
    if (entry == E(QV_EVENT_UNIVERSE_DISCONNECT)) qv_shutdown();
  };
  instance->universe.setErrorFlag();
  qv_poll();  // the loss handler's later steps and the pass run on after it
  EXPECT_FALSE(qv_initialized);
  EXPECT_TRUE(qv_instances.empty());
  EXPECT_EQ(qv_current_instance, nullptr);
  EXPECT_EQ(FiredCount(E(QV_EVENT_UNIVERSE_DISCONNECT)), 1);
  // A poll after the shutdown has no instance to serve and must simply return.
  qv_poll();
}

TEST_F(Poll, InitAndCreateInsideAHandlerLeaveTheNewInstanceCurrent) {
  LoopbackServer universe;
  LoopbackServer fresh;
  ClientInstance* instance = CreateConnected(universe);
  ASSERT_NE(instance, nullptr);
  OnFired() = [&](const std::string& entry) {
    if (entry != E(QV_EVENT_UNIVERSE_DISCONNECT)) return;
    OnFired() = nullptr;
    qv_init();
    // Comes between init and create because the create needs its callback; without one it would
    // block inside the handler.
    InstallStandardHandlers();
    qv_instance_create("127.0.0.1", fresh.port());
  };
  instance->universe.setErrorFlag();
  qv_poll();
  EXPECT_TRUE(qv_initialized);
  // One instance, not two: the init dropped the old one while its handler was still running, and
  // the pass must not make that one current again.
  ASSERT_EQ(qv_instances.size(), 1u);
  EXPECT_EQ(qv_current_instance, qv_instances[0]);
  EXPECT_NE(qv_current_instance, nullptr);
}

TEST_F(Poll, ShutdownInsideAHandlerOfABlockingRequestIsSafe) {
  // No create callback: the create blocks until the key exchange, and the
  // server drops the connection meanwhile.
  qv_callback_set(QV_CALLBACK_CREATE, nullptr);
  LoopbackServer universe;
  OnFired() = [&](const std::string& entry) {
    if (entry == E(QV_EVENT_UNIVERSE_DISCONNECT)) qv_shutdown();
  };
  // The handler shuts the library down while this create is still waiting. The create must notice
  // that its instance is gone and return a failure instead of waiting on.
  const int32_t reason = CreateAgainstServerThatHangsUp(universe);
  EXPECT_NE(reason, 0);
  EXPECT_FALSE(qv_initialized);
  EXPECT_TRUE(qv_instances.empty());
  EXPECT_EQ(qv_current_instance, nullptr);
}

}  // namespace
