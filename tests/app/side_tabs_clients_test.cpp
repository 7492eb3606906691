// Two programs against the development server under one private Xvfb with a
// window manager: each runs the whole program (appMain) in a process of its
// own, and is worked through its window with real input (xdotool) the way a
// user works it. A chat line typed in one appears in the other's Chat tab; a
// whisper reaches only its target; a contact request is answered on the
// other side; a telegram to a citizen who is offline waits and shows on the
// Messages tab once that citizen logs in. Screenshots are kept as artefacts.
//
// A program process is this test program again, running the test
// SideTabsPeer.DISABLED_Program, which only runs when asked for by name. It
// takes one command a line on a socket (ClientPeer below) and answers when
// the command is done: clicks on the items the panels name
// (app/ui/panel_widgets.h), typing and keys, and reports of its session
// tables. A third citizen, who needs no window, is a bare client of the
// library in the test's own process.
#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_main.h"
#include "app/contact_operations.h"
#include "app/session_context.h"
#include "app/ui/panel_widgets.h"
#include "app/ui/sdl_gl_render.h"
#include "client/client_instance.h"
#include "client/qv_api.h"
#include "devserver/social_roles.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/record_tags.h"
#include "tests/support/child_process.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/keyring.h"
#include "tests/support/xvfb_display.h"

namespace {

using test_support::ChildProcess;
using test_support::Rgba;
using test_support::RgbaImage;
using namespace std::chrono_literals;

// ---- text on the command socket ---------------------------------------------

// Chat lines carry tabs and carriage returns; a report line carries none.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

void writeLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// ---- the program process ----------------------------------------------------

// Works the program from its commands, one at a time, between its frames.
class PeerControl {
 public:
  explicit PeerControl(int fd) : m_fd(fd) {}

  // After every frame; false ends the program.
  bool afterFrame(SdlGlRender& app) {
    if (m_tool.running()) return true;
    if (m_toolStarted) {
      m_toolStarted = false;
      writeLine(m_fd, "ok");
    }
    if (!m_current) {
      readCommands();
      if (m_commands.empty()) return true;
      m_current = m_commands.front();
      m_commands.pop_front();
      m_frames = 0;
    }
    return run(app, *m_current);
  }

 private:
  void readCommands() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      m_input.append(buffer, static_cast<size_t>(n));
    }
    size_t end = 0;
    while ((end = m_input.find('\n')) != std::string::npos) {
      m_commands.push_back(m_input.substr(0, end));
      m_input.erase(0, end + 1);
    }
  }

  void startTool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::string error;
    if (!m_tool.start(args, error)) {
      writeLine(m_fd, "error " + error);
      return;
    }
    m_toolStarted = true;
  }

  void done(const std::string& reply) {
    writeLine(m_fd, reply);
    m_current.reset();
  }

  // One command; true to go on. A command that waits keeps m_current.
  bool run(SdlGlRender& app, const std::string& command) {
    const size_t blank = command.find(' ');
    const std::string verb = command.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : command.substr(blank + 1);
    SessionContext& session = sessionContext();
    if (verb == "quit") {
      writeLine(m_fd, "ok");
      return false;
    }
    if (verb == "activate") {
      m_current.reset();
      startTool(
          {"search", "--sync", "--pid", std::to_string(getpid()), "windowactivate", "--sync"});
    } else if (verb == "move") {
      int x = 0;
      int y = 0;
      sscanf(rest.c_str(), "%d %d", &x, &y);
      SDL_SetWindowPosition(app.ui.window, x, y);
      done("ok");
    } else if (verb == "click") {
      // The item may show only a few frames later (a tab's contents, a popup).
      const std::optional<ItemRect> rect = itemRectOf(rest);
      if (!rect) {
        if (++m_frames > 300) done("missing " + rest);
        return true;
      }
      int x = 0;
      int y = 0;
      SDL_GetWindowPosition(app.ui.window, &x, &y);
      const int cx = x + static_cast<int>((rect->min.x + rect->max.x) / 2);
      const int cy = y + static_cast<int>((rect->min.y + rect->max.y) / 2);
      m_current.reset();
      startTool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy), "click", "1"});
    } else if (verb == "type") {
      m_current.reset();
      startTool({"type", "--delay", "20", rest});
    } else if (verb == "key") {
      m_current.reset();
      startTool({"key", rest});
    } else if (verb == "frames") {
      if (++m_frames >= std::atoi(rest.c_str())) done("ok");
    } else if (verb == "state") {
      done(std::to_string(app.stateSnapshot));
    } else if (verb == "mark") {
      done(app.ui.messageMark ? "1" : "0");
    } else if (verb == "chat") {
      for (const std::string& line : session.copyChatLog()) writeLine(m_fd, "> " + escape(line));
      done("end");
    } else if (verb == "history") {
      for (const auto& [key, entry] : session.copyHistory()) {
        writeLine(m_fd, "> " + escape(entry.peer) + "|" + std::to_string(entry.status) + "|" +
                            escape(entry.text));
      }
      done("end");
    } else if (verb == "contacts") {
      for (const auto& [name, contact] : copyContactTable()) {
        writeLine(m_fd, "> " + escape(name) + "|" + std::to_string(contact.state) + "|" +
                            std::to_string(contact.options));
      }
      done("end");
    } else {
      done("unknown " + verb);
    }
    return true;
  }

  int m_fd;
  std::string m_input;
  std::deque<std::string> m_commands;
  std::optional<std::string> m_current;
  int m_frames = 0;
  ChildProcess m_tool;
  bool m_toolStarted = false;
};

