// The universe handlers of the login family on a bare instance: the login
// reply, the universe attributes, and the citizen, result and ejection
// replies with what each leaves of the stored reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/universe_login.h"
#include "tests/client/client_fixture.h"

namespace client_test {
namespace {

// Feeds hand-built server messages to the universe handlers of a ClientInstance that has no
// connection behind it, then checks what each leaves in the attribute table, the login state, the
// stored reasons and the list of fired callbacks. Callbacks and events are recorded only for the
// slots a test installs. Most tests begin with a LoginReply, which also sets the citizen and
// session numbers that later handlers compare with. Some messages go through DispatchRoute instead
// of straight to the handler, so that the choice of handler by type and connection is tested too.
class LoginHandlers : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    instance = std::make_unique<ClientInstance>();
  }
  // Undoes SetUp in reverse order: the instance is destroyed first, so its destructor still runs
  // with the base fixture in place.
  void TearDown() override {
    instance.reset();
    ClientTest::TearDown();
  }

  // The slot is a template argument because the table holds plain function pointers: each slot
  // gets its own RecordCallback function, which knows its number at compile time. A slot known
  // only at run time cannot use this, see ReasonAfterCallback.
  template <int Slot>
  void Callback() {
    instance->callbacks[Slot] = &RecordCallback<Slot>;
  }
  template <int Slot>
  void Event() {
    instance->events[Slot] = &RecordEvent<Slot>;
  }

  // A login reply accepting the citizen with the session.
  static ProtocolMessage LoginReply(int32_t reason, std::optional<int32_t> session,
                                    const char* name = "bob", int32_t citizen = 1000) {
    ProtocolMessage m = ServerMessage(MSG_LOGIN);
    m.AddInt(121, reason);
    // With std::nullopt record 140 is left out altogether, which is how a test reaches the path
    // that ends the login.
    if (session) m.AddInt(140, *session);
    m.AddInt(59, citizen);
    m.AddString(58, name);
    m.AddString(99, "boss");
    m.AddInt(227, 1);
    m.AddString(396, "hash");
    return m;
  }

  UniverseLoginState& login() { return instance->universe.loginState(); }

  std::unique_ptr<ClientInstance> instance;
};

// ---- login reply ------------------------------------------------------------

TEST_F(LoginHandlers, AcceptedReplyFillsTheAttributesAndTheLoginState) {
  Callback<QV_CALLBACK_LOGIN>();
  instance->HandleLoginReply(LoginReply(0, 77));
  // The whole list is compared, so a second callback or a stray event would fail here as well.
  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_LOGIN, 0)}));
  EXPECT_TRUE(instance->universe.loggedIn());
  EXPECT_EQ(login().sessionNumber, 77);
  EXPECT_EQ(login().citizenNumber, 1000);
  EXPECT_TRUE(login().citizenForm);
  EXPECT_EQ(instance->attributes.GetInt(QV_CITIZEN_NUMBER), 1000);
  EXPECT_STREQ(instance->attributes.GetString(QV_CITIZEN_NAME), "bob");
  EXPECT_STREQ(instance->attributes.GetString(QV_LOGIN_PRIVILEGE_NAME), "boss");
  EXPECT_EQ(instance->attributes.GetInt(QV_CITIZEN_CAV_ENABLED), 1);
  EXPECT_STREQ(instance->attributes.GetString(QV_CITIZEN_HASH), "hash");
  // Missing ints are written as 0.
  EXPECT_EQ(instance->attributes.GetInt(QV_CITIZEN_TIME_LEFT), 0);
  // The reason has been handed over; the stored one is cleared.
  EXPECT_EQ(instance->universeBook.lastReason, 0);
}

// One row per form of name. The three flags exclude each other, so each row expects exactly one of
// them to be true.
struct FormCase {
  const char* name;
  bool tourist, bot, citizen;
};

class LoginReplyForms : public LoginHandlers, public ::testing::WithParamInterface<FormCase> {};

