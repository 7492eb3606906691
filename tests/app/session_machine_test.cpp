// The session state machine against the development server, turn by turn:
// from credentials to voice ready, and every failure branch with the
// deadlines that get it out again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "app/client_event_handlers.h"
#include "client/client_instance.h"
#include "tests/app/session_devserver_fixture.h"

namespace session_test {
namespace {

using S = std::vector<int32_t>;

// 1 connecting, 2 connected, 4 logging in, 5 logged in, 7 heading to the
// room, 8 enter accepted, 10 placing the avatar, 11 in the room, 12 voice.
const S kLoginToVoice = {1, 2, 4, 5, 7, 8, 10, 11, 12};

TEST_F(SessionAgainstDevServer, CredentialsLeadToVoiceReadyThroughEveryState) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady()) << ShowStatus();
  EXPECT_EQ(StateLog::TakeInLoginOrder(), kLoginToVoice);
  EXPECT_EQ(ShowStatus(), "Voice ready");

  SessionContext& s = sessionContext();
  EXPECT_EQ(s.ownNameCopy(), "bob");
  EXPECT_EQ(s.currentRoom(), kDefaultRoom);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_LOGIN), 1);
  EXPECT_TRUE(TurnUntil([&] { return Received(ConnectionKind::World, MSG_STATE) == 1; }));
  // The own options were unknown on both sides: the default went out once.
  EXPECT_TRUE(TurnUntil([] { return sessionContext().ownContactOptions.load() == 0x2005; }));
  EXPECT_TRUE(
      TurnUntil([&] { return Received(ConnectionKind::Universe, MSG_CONTACT_CHANGE) == 1; }));
  // The world list and the journal were read.
  EXPECT_TRUE(TurnUntil([] { return sessionContext().journalComplete.load(); }));
  EXPECT_TRUE(TurnUntil([&] {
    return s.withTables([](SessionTables& t) { return t.worldStatus.count("Lobby") == 1; });
  }));
  EXPECT_GE(Received(ConnectionKind::Universe, MSG_TELEGRAM_JOURNAL), 1);
  // Nothing else happens while all is well.
  Turns(50);
  EXPECT_TRUE(StateLog::Take().empty());
}

TEST_F(SessionAgainstDevServer, CredentialsTooShortNeverConnect) {
  for (auto [name, password] : {std::pair{"bo", "secret"}, std::pair{"bob", "four"}}) {
    LogIn(name, password);
    Turns(5);
    EXPECT_EQ(sessionContext().state.load(), SessionState::Idle) << name << "/" << password;
    EXPECT_EQ(sessionContext().loginNameCopy(), "");
  }
  EXPECT_EQ(m_server->securedCount(ConnectionKind::Universe), 0);
  EXPECT_EQ(ShowStatus(), "Please enter Name and Password");
}

TEST_F(SessionAgainstDevServer, AWrongPasswordStopsAtLoginFailedUntilTheUserTriesAgain) {
  LogIn("bob", "not-the-password");
  ASSERT_TRUE(TurnUntilState(SessionState::LoginFailed));
  EXPECT_EQ(StateLog::TakeInLoginOrder(), (S{1, 2, 4, 6}));
  EXPECT_EQ(ShowStatus(), "Login failed - password wrong");

  // Shown: the instance goes, and nothing more happens.
  Turns(20);
  SessionContext& s = sessionContext();
  EXPECT_EQ(s.clientInstance.load(), nullptr);
  EXPECT_EQ(s.state.load(), SessionState::LoginFailed);
  EXPECT_EQ(m_server->securedCount(ConnectionKind::Universe), 1);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_LOGIN), 1);

  // The login window's button: a new login.
  s.errorShown = false;
  setSessionState(SessionState::Idle);
  LogIn("bob", "secret");
  s.reconnectRequested = true;
  ASSERT_TRUE(ReachVoiceReady());
}

