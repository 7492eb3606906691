// Sections: options, the client, files.
#include "tests/support/voice_client_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "client/qv_api.h"
#include "client/qv_reasons.h"
#include "tests/support/child_process.h"
#include "voip_client/audio_device.h"
#include "voip_client/channel_client.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"
#include "voip_client/voice_probe.h"

namespace voice_test {

// ---- options --------------------------------------------------------------------

VoiceClientOptions lobbyClient(uint16_t universePort, const std::string& dir,
                               const std::string& name, bool talk) {
  // The fields left at their defaults matter: members 2 makes a talker wait for a second member,
  // and runMs 0 lets it talk until dir/stop exists. Clients given the same dir share that file and
  // so end together.
  VoiceClientOptions o;
  o.universePort = universePort;
  o.name = name;
  o.password = name + "pass";
  o.world = "Lobby";
  o.inputFile = dir + "/" + name + ".in";
  o.outputFile = dir + "/" + name + ".out";
  o.talk = talk;
  o.stopFile = dir + "/stop";
  return o;
}

std::string voiceClientEnvironment(const VoiceClientOptions& o) {
  // Nothing is escaped, so a value must not contain ';'. An '=' inside a value is fine, because
  // the parser splits at the first one.
  std::string s;
  auto add = [&](const char* key, const std::string& value) {
    s += key;
    s += '=';
    s += value;
    s += ';';
  };
  add("port", std::to_string(o.universePort));
  add("name", o.name);
  add("password", o.password);
  add("world", o.world);
  add("in", o.inputFile);
  add("out", o.outputFile);
  add("talk", o.talk ? "1" : "0");
  add("run", std::to_string(o.runMs));
  add("stop", o.stopFile);
  add("members", std::to_string(o.members));
  add("probes", o.probes ? "1" : "0");
  add("delay", std::to_string(o.diskDelayMs));
  return s;
}

bool parseVoiceClientEnvironment(const std::string& text, VoiceClientOptions& o) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  // For "port=7000;name=ann;" the first round finds eq 4 and end 9, stores "7000" under port and
  // goes on at 10. The last field needs its ';' too.
  while (at < text.size()) {
    const size_t end = text.find(';', at);
    const size_t eq = text.find('=', at);
    if (end == std::string::npos || eq == std::string::npos || eq > end) return false;
    fields[text.substr(at, eq - at)] = text.substr(eq + 1, end - eq - 1);
    at = end + 1;
  }
  for (const char* key : {"port", "name", "password", "world", "in", "out", "talk", "run", "stop",
                          "members", "probes", "delay"}) {
    // A key must be present but may have an empty value, as in "stop=;". A new option therefore
    // has to be added to voiceClientEnvironment, to this list and to the assignments below.
    if (!fields.count(key)) return false;
  }
  // std::stoi throws on text that does not start with a number, so the numeric fields are expected
  // as std::to_string wrote them.
  o.universePort = static_cast<uint16_t>(std::stoi(fields["port"]));
  o.name = fields["name"];
  o.password = fields["password"];
  o.world = fields["world"];
  o.inputFile = fields["in"];
  o.outputFile = fields["out"];
  o.talk = fields["talk"] == "1";
  o.runMs = std::stoi(fields["run"]);
  o.stopFile = fields["stop"];
  o.members = std::stoi(fields["members"]);
  o.probes = fields["probes"] == "1";
  o.diskDelayMs = std::stoi(fields["delay"]);
  return true;
}

std::string ownExecutable() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no terminating zero, so the length has to come from n; a failure gives an empty
  // string.
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

VoiceClientChild::~VoiceClientChild() {
  // Comes before the close: a child still printing to a pipe without a reader would get SIGPIPE.
  m_process.stop();
  if (m_out >= 0) close(m_out);
}

bool VoiceClientChild::start(const VoiceClientOptions& o, const std::vector<std::string>& entry,
                             std::string& error) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of other programs this process starts; a stray copy of the write
  // end would keep the output from ever ending.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe";
    return false;
  }
  test_support::ChildProcess::Options options;
  options.outFd = fds[1];
  options.extraEnv = {std::string(kVoiceClientVariable) + "=" + voiceClientEnvironment(o)};
  std::vector<std::string> argv = {ownExecutable()};
  argv.insert(argv.end(), entry.begin(), entry.end());
  const bool ok = m_process.start(argv, error, options);
  // The parent's copy has to go, since read reports the end only when no write end is left open.
  close(fds[1]);
  m_out = fds[0];
  return ok;
}

bool VoiceClientChild::readLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Whole lines already read are handed out before the pipe is touched. If "join" and then
    // "ed\ntalk" arrive, this returns "joined" and keeps "talk" for the next call.
    const size_t newline = m_pending.find('\n');
    if (newline != std::string::npos) {
      line = m_pending.substr(0, newline);
      m_pending.erase(0, newline + 1);
      return true;
    }
    if (m_outputEnded || m_out < 0) {
      // A last line without a newline is returned once, and the call after that reports the end.
      if (m_pending.empty()) return false;
      line.swap(m_pending);
      m_pending.clear();
      return true;
    }
    // Recomputed each round, so that interrupted polls and partial lines do not stretch the
    // time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{m_out, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      m_outputEnded = true;
      continue;
    }
    if (r == 0) return false;
    char buffer[4096];
    const ssize_t n = read(m_out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the write ends are closed; one more round then hands out what is left in
    // m_pending.
    if (n <= 0) {
      m_outputEnded = true;
      continue;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
  }
}

