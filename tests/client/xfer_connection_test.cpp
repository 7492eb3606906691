// The transfer connection: the grant the universe pushes, the login on the
// transfer server and its reply, and the world notice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/xfer_voipcast.h"
#include "tests/support/social_fixture.h"

using namespace social_test;

namespace {

// Starts with an instance logged in to a loopback universe server. A second loopback server plays
// the transfer server, and grants are dispatched as if they had come from the universe.
class Xfer : public SocialTest {
 protected:
  void SetUp() override {
    SocialTest::SetUp();
    qv_callback_set(QV_CALLBACK_XFER_LOGIN, &RecordCallback<QV_CALLBACK_XFER_LOGIN>);
    qv_event_set(QV_EVENT_XFER_DISCONNECT, &RecordEvent<QV_EVENT_XFER_DISCONNECT>);
    instance = LoggedIn(universe);
    // A fatal check here keeps the test body from running with a null instance.
    ASSERT_NE(instance, nullptr);
  }

  // An empty optional leaves its record out of the message. Reason 0 is left out too, so accepted
  // grants also show that a missing reason counts as success.
  ProtocolMessage Grant(std::optional<uint32_t> address, std::optional<int32_t> port,
                        std::optional<size_t> ticket, int32_t reason = 0) {
    ProtocolMessage grant = ServerMessage(MSG_XFER_GRANT);
    if (reason != 0) grant.AddInt(121, reason);
    if (address) grant.AddInt(307, static_cast<int32_t>(*address));
    if (port) grant.AddInt(308, *port);
    if (ticket) {
      // The login test builds the same bytes again to check that the ticket arrives unchanged.
      const std::vector<uint8_t> bytes = Bytes(*ticket, 7);
      grant.AddData(305, bytes.data(), bytes.size());
    }
    return grant;
  }

  // True from the start of a connect until the connection is lost. On loopback a connect can
  // finish at once or a little later, so tests accept each of these stages.
  bool Connecting() const {
    const SockState state = instance->xfer.state();
    return state == SockState::Connecting || state == SockState::ConnectStarting ||
           state == SockState::Connected;
  }

