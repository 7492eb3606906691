// World entry on a bare instance: the lookup reply and its refusals, the
// enter reply, the world disconnect, leaving, the own state's avatar type,
// the result and join replies, and world names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/world_entry.h"
#include "tests/client/client_fixture.h"

namespace client_test {
namespace {

using world_entry::CutWorldName;

// ---- world names ------------------------------------------------------------

TEST(WorldName, CutOnACharacterBoundary) {
  // Two bytes in UTF-8, so a cut by byte count can fall between them.
  const std::string umlaut = "\xC3\xA4";
  // 767 bytes is the longest name kept: a name of exactly that length passes unchanged, and one of
  // 800 loses its last 33 bytes.
  EXPECT_EQ(CutWorldName(std::string(767, 'a')).size(), 767u);
  EXPECT_EQ(CutWorldName(std::string(800, 'a')).size(), 767u);
  // 766 bytes and a two-byte character: cutting at 767 would split it.
  EXPECT_EQ(CutWorldName(std::string(766, 'a') + umlaut), std::string(766, 'a'));
  // 765 bytes and a two-byte character end exactly at 767.
  EXPECT_EQ(CutWorldName(std::string(765, 'a') + umlaut + "b"), std::string(765, 'a') + umlaut);
  // Four bytes in UTF-8. After 765 letters the limit of 767 leaves room for two of them, so the
  // whole character has to go and the result is 765 bytes, two below the limit.
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(CutWorldName(std::string(765, 'a') + emoji), std::string(765, 'a'));
  EXPECT_EQ(CutWorldName(""), "");
}

TEST(WorldAddress, Usable) {
  EXPECT_TRUE(world_entry::UsableWorldAddress(0x0100007F, 7000));
  EXPECT_FALSE(world_entry::UsableWorldAddress(0, 7000));
  EXPECT_FALSE(world_entry::UsableWorldAddress(0xFFFFFFFF, 7000));
  EXPECT_FALSE(world_entry::UsableWorldAddress(0x0100007F, 0));
  EXPECT_FALSE(world_entry::UsableWorldAddress(0x0100007F, 65536));
  EXPECT_FALSE(world_entry::UsableWorldAddress(0x0100007F, -1));
}

// Runs the handlers on a ClientInstance that has neither logged in nor connected, so a test sets
// just the state it needs and hands in the server's message itself. What the instance reports is
// collected in Fired(), in order, as C(callback, reason) and E(event) entries.
class WorldEntryHandlers : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    instance = std::make_unique<ClientInstance>();
    // Just these three are recorded. A test that expects another callback or event has to register
    // it first, otherwise it leaves no entry in Fired().
    instance->callbacks[QV_CALLBACK_ENTER] = &RecordCallback<QV_CALLBACK_ENTER>;
    instance->events[QV_EVENT_WORLD_ATTRIBUTES] = &RecordEvent<QV_EVENT_WORLD_ATTRIBUTES>;
    instance->events[QV_EVENT_WORLD_DISCONNECT] = &RecordEvent<QV_EVENT_WORLD_DISCONNECT>;
  }
  void TearDown() override {
    // The instance goes before the base fixture is torn down, the reverse of the order in SetUp.
    instance.reset();
    ClientTest::TearDown();
  }

  // A lookup reply; a ticket of ticketSize bytes unless negative.
  static ProtocolMessage Lookup(int32_t reason, const std::string& name,
                                std::optional<uint32_t> address, std::optional<int32_t> port,
                                int ticketSize) {
    // Address, port and ticket can each be left out, because a missing record and an unusable
    // value are treated differently by the handler.
    ProtocolMessage m = ServerMessage(MSG_WORLD_LOOKUP);
    m.AddInt(121, reason);
    m.AddString(88, name);
    // The record holds a signed integer. The cast keeps the bits, so 0xFFFFFFFF travels as -1 and
    // has to be read back as unsigned.
    if (address) m.AddInt(188, static_cast<int32_t>(*address));
    if (port) m.AddInt(191, *port);
    if (ticketSize >= 0) {
      std::vector<uint8_t> ticket(static_cast<size_t>(ticketSize));
      // Each byte holds its own index modulo 256, which lets a test tell which part of a ticket
      // that was too long has been kept.
      for (size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<uint8_t>(i);
      m.AddData(190, ticket.data(), ticket.size());
    }
    return m;
  }

  std::unique_ptr<ClientInstance> instance;
};

// ---- lookup reply -----------------------------------------------------------

TEST_F(WorldEntryHandlers, RefusedLookupReportsAndSchedulesAnotherTry) {
  // The refusal reason 27 goes to the callback and the universe's book, while the world's book
  // records a lost connection. The refused name still shows in the attribute, but worldName stays
  // empty because no world was granted.
  instance->HandleWorldLookupReply(Lookup(27, "Nowhere", std::nullopt, std::nullopt, -1));
  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_ENTER, 27)}));
  EXPECT_STREQ(instance->attributes.GetString(QV_WORLD_NAME), "Nowhere");
  EXPECT_EQ(instance->universeBook.lastReason, 27);
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
  // The next try is due ten past the current time.
  EXPECT_EQ(instance->recoveryDeadline, ClientInstance::Now() + 10);
  EXPECT_EQ(instance->worldName, "");
}