// Only the name varies between the rows. Reason, session and citizen number stay the same, so the
// flags can come from nothing but the name.
TEST_P(LoginReplyForms, FromTheFirstCharacterOfTheCitizenName) {
  const FormCase& c = GetParam();
  instance->HandleLoginReply(LoginReply(0, 5, c.name));
  EXPECT_EQ(login().touristForm, c.tourist) << c.name;
  EXPECT_EQ(login().botForm, c.bot) << c.name;
  EXPECT_EQ(login().citizenForm, c.citizen) << c.name;
}

// A double quote marks a tourist and an opening bracket a bot. Anything else falls through to
// citizen, and so does the empty name, which has no first character to look at.
INSTANTIATE_TEST_SUITE_P(Names, LoginReplyForms,
                         ::testing::Values(FormCase{"\"guest\"", true, false, false},
                                           FormCase{"[helper]", false, true, false},
                                           FormCase{"bob", false, false, true},
                                           FormCase{"", false, false, true}));

// citizenCav travels in the login reply as record 227, while cavPath, touristCav and botCav are
// universe attributes that are already in the table when the reply comes.
struct CavCase {
  const char* label;
  const char* name;
  const char* cavPath;
  int32_t citizenCav, touristCav, botCav;
  bool allowed;
};

class LoginReplyCustomAvatars : public LoginHandlers,
                                public ::testing::WithParamInterface<CavCase> {};

// The universe attributes have to be set before the reply is handled, because the handler works
// out the permission from what the table holds at that moment.
TEST_P(LoginReplyCustomAvatars, AllowedByFormAndUniverse) {
  const CavCase& c = GetParam();
  instance->attributes.SetString(QV_UNIVERSE_CAV_PATH, c.cavPath);
  instance->attributes.SetInt(QV_UNIVERSE_ALLOW_TOURISTS_CAV, c.touristCav);
  instance->attributes.SetInt(QV_UNIVERSE_ALLOW_BOTS_CAV, c.botCav);
  // Built by hand because LoginReply always puts 1 in record 227, and here that value is part of
  // the case.
  ProtocolMessage m = ServerMessage(MSG_LOGIN);
  m.AddInt(140, 5);
  m.AddString(58, c.name);
  m.AddInt(227, c.citizenCav);
  instance->HandleLoginReply(m);
  EXPECT_EQ(login().customAvatarsAllowed, c.allowed) << c.label;
}

// Each form looks at its own switch only. The citizen without cav is refused although both
// universe switches are 1, and the refused tourist has 1 for the citizen and the bot switch. An
// empty path refuses even with all three at 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, LoginReplyCustomAvatars,
    ::testing::Values(CavCase{"citizen with cav", "bob", "http://cav", 1, 0, 0, true},
                      CavCase{"citizen without cav", "bob", "http://cav", 0, 1, 1, false},
                      CavCase{"no path", "bob", "", 1, 1, 1, false},
                      CavCase{"tourist allowed", "\"t\"", "http://cav", 0, 1, 0, true},
                      CavCase{"tourist not allowed", "\"t\"", "http://cav", 1, 0, 1, false},
                      CavCase{"bot allowed", "[b]", "http://cav", 0, 0, 1, true},
                      CavCase{"bot not allowed", "[b]", "http://cav", 1, 1, 0, false}));

// These four reasons still log in but cost the privilege. The number must be cleared before it is
// copied into the login state: in the other order privilegeNumber would end as 1001 while the
// attribute reads 0.
TEST_F(LoginHandlers, PrivilegeDroppingReasonsClearThePrivilegeFirst) {
  for (int32_t reason : {42, 43, 70, 80}) {
    // Set again on each pass because the reply before has cleared it. From the second pass on, the
    // reply names the session already held, and the number is cleared all the same.
    instance->attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
    instance->HandleLoginReply(LoginReply(reason, 9));
    EXPECT_EQ(instance->attributes.GetInt(QV_LOGIN_PRIVILEGE_NUMBER), 0) << reason;
    EXPECT_EQ(login().privilegeNumber, 0) << reason;
    EXPECT_TRUE(instance->universe.loggedIn()) << reason;
  }
  // The counter-check: with reason 0 the same number reaches the login state, so the zeros above
  // come from the reasons.
  instance->attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
  instance->HandleLoginReply(LoginReply(0, 9));
  EXPECT_EQ(login().privilegeNumber, 1001);
}