TEST_F(SessionAgainstDevServer, AnUnknownRoomFailsAndFallsBackToTheDefaultRoom) {
  sessionContext().setCurrentRoom("Nowhere");
  LogIn("bob", "secret");
  ASSERT_TRUE(TurnUntilState(SessionState::EnterFailed));
  EXPECT_EQ(StateLog::TakeInLoginOrder(), (S{1, 2, 4, 5, 7, 9}));
  EXPECT_EQ(ShowStatus(), "Room enter failed - room does not exist");
  EXPECT_EQ(sessionContext().currentRoom(), kDefaultRoom);
}

TEST_F(SessionAgainstDevServer, AnUnansweredEnterIsTriedAgainAfterItsDeadline) {
  Swallow(ConnectionKind::Universe, MSG_WORLD_LOOKUP);
  LogIn("bob", "secret");
  ASSERT_TRUE(TurnUntilState(SessionState::HeadingToRoom));
  Turns(30);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_WORLD_LOOKUP), 1);
  EXPECT_EQ(sessionContext().state.load(), SessionState::HeadingToRoom);

  Advance(19001);
  ASSERT_TRUE(TurnUntil([&] { return Received(ConnectionKind::Universe, MSG_WORLD_LOOKUP) == 2; }));
  EXPECT_EQ(sessionContext().state.load(), SessionState::HeadingToRoom);
}

// A server that keeps the connection but never answers the login: once
// the step's 19000 ms are up the session connects anew, instead of showing
// "Logging in ..." for good.
TEST_F(SessionAgainstDevServer, AnUnansweredLoginConnectsAnewAfterItsDeadline) {
  Swallow(ConnectionKind::Universe, MSG_LOGIN);
  LogIn("bob", "secret");
  ASSERT_TRUE(TurnUntil([&] { return Received(ConnectionKind::Universe, MSG_LOGIN) == 1; }));
  Turns(30);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_LOGIN), 1);
  EXPECT_EQ(StateLog::TakeInLoginOrder(), (S{1, 2, 4}));

  Advance(19001);
  ASSERT_TRUE(TurnUntil([&] { return Received(ConnectionKind::Universe, MSG_LOGIN) == 2; }));
  EXPECT_EQ(StateLog::TakeInLoginOrder(), (S{1, 2, 4}));
  EXPECT_EQ(m_server->securedCount(ConnectionKind::Universe), 2);
}

// Regression guard: the password is in no text the program prints, shows
// or keeps in its tables, on a refused login and on a good one.
TEST_F(SessionAgainstDevServer, ThePasswordReachesNoOutputStatusOrTable) {
  const std::string wrong = "hatter-tea-party";
  const std::string right = "wonderland";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string shown;
  LogIn("alice", wrong.c_str());
  const bool refused = TurnUntilState(SessionState::LoginFailed);
  shown += ShowStatus();
  Turns(3);
  SessionContext& s = sessionContext();
  s.errorShown = false;
  setSessionState(SessionState::Idle);
  LogIn("alice", right.c_str());
  s.reconnectRequested = true;
  const bool ready = ReachVoiceReady();
  shown += ShowStatus();
  std::string printed = testing::internal::GetCapturedStdout();
  printed += testing::internal::GetCapturedStderr();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(ready);

  std::string kept = s.loginNameCopy() + s.ownNameCopy() + s.systemInfo.data();
  for (const std::string& line : s.copyChatLog()) kept += line;
  for (const auto& [key, entry] : s.copyHistory()) kept += entry.peer + entry.text;
  for (const std::string& secret : {wrong, right}) {
    EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    EXPECT_EQ(kept.find(secret), std::string::npos) << kept;
  }
}