TEST_F(WorldEntryHandlers, AcceptedLookupStoresNameAndTicketAndConnects) {
  LoopbackServer server;
  // A leftover reason is planted so that the 0 expected below proves the accepted lookup cleared
  // it.
  instance->attributes.SetInt(QV_DISCONNECT_REASON, 466);
  instance->HandleWorldLookupReply(Lookup(0, "Lobby", LoopbackIpv4(), server.port(), 300));
  // An accepted lookup is only half of the way in, so the enter callback stays silent here. It
  // fires when the enter reply arrives.
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(instance->worldName, "Lobby");
  EXPECT_STREQ(instance->attributes.GetString(QV_WORLD_NAME), "Lobby");
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), 0);
  // A longer ticket is cut to its 255 bytes.
  EXPECT_EQ(instance->worldTicket.length, 255);
  // Byte 254 still holds 254, so the 300-byte ticket lost its last 45 bytes and not its first.
  EXPECT_EQ(instance->worldTicket.bytes[254], 254);
  // The deadline is set on success too, so it also covers a connection attempt that leads nowhere.
  EXPECT_EQ(instance->recoveryDeadline, ClientInstance::Now() + 10);
  // The connect may still be under way at this point, so the check is only that the socket has
  // left Closed. Accept then shows that the attempt reached the server.
  EXPECT_NE(instance->world.state(), SockState::Closed);
  EXPECT_TRUE(server.Accept());
}

TEST_F(WorldEntryHandlers, LookupWithoutTicketStoresAnEmptyOneAndConnectsNothing) {
  // A full ticket is planted first, so length 0 shows that the reply replaced it and that no old
  // ticket can be used for the new world.
  instance->worldTicket.Assign(std::vector<uint8_t>(255, 7));
  instance->HandleWorldLookupReply(Lookup(0, "Lobby", LoopbackIpv4(), 7000, -1));
  EXPECT_EQ(instance->worldTicket.length, 0);
  EXPECT_EQ(instance->world.state(), SockState::Closed);
  // A missing ticket is not reported as a refusal, unlike one of the wrong length.
  EXPECT_TRUE(Fired().empty());
}

// With the address or the port missing the reply is dropped whole: no name is stored, nothing
// connects and no callback fires. A record that is present but unusable is refused with a reason
// instead.
TEST_F(WorldEntryHandlers, LookupWithoutAddressOrPortDoesNothing) {
  instance->HandleWorldLookupReply(Lookup(0, "Lobby", std::nullopt, 7000, 255));
  instance->HandleWorldLookupReply(Lookup(0, "Lobby", LoopbackIpv4(), std::nullopt, 255));
  EXPECT_EQ(instance->world.state(), SockState::Closed);
  EXPECT_EQ(instance->worldName, "");
  EXPECT_TRUE(Fired().empty());
}

// One accepted lookup, reason 0, with a single value that makes it unusable.
struct UnusableCase {
  const char* label;
  uint32_t address;
  int32_t port;
  int ticket;
};

class UnusableLookup : public WorldEntryHandlers,
                       public ::testing::WithParamInterface<UnusableCase> {};

// Although the server said 0, the instance turns the reply into a refusal of its own. The ticket
// and name must stay empty, so nothing of the bad grant is left for a later attempt.
TEST_P(UnusableLookup, RefusedLikeAnUnusableGrant) {
  const UnusableCase& c = GetParam();
  instance->HandleWorldLookupReply(Lookup(0, "Lobby", c.address, c.port, c.ticket));
  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_ENTER, QV_REASON_TICKET_REFUSED)}))
      << c.label;
  EXPECT_EQ(instance->universeBook.lastReason, QV_REASON_TICKET_REFUSED);
  EXPECT_EQ(instance->world.state(), SockState::Closed) << c.label;
  EXPECT_EQ(instance->worldTicket.length, 0);
  EXPECT_EQ(instance->worldName, "");
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
}