TEST_F(LoginHandlers, RepeatedReplyForTheOwnSessionOnlyReachesTheCallback) {
  Callback<QV_CALLBACK_LOGIN>();
  instance->HandleLoginReply(LoginReply(0, 77));
  Fired().clear();
  // Set only after the accepted reply, since a login with a world already stored tries to enter
  // that world.
  instance->worldName = "Lobby";

  for (int32_t reason : {3, 13}) {
    // Session 77 is the one held, but the name and the citizen number differ from the first reply,
    // so an overwrite of either attribute would show below.
    instance->HandleLoginReply(LoginReply(reason, 77, "someone-else", 4242));
    EXPECT_EQ(Fired().back(), C(QV_CALLBACK_LOGIN, reason));
    EXPECT_FALSE(login().citizenForm);  // the flags end cleared
    EXPECT_EQ(instance->attributes.GetInt(QV_CITIZEN_NUMBER), 1000);
    EXPECT_STREQ(instance->attributes.GetString(QV_CITIZEN_NAME), "bob");
    EXPECT_TRUE(instance->universe.loggedIn());
    EXPECT_EQ(login().sessionNumber, 77);
    EXPECT_EQ(instance->worldName, "Lobby");
  }
}

// The counterpart of the test above: reason 13 leaves the login standing when the reply names the
// own session, and ends it when record 140 is missing.
TEST_F(LoginHandlers, ReplyWithoutSessionLogsOutAndForgetsTheWorld) {
  Callback<QV_CALLBACK_LOGIN>();
  instance->HandleLoginReply(LoginReply(0, 77));
  instance->worldName = "Lobby";
  // The attribute holds 1001 when the reply arrives, so the 0 expected in the login state shows
  // that this path does not copy it.
  instance->attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 1001);
  instance->HandleLoginReply(LoginReply(13, std::nullopt));
  EXPECT_EQ(Fired().back(), C(QV_CALLBACK_LOGIN, 13));
  EXPECT_FALSE(instance->universe.loggedIn());
  EXPECT_EQ(login().sessionNumber, 0);
  EXPECT_EQ(login().privilegeNumber, 0);
  EXPECT_EQ(instance->worldName, "");
  EXPECT_EQ(instance->universeBook.lastReason, 0);
}

TEST_F(LoginHandlers, ReplyWithAStoredWorldAsksForItAgain) {
  instance->worldName = "Lobby";
  // Logged in, the reply enters the stored world: without a universe
  // connection the lookup cannot go out, which leaves the name stored.
  instance->HandleLoginReply(LoginReply(0, 77));
  EXPECT_TRUE(instance->universe.loggedIn());
  EXPECT_EQ(instance->worldName, "Lobby");
  // The failed lookup must not leave an enter marked as under way.
  EXPECT_FALSE(instance->entering);
}

// The callback is installed before MarkDestroyed, so the empty list is due to the mark and not to
// an unset slot.
TEST_F(LoginHandlers, DestroyedInstanceFiresNothing) {
  Callback<QV_CALLBACK_LOGIN>();
  instance->MarkDestroyed();
  instance->HandleLoginReply(LoginReply(0, 77));
  EXPECT_TRUE(Fired().empty());
}

// The name is one that passes the name checks, so the returned reason can only come from the
// missing connection.
TEST_F(LoginHandlers, LoginWithoutSecuredUniverseSendsNothing) {
  instance->attributes.SetString(QV_LOGIN_NAME, "bob");
  EXPECT_EQ(instance->Login(), QV_REASON_NOT_CONNECTED);
}

// ---- universe attributes ----------------------------------------------------

