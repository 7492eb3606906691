// The voice-cast connection: the grant, the login and its reply, the
// voice-cast server setting and the small queries the channel code uses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/xfer_voipcast.h"
#include "tests/support/social_fixture.h"

using namespace social_test;

namespace {

namespace timing = client_timing;

// A host lookup that always fails and leaves its output untouched. With it installed, an unknown
// host name is refused without asking a real resolver.
bool NoHost(const char*, uint32_t&) {
  return false;
}

// The fixture puts an instance in a world, with one loopback server for the universe and one for
// the world; a test that needs a voice-cast server makes its own. Grants come over the universe
// connection, login replies over the voice-cast one, and both are handed to Dispatch. The outcome
// shows in the stored server, voipcastBook and voipcastRetry, the time that governs when the poll
// loop asks for the next ticket.
class Voipcast : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    instance = LoggedIn(universe);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(InWorld(instance, world));
    // Makes a grant request due at once, so that a single qv_poll sends it as soon as a server is
    // stored.
    instance->voipcastRetry = 0;
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, so a test that installs NoHost cannot leave it
    // behind for the next one.
    setClientHostLookup(nullptr);
    SocialTest::TearDown();
  }

  // No ticket leaves tag 344 out altogether, which is not the same as an empty one. A reason of 0
  // leaves tag 121 out, and the client takes that as success.
  ProtocolMessage Grant(std::optional<size_t> ticket, int32_t reason = 0) {
    ProtocolMessage grant = ServerMessage(MSG_VOIPCAST_GRANT);
    if (reason != 0) grant.AddInt(121, reason);
    if (ticket) {
      const std::vector<uint8_t> bytes = Bytes(*ticket, 5);
      grant.AddData(344, bytes.data(), bytes.size());
    }
    return grant;
  }

  void SetServer(uint16_t port) {
    // Writes the fields directly. Going through qv_voipcast_server_set would bring in that call's
    // own checks and its dropping of the connection.
    instance->voipcastAddress = LoopbackIpv4();
    instance->voipcastPort = port;
  }

  // Brings the voice-cast connection up to server; the passes that do so
  // must not take it down again as a connection without a login.
  bool VoipcastSide(LoopbackServer& server) {
    // The value stays after the call returns. A test that later finds a real retry time therefore
    // knows that the code under test wrote it.
    instance->voipcastRetry = timing::kNever;
    return Side(instance, ConnectionKind::Voipcast, server);
  }

  bool Connecting() const {
    // Connected counts too, because a loopback connect can complete before the test looks. True
    // means an attempt is running or has succeeded.
    const SockState state = instance->voipcast.state();
    return state == SockState::Connecting || state == SockState::ConnectStarting ||
           state == SockState::Connected;
  }

  // Runs passes for seconds while the universe and world servers talk, so
  // neither connection goes silent.
  void Pass(int64_t seconds) {
    AdvanceSeconds(seconds, 1, [&] {
      universe.SendType(MSG_KEEPALIVE);
      world.SendType(MSG_KEEPALIVE);
    });
  }

  LoopbackServer universe;
  LoopbackServer world;
  ClientInstance* instance = nullptr;
};

// ---- grant ------------------------------------------------------------------

TEST_F(Voipcast, GrantConnectsOnlyWithAnExactly255ByteTicketToTheStoredServer) {
  LoopbackServer server;
  struct Case {
    const char* what;
    std::optional<size_t> ticket;
    bool serverSet;
    bool connects;
  } cases[] = {
      {"255 bytes", 255, true, true},           {"254 bytes", 254, true, false},
      {"256 bytes", 256, true, false},          {"300 bytes", 300, true, false},
      {"no ticket", std::nullopt, true, false}, {"server forgotten", 255, false, false},
  };
  for (const Case& c : cases) {
    // The first case ends with a connection under way; without this reset the 254-byte case would
    // find it and seem to have connected.
    instance->voipcast.Disconnect();
    instance->voipcastAddress = 0;
    instance->voipcastPort = 0;
    if (c.serverSet) SetServer(server.port());
    // 77 is neither of the two expected results, so the check below proves that the grant wrote a
    // reason in the good case as well.
    instance->voipcastBook.lastReason = 77;
    instance->Dispatch(Grant(c.ticket), ConnectionKind::Universe);
    EXPECT_EQ(Connecting(), c.connects) << c.what;
    EXPECT_EQ(instance->voipcastBook.lastReason, c.connects ? 0 : QV_REASON_TICKET_REFUSED)
        << c.what;
    // A refused grant also clears the ticket stored before it: the 254-byte case follows one that
    // kept 255 bytes. With no server stored even a ticket of the right length is not kept.
    EXPECT_EQ(instance->voipcastTicket.length, c.connects ? 255 : 0) << c.what;
    // The next request is put off whatever the outcome, so a server that keeps sending bad tickets
    // is not asked on every pass.
    EXPECT_EQ(instance->voipcastRetry, clock.NowSeconds() + timing::kVoipcastRetry) << c.what;
    // The grant arrives on the universe connection, but its failure is booked on the voice-cast
    // side only.
    EXPECT_EQ(instance->universeBook.lastReason, 0) << c.what;
  }
  // A grant fires nothing: the application asks qv_voipcast_connected.
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Voipcast, RefusedGrantKeepsTheReasonOnTheVoipcastConnection) {
  SetServer(7001);
  // The ticket has the right length and a server is stored, so reason 13 is the only thing that
  // can prevent the connect.
  instance->Dispatch(Grant(255, 13), ConnectionKind::Universe);
  EXPECT_FALSE(Connecting());
  EXPECT_EQ(instance->voipcastBook.lastReason, 13);
  EXPECT_EQ(instance->universeBook.lastReason, 0);
  EXPECT_EQ(instance->voipcastRetry, clock.NowSeconds() + timing::kVoipcastRetry);
}