  LoopbackServer universe;
  LoopbackServer transfer;
  // A plain pointer to the instance that LoggedIn returned; the fixture does not delete it.
  ClientInstance* instance = nullptr;
};

// ---- grant ------------------------------------------------------------------

TEST_F(Xfer, GrantIsAcceptedOnlyWithAServerAndAn255ByteTicket) {
  const uint32_t loopback = LoopbackIpv4();
  const int32_t port = transfer.port();
  // Each refused row spoils one value of the usable one. The ticket must be exactly 255 bytes: 300
  // is refused here, while a world lookup cuts such a ticket. Port 65536 + port would become the
  // real transfer port if it were cut to 16 bits, so a check made after the cut would let it
  // through.
  struct Case {
    const char* what;
    std::optional<uint32_t> address;
    std::optional<int32_t> port;
    std::optional<size_t> ticket;
    bool accepted;
  } cases[] = {
      {"usable", loopback, port, 255, true},
      {"short ticket", loopback, port, 254, false},
      {"long ticket", loopback, port, 256, false},
      {"300-byte ticket", loopback, port, 300, false},
      {"broadcast address", 0xFFFFFFFFu, port, 255, false},
      {"address 0", 0u, port, 255, false},
      {"port 0", loopback, 0, 255, false},
      {"port beyond 16 bits", loopback, 65536 + port, 255, false},
      {"negative port", loopback, -1, 255, false},
      {"no address", std::nullopt, port, 255, false},
      {"no port", loopback, std::nullopt, 255, false},
      {"no ticket", loopback, port, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Fired().clear();
    // Closes what the case before it may have opened, so that Connecting() speaks for this grant
    // alone.
    instance->xfer.Disconnect();
    // Planted so that the 0 after an accepted grant proves a reset.
    instance->attributes.SetInt(QV_XFER_DISCONNECT_REASON, 99);
    instance->Dispatch(Grant(c.address, c.port, c.ticket), ConnectionKind::Universe);
    if (c.accepted) {
      EXPECT_TRUE(Fired().empty()) << c.what;
      EXPECT_TRUE(Connecting()) << c.what;
      EXPECT_EQ(instance->xferTicket.length, 255) << c.what;
      EXPECT_EQ(instance->attributes.GetInt(QV_XFER_DISCONNECT_REASON), 0) << c.what;
    } else {
      EXPECT_EQ(Fired(), std::vector<std::string>{C(QV_CALLBACK_XFER_LOGIN, 133)}) << c.what;
      EXPECT_EQ(instance->xferBook.lastReason, QV_REASON_TICKET_REFUSED) << c.what;
      EXPECT_FALSE(Connecting()) << c.what;
      // A refused grant leaves no ticket behind, even though the first case stored one.
      EXPECT_EQ(instance->xferTicket.length, 0) << c.what;
    }
    // The grant comes in over the universe connection, but its outcome belongs to the transfer
    // connection and must not touch the universe's book.
    EXPECT_EQ(instance->universeBook.lastReason, 0) << c.what;
  }
}

TEST_F(Xfer, AcceptedGrantReachesTheTransferServerAndLogsInWithTheTicket) {
  LoopbackServer server;
  instance->Dispatch(Grant(LoopbackIpv4(), server.port(), 255), ConnectionKind::Universe);
  // The connect finishes only while the client is pumped, so this has to come before the checks on
  // the server's side.
  ASSERT_TRUE(PumpUntil([&] { return instance->xfer.state() == SockState::Connected; }));
  ASSERT_TRUE(server.Accept());
  EXPECT_NE(server.WaitFor(MSG_HELLO), nullptr);
  // Drops the hello, so that the wait below sees only what is sent after this point.
  server.ClearReceived();
  // Keys both ends directly, so the login can be tested without running a key exchange first.
  server.KeyWith(instance->xfer);
  instance->attributes.SetString(QV_LOGIN_NAME, "Ann");
  instance->SendXferLogin();

  const ProtocolMessage* sent = server.WaitFor(MSG_XFER_LOGIN, 500);
  ASSERT_NE(sent, nullptr);
  const ProtocolMessage& login = *sent;
  // Fixes the order of the records as well as their presence, so an added or moved record fails
  // here.
  EXPECT_EQ(Tags(login), (std::vector<uint16_t>{305, 140, 97, 6, 68, 67, 96}));
  const std::vector<uint8_t> expected = Bytes(255, 7);
  const std::span<const uint8_t> ticket = login.GetData(305);
  EXPECT_EQ(std::vector<uint8_t>(ticket.begin(), ticket.end()), expected);
  EXPECT_EQ(login.GetInt(140), kSession);
  EXPECT_EQ(login.GetInt(97), kCitizen);
  EXPECT_EQ(login.GetInt(6), instance->clientId);
  EXPECT_EQ(login.GetInt(68), 1992);
  EXPECT_EQ(login.GetInt(67), 8);
  // A citizen's name goes out with a star in front, as LoginNameForm builds it.
  EXPECT_EQ(login.GetString(96), "*Ann");
}

// Address, port and ticket are good, so the reason 20 alone makes the grant fail. The logged-in
// flag and the capability are planted to show that a refusal also clears what an earlier transfer
// login left.
TEST_F(Xfer, RefusedGrantGoesToCallback44AndTheTransferReason) {
  instance->xfer.setLoggedIn(true);
  instance->attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 3);
  instance->Dispatch(Grant(LoopbackIpv4(), transfer.port(), 255, 20), ConnectionKind::Universe);
  EXPECT_EQ(Fired(), std::vector<std::string>{C(QV_CALLBACK_XFER_LOGIN, 20)});
  EXPECT_EQ(instance->xferBook.lastReason, 20);
  EXPECT_EQ(instance->universeBook.lastReason, 0);
  EXPECT_FALSE(instance->xfer.loggedIn());
  EXPECT_FALSE(Connecting());
  EXPECT_EQ(instance->attributes.GetInt(QV_XFER_SHOW_CAPABILITY), 0);
}

// This grant passes the checks on its values, and the failure comes later from the socket. It
// therefore shows up only while pumping, and is reported through the same callback as a refused
// grant.
TEST_F(Xfer, GrantWhoseServerRefusesTheConnectReachesCallback44) {
  const client_test::RefusedLoopbackPort refused;
  instance->Dispatch(Grant(LoopbackIpv4(), refused.port(), 255), ConnectionKind::Universe);
  ASSERT_TRUE(PumpUntil([] {
    return client_test::FiredCount(C(QV_CALLBACK_XFER_LOGIN, QV_REASON_SERVER_UNAVAILABLE)) == 1;
  }));
  EXPECT_EQ(instance->xferBook.lastReason, QV_REASON_SERVER_UNAVAILABLE);
  EXPECT_EQ(instance->attributes.GetInt(QV_XFER_DISCONNECT_REASON), QV_REASON_SERVER_UNAVAILABLE);
  EXPECT_FALSE(Connecting());
}

TEST_F(Xfer, NewGrantDropsTheRunningTransferConnection) {
  ASSERT_TRUE(Side(instance, ConnectionKind::Xfer, transfer));
  instance->xfer.setLoggedIn(true);
  // Port 0 makes the new grant unusable, so no new connection can take the old one's place and
  // hide whether it was dropped. The running connection goes even when its successor is refused.
  instance->Dispatch(Grant(LoopbackIpv4(), 0, 255), ConnectionKind::Universe);
  EXPECT_NE(instance->xfer.state(), SockState::Connected);
  EXPECT_FALSE(instance->xfer.loggedIn());
}

// ---- login reply ------------------------------------------------------------

TEST_F(Xfer, LoginReplyZeroLogsInAndTellsTheWorld) {
  LoopbackServer world;
  ASSERT_TRUE(InWorld(instance, world, "Garden"));
  ASSERT_TRUE(Side(instance, ConnectionKind::Xfer, transfer));
  // The reply has no reason record, which counts as 0 and completes the login.
  instance->Dispatch(ServerMessage(MSG_XFER_LOGIN), ConnectionKind::Xfer);
  EXPECT_EQ(Fired(), std::vector<std::string>{C(QV_CALLBACK_XFER_LOGIN, 0)});
  EXPECT_TRUE(instance->xfer.loggedIn());
  // The login itself triggers the notice: the transfer server learns the name of the current world
  // without a further call by the application.
  const std::vector<const ProtocolMessage*> notices = Sent(transfer, MSG_XFER_WORLD, 200);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]->GetString(315), "Garden");
}