TEST_F(LoginHandlers, UniverseAttributesResetThenApply) {
  Event<QV_EVENT_UNIVERSE_ATTRIBUTES>();
  AttributeTable& a = instance->attributes;
  // Old values that must not outlive the message: the first two have to read empty and 0
  // afterwards. The third has to keep its 22, because the reset covers only the attributes of the
  // tag table.
  a.SetString(QV_UNIVERSE_SEARCH_URL, "old");
  a.SetInt(QV_UNIVERSE_WORLD_MINIMUM, 7);
  a.SetInt(QV_UNIVERSE_BROWSER_RELEASE_22, 22);  // not in the tag table

  ProtocolMessage m = ServerMessage(MSG_ATTRIBUTES);
  m.AddString(29, "Velmo");  // name: dropped after the handler
  m.AddString(5, "4321");    // int from text
  m.AddString(9, "Y");       // bool from text
  m.AddString(12, "hello");
  m.AddString(20, "ignored");  // 19 to 21 are not read
  m.AddString(34, "ignored");  // above 33
  m.AddInt(14, 99);            // not a string: a null text, so 0
  // Tag 25 is sent as raw bytes and has to come back with the same length and content, unlike the
  // text fields above.
  const uint8_t password[] = {1, 2, 3};
  m.AddData(25, password, sizeof password);
  instance->HandleUniverseAttributes(m);

  EXPECT_EQ(Fired(), (std::vector<std::string>{E(QV_EVENT_UNIVERSE_ATTRIBUTES)}));
  EXPECT_STREQ(a.GetString(QV_UNIVERSE_NAME), "");
  EXPECT_EQ(a.GetInt(QV_UNIVERSE_BUILD_NUMBER), 4321);
  EXPECT_EQ(a.GetInt(QV_UNIVERSE_REGISTRATION_REQUIRED), 1);
  EXPECT_STREQ(a.GetString(QV_UNIVERSE_WELCOME_MESSAGE), "hello");
  EXPECT_STREQ(a.GetString(QV_UNIVERSE_SEARCH_URL), "");
  EXPECT_EQ(a.GetInt(QV_UNIVERSE_WORLD_MINIMUM), 0);
  EXPECT_EQ(a.GetInt(QV_UNIVERSE_BROWSER_RELEASE_22), 22);
  // The message has no tag 24, so after the reset the default is filled in instead of 0.
  EXPECT_EQ(a.GetInt(QV_UNIVERSE_OBJECT_REFRESH), 10080);
  // std::span has no comparison operator, hence the copy into a vector.
  const std::span<const uint8_t> stored = a.GetData(QV_UNIVERSE_OBJECT_PASSWORD);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), (std::vector<uint8_t>{1, 2, 3}));
}

// The value is sent as text and stored as a number. The second message, which is empty, must bring
// back 10080: a refresh of 300 from an earlier message does not carry over.
TEST_F(LoginHandlers, UniverseObjectRefreshFromTheMessage) {
  ProtocolMessage m = ServerMessage(MSG_ATTRIBUTES);
  m.AddString(24, "300");
  instance->HandleUniverseAttributes(m);
  EXPECT_EQ(instance->attributes.GetInt(QV_UNIVERSE_OBJECT_REFRESH), 300);
  instance->HandleUniverseAttributes(ServerMessage(MSG_ATTRIBUTES));
  EXPECT_EQ(instance->attributes.GetInt(QV_UNIVERSE_OBJECT_REFRESH), 10080);
  EXPECT_TRUE(instance->attributes.GetData(QV_UNIVERSE_OBJECT_PASSWORD).empty());
}

// The permission is not fixed at login. A tourist who logged in before the universe offered custom
// avatars gains them with the next attributes message and loses them again when an empty one
// resets the path and the switch.
TEST_F(LoginHandlers, UniverseAttributesRecomputeCustomAvatarsOutsideCitizenForm) {
  instance->HandleLoginReply(LoginReply(0, 5, "\"guest\""));
  ASSERT_TRUE(login().touristForm);
  ProtocolMessage m = ServerMessage(MSG_ATTRIBUTES);
  m.AddString(22, "http://cav");
  m.AddString(26, "Y");
  instance->HandleUniverseAttributes(m);
  EXPECT_TRUE(login().customAvatarsAllowed);
  instance->HandleUniverseAttributes(ServerMessage(MSG_ATTRIBUTES));
  EXPECT_FALSE(login().customAvatarsAllowed);
}