TEST_F(Voipcast, GrantWhoseServerRefusesTheConnectIsAskedForAgainLater) {
  const client_test::RefusedLoopbackPort refused;
  SetServer(refused.port());
  instance->Dispatch(Grant(255), ConnectionKind::Universe);
  // The refusal need not be known when Dispatch returns, so the passes run until the attempt has
  // ended; only then is the reason there to check.
  ASSERT_TRUE(PumpUntil([&] { return !Connecting(); }));
  EXPECT_EQ(instance->voipcastBook.lastReason, QV_REASON_SERVER_UNAVAILABLE);
  EXPECT_EQ(instance->voipcastRetry, clock.NowSeconds() + timing::kVoipcastRetry);
}

TEST_F(Voipcast, ShortTicketIsAskedForAgainAboutTenSecondsLater) {
  SetServer(7001);
  qv_poll();
  // Request and grant share one message type: here it is the client's request seen by the server,
  // while the dispatched one below is the answer.
  ASSERT_NE(universe.WaitFor(MSG_VOIPCAST_GRANT, 200), nullptr);
  universe.ClearReceived();
  instance->Dispatch(Grant(254), ConnectionKind::Universe);
  EXPECT_EQ(instance->voipcastBook.lastReason, QV_REASON_TICKET_REFUSED);

  // The wait starts at the refused ticket. Ten seconds of passes stay within it and the eleventh
  // brings the request.
  Pass(10);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_VOIPCAST_GRANT), 0);
  Pass(1);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_VOIPCAST_GRANT), 1);
}

// ---- login ------------------------------------------------------------------

TEST_F(Voipcast, GrantedConnectionLogsInWithTicketIdentityAndWorld) {
  LoopbackServer server;
  SetServer(server.port());
  instance->attributes.SetString(QV_LOGIN_NAME, "Ann");
  instance->Dispatch(Grant(255), ConnectionKind::Universe);
  ASSERT_TRUE(PumpUntil([&] { return instance->voipcast.state() == SockState::Connected; }));
  ASSERT_TRUE(server.Accept());
  ASSERT_NE(server.WaitFor(MSG_HELLO), nullptr);
  server.ClearReceived();
  // The hello is taken and cleared first, then the server is keyed with the client's connection so
  // that it can read what follows. The login is sent by a direct call instead of waiting for a
  // pass to do it.
  server.KeyWith(instance->voipcast);
  instance->SendVoipcastLogin();

  const ProtocolMessage* login = server.WaitFor(MSG_VOIPCAST_LOGIN, 500);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(Tags(*login), (std::vector<uint16_t>{344, 140, 97, 6, 68, 67, 96, 348}));
  EXPECT_EQ(login->Version(), 5);
  const std::span<const uint8_t> ticket = login->GetData(344);
  EXPECT_EQ(std::vector<uint8_t>(ticket.begin(), ticket.end()), Bytes(255, 5));
  EXPECT_EQ(login->GetInt(140), kSession);
  EXPECT_EQ(login->GetInt(97), kCitizen);
  EXPECT_EQ(login->GetInt(6), instance->clientId);
  EXPECT_EQ(login->GetInt(68), 1992);
  EXPECT_EQ(login->GetInt(67), 8);
  // The name goes out with an asterisk in front of the stored login name.
  EXPECT_EQ(login->GetString(96), "*Ann");
  EXPECT_EQ(login->GetString(348), "Lobby");

  // Sending the login is not enough. The connection counts as usable only after the reply, and a
  // reply without tag 121 means success.
  EXPECT_EQ(qv_voipcast_connected(), 0);
  instance->Dispatch(ServerMessage(MSG_VOIPCAST_LOGIN), ConnectionKind::Voipcast);
  EXPECT_EQ(qv_voipcast_connected(), 1);
  EXPECT_EQ(instance->voipcastBook.lastReason, 0);
}

