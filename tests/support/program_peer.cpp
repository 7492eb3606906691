/*
 * Lets a test work a second copy of the client program through a socket that carries one command
 * per line. In the child, runPeerProgram() runs the application with a hook after each frame,
 * where PeerControl takes the commands in order, carries them out with xdotool or from the
 * application's state, and writes the replies. In the test, ClientPeer starts its own executable
 * again, sends commands and reads the answers. Replies name no command, so they are matched by
 * order alone, and each should be read before the next command is sent.
 */
#include "tests/support/program_peer.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app_main.h"
#include "app/contact_operations.h"
#include "app/session_context.h"
#include "app/ui/panel_widgets.h"
#include "app/ui/sdl_gl_render.h"
#include "tests/support/keyring.h"
#include "tests/support/xvfb_display.h"

namespace test_support {

using namespace std::chrono_literals;

// Keeps a text on one line of the protocol: a newline becomes a backslash and an n. Backslashes
// are doubled, so a text that already held those two characters still reads differently.
std::string escapeLine(const std::string& text) {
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

// Carries on after a partial write. On an error it gives up without a word, and the other side
// notices only that no line comes.
void writeLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// ---- the program process ----------------------------------------------------------------

namespace {

// Works the program from its commands, one at a time, between its frames.
class PeerControl {
 public:
  PeerControl(int fd, PeerCommand extra) : fd_(fd), extra_(std::move(extra)) {}

  // After every frame; false ends the program.
  bool afterFrame(SdlGlRender& app) {
    // The order of these checks is the protocol: a running xdotool holds everything back, then the
    // hover is counted down, then the tool's "ok" goes out, and only then is a new command taken.
    if (tool_.running()) return true;
    if (hoverFrames_ > 0) {
      // Once the mousemove has ended, the count goes 3, 2, 1, 0 and the button follows on the
      // third frame. toolStarted_ is still set from the mousemove, but the return keeps its "ok"
      // back until the click has ended too.
      if (--hoverFrames_ == 0) startTool({"click", "1"});
      return true;
    }
    if (toolStarted_) {
      toolStarted_ = false;
      // Says that xdotool has ended, whatever its exit status was.
      writeLine(fd_, "ok");
    }
    if (!current_) {
      readCommands();
      if (commands_.empty()) return true;
      current_ = commands_.front();
      commands_.pop_front();
      // Commands that wait count their own frames, so each starts from zero.
      frames_ = 0;
    }
    return run(app, *current_);
  }

 private:
  void readCommands() {
    char buffer[4096];
    for (;;) {
      // Must not block, since this runs between two frames. A command that arrived in part stays
      // in input_ until its newline comes.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      input_.append(buffer, static_cast<size_t>(n));
    }
    size_t end = 0;
    while ((end = input_.find('\n')) != std::string::npos) {
      commands_.push_back(input_.substr(0, end));
      input_.erase(0, end + 1);
    }
  }

  void startTool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::string error;
    if (!tool_.start(args, error)) {
      // A pointer that was never moved must not be followed by the button.
      hoverFrames_ = 0;
      writeLine(fd_, "error " + error);
      return;
    }
    toolStarted_ = true;
  }

  // A click at a point of the screen, as a hand makes it: the pointer comes
  // first and rests a few frames, then the button. An item that lets later
  // ones overlap it takes a click only when it was hovered in the frame
  // before; pointer and button in one frame would miss it. xdotool's --sync
  // waits for the pointer to leave where it is, up to 15 s when it already
  // stands on the point (a second click on the same button): then only the
  // click.
  void clickAt(int x, int y) {
    int px = 0;
    int py = 0;
    SDL_GetGlobalMouseState(&px, &py);
    if (px == x && py == y) {
      startTool({"click", "1"});
      return;
    }
    // Set before startTool(), which clears it again when xdotool cannot start.
    hoverFrames_ = kHoverFrames;
    startTool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  }

  // For commands answered on the spot. Those that use xdotool clear current_ themselves and get
  // their "ok" from afterFrame().
  void done(const std::string& reply) {
    writeLine(fd_, reply);
    current_.reset();
  }

  // One command; true to go on. A command that waits keeps current_.
  bool run(SdlGlRender& app, const std::string& command) {
    // "type two words" splits into "type" and "two words"; a command without a blank is all verb.
    const size_t blank = command.find(' ');
    const std::string verb = command.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : command.substr(blank + 1);
    SessionContext& session = sessionContext();
    if (verb == "quit") {
      // Answered before the loop ends, because ClientPeer::quit() reads this "ok" before it waits
      // for the exit.
      writeLine(fd_, "ok");
      return false;
    }
    if (verb == "activate") {
      // Cleared because the tool carries the command from here; left set, it would run again when
      // the tool has ended.
      current_.reset();
      startTool(
          {"search", "--sync", "--pid", std::to_string(getpid()), "windowactivate", "--sync"});
    } else if (verb == "move") {
      int x = 0;
      int y = 0;
      sscanf(rest.c_str(), "%d %d", &x, &y);
      SDL_SetWindowPosition(app.ui.window, x, y);
      done("ok");
    } else if (verb == "click") {
      // The item may show only a few frames later (a tab's contents, a
      // popup), and a window that just appeared may still move (the library
      // places a popup once it knows its size): the same place two frames
      // running.
      const std::optional<ItemRect> rect = itemRectOf(rest);
      const bool settled = rect && lastRect_ && rect->min.x == lastRect_->min.x &&
                           rect->min.y == lastRect_->min.y && rect->max.x == lastRect_->max.x &&
                           rect->max.y == lastRect_->max.y;
      // Stored even when the item is missing, so a gap of one frame starts the comparison afresh.
      lastRect_ = rect;
      if (!settled) {
        // Gives up on the 301st frame without a settled place.
        if (++frames_ > 300) done("missing " + rest);
        return true;
      }
      lastRect_.reset();
      int x = 0;
      int y = 0;
      SDL_GetWindowPosition(app.ui.window, &x, &y);
      // The item's place is relative to the window and xdotool wants screen coordinates. With the
      // window at x 100 and an item from 10 to 30, the click goes to 100 + 20 = 120.
      const int cx = x + static_cast<int>((rect->min.x + rect->max.x) / 2);
      const int cy = y + static_cast<int>((rect->min.y + rect->max.y) / 2);
      current_.reset();
      clickAt(cx, cy);
    } else if (verb == "click-at") {
      int x = 0;
      int y = 0;
      int wx = 0;
      int wy = 0;
      sscanf(rest.c_str(), "%d %d", &x, &y);
      SDL_GetWindowPosition(app.ui.window, &wx, &wy);
      current_.reset();
      clickAt(wx + x, wy + y);
    } else if (verb == "type") {
      current_.reset();
      // The rest is a single argument, so blanks in the text are typed as well.
      startTool({"type", "--delay", "20", rest});
    } else if (verb == "key") {
      current_.reset();
      startTool({"key", rest});
    } else if (verb == "frames") {
      // The frame in which the command was taken counts: "frames 5" is answered at the fifth call,
      // "frames 0" at the first.
      if (++frames_ >= std::atoi(rest.c_str())) done("ok");
    } else if (verb == "state") {
      done(std::to_string(app.stateSnapshot));
    } else if (verb == "mark") {
      done(app.ui.messageMark ? "1" : "0");
    } else if (verb == "chat") {
      // Each record starts with "> " and a bare "end" closes the list, which is how
      // ClientPeer::report() finds its end.
      for (const std::string& line : session.copyChatLog()) {
        writeLine(fd_, "> " + escapeLine(line));
      }
      done("end");
    } else if (verb == "history") {
      for (const auto& [key, entry] : session.copyHistory()) {
        writeLine(fd_, "> " + escapeLine(entry.peer) + "|" + std::to_string(entry.status) + "|" +
                           escapeLine(entry.text));
      }
      done("end");
    } else if (verb == "contacts") {
      for (const auto& [name, contact] : copyContactTable()) {
        writeLine(fd_, "> " + escapeLine(name) + "|" + std::to_string(contact.state) + "|" +
                           std::to_string(contact.options));
      }
      // Asked last, so extra_ can add verbs but not replace those above; no value from it means
      // the verb is unknown.
      done("end");
    } else if (std::optional<std::string> reply = extra_ ? extra_(app, verb, rest) : std::nullopt) {
      done(*reply);
    } else {
      done("unknown " + verb);
    }
    return true;
  }

  int fd_;
  PeerCommand extra_;
  std::string input_;
  std::deque<std::string> commands_;
  // Empty while xdotool works on a command as well as between commands.
  std::optional<std::string> current_;
  int frames_ = 0;
  std::optional<ItemRect> lastRect_;  // where the item of a click was a frame ago
  ChildProcess tool_;
  bool toolStarted_ = false;
  // Frames the pointer rests on a click's point before the button.
  static constexpr int kHoverFrames = 3;
  // Above zero while a click still owes its button press.
  int hoverFrames_ = 0;
};

}  // namespace

int runPeerProgram(const PeerCommand& extra) {
  const char* fd = std::getenv("QV_PEER_FD");
  const char* port = std::getenv("QV_PEER_PORT");
  if (fd == nullptr || port == nullptr) {
    ADD_FAILURE() << "QV_PEER_FD and QV_PEER_PORT name the command socket and the server";
    return -1;
  }
  // ClientPeer::start() points XDG_DATA_HOME at the peer's own directory, which so becomes the
  // runtime directory too.
  useNoSessionBus(std::getenv("XDG_DATA_HOME"));
  keepMesaLoaded();
  recordItemRects(true);
  PeerControl control(std::atoi(fd), extra);
  std::vector<std::string> args = {"velmo-collab", "--auth-host", "127.0.0.1", "--auth-port", port};
  std::vector<char*> argv;
  // argv points into args, so args must not change while appMain() runs. The null that follows is
  // not part of the count passed on.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  AppRunHooks hooks;
  hooks.afterFrame = [&](SdlGlRender& app) { return control.afterFrame(app); };
  return appMain(static_cast<int>(args.size()), argv.data(), &hooks);
}

// ---- the test's side ------------------------------------------------------------------------

ClientPeer::ClientPeer(std::string name, std::string password, std::string entry)
    : name_(std::move(name)), password_(std::move(password)), entry_(std::move(entry)) {}

bool ClientPeer::start(uint16_t port, const std::filesystem::path& root, std::string& error,
                       const std::vector<std::string>& env) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    error = "socketpair";
    return false;
  }
  fd_ = fds[0];
  const std::filesystem::path home = root / name_;
  std::filesystem::create_directories(home);
  ChildProcess::Options options;
  // Both ends are close-on-exec, and this exempts one of them in the child. It keeps its number
  // there, so QV_PEER_FD can pass it as text.
  options.keepFd = fds[1];
  options.logPath = (home / "program.log").string();
  options.extraEnv = {
      "QV_PEER_FD=" + std::to_string(fds[1]), "QV_PEER_PORT=" + std::to_string(port),
      "XDG_DATA_HOME=" + home.string(),       "HOME=" + home.string(),
      "QV_TEST_AUDIO_DRIVER=dummy",           "LP_NUM_THREADS=2"};
  // Appended last so that env wins: ChildProcess::start() applies the entries in order, each
  // replacing an earlier one of the same name.
  options.extraEnv.insert(options.extraEnv.end(), env.begin(), env.end());
  // The peer is this same test executable, run for entry_ alone. The flag for disabled tests lets
  // entry_ be one that an ordinary run skips.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const bool started = process_.start(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + entry_}, error, options);
  close(fds[1]);
  return started;
}

