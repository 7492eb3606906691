// A whole program (appMain) in a process of its own, worked through its
// window with real input (xdotool) the way a user works it, for the tests
// that put several programs on one private display against the
// development server.
//
// A program process is the test program again, running a test that only
// runs when asked for by name (entry, below) and calls runPeerProgram. It
// takes one command a line on a socket and answers when the command is
// done:
//   activate             raises and focuses its window
//   move X Y             moves its window
//   click NAME           clicks the middle of the item the panels named NAME
//                        (app/ui/panel_widgets.h), waiting up to 300 frames
//                        for it to show
//   click-at X Y         clicks a point of its window
//   type TEXT, key KEY   types, presses a key
//   frames N             lets N frames pass
//   state, mark          the session state, the Messages tab's mark
//   chat, history, contacts   reports of its session tables: lines that
//                        start with "> ", then "end"
//   quit                 ends the program
// A test adds commands of its own with an extra handler.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

class SdlGlRender;

namespace test_support {

// Chat lines carry tabs and carriage returns; a report line carries none.
std::string escapeLine(const std::string& text);
void writeLine(int fd, const std::string& line);

// ---- the program process ------------------------------------------------------------

// A test's own command: verb and the rest of the line; the answer, or
// nullopt when the verb is not one of its own. Runs between frames.
using PeerCommand = std::function<std::optional<std::string>(
    SdlGlRender& app, const std::string& verb, const std::string& rest)>;

// The program's side: runs appMain against the development server named by
// the environment (QV_PEER_PORT), taking commands from QV_PEER_FD. Its
// result is appMain's.
int runPeerProgram(const PeerCommand& extra = nullptr);

// ---- the test's side -------------------------------------------------------------------

// One program process and its command socket.
class ClientPeer {
 public:
  // entry: the name of the test that runs runPeerProgram, as
  // --gtest_filter takes it.
  ClientPeer(std::string name, std::string password, std::string entry);
  ~ClientPeer() { stop(); }
  ClientPeer(const ClientPeer&) = delete;
  ClientPeer& operator=(const ClientPeer&) = delete;

  // Starts the program with its own settings folder under root (its log in
  // there, program.log), on SDL's dummy audio driver unless env says
  // otherwise ("NAME=value", applied last).
  bool start(uint16_t port, const std::filesystem::path& root, std::string& error,
             const std::vector<std::string>& env = {});
  void stop();
  // The program ends by itself (as when its user closes it).
  bool quit();
  pid_t pid() const { return process_.pid(); }

  // Sends a command and returns its answer ("" after limit); pump runs
  // while waiting.
  std::string ask(const std::string& command,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The command answers "ok" (a failure otherwise).
  bool ok(const std::string& command);
  // A report: its lines without their "> ".
  std::vector<std::string> report(const std::string& command);
  bool reportHas(const std::string& command, const std::string& line);
  // Asks until until() holds, at most limit.
  bool waitFor(const std::function<bool()>& until,
               std::chrono::seconds limit = std::chrono::seconds(60));

  // Through the login window, as typed; true once the main screen shows.
  bool logIn();

  const std::string& name() const { return name_; }
  // Runs while the test waits for an answer (the test's own client keeps
  // its connection alive).
  std::function<void()> pump;

 private:
  // The next line from the program; bytes of a line not complete yet wait
  // in input_.
  std::string answer(std::chrono::milliseconds limit);

  std::string name_;
  std::string password_;
  std::string entry_;
  ChildProcess process_;
  int fd_ = -1;
  std::string input_;
};

}  // namespace test_support