// The enter is accepted (8) before the room's attributes show that it has
// no voice (9): unseen by a user, the avatar step finds the room left and
// the session enters the default room instead.
TEST_F(SessionAgainstDevServer, ARoomWithoutVoiceFailsAndTheDefaultRoomIsEnteredInstead) {
  sessionContext().setCurrentRoom("Quiet");
  LogIn("bob", "secret");
  ASSERT_TRUE(TurnUntilState(SessionState::EnterFailed));
  EXPECT_EQ(sessionContext().enterResult.load(), -1);
  EXPECT_EQ(sessionContext().currentRoom(), kDefaultRoom);
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
  EXPECT_EQ(StateLog::TakeInLoginOrder(), (S{1, 2, 4, 5, 7, 8, 9, 10, 7, 8, 10, 11, 12}));
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_WORLD_LOOKUP), 2);
}

// A room that stops naming a voice-cast server while the session is in it
// leaves the session in 9 for 5000 ms, then the default room is entered.
TEST_F(SessionAgainstDevServer, ARoomThatLosesItsVoiceIsLeftForTheDefaultRoomAfterFiveSeconds) {
  sessionContext().setCurrentRoom("Lobby");
  LogIn("bob", "secret");
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
  StateLog::Take();
  {
    // What a capability update of the room without its server does.
    SessionOperationLock operation;
    std::lock_guard lock(qv_api_mutex());
    qv_current_instance->attributes.SetString(QV_WORLD_VOIPCAST_HOST, "");
    onWorldAttributes();
  }
  EXPECT_EQ(sessionContext().state.load(), SessionState::EnterFailed);
  Turns(30);
  EXPECT_EQ(sessionContext().state.load(), SessionState::EnterFailed);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_WORLD_LOOKUP), 1);

  Advance(5001);
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
  EXPECT_EQ(StateLog::Take(), (S{9, 7, 8, 10, 11, 12}));
  EXPECT_EQ(sessionContext().currentRoom(), kDefaultRoom);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_WORLD_LOOKUP), 2);
}

TEST_F(SessionAgainstDevServer, AShownRoomFailureWaitsForANewLoginThatEntersTheDefaultRoom) {
  sessionContext().setCurrentRoom("Quiet");
  LogIn("bob", "secret");
  ASSERT_TRUE(TurnUntilState(SessionState::EnterFailed));
  EXPECT_EQ(ShowStatus(), "Room enter failed");
  Advance(5001);
  Turns(20);
  EXPECT_EQ(sessionContext().state.load(), SessionState::EnterFailed);
  EXPECT_EQ(sessionContext().clientInstance.load(), nullptr);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_WORLD_LOOKUP), 1);

  SessionContext& s = sessionContext();
  s.errorShown = false;
  setSessionState(SessionState::Idle);
  LogIn("bob", "secret");
  s.reconnectRequested = true;
  StateLog::Take();
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
  EXPECT_EQ(StateLog::TakeInLoginOrder(), kLoginToVoice);
}

TEST_F(SessionAgainstDevServer, UniverseLossReconnectsToVoiceReady) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  StateLog::Take();
  DropSessions(ConnectionKind::Universe);
  ASSERT_TRUE(TurnUntilState(SessionState::Reconnecting));
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
  S states = StateLog::TakeInLoginOrder();
  ASSERT_FALSE(states.empty());
  // The world goes with the universe; the universe loss is what shows.
  if (states.front() == 14) states.erase(states.begin());
  S expected = {13};
  expected.insert(expected.end(), kLoginToVoice.begin(), kLoginToVoice.end());
  EXPECT_EQ(states, expected);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_LOGIN), 2);
}

TEST_F(SessionAgainstDevServer, WorldLossReentersToVoiceReady) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  StateLog::Take();
  DropSessions(ConnectionKind::World);
  ASSERT_TRUE(TurnUntilState(SessionState::Reentering));
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
  EXPECT_EQ(StateLog::Take(), (S{14, 7, 8, 10, 11, 12}));
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_LOGIN), 1);
  EXPECT_TRUE(TurnUntil([&] { return Received(ConnectionKind::World, MSG_STATE) == 2; }));
}