// Each row breaks one value and keeps the others good, so a failure points at one check. Port
// 70000 would become 4464 if it were cut to 16 bits before the range check. A ticket has to bring
// at least 255 bytes, so 254 is the nearest length that fails.
INSTANTIATE_TEST_SUITE_P(Mends, UnusableLookup,
                         ::testing::Values(UnusableCase{"address 0", 0, 7000, 255},
                                           UnusableCase{"address all ones", 0xFFFFFFFF, 7000, 255},
                                           UnusableCase{"port 0", 0x0100007F, 0, 255},
                                           UnusableCase{"port past 65535", 0x0100007F, 70000, 255},
                                           UnusableCase{"ticket of 254 bytes", 0x0100007F, 7000,
                                                        254},
                                           UnusableCase{"ticket of 1 byte", 0x0100007F, 7000, 1}));

TEST_F(WorldEntryHandlers, RegressionLongWorldNameCutOnACharacterBoundary) {
  LoopbackServer server;
  // 766 letters and a two-byte character make 768 bytes, one over the limit. The character is
  // dropped whole, and the instance's own name and the attribute must both end up with the same
  // 766 bytes.
  const std::string name = std::string(766, 'w') + "\xC3\xA4";
  instance->HandleWorldLookupReply(Lookup(0, name, LoopbackIpv4(), server.port(), 255));
  EXPECT_EQ(instance->worldName, std::string(766, 'w'));
  EXPECT_EQ(std::string(instance->attributes.GetString(QV_WORLD_NAME)), std::string(766, 'w'));
}

// ---- enter reply ------------------------------------------------------------

TEST_F(WorldEntryHandlers, AcceptedEnterFiresTheCallbackThenTheAttributes) {
  // Both fields are planted with values that the accepted reply has to reset.
  instance->entering = true;
  instance->voipcastRetry = 12345;
  ProtocolMessage m = ServerMessage(MSG_ENTER);
  m.AddInt(121, 0);
  instance->HandleEnterReply(m);
  // The callback comes first, so the application knows it has entered before it hears of the
  // world's attributes.
  EXPECT_EQ(Fired(),
            (std::vector<std::string>{C(QV_CALLBACK_ENTER, 0), E(QV_EVENT_WORLD_ATTRIBUTES)}));
  EXPECT_TRUE(instance->world.inWorld());
  EXPECT_FALSE(instance->entering);
  // A grant for the new world's voice-cast server is asked for at once.
  EXPECT_EQ(instance->voipcastRetry, 0);
}

// The application may call back into the instance from inside the enter callback. After the
// callback returns, the handler has to look again at whether it is still in the world, or it would
// announce attributes of a world already left.
TEST_F(WorldEntryHandlers, CallbackThatLeavesSuppressesTheAttributesEvent) {
  ClientInstance* self = instance.get();
  // The hook runs while the entry is being recorded, so Leave happens inside HandleEnterReply,
  // between the callback and the event.
  OnFired() = [self](const std::string& entry) {
    if (entry == C(QV_CALLBACK_ENTER, 0)) self->Leave(false);
  };
  ProtocolMessage m = ServerMessage(MSG_ENTER);
  m.AddInt(121, 0);
  instance->HandleEnterReply(m);
  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_ENTER, 0)}));
  EXPECT_FALSE(instance->world.inWorld());
}

// Reasons 466 and 467 end the attempt for good: the name is forgotten and no recovery is
// scheduled. The disconnect event follows the callback, and the reason reaches both the world's
// book and the attribute.
TEST_F(WorldEntryHandlers, FinalRefusalForgetsTheWorld) {
  for (int32_t reason : {466, 467}) {
    Fired().clear();
    // Set again in each pass, since the refusal before it cleared the name.
    instance->worldName = "Lobby";
    ProtocolMessage m = ServerMessage(MSG_ENTER);
    m.AddInt(121, reason);
    instance->HandleEnterReply(m);
    EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_ENTER, reason),
                                                 E(QV_EVENT_WORLD_DISCONNECT)}));
    EXPECT_EQ(instance->worldName, "");
    EXPECT_EQ(instance->worldBook.lastReason, reason);
    EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), reason);
    EXPECT_EQ(instance->recoveryDeadline, 0);
    // The voice-cast retry is put off by ten, whereas an accepted enter sets it to 0 so that it is
    // due at once.
    EXPECT_EQ(instance->voipcastRetry, instance->pollTime + 10);
  }
}

