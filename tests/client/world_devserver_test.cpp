// Look up and enter worlds of the development server, read their attributes
// through the API, leave and enter again; the reasons of refused entries;
// the own state, the conference mode and the server's world disconnect.
#include "tests/client/login_devserver_fixture.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "net/message_types.h"
#include "net/record_tags.h"

namespace login_test {
namespace {

class WorldAgainstDevServer : public DevServerTest {
 protected:
  // Blocking form: logged in as bob.
  void LogInBlocking() {
    ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
    qv_set_string(QV_LOGIN_NAME, "bob");
    qv_set_string(QV_LOGIN_PASSWORD, "secret");
    ASSERT_EQ(qv_login(), 0);
    instance = qv_current_instance;
  }

  // The server's view of the instance's world connection, if it entered.
  std::optional<DevWorldMember> Member() {
    std::optional<DevWorldMember> out;
    OnServer([&](LoginRoles& roles) {
      for (const DevWorld& world : roles.world.worlds()) {
        for (const DevWorldMember* m : roles.world.members(world.name)) {
          if (m->citizen == 1000) out = *m;
        }
      }
    });
    return out;
  }

  ClientInstance* instance = nullptr;
};

TEST_F(WorldAgainstDevServer, CallbackFormEntersAndReadsTheWorldAttributes) {
  InstallCallbacks();
  ASSERT_TRUE(CreateLoggedIn("bob", "secret"));
  ASSERT_EQ(qv_enter("RARidivur"), 0);
  ASSERT_TRUE(PumpUntilFired(E(QV_EVENT_WORLD_ATTRIBUTES)));

  // The enter callback comes first, then the attributes event.
  const std::vector<std::string>& fired = Fired();
  const auto callback = std::find(fired.begin(), fired.end(), C(QV_CALLBACK_ENTER, 0));
  const auto event = std::find(fired.begin(), fired.end(), E(QV_EVENT_WORLD_ATTRIBUTES));
  ASSERT_NE(callback, fired.end());
  EXPECT_LT(callback, event);

  EXPECT_TRUE(qv_current_instance->world.inWorld());
  EXPECT_STREQ(qv_get_string(QV_WORLD_NAME), "RARidivur");
  EXPECT_STREQ(qv_get_string(QV_WORLD_TITLE), "RARidivur");
  EXPECT_STREQ(qv_get_string(QV_WORLD_WELCOME_MESSAGE), "Welcome to RARidivur.");
  // The voice-cast server is the development server's own voice-cast role.
  EXPECT_STREQ(qv_get_string(QV_WORLD_VOIPCAST_HOST), "127.0.0.1");
  EXPECT_EQ(qv_get_int(QV_WORLD_VOIPCAST_PORT), m_server->port(ConnectionKind::Voipcast));
  // What the server did not name reads as the defaults.
  EXPECT_EQ(qv_get_int(QV_WORLD_CELL_LIMIT), 11000);
  EXPECT_EQ(qv_get_int(QV_WORLD_VOIPCAST_FPS), 15);
  EXPECT_EQ(qv_get_int(QV_WORLD_ALLOW_FLYING), 1);
  EXPECT_STREQ(qv_get_string(QV_WORLD_ENTER_RIGHT), "*");
  EXPECT_EQ(qv_get_int(QV_WORLD_SPEAK_CAPABILITY), 1);

  const std::optional<DevWorldMember> member = Member();
  ASSERT_TRUE(member);
  EXPECT_EQ(member->world, "RARidivur");
  EXPECT_EQ(member->session, qv_current_instance->universe.loginState().sessionNumber);
}

TEST_F(WorldAgainstDevServer, BlockingFormEntersLeavesAndEntersAgainInOtherCase) {
  LogInBlocking();
  ASSERT_EQ(qv_enter("Lobby"), 0);
  EXPECT_TRUE(instance->world.inWorld());
  EXPECT_STREQ(qv_get_string(QV_WORLD_NAME), "Lobby");
  EXPECT_EQ(instance->worldName, "Lobby");
  EXPECT_TRUE(Member());

  EXPECT_EQ(qv_leave(), 0);
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_EQ(instance->worldName, "");
  EXPECT_TRUE(PumpUntil([&] { return !Member(); }));
  // Leaving again while out of every world.
  EXPECT_EQ(qv_leave(), QV_REASON_NOT_CONNECTED);

  // The universe answers with the world's own spelling.
  ASSERT_EQ(qv_enter("lOBBY"), 0);
  EXPECT_TRUE(instance->world.inWorld());
  EXPECT_STREQ(qv_get_string(QV_WORLD_NAME), "Lobby");
  EXPECT_EQ(Member()->world, "Lobby");

  // From one world straight into another.
  ASSERT_EQ(qv_enter("RARidivur"), 0);
  EXPECT_STREQ(qv_get_string(QV_WORLD_NAME), "RARidivur");
  EXPECT_TRUE(PumpUntil([&] {
    const std::optional<DevWorldMember> m = Member();
    return m && m->world == "RARidivur";
  }));
}

TEST_F(WorldAgainstDevServer, UnknownWorldGivesTheServersReason) {
  LogInBlocking();
  EXPECT_EQ(qv_enter("Nowhere"), 27);
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_STREQ(qv_get_string(QV_WORLD_NAME), "Nowhere");
  // A refused lookup is tried again by the recovery.
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_NE(instance->recoveryDeadline, 0);
}

TEST_F(WorldAgainstDevServer, UnknownWorldInCallbackForm) {
  InstallCallbacks();
  ASSERT_TRUE(CreateLoggedIn("bob", "secret"));
  ASSERT_EQ(qv_enter("Nowhere"), 0);
  EXPECT_TRUE(PumpUntilFired(C(QV_CALLBACK_ENTER, 27)));
  EXPECT_EQ(FiredCount(E(QV_EVENT_WORLD_ATTRIBUTES)), 0);
}

TEST_F(WorldAgainstDevServer, EmptyNameGives24AndLeavesTheWorld) {
  LogInBlocking();
  ASSERT_EQ(qv_enter("Lobby"), 0);
  EXPECT_EQ(qv_enter(""), QV_REASON_NO_WORLD_NAME);
  EXPECT_EQ(qv_enter(nullptr), QV_REASON_NO_WORLD_NAME);
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_EQ(instance->worldName, "");
  EXPECT_TRUE(PumpUntil([&] { return !Member(); }));
}

TEST_F(WorldAgainstDevServer, EnterWhileLoggedOutIsRefused) {
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  EXPECT_EQ(qv_enter("Lobby"), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(LogLinesWith("<- type 98"), 0);
}

TEST_F(WorldAgainstDevServer, OwnStateIsSentAgainAfterEnteringTheSameWorld) {
  LogInBlocking();
  ASSERT_EQ(qv_enter("Lobby"), 0);
  EXPECT_EQ(qv_state_send(), QV_REASON_SUCCESS);  // nothing set: an empty state
  qv_set_int(QV_MY_X, 1500);
  qv_set_int(QV_MY_YAW, 900);
  ASSERT_EQ(qv_state_send(), 0);
  ASSERT_TRUE(PumpUntil([&] {
    const std::optional<DevWorldMember> m = Member();
    return m && m->statesReceived == 2;
  }));
  EXPECT_EQ(Member()->state, (std::map<uint16_t, int32_t>{{36, 1500}, {38, 900}}));

  // The same world in other letters: the state follows the enter reply.
  ASSERT_EQ(qv_enter("LOBBY"), 0);
  EXPECT_TRUE(PumpUntil([&] {
    const std::optional<DevWorldMember> m = Member();
    return m && m->statesReceived == 1 && m->state.count(36) == 1;
  }));

  // Another world: no state until the application sends one.
  ASSERT_EQ(qv_enter("RARidivur"), 0);
  PumpFor(100);
  const std::optional<DevWorldMember> m = Member();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->world, "RARidivur");
  EXPECT_EQ(m->statesReceived, 0);
}

TEST_F(WorldAgainstDevServer, StateOutsideAWorldIsRefused) {
  LogInBlocking();
  EXPECT_EQ(qv_state_send(), QV_REASON_NOT_CONNECTED);
}

TEST_F(WorldAgainstDevServer, ConferenceModeKeepsItsBitsAndSetsTheLowest) {
  LogInBlocking();
  ASSERT_EQ(qv_enter("Lobby"), 0);
  for (const auto& [mode, sent] : {std::pair{0, 1}, std::pair{0xFFFF, 0x1F3}, std::pair{3, 3}}) {
    qv_conference_mode_send(mode);
    EXPECT_TRUE(PumpUntil([&, sent = sent] {
      const std::optional<DevWorldMember> m = Member();
      return m && m->conferenceMode == sent;
    })) << mode;
  }
}

TEST_F(WorldAgainstDevServer, ServerDisconnectLeavesTheWorldWithItsReason) {
  InstallCallbacks();
  ASSERT_TRUE(CreateLoggedIn("bob", "secret"));
  ASSERT_EQ(qv_enter("Lobby"), 0);
  ASSERT_TRUE(PumpUntilFired(E(QV_EVENT_WORLD_ATTRIBUTES)));
  OnServer([&](LoginRoles& roles) {
    for (const DevWorldMember* m : roles.world.members("Lobby")) {
      roles.world.disconnect(m->connection, 466);
    }
  });
  ASSERT_TRUE(PumpUntilFired(E(QV_EVENT_WORLD_DISCONNECT)));
  EXPECT_EQ(qv_get_int(QV_DISCONNECT_REASON), 466);
  EXPECT_FALSE(qv_current_instance->world.inWorld());
}

TEST_F(WorldAgainstDevServer, TouristEntersToo) {
  ASSERT_EQ(qv_instance_create("127.0.0.1", universePort()), 0);
  qv_set_string(QV_LOGIN_NAME, "\"guest\"");
  ASSERT_EQ(qv_login(), 0);
  EXPECT_EQ(qv_enter("RARidivur"), 0);
  EXPECT_TRUE(qv_current_instance->world.inWorld());
}

}  // namespace
}  // namespace login_test