TEST_F(SessionAgainstDevServer, NoVoiceCastLoginInTimeNamesTheServerAgain) {
  OnServer([](SocialRoles& roles) { roles.voipcast.setLoginRefusal(404); });
  LogIn("bob", "secret");
  ASSERT_TRUE(
      TurnUntil([&] { return Received(ConnectionKind::Voipcast, MSG_VOIPCAST_LOGIN) >= 1; }));
  Turns(10);
  SessionContext& s = sessionContext();
  EXPECT_EQ(s.state.load(), SessionState::InRoom);

  const int64_t before = s.deadline.load();
  Advance(19001);
  sessionTurn();
  EXPECT_GT(s.deadline.load(), before + 19000);
  EXPECT_LE(s.deadline.load(), sessionNowMs() + 19000);
  EXPECT_EQ(s.state.load(), SessionState::InRoom);

  OnServer([](SocialRoles& roles) { roles.voipcast.setLoginRefusal(0); });
  Advance(11000);
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
}

TEST_F(SessionAgainstDevServer, LosingOnlyTheVoiceShowsIdleUntilTheLibraryLogsInAgain) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  const int journals = Received(ConnectionKind::Universe, MSG_TELEGRAM_JOURNAL);
  StateLog::Take();
  DropSessions(ConnectionKind::Voipcast);
  ASSERT_TRUE(TurnUntilState(SessionState::Idle));
  EXPECT_EQ(ShowStatus(), "Please enter Name and Password");
  Advance(11000);
  ASSERT_TRUE(TurnUntilState(SessionState::VoiceReady));
  EXPECT_EQ(StateLog::Take(), (S{0, 12}));
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_TELEGRAM_JOURNAL), journals);
}

TEST_F(SessionAgainstDevServer, VoiceReadyRefreshesTheWorldListAndTheJournal) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  ASSERT_TRUE(TurnUntil([] { return sessionContext().journalComplete.load(); }));
  const int lists = Received(ConnectionKind::Universe, MSG_WORLD_LIST);
  const int journals = Received(ConnectionKind::Universe, MSG_TELEGRAM_JOURNAL);
  Turns(20);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_WORLD_LIST), lists);
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_TELEGRAM_JOURNAL), journals);

  Advance(27001);
  ASSERT_TRUE(
      TurnUntil([&] { return Received(ConnectionKind::Universe, MSG_WORLD_LIST) > lists; }));
  m_sessionClock.AdvanceWall(241);
  ASSERT_TRUE(TurnUntil(
      [&] { return Received(ConnectionKind::Universe, MSG_TELEGRAM_JOURNAL) > journals; }));
  EXPECT_TRUE(TurnUntil([] { return sessionContext().journalComplete.load(); }));
}

TEST_F(SessionAgainstDevServer, ATelegramRequestingContactIsConfirmedOrQueued) {
  LogIn("bob", "secret");
  ASSERT_TRUE(ReachVoiceReady());
  // The default own options ask for confirmation: queued.
  ASSERT_TRUE(TurnUntil([] { return sessionContext().ownContactOptions.load() == 0x2005; }));
  OnServer([](SocialRoles& roles) { roles.telegrams.deliver(1001, 1000, "\x0A\x01(1001)alice"); });
  // The notice is fetched as the Messages tab would.
  ASSERT_TRUE(TurnUntil([] { return sessionContext().newMessage.load(); }));
  {
    std::lock_guard lock(qv_api_mutex());
    qv_telegram_get();
  }
  ASSERT_TRUE(TurnUntil([] { return !sessionContext().copyPendingRequests().empty(); }));
  EXPECT_EQ(sessionContext().copyPendingRequests(),
            (std::map<int32_t, std::string>{{1001, "alice"}}));
  EXPECT_EQ(Received(ConnectionKind::Universe, MSG_CONTACT_CONFIRM), 0);
  // The notice came before the fetch, so the handler fetched once more.
  // Its answer is in before the next telegram is delivered: otherwise that
  // fetch could bring the next one in the poll that brings its notice, and
  // the notice would never be seen on its own.
  ASSERT_TRUE(TurnUntil([&] { return Received(ConnectionKind::Universe, MSG_TELEGRAM_GET) == 2; }));
  OnServer([](SocialRoles&) {});
  Turns(5);
  ASSERT_FALSE(sessionContext().newMessage.load());

  // With confirmation off, the next request is answered at once.
  sessionContext().ownContactOptions = 0x1005;
  OnServer([](SocialRoles& roles) { roles.telegrams.deliver(1001, 1000, "\x0A\x01(1001)alice"); });
  ASSERT_TRUE(TurnUntil([] { return sessionContext().newMessage.load(); }));
  {
    std::lock_guard lock(qv_api_mutex());
    qv_telegram_get();
  }
  ASSERT_TRUE(
      TurnUntil([&] { return Received(ConnectionKind::Universe, MSG_CONTACT_CONFIRM) == 1; }));
  EXPECT_EQ(sessionContext().copyChatLog().back(), "\ralice added you to contacts.");
}