// Of the 41 tags from 0 to 40, three (19 to 21) and seven (34 to 40) have no attribute. That
// leaves 31, so a count of 31 proves that each remaining tag has one.
TEST_F(LoginHandlers, UniverseTagTableCoversTheAttributesOnce) {
  std::vector<int32_t> seen;
  for (uint32_t tag = 0; tag <= 40; ++tag) {
    const int32_t attribute = universe_login::UniverseAttributeOfTag(tag);
    if ((tag >= 19 && tag <= 21) || tag > 33) {
      EXPECT_EQ(attribute, -1) << tag;
    }
    if (attribute >= 0) seen.push_back(attribute);
  }
  EXPECT_EQ(seen.size(), 31u);
  // Sorting puts equal attributes side by side, so adjacent_find catches an attribute that two
  // tags share.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(universe_login::UniverseAttributeOfTag(25), QV_UNIVERSE_OBJECT_PASSWORD);
  EXPECT_EQ(universe_login::UniverseAttributeOfTag(33), QV_UNIVERSE_IMMIGRATE_URL);
}

// ---- citizen, result and ejection replies -----------------------------------

TEST_F(LoginHandlers, CitizenAttributesReadEveryField) {
  Callback<QV_CALLBACK_CITIZEN_ATTRIBUTES>();
  ProtocolMessage m = ServerMessage(MSG_CITIZEN_ATTRIBUTES);
  m.AddInt(121, 0);
  m.AddInt(59, 1234);
  m.AddString(58, "carol");
  m.AddString(60, "pw");
  // Records 54 and 50 are sent as bytes, not ints, and still have to arrive in int attributes.
  m.AddByte(54, 1);
  m.AddByte(50, 1);
  m.AddInt(232, 3);
  instance->DispatchRoute(m, ConnectionKind::Universe);
  AttributeTable& a = instance->attributes;
  EXPECT_EQ(a.GetInt(QV_CITIZEN_NUMBER), 1234);
  EXPECT_STREQ(a.GetString(QV_CITIZEN_NAME), "carol");
  EXPECT_STREQ(a.GetString(QV_CITIZEN_PASSWORD), "pw");
  EXPECT_EQ(a.GetInt(QV_CITIZEN_ENABLED), 1);
  EXPECT_EQ(a.GetInt(QV_CITIZEN_BETA), 1);
  EXPECT_EQ(a.GetInt(QV_CITIZEN_ONLINE_STATE), 3);
  EXPECT_EQ(Fired(), (std::vector<std::string>{C(QV_CALLBACK_CITIZEN_ATTRIBUTES, 0)}));
}

TEST_F(LoginHandlers, WipedSecretReadsEmptyInPlace) {
  AttributeTable& a = instance->attributes;
  a.SetString(QV_CITIZEN_PASSWORD, "a fairly long secret text");
  // Pointer and length are taken before the wipe, since strlen on the wiped text would give 0 and
  // the loop would check nothing.
  const char* text = a.GetString(QV_CITIZEN_PASSWORD);
  const size_t length = std::strlen(text);
  universe_login::WipeStringAttribute(a, QV_CITIZEN_PASSWORD);
  // On a const char* this compares addresses, not text. A wipe that merely stored a new string
  // could leave the old characters behind in memory.
  EXPECT_EQ(a.GetString(QV_CITIZEN_PASSWORD), text);  // the same buffer, overwritten
  for (size_t i = 0; i < length; ++i) EXPECT_EQ(text[i], '\0') << i;
}