void ClientPeer::stop() {
  process_.stop();
  if (fd_ >= 0) close(fd_);
  // A second stop() must not close a descriptor that has since been given the same number.
  fd_ = -1;
}

bool ClientPeer::quit() {
  if (ask("quit") != "ok") return false;
  // An exit with another status, or none within 30 s, counts as a failure.
  return process_.wait(30s) == 0;
}

std::string ClientPeer::ask(const std::string& command, std::chrono::milliseconds limit) {
  writeLine(fd_, command);
  return answer(limit);
}

bool ClientPeer::ok(const std::string& command) {
  const std::string reply = ask(command);
  // Records the failure but lets the test go on, so callers that depend on the step must check the
  // result.
  EXPECT_EQ(reply, "ok") << name_ << ": " << command;
  return reply == "ok";
}

std::vector<std::string> ClientPeer::report(const std::string& command) {
  writeLine(fd_, command);
  std::vector<std::string> lines;
  // The 30 s apply to each line, not to the whole list. The closing line is consumed and not
  // returned; the empty answer of a time-out ends the list as well.
  for (std::string line = answer(30s); line.starts_with("> "); line = answer(30s)) {
    lines.push_back(line.substr(2));
  }
  return lines;
}

bool ClientPeer::reportHas(const std::string& command, const std::string& line) {
  const std::vector<std::string> lines = report(command);
  // Compares whole lines in the escaped form they were sent in, such as "name|state|options" for
  // contacts.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool ClientPeer::waitFor(const std::function<bool()>& until, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Tried before the clock is looked at, so the condition is tested at least once.
  while (!until()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (pump) pump();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool ClientPeer::logIn() {
  // xdotool types into whichever window has the focus, so activating comes first; the chain stops
  // at the first step that fails.
  if (!ok("activate") || !ok("type " + name_) || !ok("key Return") || !ok("type " + password_) ||
      !ok("key Return")) {
    return false;
  }
  // The last "ok" means only that the key was sent, so the outcome has to be polled for.
  return waitFor([&] { return ask("state") == "12"; });
}

std::string ClientPeer::answer(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at before time and process, so a line already received is returned even after the
    // program has ended. Of "> a" and "> b" arriving together, the second stays in input_ for the
    // next call.
    const size_t newline = input_.find('\n');
    if (newline != std::string::npos) {
      std::string line = input_.substr(0, newline);
      input_.erase(0, newline + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() > end || !process_.running()) return "";
    pollfd p{fd_, POLLIN, 0};
    // Waits 50 ms at most, so that pump and the checks above keep their turn while nothing
    // arrives.
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) input_.append(buffer, static_cast<size_t>(n));
    }
    if (pump) pump();
  }
}

}  // namespace test_support