// Connections the kernel completed for listener and nobody accepted yet.
int PendingConnections(int listener) {
  int n = 0;
  for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0; ++n) ::close(fd);
  return n;
}

// A loopback port held for the test: listening (the kernel accepts for it,
// nobody answers), or only bound, so connects are refused and no other
// test's server can take the port meanwhile. The caller closes the socket.
int LoopbackSocket(bool listening, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listening && ::listen(fd, 8) != 0) return -1;
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

void UsePort(uint16_t port) {
  SessionSettings settings;
  settings.authPort = port;
  setSessionSettings(settings);
}

bool OnlyConnectStates(const S& states) {
  // A failed or dropped universe connection takes the (unconnected) world
  // down with it in the library's report: 14 comes right before 13.
  return std::all_of(states.begin(), states.end(), [](int32_t state) {
    return state == 1 || state == 3 || state == 13 || state == 14;
  });
}

TEST_F(SessionAgainstDevServer, AServerThatAcceptsAndNeverAnswersIsLeftAfterItsSilence) {
  uint16_t port = 0;
  const int listener = LoopbackSocket(true, port);
  ASSERT_GT(listener, 0);
  UsePort(port);

  LogIn("bob", "secret");
  Turns(30);
  EXPECT_EQ(sessionContext().state.load(), SessionState::Connecting);
  EXPECT_EQ(ShowStatus(), "Connecting ...");
  EXPECT_EQ(StateLog::Take(), (S{1}));
  EXPECT_EQ(PendingConnections(listener), 1);

  // The library drops a connection silent for 91 s; the session connects
  // again by itself.
  Advance(92000);
  ASSERT_TRUE(TurnUntil(
      [] {
        const S seen = StateLog::Peek();
        return std::find(seen.begin(), seen.end(), 13) != seen.end();
      },
      5));
  ASSERT_TRUE(TurnUntil([&] { return PendingConnections(listener) == 1; }, 10));
  const S states = StateLog::Take();
  EXPECT_TRUE(OnlyConnectStates(states)) << testing::PrintToString(states);
  EXPECT_EQ(states.back(), 1) << testing::PrintToString(states);
  ::close(listener);
}

TEST_F(SessionAgainstDevServer, ARefusedConnectIsTriedAgainEveryTurn) {
  uint16_t port = 0;
  const int bound = LoopbackSocket(false, port);
  ASSERT_GT(bound, 0);
  UsePort(port);

  LogIn("bob", "secret");
  Turns(10);
  const S states = StateLog::Take();
  EXPECT_TRUE(OnlyConnectStates(states)) << testing::PrintToString(states);
  EXPECT_GE(std::count(states.begin(), states.end(), 1), 8) << testing::PrintToString(states);
  EXPECT_GE(std::count(states.begin(), states.end(), 13), 8);
  EXPECT_EQ(ShowStatus(), "Disconnected, will reconnect ...");
  ::close(bound);
}

}  // namespace
}  // namespace session_test