// A refused login closes the connection whatever the reason. Only 466 and 467 also fire the
// disconnect event and set the transfer reason; after 5 or 20 that attribute keeps its 0.
TEST_F(Xfer, LoginRefusalsDropTheConnectionAndOnlyFinalOnesFireTheEvent) {
  struct Case {
    int32_t reason;
    bool event;
  } cases[] = {{466, true}, {467, true}, {5, false}, {20, false}};
  for (const Case& c : cases) {
    Fired().clear();
    LoopbackServer server;  // its ciphers start unkeyed for the new connection
    ASSERT_TRUE(Side(instance, ConnectionKind::Xfer, server));
    // Planted to show that a transfer refusal leaves the reason of the other connections alone.
    instance->attributes.SetInt(QV_DISCONNECT_REASON, 42);
    instance->attributes.SetInt(QV_XFER_DISCONNECT_REASON, 0);
    instance->attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 1);
    ProtocolMessage reply = ServerMessage(MSG_XFER_LOGIN);
    reply.AddInt(121, c.reason);
    instance->Dispatch(reply, ConnectionKind::Xfer);

    std::vector<std::string> expected{C(QV_CALLBACK_XFER_LOGIN, c.reason)};
    // The callback with the reason comes before the event.
    if (c.event) expected.push_back(E(QV_EVENT_XFER_DISCONNECT));
    EXPECT_EQ(Fired(), expected) << c.reason;
    EXPECT_FALSE(instance->xfer.loggedIn()) << c.reason;
    EXPECT_NE(instance->xfer.state(), SockState::Connected) << c.reason;
    // The reason reaches the application through the callback and is then cleared from the book,
    // unlike a refused grant, whose reason stays there.
    EXPECT_EQ(instance->xferBook.lastReason, 0) << c.reason;
    EXPECT_EQ(instance->xferBook.lastType, 0) << c.reason;
    EXPECT_EQ(instance->attributes.GetInt(QV_XFER_SHOW_CAPABILITY), 0) << c.reason;
    // The transfer refusal is shown as the transfer reason; the reason of
    // the last world or universe loss stays.
    EXPECT_EQ(instance->attributes.GetInt(QV_XFER_DISCONNECT_REASON), c.event ? c.reason : 0);
    EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), 42) << c.reason;
  }
}

// ---- world notice -----------------------------------------------------------