bool VoiceClientChild::waitForLine(const std::string& want, int ms) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (!readLine(line, std::chrono::milliseconds(200))) {
      // readLine returns false both on its 200 ms slice running out and at the end of the output;
      // only the end stops the wait early.
      if (!m_outputEnded && m_out >= 0) continue;
      lines += "(output ended; exit status " + std::to_string(wait(2000)) + ")\n";
      return false;
    }
    lines += line + "\n";
    // Compared before "failed" is, so a caller can also wait for "failed" itself and get true.
    if (line == want) return true;
    if (line == "failed") return false;
  }
  return false;
}

int VoiceClientChild::wait(int ms) {
  // An exit status can be collected only once, so it is kept. A time-out leaves -1, and the next
  // call tries again.
  if (m_status < 0) m_status = m_process.wait(std::chrono::milliseconds(ms));
  return m_status;
}

// ---- the client -----------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// -1 means that the callback has not come yet, 0 is success and other values are refusals. Atomic,
// because the waiting loop reads them while the session is polled on another thread.
std::atomic<int32_t> createReason{-1}, loginReason{-1}, enterReason{-1};

void onCreate(int32_t reason) {
  createReason = reason;
}
void onLogin(int32_t reason) {
  loginReason = reason;
}
void onEnter(int32_t reason) {
  enterReason = reason;
}
// As the program does: the room names its voice-cast server.
void onWorldAttributes() {
  qv_voipcast_server_set(qv_get_string(QV_WORLD_VOIPCAST_HOST), qv_get_int(QV_WORLD_VOIPCAST_PORT));
}
void onVoipData() {
  onChannelData();
}