// Citizen 1000 and session 77 come from the login reply, and the rights message has to match them.
TEST_F(LoginHandlers, CitizenRightsOnlyForTheOwnCitizenAndSession) {
  instance->HandleLoginReply(LoginReply(0, 77));
  ProtocolMessage own = ServerMessage(MSG_CITIZEN_RIGHTS);
  own.AddInt(59, 1000);
  own.AddInt(140, 77);
  own.AddInt(377, 0x55);
  instance->HandleCitizenRights(own);
  EXPECT_EQ(instance->attributes.GetInt(QV_CITRIGHT_TYPES), 0x55);

  // The session matches but the citizen does not. The 0x55 stored by the first message must turn
  // to 0: a message for someone else clears the rights instead of leaving them as they were.
  ProtocolMessage other = ServerMessage(MSG_CITIZEN_RIGHTS);
  other.AddInt(59, 1001);
  other.AddInt(140, 77);
  other.AddInt(377, 0x55);
  instance->HandleCitizenRights(other);
  EXPECT_EQ(instance->attributes.GetInt(QV_CITRIGHT_TYPES), 0);
}

// Neither of the two outcomes in ReasonAfterCallback: once the callback has been given 9, the
// reason from before the message, here 5, is put back. Without a callback the 9 stays stored.
TEST_F(LoginHandlers, CitizenTitleRestoresTheReasonWhenTheCallbackTookIt) {
  ProtocolMessage m = ServerMessage(MSG_CITIZEN_TITLE);
  m.AddInt(121, 9);
  m.AddInt(59, 3);
  m.AddInt(393, 4);
  instance->universeBook.lastReason = 5;
  instance->DispatchRoute(m, ConnectionKind::Universe);
  EXPECT_EQ(instance->universeBook.lastReason, 9);  // no callback: stays
  Callback<QV_CALLBACK_CITIZEN_TITLE>();
  instance->universeBook.lastReason = 5;
  instance->DispatchRoute(m, ConnectionKind::Universe);
  EXPECT_EQ(Fired().back(), C(QV_CALLBACK_CITIZEN_TITLE, 9));
  EXPECT_EQ(instance->universeBook.lastReason, 5);
  EXPECT_EQ(instance->attributes.GetInt(QV_CITIZEN_TITLE_NUMBER), 3);
  EXPECT_EQ(instance->attributes.GetInt(QV_CITIZEN_TITLE_STARS), 4);
}

// One row per reply that carries a reason. The connection kind selects both the route and the book
// in which the reason is stored.
struct ReasonAfterCase {
  const char* label;
  uint16_t type;
  ConnectionKind conn;  // ConnectionKind::Universe or ConnectionKind::World
  int slot;
  bool cleared;  // when the callback is set
};

class ReasonAfterCallback : public LoginHandlers,
                            public ::testing::WithParamInterface<ReasonAfterCase> {};

TEST_P(ReasonAfterCallback, StaysOrIsCleared) {
  const ReasonAfterCase& c = GetParam();
  ProtocolMessage m = ServerMessage(c.type);
  m.AddInt(121, 31);
  // Through the dispatcher's own route of the type on its connection.
  const auto handle = [&] { ASSERT_TRUE(instance->DispatchRoute(m, c.conn)) << c.label; };
  // A reference into the book, so the checks after each call to handle read the current value.
  int32_t& stored = instance->Book(c.conn)->lastReason;
  handle();
  EXPECT_EQ(stored, 31) << c.label << ": without a callback the reason stays";
  // The slot is known only at run time, so the recorder for slot 0 is installed in its place. That
  // is why C(0, 31) is expected whatever slot the row names.
  instance->callbacks[c.slot] = &RecordCallback<0>;
  handle();
  EXPECT_EQ(Fired().back(), C(0, 31)) << c.label;
  EXPECT_EQ(stored, c.cleared ? 0 : 31) << c.label;
}