// Reason 92 is not final. The name is kept for the next try and no disconnect event fires. The
// callback gets 92, but the world's book records a lost connection, the same value that a refused
// lookup leaves there.
TEST_F(WorldEntryHandlers, OtherRefusalTriesAgainLater) {
  instance->worldName = "Lobby";
  ProtocolMessage m = ServerMessage(MSG_ENTER);
  m.AddInt(121, 92);
  instance->HandleEnterReply(m);
  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_ENTER, 92)}));
  EXPECT_EQ(instance->worldName, "Lobby");
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
  EXPECT_EQ(instance->recoveryDeadline, ClientInstance::Now() + 10);
}

// ---- world disconnect -------------------------------------------------------

TEST_F(WorldEntryHandlers, DisconnectWithReasonZeroOnlySetsTheAttribute) {
  instance->world.setInWorld(true);
  instance->attributes.SetInt(QV_DISCONNECT_REASON, 471);
  // The message carries no record 221, and a missing reason counts as 0. The old 471 is
  // overwritten, but the instance stays in the world.
  instance->HandleWorldDisconnect(ServerMessage(MSG_WORLD_DISCONNECT));
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), 0);
  EXPECT_TRUE(instance->world.inWorld());
  EXPECT_TRUE(Fired().empty());
}

// A nonzero reason takes the instance out of the world and fires the event, but worldName
// survives.
TEST_F(WorldEntryHandlers, DisconnectLeavesKeepingTheWorldName) {
  instance->world.setInWorld(true);
  instance->worldName = "Lobby";
  ProtocolMessage m = ServerMessage(MSG_WORLD_DISCONNECT);
  m.AddInt(221, 5);
  instance->HandleWorldDisconnect(m);
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_EQ(instance->worldName, "Lobby");
  EXPECT_EQ(instance->worldBook.lastReason, 5);
  EXPECT_EQ(instance->attributes.GetInt(QV_DISCONNECT_REASON), 5);
  EXPECT_EQ(Fired(), (std::vector<std::string>{E(QV_EVENT_WORLD_DISCONNECT)}));
}

TEST_F(WorldEntryHandlers, DisconnectAfterAFinalRefusalForgetsTheWorld) {
  instance->world.setInWorld(true);
  instance->worldName = "Lobby";
  // The reason already in the book decides here, not the 5 in the message. With 467 from an
  // earlier refusal the name is dropped, where the same message in the test above keeps it.
  instance->worldBook.lastReason = 467;
  ProtocolMessage m = ServerMessage(MSG_WORLD_DISCONNECT);
  m.AddInt(221, 5);
  instance->HandleWorldDisconnect(m);
  EXPECT_EQ(instance->worldName, "");
}

// ---- enter and leave --------------------------------------------------------

TEST_F(WorldEntryHandlers, EmptyNameGives24) {
  // A name from before is planted to show that a failed Enter still clears it. Null and the empty
  // string are handled alike.
  instance->worldName = "Lobby";
  EXPECT_EQ(instance->Enter("", false), QV_REASON_NO_WORLD_NAME);
  EXPECT_EQ(instance->Enter(nullptr, false), QV_REASON_NO_WORLD_NAME);
  EXPECT_EQ(instance->worldName, "");
}

TEST_F(WorldEntryHandlers, StateSentFlagSurvivesOnlyTheSameWorldAndGlobalFlag) {
  // Not logged in, so every Enter stops with 439 after deciding on the flag.
  instance->worldName = "Lobby";
  instance->stateSent = true;
  // Names are compared without regard to case, so LOBBY is still the world Lobby and the state
  // counts as sent.
  EXPECT_EQ(instance->Enter("LOBBY", false), QV_REASON_NOT_CONNECTED);
  EXPECT_TRUE(instance->stateSent);
  // The same name with a different global flag counts as a new entry, so the state has to be sent
  // again.
  EXPECT_EQ(instance->Enter("Lobby", true), QV_REASON_NOT_CONNECTED);
  EXPECT_FALSE(instance->stateSent);
  instance->stateSent = true;
  EXPECT_EQ(instance->Enter("Other", false), QV_REASON_NOT_CONNECTED);
  EXPECT_FALSE(instance->stateSent);
}