// The session thread's polling: 8 ms windows under the API lock.
class Poller {
 public:
  void start() {
    m_quit = false;
    m_thread = std::thread([this] {
      while (!m_quit) {
        {
          std::lock_guard lock(qv_api_mutex());
          const auto end = Clock::now() + std::chrono::milliseconds(8);
          // Polls at least once, then until the 8 ms are over, with the lock held throughout.
          do qv_poll();
          while (Clock::now() < end);
        }
        // Sleeps with the lock released; this gap is where other threads get at the API, as
        // runVoiceClient does to set the login strings.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stop() {
    m_quit = true;
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::atomic<bool> m_quit{false};
  std::thread m_thread;
};

bool waitFor(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the deadline, so one that comes true during the last sleep
  // still counts. Waiting in the client goes through here because channelTick has to keep running
  // meanwhile.
  while (!done()) {
    if (Clock::now() > end) return false;
    channelTick();  // the user-interface thread's part
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void say(const char* line) {
  std::printf("%s\n", line);
  // Output to a pipe is buffered in blocks; without the flush the parent would not see "joined"
  // until much later.
  std::fflush(stdout);
}

bool fileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace

int runVoiceClient(const VoiceClientOptions& o) {
  // The disk driver reads its file names and delay from the environment when a device is opened,
  // so they are set before any audio starts. The exit status names the step that failed: 2 SDL, 3
  // channel start, 4 connection, 5 login, 6 entering the world, 7 joining the channel, 8 waiting
  // for the members or the clock.
  setenv(kTestAudioDriverVariable, "disk", 1);
  setenv("SDL_DISKAUDIOFILE", o.outputFile.c_str(), 1);
  setenv("SDL_DISKAUDIOFILEIN", o.inputFile.c_str(), 1);
  if (o.diskDelayMs > 0) setenv("SDL_DISKAUDIODELAY", std::to_string(o.diskDelayMs).c_str(), 1);
  resetAudioDriverChoice();
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::printf("SDL: %s\n", SDL_GetError());
    return 2;
  }
  if (o.probes) enableVoiceOnsetProbes();

  // Static, so the lambdas below can use it without a capture and it outlives this call.
  static Poller poller;
  ChannelHost host;
  host.startSessionThread = [] {
    qv_init();
    qv_callback_set(QV_CALLBACK_CREATE, &onCreate);
    qv_callback_set(QV_CALLBACK_LOGIN, &onLogin);
    qv_callback_set(QV_CALLBACK_ENTER, &onEnter);
    qv_event_set(QV_EVENT_WORLD_ATTRIBUTES, &onWorldAttributes);
    qv_event_set(QV_EVENT_VOIP_DATA, &onVoipData);
    // Started last, so that the handlers are in place before the first poll.
    poller.start();
  };
  host.stopSessionThread = [] {
    // Joins the polling thread first, so that qv_poll cannot run during or after qv_shutdown.
    poller.stop();
    qv_shutdown();
  };
  const std::string name = o.name;
  host.ownName = [name] { return name; };
  setChannelHost(host);
  if (channelStart() != 0) {
    say("voice engine failed");
    return 3;
  }

  const auto started = Clock::now();
  auto talkStart = started;
  int status = 0;
  const ChannelClient& channel = channelClient();
  // Each step fails in one of three ways: the call is refused at once, no callback comes within
  // five seconds, or the callback brings a reason other than 0.
  if (qv_instance_create("127.0.0.1", o.universePort) != 0 ||
      !waitFor([] { return createReason != -1; }, 5000) || createReason != 0) {
    status = 4;
  } else {
    {
      // The poller is already running, so the strings are set under the lock it polls with.
      std::lock_guard lock(qv_api_mutex());
      qv_set_string(QV_LOGIN_NAME, o.name.c_str());
      qv_set_string(QV_LOGIN_PASSWORD, o.password.c_str());
    }
    if (qv_login() != 0 || !waitFor([] { return loginReason != -1; }, 5000) || loginReason != 0) {
      status = 5;
    } else if (qv_enter(o.world.c_str()) != 0 || !waitFor([] { return enterReason != -1; }, 5000) ||
               enterReason != 0) {
      status = 6;
    } else if (!waitFor(
                   [&] {
                     return channel.core().state == CHANNEL_JOINED && voiceLinkUp.load() &&
                            channel.core().memberCount >= 1;
                   },
                   10000)) {
      status = 7;
    }
  }
  if (status == 0) {
    say("joined");
    if (o.talk) {
      // An offset of 0 stands for a clock that is not known yet.
      if (!waitFor(
              [&] { return channel.core().memberCount >= o.members && voiceClockOffset() != 0; },
              10000)) {
        status = 8;
      } else {
        startTalking();
        talkStart = Clock::now();
        // "not talking" leaves status at 0 and the run goes on; a parent waiting for "talking"
        // does not match it, as whole lines are compared.
        say(channel.talk().ownTalking ? "talking" : "not talking");
        if (o.runMs > 0) {
          // A condition that never holds turns this into a sleep of runMs that keeps channelTick
          // going.
          waitFor([] { return false; }, o.runMs);
        } else {
          // The 120 seconds bound a run whose stop file never appears; running out of them is not
          // counted as a failure.
          waitFor([&] { return fileExists(o.stopFile); }, 120000);
        }
        stopTalking();
      }
    } else {
      waitFor([&] { return fileExists(o.stopFile); }, 120000);
    }
  }
  // The devices' real periods: the disk driver sleeps a fixed time after
  // each block, on top of what the callback and the driver spend.
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double talked = std::chrono::duration<double>(Clock::now() - talkStart).count();
  // Time divided by callbacks: 10 s with 500 callbacks prints 20.00 ms. The minimum of 1 avoids
  // dividing by zero when a device never ran.
  std::printf("periods: playback %.2f ms, capture %.2f ms\n",
              1000 * seconds / std::max<uint64_t>(playbackCallbacks.load(), 1),
              1000 * talked / std::max<uint64_t>(captureCallbacks.load(), 1));
  // The channel lets go of its devices before SDL is shut down, and "done" follows both, so a
  // parent that reads it can open the output file.
  channelStop();
  SDL_Quit();
  if (o.probes) printVoiceOnsetProbes(stdout);
  say(status == 0 ? "done" : "failed");
  return status;
}

// ---- files ------------------------------------------------------------------------

std::vector<int16_t> readRawSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd last byte is dropped, and a file that cannot be read gives no samples.
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Low byte first: 0x34 0x12 becomes 0x1234. Without the casts to uint8_t a low byte of 0x80
    // would be sign-extended and overwrite the high byte.
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

bool writeRawSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  for (int16_t s : samples) {
    // The same order as readRawSamples expects: -2 is written as 0xFE 0xFF.
    const char b[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
    out.write(b, 2);
  }
  return static_cast<bool>(out);
}

std::vector<int16_t> speakText(const std::string& text, const std::string& scratchDir) {
  // The file names are fixed, so calls that run at the same time need different scratch
  // directories.
  const std::string wav = scratchDir + "/speech.wav";
  const std::string raw = scratchDir + "/speech.raw";
  if (test_support::runProgram({"espeak-ng", "-w", wav, text}) != 0) return {};
  if (test_support::runProgram({"sox", wav, "-r", "48000", "-c", "1", "-b", "16", "-e",
                                "signed-integer", "-t", "raw", raw}) != 0) {
    return {};
  }
  std::vector<int16_t> s = readRawSamples(raw);
  // Samples below 200 in size count as silence at the ends only: 0, 150, 900, -40, 300, 10 gives
  // first 2 and last 5, which keeps 900, -40, 300. If no sample reaches 200, both end at the size
  // and the result is empty.
  size_t first = 0, last = s.size();
  while (first < s.size() && std::abs(s[first]) < 200) ++first;
  while (last > first && std::abs(s[last - 1]) < 200) --last;
  return std::vector<int16_t>(s.begin() + static_cast<long>(first),
                              s.begin() + static_cast<long>(last));
}

}  // namespace voice_test
