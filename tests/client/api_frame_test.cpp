// The library frame: start and stop, instances and the current one, handler
// registration with the interest mask, and the public attribute accessors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/client_instance.h"
#include "client/qv_api.h"
#include "net/error_sink.h"
#include "net/key_wrap_key.h"
#include "tests/client/client_fixture.h"

using namespace client_test;

namespace {

// Does nothing when called. The tests use only its address, as a non-null entry that can be
// compared and that the interest mask counts.
void NoEvent() {}
void NoCallback(int32_t) {}

// Stands in for the host lookup. It fails on each call and leaves the address argument unwritten.
bool NeverResolves(const char*, uint32_t&) {
  return false;
}

// ---- before qv_init ---------------------------------------------------------

TEST(ApiBeforeInit, GettersAndSettersAreQuiet) {
  // Earlier tests in the same process may have initialized the library, so it is shut down first
  // to reach the uninitialized state.
  qv_shutdown();
  EXPECT_EQ(qv_get_int(QV_LOGIN_PRIVILEGE_NUMBER), 0);
  EXPECT_STREQ(qv_get_string(QV_LOGIN_NAME), "");
  // The bool getter reports a reason code where the int and string getters fall back to 0 and an
  // empty text. Its result is therefore not simply 0 or 1.
  EXPECT_EQ(qv_get_bool(QV_ENTER_GLOBAL), QV_REASON_NOT_INITIALIZED);
  qv_set_string(QV_LOGIN_NAME, "nobody");  // nothing to touch, no crash
  qv_set_int(QV_LOGIN_PRIVILEGE_NUMBER, 3);
  EXPECT_EQ(qv_login(), QV_REASON_NOT_INITIALIZED);
  EXPECT_EQ(qv_instance_create("127.0.0.1", 6670), QV_REASON_NOT_INITIALIZED);
  EXPECT_TRUE(qv_instances.empty());
  qv_poll();  // nothing to serve
}

// ---- attributes -------------------------------------------------------------

class ApiAttributes : public ClientTest {
 protected:
  // The base fixture comes up first, then the bare instance. The tests below rely on that instance
  // being the current one, because the public accessors take no instance argument.
  void SetUp() override {
    ClientTest::SetUp();
    // A bare instance is enough for the accessors: no connection needed.
    instance = AddBareInstance();
  }
  ClientInstance* instance = nullptr;
};

TEST_F(ApiAttributes, WithoutInstanceErrorsAreReported) {
  // Only the current pointer is cleared. The library stays initialized, so the reason is now "no
  // instance" instead of "not initialized".
  qv_current_instance = nullptr;
  EXPECT_EQ(qv_get_int(QV_LOGIN_PRIVILEGE_NUMBER), 0);
  EXPECT_EQ(qv_get_bool(QV_ENTER_GLOBAL), QV_REASON_NO_INSTANCE);
  EXPECT_STREQ(qv_get_string(QV_LOGIN_NAME), "");
  EXPECT_EQ(qv_login(), QV_REASON_NO_INSTANCE);
  EXPECT_EQ(qv_enter("lobby"), QV_REASON_NO_INSTANCE);
}

TEST_F(ApiAttributes, GettersFollowTheAttributeType) {
  qv_set_string(QV_LOGIN_NAME, "alice");
  qv_set_int(QV_LOGIN_PRIVILEGE_NUMBER, 77);
  EXPECT_EQ(qv_get_int(QV_LOGIN_NAME), 0);                     // a string read as int
  // The number is not turned into text: 77 reads as an empty string, not as "77".
  EXPECT_STREQ(qv_get_string(QV_LOGIN_PRIVILEGE_NUMBER), "");  // an int read as text
  EXPECT_STREQ(qv_get_string(QV_LOGIN_NAME), "alice");
  EXPECT_EQ(qv_get_int(QV_LOGIN_PRIVILEGE_NUMBER), 77);
  // 628 is the first index past the table, whose last valid index is 627.
  EXPECT_EQ(qv_get_int(628), 0);
  EXPECT_EQ(qv_get_int(-1), 0);
  EXPECT_STREQ(qv_get_string(628), "");
}

// A bool attribute keeps only 0 or 1, so 5 and -1 both read back as 1 through either getter. The 0
// case runs last, after a stored 1, which shows that zero really overwrites.
TEST_F(ApiAttributes, BoolTakesOneForAnyNonZero) {
  struct Case {
    int32_t value;
    int32_t stored;
  } cases[] = {{5, 1}, {-1, 1}, {1, 1}, {0, 0}};
  for (const Case& c : cases) {
    qv_set_int(QV_ENTER_GLOBAL, c.value);
    EXPECT_EQ(qv_get_bool(QV_ENTER_GLOBAL), c.stored) << c.value;
    EXPECT_EQ(qv_get_int(QV_ENTER_GLOBAL), c.stored) << c.value;
  }
}

// The public setter has tighter limits than the table beneath it: 255 characters for a string and
// 1000 for a long string, where the table itself takes 768 and 3003. One character more leaves the
// old value in place and does not cut the text.
TEST_F(ApiAttributes, StringLimitsOfThePublicSetter) {
  struct Case {
    int index;
    size_t length;
    bool stored;
  } cases[] = {
      {QV_LOGIN_NAME, 255, true},         {QV_LOGIN_NAME, 256, false},
      {QV_LOGIN_APPLICATION, 1000, true}, {QV_LOGIN_APPLICATION, 1001, false},
      {QV_LOGIN_NAME, 0, true},
  };
  for (const Case& c : cases) {
    // Gives each case a known value, so a refused text shows up as "old" and not as a leftover of
    // the case before.
    qv_set_string(c.index, "old");
    const std::string text(c.length, 'x');
    qv_set_string(c.index, text.c_str());
    EXPECT_EQ(std::string(qv_get_string(c.index)), c.stored ? text : "old")
        << c.index << " " << c.length;
  }
  qv_set_string(QV_LOGIN_NAME, "old");
  // A null text is stored as an empty one; it does not keep "old".
  qv_set_string(QV_LOGIN_NAME, nullptr);
  EXPECT_STREQ(qv_get_string(QV_LOGIN_NAME), "");
}

TEST_F(ApiAttributes, ReadOnlyAndWrongTypesAreLeftAlone) {
  // QV_LOGIN_PRIVILEGE_NAME (5) and QV_CITIZEN_IMMIGRATION_TIME (35) only servers set.
  instance->attributes.SetString(QV_LOGIN_PRIVILEGE_NAME, "kept");
  // The value was planted through the table's own setter, which ignores the read-only flag. The
  // public setter checks that flag and leaves "kept" in place.
  qv_set_string(QV_LOGIN_PRIVILEGE_NAME, "changed");
  EXPECT_STREQ(qv_get_string(QV_LOGIN_PRIVILEGE_NAME), "kept");
  instance->attributes.SetInt(QV_CITIZEN_IMMIGRATION_TIME, 12);
  qv_set_int(QV_CITIZEN_IMMIGRATION_TIME, 99);
  EXPECT_EQ(qv_get_int(QV_CITIZEN_IMMIGRATION_TIME), 12);
  // A string set through the int setter and the other way round.
  qv_set_string(QV_LOGIN_NAME, "alice");
  qv_set_int(QV_LOGIN_NAME, 3);
  EXPECT_STREQ(qv_get_string(QV_LOGIN_NAME), "alice");
  // Text that looks like a number is not parsed here, so the attribute keeps its initial 0.
  qv_set_string(QV_LOGIN_PRIVILEGE_NUMBER, "12");
  EXPECT_EQ(qv_get_int(QV_LOGIN_PRIVILEGE_NUMBER), 0);
}

// ---- interest mask ----------------------------------------------------------

TEST(InterestMask, EachBitFollowsItsSlots) {
  // Each case fills one slot and gives the whole mask that slot alone produces. Slot 6, for
  // example, gives 0x1 | 0x8 = 0x9, while slots 3, 13, 45 and 67 add no bit.
  struct Case {
    int slot;
    int32_t mask;
  } cases[] = {
      {0, 0x1},         {1, 0x1 | 0x2},   {2, 0x1},         {6, 0x1 | 0x8},  {7, 0x10},
      {8, 0x10},        {18, 0x1 | 0x20}, {19, 0x1 | 0x80}, {20, 0x1 | 0x4}, {22, 0x1000},
      {29, 0x400},      {30, 0x100},      {32, 0x800},      {34, 0x2000},    {36, 0x2000},
      {38, 0x1 | 0x40}, {39, 0x200},      {44, 0x200},      {46, 0x200},     {47, 0x800},
      {50, 0x800},      {52, 0x4000},     {59, 0x800},      {3, 0},          {13, 0},
      {45, 0},          {67, 0},
  };
  for (const Case& c : cases) {
    // A fresh, empty handler table for each case keeps the bits of earlier slots out of the
    // result.
    std::array<QvEventHandler, QV_EVENT_COUNT> events{};
    events[c.slot] = &NoEvent;
    EXPECT_EQ(ClientInstance::InterestMaskOf(events), c.mask) << "slot " << c.slot;
  }
}

TEST_F(ApiAttributes, ChatSlotSetsBitsZeroAndThreeAndClearsThemAgain) {
  qv_event_set(QV_EVENT_CHAT, &NoEvent);
  EXPECT_EQ(instance->interestMask, 0x9);
  // This slot shares bit 0 with the chat slot. Clearing chat must therefore drop only bit 3 (0x9
  // becomes 0x1), which needs a look at the remaining slots and not just a removal of the chat
  // bits.
  qv_event_set(QV_EVENT_AVATAR_ADD, &NoEvent);
  qv_event_set(QV_EVENT_CHAT, nullptr);
  EXPECT_EQ(instance->interestMask, 0x1);  // bit 0 stays for the avatar slot
  qv_event_set(QV_EVENT_AVATAR_ADD, nullptr);
  EXPECT_EQ(instance->interestMask, 0);
}

TEST_F(ApiAttributes, SlotsOutsideTheTablesChangeNothing) {
  // The counts are the first indices past each table. Together with -1 they must neither write a
  // slot nor change the mask.
  qv_event_set(QV_EVENT_COUNT, &NoEvent);
  qv_callback_set(QV_CALLBACK_COUNT, &NoCallback);
  qv_event_set(-1, &NoEvent);
  for (auto handler : instance->events) EXPECT_EQ(handler, nullptr);
  for (auto handler : instance->callbacks) EXPECT_EQ(handler, nullptr);
  EXPECT_EQ(instance->interestMask, 0);
}

TEST_F(ApiAttributes, DefaultsReachInstancesCreatedLater) {
  qv_event_set(QV_EVENT_CHAT, &NoEvent);
  qv_callback_set(QV_CALLBACK_LOGIN, &NoCallback);
  // Built directly and not through the library, so its slots start without the handlers. The loop
  // copies the defaults in by hand, and SetEvent brings the mask to 0x9 along the way.
  ClientInstance later;
  for (int slot = 0; slot < QV_EVENT_COUNT; ++slot) later.SetEvent(slot, qv_default_events[slot]);
  EXPECT_EQ(later.interestMask, 0x9);
  // Registration also reaches the instance that is current at the time, not only the defaults.
  EXPECT_EQ(instance->callbacks[QV_CALLBACK_LOGIN], &NoCallback);
}

// ---- instances --------------------------------------------------------------

TEST_F(ApiAttributes, DestroyTwiceOnlyRecomputesTheCurrentInstance) {
  // The new instance becomes the current one, so the first destroy below hits it and not the
  // fixture's instance.
  ClientInstance* second = AddBareInstance();

  qv_instance_destroy();
  EXPECT_TRUE(second->destroyed);
  EXPECT_EQ(qv_current_instance, instance);  // the last other live one

  qv_current_instance = second;  // a destroyed one made current by hand
  // Destroying an instance that is already marked does not pass the destroy on to another one. It
  // only selects a live instance as current again.
  qv_instance_destroy();
  EXPECT_FALSE(instance->destroyed);
  EXPECT_EQ(qv_current_instance, instance);

  qv_instance_destroy();
  EXPECT_TRUE(instance->destroyed);
  EXPECT_EQ(qv_current_instance, nullptr);
  qv_instance_destroy();  // nothing current: nothing to do
  EXPECT_EQ(qv_current_instance, nullptr);
  EXPECT_EQ(qv_instances.size(), 2u);  // freed only by the next poll

  // Destroy only marks an instance; the poll removes it from the list. Both pointers are usable up
  // to here and must not be read afterwards.
  qv_poll();
  EXPECT_TRUE(qv_instances.empty());
}

TEST_F(ApiAttributes, SecondInitDeletesEveryInstance) {
  // The fixture's instance pointer must not be used after this call, so the checks read only the
  // library's globals.
  qv_init();
  EXPECT_TRUE(qv_instances.empty());
  EXPECT_EQ(qv_current_instance, nullptr);
  EXPECT_EQ(qv_get_bool(QV_ENTER_GLOBAL), QV_REASON_NO_INSTANCE);
}

TEST_F(ApiAttributes, InstanceCarriesTheClientBuildNumberAndAClientId) {
  EXPECT_EQ(instance->clientNumber, kClientBuildNumber);
  EXPECT_TRUE(instance->blockingConnect);
  // Both time stamps start at the creation time, taken from the fixture's clock, not at zero.
  EXPECT_EQ(instance->universeBook.lastReceive, clock.NowSeconds());
  EXPECT_EQ(instance->voipcastBook.lastKeepAlive, clock.NowSeconds());
}

TEST_F(ApiAttributes, UnresolvableHostGives500AfterTenPausesAndKeepsTheCurrent) {
  setClientHostLookup(&NeverResolves);
  // Pauses made before this test may already be counted, so only the difference is checked. Ten
  // pauses adding up to 500 ms make 50 ms each.
  const int64_t slept = clock.SleptMillis();
  EXPECT_EQ(qv_instance_create("no-such-host", 6670), QV_REASON_RESOLVE_FAILED);
  EXPECT_EQ(clock.SleptMillis() - slept, 500);
  EXPECT_EQ(qv_current_instance, instance);
  // A host that cannot be resolved leaves no entry behind, unlike a refused connect, whose
  // instance stays listed until it is freed.
  EXPECT_EQ(qv_instances.size(), 1u);
}

TEST_F(ApiAttributes, GatewayModeStaysOff) {
  EXPECT_EQ(qv_gateway_set(""), QV_REASON_GATEWAY_RESOLVE_FAILED);
  // An address that needs no name lookup gets the same answer as the empty text.
  EXPECT_EQ(qv_gateway_set("127.0.0.1"), QV_REASON_GATEWAY_RESOLVE_FAILED);
}

// ---- instance creation over loopback ----------------------------------------

class ApiCreate : public ClientTest {};

TEST_F(ApiCreate, CreateWithCallbackReturnsAtOnceAndTheHandshakeStartsOnPoll) {
  InstallStandardHandlers();
  LoopbackServer server;
  ClientInstance* instance = CreateConnected(server);
  ASSERT_NE(instance, nullptr);
  // The instance is current at once, although its key exchange has not finished.
  EXPECT_EQ(qv_current_instance, instance);
  EXPECT_EQ(instance->createState, 2);
  EXPECT_EQ(instance->universeAddress, LoopbackIpv4());
  EXPECT_EQ(instance->universePort, server.port());
  EXPECT_TRUE(Fired().empty());  // callback 0 waits for the key exchange
}

TEST_F(ApiCreate, FailedConnectDestroysTheNewInstanceAndRestoresTheOldCurrent) {
  InstallStandardHandlers();
  LoopbackServer server;
  // Made before the refusing socket layer is installed, so this one connects normally and is the
  // instance to fall back to.
  ClientInstance* first = CreateConnected(server);
  ASSERT_NE(first, nullptr);

  // Connect refused at once by the socket layer.
  struct RefuseSocket : SocketOps {
    int Socket(int, int, int) override {
      errno = EMFILE;
      return -1;
    }
  };
  static RefuseSocket refuse;  // outlives the failed instance
  setClientSocketOps(&refuse);
  const int32_t reason = qv_instance_create("127.0.0.1", server.port());
  // Put back before the checks, so that an ASSERT that ends the test early cannot leave the
  // refusing layer installed.
  setClientSocketOps(nullptr);
  // The error number is the socket layer's; the caller gets a reason.
  EXPECT_EQ(reason, QV_REASON_SERVER_UNAVAILABLE);
  EXPECT_EQ(qv_current_instance, first);
  // The failed instance is marked but still listed behind the first. The ASSERT protects the
  // access to index 1.
  ASSERT_EQ(qv_instances.size(), 2u);
  ClientInstance* failed = qv_instances[1];
  EXPECT_TRUE(failed->destroyed);
  EXPECT_EQ(failed->createState, 0);
  // The connection's own book records a lost connection, while the caller and callback 0 get
  // "server unavailable".
  EXPECT_EQ(failed->universeBook.lastReason, QV_REASON_CONNECTION_LOST);
  // The failure went to callback 0 before the instance was marked.
  EXPECT_EQ(FiredCount(C(QV_CALLBACK_CREATE, QV_REASON_SERVER_UNAVAILABLE)), 1);
}

// A refused key-wrapping key is named where the user looks, and the create
// says the key was refused instead of waiting for a key exchange that
// cannot succeed.
TEST_F(ApiCreate, ARefusedKeyWrappingKeyIsNamedAndRefusesTheCreate) {
  struct Capture : ErrorSink {
    std::vector<std::string> lines;
    // Copies the text, so the captured lines do not depend on the caller's buffer.
    void Report(int, const char* text) override { lines.emplace_back(text); }
  };
  static Capture sink;  // outlives the library's use of it
  sink.lines.clear();
  setClientErrorSink(&sink);
  LoopbackServer server;
  for (const std::string& key : {std::string("12345"), std::string(64, '0')}) {
    sink.lines.clear();
    // The last argument lets the second key replace the first in the environment.
    ASSERT_EQ(setenv(kKeyWrapKeyVariable, key.c_str(), 1), 0);
    EXPECT_EQ(qv_instance_create("127.0.0.1", server.port()), QV_REASON_ENCRYPTION_FAILED) << key;
    ASSERT_EQ(sink.lines.size(), 1u) << key;
    EXPECT_NE(sink.lines[0].find("QV_KEY_WRAP_KEY"), std::string::npos) << sink.lines[0];
    EXPECT_EQ(sink.lines[0].find(key), std::string::npos) << "the key itself is never shown";
    // The key is refused before an instance is left in the list, so there is nothing to destroy or
    // poll away.
    EXPECT_TRUE(qv_instances.empty());
    EXPECT_FALSE(server.Accept(0));  // nothing was connected
  }
  // The environment belongs to the whole process; a key left behind would reach the creates of
  // later tests.
  unsetenv(kKeyWrapKeyVariable);
  setClientErrorSink(nullptr);
}

// A send the socket layer refuses reaches every request as "not connected",
// never as the error number itself: ECONNREFUSED (111) would read as the
// name check's QV_REASON_NAME_TRAILING_BLANK.
TEST_F(ApiCreate, ASendTheSocketRefusesIsNotConnectedNotItsErrorNumber) {
  InstallStandardHandlers();
  struct RefusingSends : SocketOps {
    bool refuse = false;
    ssize_t Send(int fd, const void* data, size_t length, int flags) override {
      // Until the flag is set, sends go to the real socket layer, so connecting works as usual.
      if (!refuse) return SocketOps::Send(fd, data, length, flags);
      errno = ECONNREFUSED;
      return -1;
    }
  };
  static RefusingSends ops;  // outlives the instance
  // The object is static and keeps its flag when the test is repeated in one process.
  ops.refuse = false;
  setClientSocketOps(&ops);
  LoopbackServer server;
  ClientInstance* instance = CreateConnected(server);
  ASSERT_NE(instance, nullptr);
  server.KeyWith(instance->universe);
  qv_set_string(QV_LOGIN_NAME, "bob");
  qv_set_string(QV_LOGIN_PASSWORD, "secret");

  ops.refuse = true;
  // If the two numbers differed, a leaked error number could not be mistaken for a reason and the
  // next check would lose its point.
  ASSERT_EQ(ECONNREFUSED, QV_REASON_NAME_TRAILING_BLANK);  // why it matters
  EXPECT_EQ(qv_login(), QV_REASON_NOT_CONNECTED);
  // Shows that the login got as far as the send. The connection keeps the raw error number while
  // the caller sees only the reason.
  EXPECT_EQ(instance->universe.lastSendError(), ECONNREFUSED);
  setClientSocketOps(nullptr);
}

}  // namespace