// Leave returns an error outside a world but still does its clearing. Otherwise a pending recovery
// could bring the client back into a world the application has given up.
TEST_F(WorldEntryHandlers, LeaveForgetsEvenOutsideAWorld) {
  instance->worldName = "Lobby";
  instance->enterGlobal = true;
  instance->recoveryDeadline = 99;
  instance->attributes.SetString(QV_WORLD_VOIPCAST_HOST, "10.0.0.1");
  instance->attributes.SetInt(QV_WORLD_VOIPCAST_PORT, 7000);
  EXPECT_EQ(instance->Leave(false), QV_REASON_NOT_CONNECTED);
  EXPECT_EQ(instance->worldName, "");
  EXPECT_FALSE(instance->enterGlobal);
  EXPECT_EQ(instance->recoveryDeadline, 0);
  EXPECT_STREQ(instance->attributes.GetString(QV_WORLD_VOIPCAST_HOST), "");
  EXPECT_EQ(instance->attributes.GetInt(QV_WORLD_VOIPCAST_PORT), 0);
}

TEST_F(WorldEntryHandlers, LeaveKeepsTheRecoveryOfAUniverseLoss) {
  instance->worldName = "Lobby";
  // When the universe connection itself was lost, the deadline belongs to that recovery. Leaving
  // the world must not cancel it, so 99 stays, while the test above sees it set to 0.
  instance->universeBook.lastReason = QV_REASON_CONNECTION_LOST;
  instance->recoveryDeadline = 99;
  instance->Leave(false);
  EXPECT_EQ(instance->recoveryDeadline, 99);
}

// ---- own state --------------------------------------------------------------

struct TypeCase {
  const char* label;
  int32_t type;
  const char* loginName;  // decides the form
  const char* objectPath;
  const char* cavPath;
  // A bit mask of who may use the world's custom avatars: 0x10 for citizens, 0x20 for bots and
  // 0x40 for tourists.
  int32_t enableCav;
  bool customAllowed;
  // Equal to type when it is permitted, otherwise 0.
  int32_t sent;
};

class OwnAvatarType : public WorldEntryHandlers, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(OwnAvatarType, AdjustedBeforeSending) {
  const TypeCase& c = GetParam();
  ProtocolMessage reply = ServerMessage(MSG_LOGIN);
  reply.AddInt(140, 5);
  // The form of the name decides the kind of login: quotes mean a tourist, square brackets a bot,
  // and a plain name a citizen.
  reply.AddString(58, c.loginName);
  instance->HandleLoginReply(reply);
  // Set after the login reply has been handled, so that SendState sees the value of this case.
  instance->universe.loginState().customAvatarsAllowed = c.customAllowed;
  instance->attributes.SetString(QV_WORLD_OBJECT_PATH, c.objectPath);
  instance->attributes.SetString(QV_WORLD_CAV_OBJECT_PATH, c.cavPath);
  instance->attributes.SetInt(QV_WORLD_ENABLE_CAV, c.enableCav);
  instance->attributes.SetInt(QV_MY_TYPE, c.type);
  // SendState gives up before adjusting anything when the instance is not in a world.
  instance->world.setInWorld(true);
  instance->SendState();  // no connection: only the adjustment is seen
  // The adjusted type is written back to the attribute, so the application sees it as well.
  EXPECT_EQ(instance->attributes.GetInt(QV_MY_TYPE), c.sent) << c.label;
  EXPECT_TRUE(instance->stateSent);
}

// The world's custom avatars need the bit for the login kind and at least one of the two paths.
// Mask 0x70 has all three bits but no path and gives 0; 0x60 lacks the citizen bit and 0x30 the
// tourist bit. Type 65534 depends on the login state's permission instead, and 65535 on being a
// citizen.
INSTANTIATE_TEST_SUITE_P(
    Types, OwnAvatarType,
    ::testing::Values(
        TypeCase{"ordinary type", 12, "\"t\"", "", "", 0, false, 12},
        TypeCase{"citizen-only type, citizen", 65535, "bob", "", "", 0, false, 65535},
        TypeCase{"citizen-only type, tourist", 65535, "\"t\"", "", "", 0, false, 0},
        TypeCase{"citizen-only type, bot", 65535, "[b]", "", "", 0, false, 0},
        TypeCase{"world cav without paths", 65533, "bob", "", "", 0x70, false, 0},
        TypeCase{"world cav, citizen bit", 65533, "bob", "http://o", "", 0x10, false, 65533},
        TypeCase{"world cav, citizen without bit", 65533, "bob", "http://o", "", 0x60, false, 0},
        TypeCase{"world cav, bot bit", 65533, "[b]", "", "http://c", 0x20, false, 65533},
        TypeCase{"world cav, tourist bit", 65533, "\"t\"", "", "http://c", 0x40, false, 65533},
        TypeCase{"world cav, tourist without bit", 65533, "\"t\"", "", "http://c", 0x30, false, 0},
        TypeCase{"universe cav allowed", 65534, "bob", "", "", 0, true, 65534},
        TypeCase{"universe cav not allowed", 65534, "bob", "", "", 0, false, 0}));

