// The development server under load, outside the test suite (make soak).
//
// Starts build/devserver/devserver as a child process and drives it with the
// client library, every request in callback form, all from this thread:
//
//   waves    (default) 100 clients log in and enter one of ten rooms; then,
//            every wave, a quarter of them leave for good and new ones take
//            their place while another quarter changes rooms. Reports the
//            server's memory after warm-up and at the end, the failures and
//            the latency of logins and entries.
//   outage   one client in the blocking form, logged in and in a room; the
//            server is killed and started again on the same port after the
//            given seconds. Reports how long after the outage began the
//            client was back in its room, and the longest single qv_poll.
//
// Options: --mode waves|outage, --clients N, --seconds S (waves), --wave S,
// --outage S, --server PATH (default: devserver beside this program).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/client_instance.h"
#include "client/qv_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- options ----------------------------------------------------------------

struct Options {
  std::string mode = "waves";
  int clients = 100;
  int seconds = 180;
  int waveSeconds = 15;
  int outageSeconds = 30;
  std::string server;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--mode") {
      o.mode = value;
    } else if (arg == "--clients") {
      o.clients = std::atoi(value.c_str());
    } else if (arg == "--seconds") {
      o.seconds = std::atoi(value.c_str());
    } else if (arg == "--wave") {
      o.waveSeconds = std::atoi(value.c_str());
    } else if (arg == "--outage") {
      o.outageSeconds = std::atoi(value.c_str());
    } else if (arg == "--server") {
      o.server = value;
    } else {
      return false;
    }
  }
  return (argc % 2) == 1 && o.clients > 0 && o.seconds > 0 && o.waveSeconds > 0;
}

std::string besideThisProgram(const char* name) {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the server process -----------------------------------------------------

constexpr int kRooms = 10;

std::string userName(int i) {
  return "soak" + std::to_string(i);
}
std::string roomName(uint32_t i) {
  return "Room" + std::to_string(i % kRooms);
}

// A loopback port nobody listens on now.
uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

class ServerProcess {
 public:
  ServerProcess(std::string path, uint16_t port, int accounts)
      : m_path(std::move(path)), m_port(port), m_accounts(accounts) {}
  ~ServerProcess() { stop(); }

  bool start() {
    std::vector<std::string> args = {m_path, "--port", std::to_string(m_port)};
    for (int i = 0; i < m_accounts; ++i) {
      args.push_back("--user");
      args.push_back(userName(i) + ":password" + std::to_string(i));
    }
    for (int i = 0; i < kRooms; ++i) {
      args.push_back("--world");
      args.push_back(roomName(i));
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      // The server's log goes nowhere: a line per message type and
      // connection would only measure the terminal.
      if (FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(m_path.c_str(), argv.data());
      std::_Exit(127);
    }
    // Listening once a connect succeeds.
    for (int attempt = 0; attempt < 500; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(m_port);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  // Resident and peak resident memory of the server, kilobytes.
  long residentKb(const char* field = "VmRSS:") const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
  }

  uint16_t port() const { return m_port; }

 private:
  std::string m_path;
  uint16_t m_port;
  int m_accounts;
  pid_t m_pid = -1;
};

// ---- waves ------------------------------------------------------------------

enum class Step { Creating, LoggingIn, Entering, InRoom, Gone };

struct Client {
  int account = 0;
  uint32_t room = 0;
  Step step = Step::Gone;
  Clock::time_point since;
};

struct Latencies {
  std::vector<double> login;  // create to the login callback, milliseconds
  std::vector<double> enter;  // enter request to the enter callback
  int failures = 0;
  std::map<std::string, int> failuresByKind;

  void fail(const std::string& kind) {
    ++failures;
    ++failuresByKind[kind];
  }
};

std::map<ClientInstance*, Client> gClients;
Latencies gLatency;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Client* currentClient() {
  auto it = gClients.find(qv_current_instance);
  return it == gClients.end() ? nullptr : &it->second;
}

void onCreate(int32_t reason) {
  Client* c = currentClient();
  if (c == nullptr) return;
  if (c->step != Step::Creating) {
    // The library's own reconnect after a loss (counted there); it logs in
    // again by itself.
    if (reason != 0) gLatency.fail("reconnect " + std::to_string(reason));
    return;
  }
  if (reason != 0) {
    gLatency.fail("create " + std::to_string(reason));
    c->step = Step::Gone;
    return;
  }
  const int i = c->account;
  qv_set_string(QV_LOGIN_NAME, userName(i).c_str());
  qv_set_string(QV_LOGIN_PASSWORD, ("password" + std::to_string(i)).c_str());
  c->step = Step::LoggingIn;
  if (qv_login() != 0) gLatency.fail("login request");
}

void onLogin(int32_t reason) {
  Client* c = currentClient();
  if (c == nullptr || c->step != Step::LoggingIn) return;
  if (reason != 0) {
    gLatency.fail("login " + std::to_string(reason));
    c->step = Step::Gone;
    return;
  }
  gLatency.login.push_back(msSince(c->since));
  c->step = Step::Entering;
  c->since = Clock::now();
  if (qv_enter(roomName(c->room).c_str()) != 0) gLatency.fail("enter request");
}

// A connection the server dropped, or one that went silent, while the
// client was still using it.
void onUniverseLost() {
  Client* c = currentClient();
  if (c != nullptr && c->step != Step::Gone) gLatency.fail("universe lost");
}
void onWorldLost() {
  Client* c = currentClient();
  if (c != nullptr && c->step != Step::Gone) gLatency.fail("world lost");
}

void onEnter(int32_t reason) {
  Client* c = currentClient();
  if (c == nullptr || c->step != Step::Entering) return;
  if (reason != 0) {
    gLatency.fail("enter " + std::to_string(reason));
    c->step = Step::Gone;
    return;
  }
  gLatency.enter.push_back(msSince(c->since));
  c->step = Step::InRoom;
}

ClientInstance* createClient(uint16_t port, int account, uint32_t room) {
  if (qv_instance_create("127.0.0.1", port) != 0) {
    gLatency.fail("create request");
    return nullptr;
  }
  ClientInstance* instance = qv_current_instance;
  Client& c = gClients[instance];
  c.account = account;
  c.room = room;
  c.step = Step::Creating;
  c.since = Clock::now();
  return instance;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1)));
  return values[at];
}