TEST_F(Xfer, WorldNoticeWithANameIsNotSentOutsideAWorld) {
  ASSERT_TRUE(Side(instance, ConnectionKind::Xfer, transfer));
  instance->xfer.setLoggedIn(true);
  // A named notice sent outside a world would report a place the client is not in, so it is held
  // back. The empty name, which reports no world, goes out from the same state.
  instance->SendXferWorld("Garden");
  EXPECT_TRUE(Sent(transfer, MSG_XFER_WORLD).empty());
  instance->SendXferWorld("");
  const std::vector<const ProtocolMessage*> notices = Sent(transfer, MSG_XFER_WORLD, 200);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]->GetString(315), "");
}

TEST_F(Xfer, WorldNoticeNeedsATransferLogin) {
  LoopbackServer world;
  ASSERT_TRUE(InWorld(instance, world));
  ASSERT_TRUE(Side(instance, ConnectionKind::Xfer, transfer));
  // Being in a world and having an open transfer connection is not enough; without the logged-in
  // flag the notice is dropped.
  instance->SendXferWorld("Lobby");
  EXPECT_TRUE(Sent(transfer, MSG_XFER_WORLD).empty());
}

// The transfer login depends on the universe login. SendXferWorld notices that the universe is
// gone and, instead of sending, closes the transfer connection and fires its event.
TEST_F(Xfer, WorldNoticeAfterTheUniverseLoggedOutRunsTheTransferLoss) {
  ASSERT_TRUE(Side(instance, ConnectionKind::Xfer, transfer));
  instance->xfer.setLoggedIn(true);
  instance->universe.setLoggedIn(false);
  instance->SendXferWorld("");
  EXPECT_EQ(Fired(), std::vector<std::string>{E(QV_EVENT_XFER_DISCONNECT)});
  EXPECT_NE(instance->xfer.state(), SockState::Connected);
}

TEST_F(Xfer, WorldReplySetsTheShowCapabilityOnlyForASessionInAWorld) {
  struct Case {
    bool session;
    const char* world;  // null: no record
    std::optional<int32_t> capability;
    int32_t expected;
  } cases[] = {
      {true, "Lobby", 6, 6}, {true, "Lobby", std::nullopt, 0}, {true, "", 6, 0},
      {true, nullptr, 6, 0}, {false, "Lobby", 6, 0},
  };
  for (const Case& c : cases) {
    Key(instance->xfer);
    // A value no case expects, so a 0 afterwards means the reply reset the capability and did not
    // just leave it alone.
    instance->attributes.SetInt(QV_XFER_SHOW_CAPABILITY, 9);
    ProtocolMessage reply = ServerMessage(MSG_XFER_WORLD);
    // The capability counts only together with a session record and a world name that is not
    // empty. If one of these is missing, the 6 in the message is ignored and 0 is stored.
    if (c.session) reply.AddInt(140, 5);
    if (c.world != nullptr) reply.AddString(88, c.world);
    if (c.capability) reply.AddInt(329, *c.capability);
    instance->Dispatch(reply, ConnectionKind::Xfer);
    EXPECT_EQ(instance->attributes.GetInt(QV_XFER_SHOW_CAPABILITY), c.expected)
        << c.session << (c.world ? c.world : "(none)");
  }
  EXPECT_TRUE(Fired().empty());
}

// ---- login name form --------------------------------------------------------

TEST(XferLoginName, FormFollowsTheLoginKind) {
  struct Case {
    const char* name;
    bool tourist;
    bool bot;
    const char* sent;
  } cases[] = {
      {"Ann", false, false, "*Ann"},
      {"*Ann", false, false, "*Ann"},
      {"Guest", true, false, "\"Guest\""},
      {"Robo", false, true, ""},
      {"", false, false, "*"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xfer_voipcast::LoginNameForm(c.name, c.tourist, c.bot), c.sent) << c.name;
  }
}

// The port limits are tested from both sides: 1 and 65535 pass, 0 and 65536 do not.
TEST(XferEndpoint, UsableAddressesAndPorts) {
  EXPECT_TRUE(xfer_voipcast::UsableEndpoint(0x0100007F, 1));
  EXPECT_TRUE(xfer_voipcast::UsableEndpoint(0x0100007F, 65535));
  EXPECT_FALSE(xfer_voipcast::UsableEndpoint(0x0100007F, 0));
  EXPECT_FALSE(xfer_voipcast::UsableEndpoint(0x0100007F, 65536));
  EXPECT_FALSE(xfer_voipcast::UsableEndpoint(0, 80));
  EXPECT_FALSE(xfer_voipcast::UsableEndpoint(0xFFFFFFFFu, 80));
}

}  // namespace