TEST_F(WorldEntryHandlers, StateOutsideAWorld) {
  EXPECT_EQ(instance->SendState(), QV_REASON_NOT_CONNECTED);
  // The flag stays down, so the state still counts as unsent once a world is entered.
  EXPECT_FALSE(instance->stateSent);
}

// ---- results and joins ------------------------------------------------------

TEST_F(WorldEntryHandlers, ResultRepliesKeepTheirReason) {
  instance->callbacks[QV_CALLBACK_RESULT_8] = &RecordCallback<QV_CALLBACK_RESULT_8>;
  instance->callbacks[QV_CALLBACK_RESULT_61] = &RecordCallback<QV_CALLBACK_RESULT_61>;
  ProtocolMessage eight = ServerMessage(MSG_RESULT_8);
  eight.AddInt(121, 4);
  // The reason is kept in the book of the connection the reply came in on, here the world's. The
  // second reply then replaces the 4 with its own 6.
  instance->DispatchRoute(eight, ConnectionKind::World);
  EXPECT_EQ(instance->worldBook.lastReason, 4);
  ProtocolMessage sixtyOne = ServerMessage(MSG_RESULT_61);
  sixtyOne.AddInt(121, 6);
  instance->DispatchRoute(sixtyOne, ConnectionKind::World);
  EXPECT_EQ(instance->worldBook.lastReason, 6);
  EXPECT_EQ(Fired(),
            (std::vector<std::string>{C(QV_CALLBACK_RESULT_8, 4), C(QV_CALLBACK_RESULT_61, 6)}));
}

TEST_F(WorldEntryHandlers, JoinAndJoinReply) {
  instance->events[QV_EVENT_JOIN] = &RecordEvent<QV_EVENT_JOIN>;
  instance->callbacks[QV_CALLBACK_JOIN] = &RecordCallback<QV_CALLBACK_JOIN>;
  ProtocolMessage join = ServerMessage(MSG_JOIN);
  join.AddInt(59, 1001);
  join.AddString(58, "alice");
  instance->DispatchRoute(join, ConnectionKind::Universe);
  EXPECT_EQ(instance->attributes.GetInt(QV_JOIN_CITIZEN), 1001);
  EXPECT_STREQ(instance->attributes.GetString(QV_JOIN_NAME), "alice");

  ProtocolMessage reply = ServerMessage(MSG_JOIN_REPLY);
  reply.AddInt(121, 0);
  reply.AddInt(59, 1001);
  // Four different values, so that two swapped fields would show. Z is read from 39 and yaw from
  // 38, against the numeric order.
  reply.AddInt(36, 10);
  reply.AddInt(37, 20);
  reply.AddInt(39, 30);
  reply.AddInt(38, 40);
  reply.AddString(88, "Lobby");
  instance->DispatchRoute(reply, ConnectionKind::Universe);
  AttributeTable& a = instance->attributes;
  EXPECT_EQ(a.GetInt(QV_JOIN_X), 10);
  EXPECT_EQ(a.GetInt(QV_JOIN_Y), 20);
  EXPECT_EQ(a.GetInt(QV_JOIN_Z), 30);
  EXPECT_EQ(a.GetInt(QV_JOIN_YAW), 40);
  EXPECT_STREQ(a.GetString(QV_JOIN_WORLD), "Lobby");
  // The incoming join raises an event, while the reply to a join raises the callback with its
  // reason.
  EXPECT_EQ(Fired(), (std::vector<std::string>{E(QV_EVENT_JOIN), C(QV_CALLBACK_JOIN, 0)}));
}

TEST_F(WorldEntryHandlers, ConferenceModeWithoutAWorldConnectionSendsNothing) {
  // The current instance (none here) has no world connection: a no-op.
  qv_conference_mode_send(3);
  // Nothing can be observed from outside; the test passes if the call returns.
  SUCCEED();
}

}  // namespace
}  // namespace client_test