namespace login_test {
namespace {

class TicketAgainstDevServer : public DevServerTest {
 protected:
  // The world role is handed every enter with one byte of its ticket
  // changed. Done on the server: the client sends its enter as soon as the
  // world connection is secured, which may be in the very pass that stored
  // the ticket, so there is no moment to change it on the client's side.
  void ForgeTicketsAtEnter() {
    m_server->call([&] {
      RoleHandlers& world = m_server->role(ConnectionKind::World);
      const MessageHandler enter = *world.find(MSG_ENTER);
      world.on(MSG_ENTER, [enter](ServerSession& session, const ProtocolMessage& in) {
        ProtocolMessage forged;
        forged.SetHeader(in.Type(), in.B(), in.Version());
        for (const auto& record : in.Records()) {
          switch (record->WireType()) {
            case WIRE_BYTE:
              forged.AddByte(record->Tag(), record->AsByte());
              break;
            case WIRE_INT:
              forged.AddInt(record->Tag(), record->AsInt());
              break;
            case WIRE_STRING:
              forged.AddString(record->Tag(), record->AsString());
              break;
            case WIRE_DATA: {
              std::vector<uint8_t> bytes(record->AsData().begin(), record->AsData().end());
              if (record->Tag() == TAG_WORLD_TICKET && bytes.size() > 17) bytes[17] ^= 0x01;
              forged.AddData(record->Tag(), bytes.data(), bytes.size());
              break;
            }
          }
        }
        enter(session, forged);
      });
    });
  }
};

// The world server takes back only the ticket the universe issued: one
// changed byte and the entry is refused.
TEST_F(TicketAgainstDevServer, ForgedTicketIsRefusedAtEnter) {
  InstallCallbacks();
  ForgeTicketsAtEnter();
  ASSERT_TRUE(CreateLoggedIn("bob", "secret"));
  ClientInstance* instance = qv_current_instance;
  ASSERT_EQ(qv_enter("Lobby"), 0);
  ASSERT_TRUE(PumpUntilFired(C(QV_CALLBACK_ENTER, 67)));
  EXPECT_EQ(instance->worldTicket.length, 255);
  EXPECT_FALSE(instance->world.inWorld());
  int refused = 0;
  OnServer([&](LoginRoles& roles) { refused = roles.world.refusedEnters(); });
  EXPECT_EQ(refused, 1);
}

TEST_F(TicketAgainstDevServer, ServerSeesTheTicketTheLookupGave) {
  InstallCallbacks();
  ASSERT_TRUE(CreateLoggedIn("bob", "secret"));
  ASSERT_EQ(qv_enter("Lobby"), 0);
  ASSERT_TRUE(PumpUntilFired(C(QV_CALLBACK_ENTER, 0)));
  size_t outstanding = 99;
  OnServer([&](LoginRoles& roles) { outstanding = roles.universe.outstandingTickets(); });
  // Redeemed at enter: nothing left to replay.
  EXPECT_EQ(outstanding, 0u);
}

}  // namespace
}  // namespace login_test
