// Mouth-to-ear latency of voice over loopback, and each stage's share: two
// client processes (this program started again with --voice-client) on SDL's
// disk audio driver in one room of an in-process development server. Ann's
// microphone file holds eight 400 ms vowel-like bursts 1.5 s apart; Bob
// talks too (silence), so his playback feeds his echo canceller and its
// probe. Both print their onset probes (voip_client/voice_probe.h) on the
// machine's monotonic clock; each burst's stage times are lined up and the
// medians reported, in ms:
//   capture_block    mouth to the capture callback: the device block fills
//   capture_chain    callback to the frame handed to the link: the two
//                    preprocessors' frame of delay each, the noise
//                    suppressor's, the processing and the encoding
//   network          link to Bob's playback thread (worker, relay, worker)
//   speaker_queue    intake to the mixed block: the first frame waits for
//                    the second, and for the playback thread's cycle
//   playback_queue   mixed block to the playback callback that plays it
//   in_block         the burst's first loud sample within that block
//   output_buffer    the device's buffer ahead of the loudspeaker (one
//                    60 ms block: computed, the disk driver has none)
//   mouth_to_ear     the sum
// The disk driver's capture runs about 3 % slower than its playback (it
// sleeps one block after each callback, and the capture callback does the
// echo cancellation), so Bob's playback runs dry now and then and never
// builds up a backlog: these are the path's own depths.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "devserver/login_roles.h"
#include "devserver/social_roles.h"
#include "tests/support/voice_client_process.h"
#include "tests/support/voice_signals.h"

namespace {

using voice_test::VoiceClientChild;
using voice_test::VoiceClientOptions;

constexpr size_t kRate = 48000;
constexpr int kBursts = 8;
const std::vector<std::string> kEntry = {"--voice-client"};

// "onset <stage> <us>..." lines of a client's output.
std::map<std::string, std::vector<int64_t>> onsets(const std::string& lines) {
  std::map<std::string, std::vector<int64_t>> out;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag, stage;
    if (!(words >> tag >> stage) || tag != "onset") continue;
    int64_t us = 0;
    while (words >> us) out[stage].push_back(us);
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_MouthToEar(benchmark::State& state) {
  char pattern[] = "/tmp/qv-latency-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string dir = pattern;

  DevServerOptions options;
  options.universePort = 0;
  std::string error;
  loadDefaultWrapKey(options.wrapKey, error);
  options.users = {{"ann", "annpass"}, {"bob", "bobpass"}};
  options.worlds = {"Lobby"};
  options.log = [](const std::string&) {};
  DevServer server(options);
  auto login = installLoginRoles(server, options.users, options.worlds);
  auto social = installSocialRoles(server, login);
  if (!server.start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  // Every burst starts a 60 ms block (the device reads the file in blocks
  // from its start), so the stages see it whole.
  const size_t block = kRate * 6 / 100;
  std::vector<int16_t> in(16 * block, 0);
  const std::vector<int16_t> b = voice_test::vowel(kRate * 4 / 10);
  for (int i = 0; i < kBursts; ++i) {
    in.insert(in.end(), b.begin(), b.end());
    in.insert(in.end(), 25 * block - b.size(), 0);
  }
  voice_test::writeRawSamples(dir + "/ann.in", in);
  voice_test::writeRawSamples(dir + "/bob.in", std::vector<int16_t>(kRate, 0));
  auto client = [&](const std::string& name) {
    VoiceClientOptions o =
        voice_test::lobbyClient(server.port(ConnectionKind::Universe), dir, name, true);
    o.probes = true;
    return o;
  };

  std::map<std::string, std::vector<int64_t>> a, bo;
  for (auto _ : state) {
    std::remove((dir + "/stop").c_str());
    VoiceClientChild bob, ann;
    VoiceClientOptions annOptions = client("ann");
    annOptions.runMs = static_cast<int>(in.size() * 1000 / kRate) + 500;
    if (!bob.start(client("bob"), kEntry, error) || !bob.waitForLine("joined", 20000) ||
        !ann.start(annOptions, kEntry, error) || !ann.waitForLine("done", 60000) ||
        !bob.waitForLine("talking", 1000)) {
      state.SkipWithError(("clients failed: " + ann.lines + bob.lines).c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::ofstream(dir + "/stop").put('1');
    bob.waitForLine("done", 20000);
    ann.wait(10000);
    bob.wait(10000);
    a = onsets(ann.lines);
    bo = onsets(bob.lines);
  }

  // Line the bursts up: each of Bob's ear onsets with the latest mouth onset
  // of Ann's before it.
  std::map<std::string, std::vector<double>> shares;
  const std::vector<int64_t>& mouth = a["mouth"];
  const std::vector<int64_t>& ear = bo["ear"];
  auto before = [](const std::vector<int64_t>& v, int64_t t) -> int64_t {
    int64_t best = -1;
    for (int64_t x : v) {
      if (x <= t) best = std::max(best, x);
    }
    return best;
  };
  for (int64_t e : ear) {
    const int64_t m = before(mouth, e);
    if (m < 0 || e - m > 2'000'000) continue;
    const int64_t played = before(bo["played"], e);
    const int64_t mixed = before(bo["mixed"], played);
    const int64_t received = before(bo["received"], mixed);
    const int64_t sent = before(a["sent"], received);
    const int64_t captured = before(a["captured"], sent);
    if (std::min({played, mixed, received, sent, captured}) < m) continue;
    shares["capture_block"].push_back((captured - m) / 1000.0);
    shares["capture_chain"].push_back((sent - captured) / 1000.0);
    shares["network"].push_back((received - sent) / 1000.0);
    shares["speaker_queue"].push_back((mixed - received) / 1000.0);
    shares["playback_queue"].push_back((played - mixed) / 1000.0);
    shares["in_block"].push_back((e - played) / 1000.0);
    shares["to_device"].push_back((e - m) / 1000.0);
  }
  const double outputBuffer = 60.0;
  for (auto& [name, values] : shares) state.counters[name] = median(values);
  state.counters["output_buffer"] = outputBuffer;
  state.counters["mouth_to_ear"] = median(shares["to_device"]) + outputBuffer;
  state.counters["bursts"] = static_cast<double>(shares["to_device"].size());

  server.stop();
  for (const char* f : {"/ann.in", "/ann.out", "/bob.in", "/bob.out", "/stop"}) {
    std::remove((dir + f).c_str());
  }
  rmdir(dir.c_str());
}
BENCHMARK(BM_MouthToEar)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--voice-client") {
    const char* env = std::getenv(voice_test::kVoiceClientVariable);
    VoiceClientOptions o;
    if (env == nullptr || !voice_test::parseVoiceClientEnvironment(env, o)) return 2;
    return voice_test::runVoiceClient(o);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