TEST_F(Voipcast, LoginRefusalsDropTheConnectionAndFinalOnesForgetTheServer) {
  // Reasons 20, 466 and 467 are final and wipe address and port; 5 and 471 keep them, so a later
  // grant can try the same server again.
  struct Case {
    int32_t reason;
    bool forgets;
  } cases[] = {{20, true}, {466, true}, {467, true}, {5, false}, {471, false}};
  for (const Case& c : cases) {
    LoopbackServer server;
    SetServer(server.port());
    ASSERT_TRUE(VoipcastSide(server));
    ProtocolMessage reply = ServerMessage(MSG_VOIPCAST_LOGIN);
    reply.AddInt(121, c.reason);
    instance->Dispatch(reply, ConnectionKind::Voipcast);
    EXPECT_NE(instance->voipcast.state(), SockState::Connected) << c.reason;
    EXPECT_FALSE(instance->voipcast.loggedIn()) << c.reason;
    EXPECT_EQ(instance->voipcastBook.lastReason, c.reason) << c.reason;
    EXPECT_EQ(instance->voipcastBook.lastType, 0) << c.reason;
    // VoipcastSide left the retry at kNever, so the refusal itself must have set this time, for
    // the final reasons too.
    EXPECT_EQ(instance->voipcastRetry, clock.NowSeconds() + timing::kVoipcastRetry) << c.reason;
    EXPECT_EQ(instance->voipcastAddress == 0, c.forgets) << c.reason;
    EXPECT_EQ(instance->voipcastPort == 0, c.forgets) << c.reason;
  }
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Voipcast, RefusalWithReason20StopsGrantsUntilAServerIsSetAgain) {
  LoopbackServer server;
  SetServer(server.port());
  ASSERT_TRUE(VoipcastSide(server));
  ProtocolMessage reply = ServerMessage(MSG_VOIPCAST_LOGIN);
  reply.AddInt(121, 20);
  instance->Dispatch(reply, ConnectionKind::Voipcast);
  EXPECT_EQ(qv_voipcast_connected(), 0);

  // Thirty seconds is well past the wait after which a kept server would be asked for again; with
  // address and port gone no request is made.
  Pass(30);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_VOIPCAST_GRANT), 0);
  EXPECT_EQ(qv_voipcast_connected(), 0);

  qv_voipcast_server_set("127.0.0.1", server.port());
  // Eleven passes are enough for one request and too few for a second, hence exactly 1 below.
  Pass(11);
  universe.Read(20);
  EXPECT_EQ(universe.Count(MSG_VOIPCAST_GRANT), 1);
}

// ---- server setting ---------------------------------------------------------

TEST_F(Voipcast, ServerSetStoresTheAddressAndKeepsARunningConnection) {
  LoopbackServer server;
  SetServer(server.port());
  ASSERT_TRUE(VoipcastSide(server));
  instance->voipcast.setLoggedIn(true);
  // The port differs from the one the connection runs on. The new server is only stored; the open
  // connection to the old one and its login stay as they are.
  qv_voipcast_server_set("127.0.0.1", 7005);
  EXPECT_EQ(instance->voipcastAddress, LoopbackIpv4());
  EXPECT_EQ(instance->voipcastPort, 7005);
  EXPECT_EQ(instance->voipcast.state(), SockState::Connected);
  EXPECT_EQ(qv_voipcast_connected(), 1);
}

TEST_F(Voipcast, ServerSetWithoutAUsableServerDropsTheConnection) {
  setClientHostLookup(&NoHost);
  // The port has to be checked as a 32-bit number before it is narrowed to 16 bits: 65536 would
  // become 0, and -5 would become 65531 and pass for a usable port.
  struct Case {
    const char* host;
    int32_t port;
  } cases[] = {{"", 7005},           {nullptr, 7005},  {"127.0.0.1", 0}, {"voice.invalid", 7005},
               {"127.0.0.1", 65536}, {"127.0.0.1", -5}};
  for (const Case& c : cases) {
    LoopbackServer server;
    SetServer(server.port());
    ASSERT_TRUE(VoipcastSide(server));
    instance->voipcast.setLoggedIn(true);
    // Both fields start with values other than 0, so the zeros below show that they were cleared.
    // Giving up the server on request leaves no failure reason.
    instance->voipcastBook.lastReason = 9;
    instance->voipcastBook.lastType = MSG_CHANNEL_DATA;
    qv_voipcast_server_set(c.host, c.port);
    // Building a std::string from a null pointer is undefined, so the null case needs its own
    // text.
    const std::string what = std::string(c.host ? c.host : "(null)") + ":" + std::to_string(c.port);
    EXPECT_EQ(instance->voipcastAddress, 0u) << what;
    EXPECT_EQ(instance->voipcastPort, 0) << what;
    EXPECT_NE(instance->voipcast.state(), SockState::Connected) << what;
    EXPECT_FALSE(instance->voipcast.loggedIn()) << what;
    EXPECT_EQ(instance->voipcastBook.lastReason, 0) << what;
    EXPECT_EQ(instance->voipcastBook.lastType, 0) << what;
    EXPECT_EQ(instance->voipcastRetry, clock.NowSeconds() + timing::kVoipcastRetry) << what;
    EXPECT_EQ(qv_voipcast_connected(), 0) << what;
  }
}