// Runs only as a child of the tests below (by name, with the command socket
// in QV_PEER_FD).
TEST(SideTabsPeer, DISABLED_Program) {
  const char* fd = std::getenv("QV_PEER_FD");
  const char* port = std::getenv("QV_PEER_PORT");
  ASSERT_NE(fd, nullptr);
  ASSERT_NE(port, nullptr);
  test_support::useNoSessionBus(std::getenv("XDG_DATA_HOME"));
  recordItemRects(true);
  PeerControl control(std::atoi(fd));
  std::vector<std::string> args = {"velmo-collab", "--auth-host", "127.0.0.1", "--auth-port", port};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  AppRunHooks hooks;
  hooks.afterFrame = [&](SdlGlRender& app) { return control.afterFrame(app); };
  EXPECT_EQ(appMain(static_cast<int>(args.size()), argv.data(), &hooks), 0);
}

// ---- the test's side --------------------------------------------------------

// One program process and its command socket.
class ClientPeer {
 public:
  ClientPeer(std::string name, std::string password)
      : m_name(std::move(name)), m_password(std::move(password)) {}
  ~ClientPeer() { stop(); }

  const std::string& name() const { return m_name; }

  // Starts the program with its own settings folder under root.
  bool start(uint16_t port, const std::filesystem::path& root, std::string& error) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      error = "socketpair";
      return false;
    }
    m_fd = fds[0];
    const std::filesystem::path home = root / m_name;
    std::filesystem::create_directories(home);
    ChildProcess::Options options;
    options.keepFd = fds[1];
    options.logPath = (home / "program.log").string();
    options.extraEnv = {
        "QV_PEER_FD=" + std::to_string(fds[1]), "QV_PEER_PORT=" + std::to_string(port),
        "XDG_DATA_HOME=" + home.string(),       "HOME=" + home.string(),
        "QV_TEST_AUDIO_DRIVER=dummy",           "LP_NUM_THREADS=2"};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const bool started = m_process.start(
        {self, "--gtest_also_run_disabled_tests", "--gtest_filter=SideTabsPeer.DISABLED_Program"},
        error, options);
    close(fds[1]);
    return started;
  }
  void stop() {
    m_process.stop();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // The program ends by itself (as when its user closes it).
  bool quit() {
    if (ask("quit") != "ok") return false;
    return m_process.wait(30s) == 0;
  }

  // Sends a command and returns its answer ("" after limit); pump runs
  // while waiting (the test's own client keeps its connection alive).
  std::string ask(const std::string& command, std::chrono::milliseconds limit = 60s) {
    writeLine(m_fd, command);
    return answer(limit);
  }
  bool ok(const std::string& command) {
    const std::string reply = ask(command);
    EXPECT_EQ(reply, "ok") << m_name << ": " << command;
    return reply == "ok";
  }
  // A report: its lines without their "> ".
  std::vector<std::string> report(const std::string& command) {
    writeLine(m_fd, command);
    std::vector<std::string> lines;
    for (std::string line = answer(30s); line.starts_with("> "); line = answer(30s)) {
      lines.push_back(line.substr(2));
    }
    return lines;
  }
  bool reportHas(const std::string& command, const std::string& line) {
    const std::vector<std::string> lines = report(command);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Asks until until() holds for the answer, at most limit.
  bool waitFor(const std::function<bool()>& until, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!until()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (pump) pump();
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Through the login window, as typed; true once the main screen shows.
  bool logIn() {
    if (!ok("activate") || !ok("type " + m_name) || !ok("key Return") ||
        !ok("type " + m_password) || !ok("key Return")) {
      return false;
    }
    return waitFor([&] { return ask("state") == "12"; });
  }

  std::function<void()> pump;

 private:
  // The next line from the program; bytes of a line not complete yet wait
  // in m_input.
  std::string answer(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t newline = m_input.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_input.substr(0, newline);
        m_input.erase(0, newline + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > end || !m_process.running()) return "";
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) m_input.append(buffer, static_cast<size_t>(n));
      }
      if (pump) pump();
    }
  }

  std::string m_name;
  std::string m_password;
  ChildProcess m_process;
  int m_fd = -1;
  std::string m_input;
};