// Polls for ms milliseconds; a client stuck in one step for 15 s counts as
// a failure and is dropped.
void pump(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    qv_poll();
    for (auto& [instance, c] : gClients) {
      if (c.step == Step::Creating || c.step == Step::LoggingIn || c.step == Step::Entering) {
        if (secondsSince(c.since) > 15) {
          gLatency.fail("stuck");
          c.step = Step::Gone;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int countIn(Step step) {
  int n = 0;
  for (const auto& [instance, c] : gClients) n += c.step == step ? 1 : 0;
  return n;
}

int runWaves(const Options& o) {
  ServerProcess server(o.server, freePort(), o.clients * 4);
  if (!server.start()) {
    std::fprintf(stderr, "soak: the server at %s did not start\n", o.server.c_str());
    return 1;
  }
  qv_init();
  qv_callback_set(QV_CALLBACK_CREATE, &onCreate);
  qv_callback_set(QV_CALLBACK_LOGIN, &onLogin);
  qv_callback_set(QV_CALLBACK_ENTER, &onEnter);
  qv_event_set(QV_EVENT_UNIVERSE_DISCONNECT, &onUniverseLost);
  qv_event_set(QV_EVENT_WORLD_DISCONNECT, &onWorldLost);
  std::mt19937 random(1992);
  int nextAccount = 0;

  const auto start = Clock::now();
  // Warm-up: everyone in at once, as the measurement did.
  for (int i = 0; i < o.clients; ++i) {
    createClient(server.port(), nextAccount++, static_cast<uint32_t>(i));
  }
  while (countIn(Step::InRoom) + countIn(Step::Gone) < o.clients && secondsSince(start) < 60) {
    pump(50);
  }
  const double warmUp = secondsSince(start);
  pump(2000);
  const long warmKb = server.residentKb();
  std::printf("warm-up: %d of %d clients in their rooms after %.1f s; server %ld kB resident\n",
              countIn(Step::InRoom), o.clients, warmUp, warmKb);

  int waves = 0;
  long peakKb = warmKb;
  while (secondsSince(start) < o.seconds) {
    ++waves;
    std::vector<ClientInstance*> inRoom;
    for (auto& [instance, c] : gClients) {
      if (c.step == Step::InRoom) inRoom.push_back(instance);
    }
    std::shuffle(inRoom.begin(), inRoom.end(), random);
    const size_t quarter = inRoom.size() / 4;
    // A quarter leaves for good; new clients take their place.
    for (size_t i = 0; i < quarter; ++i) {
      qv_current_instance = inRoom[i];
      gClients[inRoom[i]].step = Step::Gone;
      qv_instance_destroy();
      createClient(server.port(), nextAccount++ % (o.clients * 4), random());
    }
    // Another quarter changes rooms.
    for (size_t i = quarter; i < 2 * quarter && i < inRoom.size(); ++i) {
      qv_current_instance = inRoom[i];
      Client& c = gClients[inRoom[i]];
      c.room = (c.room + 1 + random() % (kRooms - 1)) % kRooms;
      c.step = Step::Entering;
      c.since = Clock::now();
      if (qv_enter(roomName(c.room).c_str()) != 0) gLatency.fail("enter request");
    }
    pump(o.waveSeconds * 1000);
    peakKb = std::max(peakKb, server.residentKb());
    // Entries of destroyed instances are freed by the passes.
    std::erase_if(gClients, [](const auto& entry) {
      return entry.second.step == Step::Gone &&
             std::find(qv_instances.begin(), qv_instances.end(), entry.first) == qv_instances.end();
    });
  }

  const long endKb = server.residentKb();
  std::printf(
      "after %d waves in %.0f s: %d clients in their rooms; server %ld kB resident "
      "(%ld kB after warm-up, %ld kB at most between waves)\n",
      waves, secondsSince(start), countIn(Step::InRoom), endKb, warmKb, peakKb);
  std::printf("logins: %zu, latency median %.1f ms, 95th %.1f ms, max %.1f ms\n",
              gLatency.login.size(), percentile(gLatency.login, 0.5),
              percentile(gLatency.login, 0.95), percentile(gLatency.login, 1.0));
  std::printf("entries: %zu, latency median %.1f ms, 95th %.1f ms, max %.1f ms\n",
              gLatency.enter.size(), percentile(gLatency.enter, 0.5),
              percentile(gLatency.enter, 0.95), percentile(gLatency.enter, 1.0));
  std::printf("failures: %d\n", gLatency.failures);
  for (const auto& [kind, n] : gLatency.failuresByKind) std::printf("  %s: %d\n", kind.c_str(), n);
  qv_shutdown();
  return gLatency.failures == 0 ? 0 : 3;
}

// ---- outage -----------------------------------------------------------------

int runOutage(const Options& o) {
  const uint16_t port = freePort();
  auto server = std::make_unique<ServerProcess>(o.server, port, 1);
  if (!server->start()) {
    std::fprintf(stderr, "soak: the server at %s did not start\n", o.server.c_str());
    return 1;
  }
  qv_init();
  // The blocking form: no callbacks.
  if (qv_instance_create("127.0.0.1", port) != 0) return 1;
  qv_set_string(QV_LOGIN_NAME, userName(0).c_str());
  qv_set_string(QV_LOGIN_PASSWORD, "password0");
  if (qv_login() != 0 || qv_enter(roomName(0).c_str()) != 0) return 1;
  ClientInstance* instance = qv_current_instance;
  const auto back = [&] { return qv_session_number() != 0 && instance->world.inWorld(); };

  server->kill();
  const auto lost = Clock::now();
  bool restarted = false;
  double longestPoll = 0;
  while (secondsSince(lost) < o.outageSeconds + 60) {
    if (!restarted && secondsSince(lost) >= o.outageSeconds) {
      server = std::make_unique<ServerProcess>(o.server, port, 1);
      if (!server->start()) return 1;
      restarted = true;
    }
    const auto before = Clock::now();
    qv_poll();
    longestPoll = std::max(longestPoll, secondsSince(before));
    if (restarted && back()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  std::printf("outage of %d s: back in the room %.1f s after it began; longest qv_poll %.2f s\n",
              o.outageSeconds, back() ? secondsSince(lost) : -1.0, longestPoll);
  qv_shutdown();
  return back() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: devserver_soak [--mode waves|outage] [--clients N] [--seconds S]\n"
                 "                      [--wave S] [--outage S] [--server PATH]\n");
    return 2;
  }
  if (options.server.empty()) options.server = besideThisProgram("devserver");
  return options.mode == "outage" ? runOutage(options) : runWaves(options);
}