TEST(VoipcastServerSet, BeforeInitAndWithoutInstanceNothingHappens) {
  // This test has no fixture, so it first forces the uninitialized state whatever ran before.
  // After qv_init the same calls are repeated with a library that is up but has no instance.
  qv_shutdown();
  qv_voipcast_server_set("127.0.0.1", 7005);
  EXPECT_EQ(qv_voipcast_connected(), 0);
  EXPECT_EQ(qv_session_number(), 0);
  qv_init();
  qv_voipcast_server_set("127.0.0.1", 7005);
  EXPECT_EQ(qv_voipcast_connected(), 0);
  EXPECT_EQ(qv_session_number(), 0);
  qv_shutdown();
}

// ---- queries ----------------------------------------------------------------

TEST_F(Voipcast, SessionNumberOnlyWhileLoggedIn) {
  EXPECT_EQ(qv_session_number(), kSession);
  // The number depends on the universe login; the voice-cast connection plays no part in it.
  instance->universe.setLoggedIn(false);
  EXPECT_EQ(qv_session_number(), 0);
}

TEST_F(Voipcast, ConnectedNeedsBothAServerAndALogin) {
  // Only the fields are set and no connection is opened: the query goes by the login flag, the
  // address and the port.
  instance->voipcast.setLoggedIn(true);
  EXPECT_EQ(qv_voipcast_connected(), 0);  // no server
  instance->voipcastAddress = LoopbackIpv4();
  EXPECT_EQ(qv_voipcast_connected(), 0);  // no port
  instance->voipcastPort = 7001;
  EXPECT_EQ(qv_voipcast_connected(), 1);
}

// ---- voice rights -----------------------------------------------------------

TEST_F(Voipcast, RightsGoToTheWorldWithoutAServerAndToTheVoipcastServerWithOne) {
  qv_voip_rights_send("1-5");
  const std::vector<const ProtocolMessage*> onWorld = Sent(world, MSG_VOIP_RIGHTS, 200);
  ASSERT_EQ(onWorld.size(), 1u);
  EXPECT_EQ(Tags(*onWorld[0]), (std::vector<uint16_t>{6, 1}));
  EXPECT_EQ(onWorld[0]->GetInt(6), 0);
  EXPECT_EQ(onWorld[0]->GetString(1), "1-5");
  // The world must look empty in the two later checks, so the message just verified is removed.
  world.ClearReceived();

  LoopbackServer server;
  SetServer(server.port());
  ASSERT_TRUE(VoipcastSide(server));
  // A stored server already takes the world out of the choice. There is no fallback while its
  // login is pending, and the rights are dropped, not queued: the server later receives just the
  // one message sent after login.
  qv_voip_rights_send("7");  // set but not logged in: nowhere
  EXPECT_TRUE(Sent(world, MSG_VOIP_RIGHTS).empty());
  EXPECT_TRUE(Sent(server, MSG_VOIP_RIGHTS).empty());

  instance->voipcast.setLoggedIn(true);
  qv_voip_rights_send("7");
  const std::vector<const ProtocolMessage*> onVoipcast = Sent(server, MSG_VOIP_RIGHTS, 200);
  ASSERT_EQ(onVoipcast.size(), 1u);
  EXPECT_EQ(onVoipcast[0]->GetString(1), "7");
  EXPECT_TRUE(Sent(world, MSG_VOIP_RIGHTS).empty());
}

TEST_F(Voipcast, RightsAreNotSentOutsideAWorld) {
  // No voice-cast server is stored, so the world would be the route. Its connection is still open,
  // and the flag alone holds the message back.
  instance->world.setInWorld(false);
  qv_voip_rights_send("1");
  EXPECT_TRUE(Sent(world, MSG_VOIP_RIGHTS).empty());
}

}  // namespace