class TwoClients : public client_test::DevServerFixture {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-clients-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    setenv("LP_NUM_THREADS", "2", 1);
    std::string error;
    // Room for two windows of 1200 x 680 side by side.
    ASSERT_TRUE(m_display.start(2480, 800, error)) << error;
    ASSERT_TRUE(m_display.startWindowManager(error)) << error;
    DevServerOptions options;
    options.users = {{"ann", "ann-demo"}, {"bob", "bob-demo"}, {"cleo", "cleo-demo"}};
    options.worlds = {"RARidivur", "Lobby"};
    StartServer(options, [&] { m_social = installSocialRoles(*server_, login_); });
  }
  void TearDown() override {
    m_peers.clear();
    DevServerFixture::TearDown();
    m_display.stop();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }

  // A program logged in as name, its window at x.
  ClientPeer* StartPeer(const std::string& name, const std::string& password, int x) {
    auto peer = std::make_unique<ClientPeer>(name, password);
    peer->pump = [this] { PumpBareClient(); };
    std::string error;
    EXPECT_TRUE(peer->start(universePort(), m_root, error)) << error;
    if (!peer->ok("frames 5") || !peer->ok("move " + std::to_string(x) + " 60") || !peer->logIn()) {
      ADD_FAILURE() << name << " did not log in";
      return nullptr;
    }
    m_peers.push_back(std::move(peer));
    return m_peers.back().get();
  }

  // ---- the citizen without a window: a bare client of the library -----------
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
      server_->call([&] {
        for (const DevWorldMember* member : login_->world.members("RARidivur")) {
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
    EXPECT_TRUE(m_display.capture(image, error)) << error;
    test_support::writePng(image, test_support::artefactPath(artefact));
    return image;
  }

  std::filesystem::path m_root;
  test_support::XvfbDisplay m_display;
  std::shared_ptr<SocialRoles> m_social;
  std::vector<std::unique_ptr<ClientPeer>> m_peers;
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
    server_->call([&] { waiting = m_social->telegrams.waiting(1002); });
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
  server_->call([&] { waiting = m_social->telegrams.waiting(1002); });
  EXPECT_EQ(waiting, 0u);
}

}  // namespace
