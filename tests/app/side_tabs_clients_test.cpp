// Two programs against the development server under one private Xvfb with a
// window manager: each runs the whole program (appMain) in a process of its
// own, and is worked through its window with real input (xdotool) the way a
// user works it. A chat line typed in one appears in the other's Chat tab; a
// whisper reaches only its target; a contact request is answered on the
// other side; a telegram to a citizen who is offline waits and shows on the
// Messages tab once that citizen logs in. Screenshots are kept as artefacts.
//
// A program process is this test program again, running the test
// SideTabsPeer.DISABLED_Program (tests/support/program_peer.h). A third
// citizen, who needs no window, is a bare client of the library in the
// test's own process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/client_instance.h"
#include "client/qv_api.h"
#include "devserver/social_roles.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/program_peer.h"
#include "tests/support/xvfb_display.h"

namespace {

using test_support::ClientPeer;
using test_support::Rgba;
using test_support::RgbaImage;
using namespace std::chrono_literals;

// Runs only as a child of the tests below (by name).
TEST(SideTabsPeer, DISABLED_Program) {
  EXPECT_EQ(test_support::runPeerProgram(), 0);
}

class TwoClients : public client_test::DevServerFixture {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-clients-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("LP_NUM_THREADS", "2", 1);
    std::string error;
    // Room for two windows of 1200 x 680 side by side.
    ASSERT_TRUE(display_.start(2480, 800, error)) << error;
    ASSERT_TRUE(display_.startWindowManager(error)) << error;
    DevServerOptions options;
    options.users = {{"ann", "ann-demo"}, {"bob", "bob-demo"}, {"cleo", "cleo-demo"}};
    options.worlds = {"RARidivur", "Lobby"};
    StartServer(options, [&] { social_ = installSocialRoles(*m_server, m_login); });
  }
  void TearDown() override {
    peers_.clear();
    DevServerFixture::TearDown();
    display_.stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A program logged in as name, its window at x.
  ClientPeer* StartPeer(const std::string& name, const std::string& password, int x) {
    auto peer = std::make_unique<ClientPeer>(name, password, "SideTabsPeer.DISABLED_Program");
    peer->pump = [this] { PumpBareClient(); };
    std::string error;
    EXPECT_TRUE(peer->start(universePort(), root_, error)) << error;
    if (!peer->ok("frames 5") || !peer->ok("move " + std::to_string(x) + " 60") || !peer->logIn()) {
      ADD_FAILURE() << name << " did not log in";
      return nullptr;
    }
    peers_.push_back(std::move(peer));
    return peers_.back().get();
  }

  // ---- the citizen without a window: a bare client of the library ----
  bool BareLogIn(const char* name, const char* password, bool enter) {
    std::lock_guard lock(qv_api_mutex());
    if (qv_instance_create("127.0.0.1", universePort()) != 0) return false;
    qv_set_string(QV_LOGIN_NAME, name);
    qv_set_string(QV_LOGIN_PASSWORD, password);
    if (qv_login() != 0) return false;
    return !enter || qv_enter("RARidivur") == 0;
  }
  // The library's sockets are inherited by the processes started after
  // them, which would keep them open: the bare client logs in once the
  // programs run.
  void BareLogOut() {
    std::lock_guard lock(qv_api_mutex());
    qv_instance_destroy();
    qv_poll();
  }
  void PumpBareClient() {
    std::lock_guard lock(qv_api_mutex());
    qv_poll();
  }
  // A chat line of the bare client; a whisper when to names a member.
  void BareSay(const std::string& text, const std::string& to = "") {
    int32_t session = 0;
    if (!to.empty()) {
      m_server->call([&] {
        for (const DevWorldMember* member : m_login->world.members("RARidivur")) {
          if (member->name == to) session = member->session;
        }
      });
      ASSERT_NE(session, 0) << to << " is not in the room";
    }
    std::lock_guard lock(qv_api_mutex());
    ClientInstance* instance = qv_current_instance;
    ASSERT_NE(instance, nullptr);
    ProtocolMessage message;
    message.SetHeader(MSG_CHAT, 0, 0);
    message.AddString(TAG_CHAT_MESSAGE, text);
    if (session != 0) message.AddInt(TAG_AVATAR_SESSION, session);
    ApiCallScope scope;
    instance->world.Send(message);
  }

  // The state of contact name in peer's table ("" when not listed), and
  // whether it still waits for confirmation.
  static std::string Contact(ClientPeer& peer, const std::string& name) {
    for (const std::string& line : peer.report("contacts")) {
      if (!line.starts_with(name + "|")) continue;
      const size_t bar = line.find('|', name.size() + 1);
      const int options = std::atoi(line.c_str() + bar + 1);
      const std::string state = line.substr(name.size() + 1, bar - name.size() - 1);
      return (options & 0x3000) == 0x2000 ? "waiting" : state;
    }
    return "";
  }

  // cleo (the bare client) asks to become peer's contact; peer confirms in
  // its window. Requests arrive as telegrams, fetched when the Messages tab
  // is shown. True once peer lists cleo online.
  bool CleoAsksToBeAContact(ClientPeer& peer) {
    if (!BareLogIn("cleo", "cleo-demo", false)) return false;
    {
      std::lock_guard lock(qv_api_mutex());
      if (qv_contact_add(peer.name().c_str(), 0) != 0) return false;
    }
    return peer.ok("activate") && peer.ok("click tab:Messages") && peer.ok("click confirm:yes") &&
           peer.waitFor([&] { return Contact(peer, "cleo") == "1"; });
  }

  RgbaImage Capture(const std::string& artefact) {
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(display_.capture(image, error)) << error;
    test_support::writePng(image, test_support::artefactPath(artefact));
    return image;
  }

  std::filesystem::path root_;
  test_support::XvfbDisplay display_;
  std::shared_ptr<SocialRoles> social_;
  std::vector<std::unique_ptr<ClientPeer>> peers_;
};

constexpr int kLeft = 20;
constexpr int kRight = 1260;
// The whisper colour, (0.5, 0.5, 1.0).
const Rgba kWhisper{128, 128, 255, 255};

TEST_F(TwoClients, AChatLineReachesTheOtherAndAWhisperOnlyItsTarget) {
  ClientPeer* ann = StartPeer("ann", "ann-demo", kLeft);
  ClientPeer* bob = StartPeer("bob", "bob-demo", kRight);
  ASSERT_TRUE(ann && bob);
  ASSERT_TRUE(BareLogIn("cleo", "cleo-demo", true));

  ASSERT_TRUE(ann->ok("activate"));
  ASSERT_TRUE(ann->ok("click tab:Chat"));
  ASSERT_TRUE(ann->ok("click chat:field"));
  ASSERT_TRUE(ann->ok("type hello from ann"));
  ASSERT_TRUE(ann->ok("key Return"));
  EXPECT_TRUE(bob->waitFor([&] { return bob->reportHas("chat", "ann:\\thello from ann"); }));
  // The sender's own echo.
  EXPECT_TRUE(ann->reportHas("chat", "ann:\\thello from ann"));

  // cleo whispers to bob, then says a line to the room; once ann has that
  // line, the whisper, sent before it, would have reached her too.
  BareSay("psst, bob", "bob");
  BareSay("after the whisper");
  EXPECT_TRUE(
      bob->waitFor([&] { return bob->reportHas("chat", "whisper from cleo:\\tpsst, bob"); }));
  EXPECT_TRUE(ann->waitFor([&] { return ann->reportHas("chat", "cleo:\\tafter the whisper"); }));
  for (const std::string& line : ann->report("chat")) {
    EXPECT_EQ(line.find("psst"), std::string::npos) << line;
  }

  ASSERT_TRUE(bob->ok("activate"));
  ASSERT_TRUE(bob->ok("click tab:Chat"));
  ASSERT_TRUE(bob->ok("frames 10"));
  const RgbaImage image = Capture("two_clients_chat.png");
  // bob's window (right) shows the whisper in its colour; ann's does not.
  EXPECT_TRUE(image.boxHas(kRight + 600, 100, 600, 500, kWhisper, 20));
  EXPECT_FALSE(image.boxHas(kLeft + 600, 100, 600, 500, kWhisper, 20));
}

TEST_F(TwoClients, AContactRequestIsConfirmedOnTheOtherSide) {
  // ann's first contact comes from cleo, so that ann has a row whose menu
  // offers "Add new Contact".
  ClientPeer* ann = StartPeer("ann", "ann-demo", kLeft);
  ClientPeer* bob = StartPeer("bob", "bob-demo", kRight);
  ASSERT_TRUE(ann && bob);
  ASSERT_TRUE(CleoAsksToBeAContact(*ann));

  ASSERT_TRUE(ann->ok("click tab:Contacts"));
  ASSERT_TRUE(ann->ok("click contact:cleo"));
  ASSERT_TRUE(ann->ok("click contact:menu:Add new Contact"));
  ASSERT_TRUE(ann->ok("click addcontact:field"));
  ASSERT_TRUE(ann->ok("type bob"));
  ASSERT_TRUE(ann->ok("key Return"));
  // bob waits for his answer in ann's list.
  EXPECT_TRUE(ann->waitFor([&] { return Contact(*ann, "bob") == "waiting"; }));

  ASSERT_TRUE(bob->ok("activate"));
  ASSERT_TRUE(bob->ok("click tab:Messages"));
  ASSERT_TRUE(bob->ok("frames 10"));
  Capture("two_clients_contact_request.png");
  // The request's popup holds the window until it is answered; then bob's
  // Contacts tab lists ann.
  ASSERT_TRUE(bob->ok("click confirm:yes"));
  ASSERT_TRUE(bob->ok("click tab:Contacts"));
  // Both lists hold the other, confirmed and online.
  EXPECT_TRUE(bob->waitFor([&] { return Contact(*bob, "ann") == "1"; }));
  EXPECT_TRUE(ann->waitFor([&] { return Contact(*ann, "bob") == "1"; }));
  ASSERT_TRUE(ann->ok("frames 10"));
  const RgbaImage image = Capture("two_clients_contacts.png");
  // Each Contacts tab shows an online contact's green glyph.
  const Rgba online{0, 168, 0, 255};
  EXPECT_TRUE(image.boxHas(kRight + 600, 100, 100, 200, online, 24));
  EXPECT_TRUE(image.boxHas(kLeft + 600, 100, 100, 200, online, 24));
}

TEST_F(TwoClients, ATelegramToAnOfflineCitizenWaitsAndShowsWhenTheyLogIn) {
  // cleo becomes ann's contact, so that ann can choose her as a recipient,
  // and then goes offline.
  ClientPeer* ann = StartPeer("ann", "ann-demo", kLeft);
  ASSERT_TRUE(ann);
  ASSERT_TRUE(CleoAsksToBeAContact(*ann));
  BareLogOut();
  ASSERT_TRUE(ann->waitFor([&] { return Contact(*ann, "cleo") == "0"; }));

  ASSERT_TRUE(ann->ok("click telegram:recipients"));
  ASSERT_TRUE(ann->ok("click telegram:recipient:cleo"));
  ASSERT_TRUE(ann->ok("click telegram:field"));
  ASSERT_TRUE(ann->ok("type see you tomorrow"));
  ASSERT_TRUE(ann->ok("click telegram:send"));
  // It waits on the server for cleo (citizen 1002), and ann has it as sent.
  size_t waiting = 0;
  ASSERT_TRUE(ann->waitFor([&] {
    m_server->call([&] { waiting = social_->telegrams.waiting(1002); });
    return waiting == 1;
  }));
  EXPECT_TRUE(ann->waitFor([&] { return ann->reportHas("history", "cleo|2|see you tomorrow"); }));
  ASSERT_TRUE(ann->ok("frames 10"));
  Capture("two_clients_telegram_sent.png");

  // cleo logs in with the program: the Messages tab carries the mark, and
  // shows the telegram once opened.
  ClientPeer* cleo = StartPeer("cleo", "cleo-demo", kRight);
  ASSERT_TRUE(cleo);
  ASSERT_TRUE(cleo->waitFor([&] { return cleo->ask("mark") == "1"; }));
  ASSERT_TRUE(cleo->ok("activate"));
  ASSERT_TRUE(cleo->ok("click tab:Messages"));
  EXPECT_TRUE(cleo->waitFor([&] { return cleo->ask("mark") == "0"; }));
  EXPECT_TRUE(cleo->waitFor([&] { return cleo->reportHas("history", "ann|1|see you tomorrow"); }));
  ASSERT_TRUE(cleo->ok("frames 10"));
  const RgbaImage image = Capture("two_clients_telegram_received.png");
  // The received telegram's header, (0.8, 0, 0), in cleo's window.
  EXPECT_TRUE(image.boxHas(kRight + 600, 100, 600, 400, Rgba{204, 0, 0, 255}, 24));
  m_server->call([&] { waiting = social_->telegrams.waiting(1002); });
  EXPECT_EQ(waiting, 0u);
}

}  // namespace