// The two ejection types appear once for each connection: the same type must reach a different
// callback and a different book. Results 122 and 156 and the citizen result keep the reason after
// the callback, while the others set it to 0.
INSTANTIATE_TEST_SUITE_P(
    Handlers, ReasonAfterCallback,
    ::testing::Values(ReasonAfterCase{"register result", MSG_REGISTER_RESULT,
                                      ConnectionKind::Universe, QV_CALLBACK_REGISTER_RESULT, true},
                      ReasonAfterCase{"result 122", MSG_RESULT_122, ConnectionKind::Universe,
                                      QV_CALLBACK_RESULT_122, false},
                      ReasonAfterCase{"result 156", MSG_RESULT_156, ConnectionKind::Universe,
                                      QV_CALLBACK_RESULT_156, false},
                      ReasonAfterCase{"universe ejection", MSG_EJECTION, ConnectionKind::Universe,
                                      QV_CALLBACK_UNIVERSE_EJECTION, true},
                      ReasonAfterCase{"universe ejection result", MSG_EJECTION_RESULT,
                                      ConnectionKind::Universe,
                                      QV_CALLBACK_UNIVERSE_EJECTION_RESULT, true},
                      ReasonAfterCase{"citizen result", MSG_CITIZEN_RESULT,
                                      ConnectionKind::Universe, QV_CALLBACK_CITIZEN_RESULT, false},
                      ReasonAfterCase{"world ejection", MSG_EJECTION, ConnectionKind::World,
                                      QV_CALLBACK_WORLD_EJECTION, true},
                      ReasonAfterCase{"world ejection result", MSG_EJECTION_RESULT,
                                      ConnectionKind::World, QV_CALLBACK_WORLD_EJECTION_RESULT,
                                      true}));

// Every field has its own value, so that mixed-up records, such as the two times 100 and 200,
// would show.
TEST_F(LoginHandlers, EjectionFields) {
  ProtocolMessage m = ServerMessage(MSG_EJECTION);
  m.AddInt(215, 2);
  m.AddInt(216, 0x0100007F);
  m.AddString(219, "behave");
  m.AddInt(217, 100);
  m.AddInt(218, 200);
  instance->DispatchRoute(m, ConnectionKind::World);
  AttributeTable& a = instance->attributes;
  EXPECT_EQ(a.GetInt(QV_EJECTION_TYPE), 2);
  EXPECT_EQ(a.GetInt(QV_EJECTION_ADDRESS), 0x0100007F);
  EXPECT_STREQ(a.GetString(QV_EJECTION_COMMENT), "behave");
  EXPECT_EQ(a.GetInt(QV_EJECTION_CREATION_TIME), 100);
  EXPECT_EQ(a.GetInt(QV_EJECTION_EXPIRATION_TIME), 200);
}

// Reason 519 for the own citizen is not passed on as an error: the callback gets 0. The world is
// left with a lost connection as its reason, and recovery is due at once.
TEST_F(LoginHandlers, CitizenResult519RenewsTheOwnWorldConnection) {
  Callback<QV_CALLBACK_CITIZEN_RESULT>();
  instance->HandleLoginReply(LoginReply(0, 77));
  instance->world.setInWorld(true);
  ProtocolMessage m = ServerMessage(MSG_CITIZEN_RESULT);
  m.AddInt(121, 519);
  m.AddInt(59, 1000);
  instance->HandleCitizenResult(m);
  EXPECT_EQ(Fired().back(), C(QV_CALLBACK_CITIZEN_RESULT, 0));
  EXPECT_EQ(instance->universeBook.lastReason, 0);
  EXPECT_FALSE(instance->world.inWorld());
  EXPECT_EQ(instance->worldBook.lastReason, QV_REASON_CONNECTION_LOST);
  // This equality needs a clock that does not advance between the handler and this line.
  EXPECT_EQ(instance->recoveryDeadline, ClientInstance::Now());
}

// Citizen 4242 is not the 1000 that logged in, so the world stays entered and the recovery
// deadline stays at 0.
TEST_F(LoginHandlers, CitizenResult519ForAnotherCitizenLeavesTheWorldAlone) {
  instance->HandleLoginReply(LoginReply(0, 77));
  instance->world.setInWorld(true);
  ProtocolMessage m = ServerMessage(MSG_CITIZEN_RESULT);
  m.AddInt(121, 519);
  m.AddInt(59, 4242);
  instance->HandleCitizenResult(m);
  EXPECT_TRUE(instance->world.inWorld());
  EXPECT_EQ(instance->recoveryDeadline, 0);
}

}  // namespace
}  // namespace client_test
