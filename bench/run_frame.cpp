// The main loop's cost on Mesa's software renderer in a 1200 x 680 window:
// the user-interface thread's CPU time per runFrame pass on the main screen
// of a session logged in to the development server with 16 members in the
// channel, beside a bare Dear ImGui frame of the same window (the baseline);
// and the whole program's CPU share while it idles logged in, with no one
// talking, at the loop's own pace.
//
// The development server runs as its own process (build/devserver/
// devserver), so the program's CPU is the process's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_main.h"
#include "app/run_frame.h"
#include "app/session_context.h"
#include "app/ui/sdl_gl_render.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_display.h"
#include "voip_client/channel_client.h"
#include "voip_client/channel_message.h"
#include "voip_client/channel_records.h"

namespace {

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Passes back to back: the benchmark times the work, not the pacing.
class NoSleepClock final : public FrameClock {
 public:
  uint64_t nowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  }
  void sleepMs(uint32_t) override {}
};

// One program logged in on a private display, shared by the benchmarks.
struct LoggedInProgram {
  test_support::XvfbDisplay display;
  test_support::ChildProcess server;
  std::unique_ptr<SdlGlRender> app;
  std::string root;
  bool ready = false;

  LoggedInProgram() {
    char pattern[] = "/tmp/qv-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root = pattern;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("LP_NUM_THREADS", "2", 1);
    setenv("QV_TEST_AUDIO_DRIVER", "dummy", 1);
    std::string error;
    if (!display.start(1280, 800, error)) return;

    const std::filesystem::path devserver =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../devserver/devserver";
    const std::string port = "16670";
    if (!server.start({devserver.string(), "--port", port, "--user", "ann:ann-demo", "--user",
                       "bob:bob-demo"},
                      error)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<std::string> args = {"velmo-collab", "--auth-host", "127.0.0.1", "--auth-port",
                                     port};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    app = std::make_unique<SdlGlRender>();
    if (startApp(*app, static_cast<int>(args.size()), argv.data()) != StartResult::Run) return;

    SessionContext& s = sessionContext();
    s.setLoginCredentials("ann", "ann-demo");
    s.reconnectRequested = true;
    for (int pass = 0; pass < 900 && app->stateSnapshot != 12; ++pass) {
      if (runFrame(*app) == 0) return;
    }
    if (app->stateSnapshot != 12) return;

    // Fifteen others join the own channel.
    std::string payload;
    const int32_t own = channelClient().core().ownSessionId.load();
    payload += channel_records::formatMemberRecord({own, 0, "ann"});
    for (int32_t i = 1; i <= 15; ++i) {
      payload += channel_records::formatMemberRecord({1000 + i, 0, "member" + std::to_string(i)});
    }
    channelClient().parseMemberList(payload, CH_KIND_MEMBER_LIST);
    ready = true;
  }

  ~LoggedInProgram() {
    if (app) shutdownApp(*app);
    app.reset();
    server.stop();
    display.stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

LoggedInProgram& program() {
  static LoggedInProgram p;
  return p;
}

void BM_RunFrameMainScreen16Members(benchmark::State& state) {
  LoggedInProgram& p = program();
  if (!p.ready) {
    state.SkipWithError("the program did not reach the main screen");
    return;
  }
  NoSleepClock clock;
  setFrameClock(&clock);
  const double processStart = processCpuSeconds();
  for (auto _ : state) {
    const double start = threadCpuSeconds();
    if (runFrame(*p.app) == 0) {
      state.SkipWithError("the loop ended");
      break;
    }
    state.SetIterationTime(threadCpuSeconds() - start);
  }
  setFrameClock(nullptr);
  state.counters["members"] = static_cast<double>(channelClient().members().size());
  // The whole process per pass: the renderer's rasteriser threads draw what
  // the pass submitted.
  state.counters["process_cpu_ms"] = benchmark::Counter(
      (processCpuSeconds() - processStart) * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RunFrameMainScreen16Members)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: Dear ImGui's bare frame in the same window and context.
void BM_BareImGuiFrame(benchmark::State& state) {
  LoggedInProgram& p = program();
  if (!p.ready) {
    state.SkipWithError("the program did not reach the main screen");
    return;
  }
  for (auto _ : state) {
    const double start = threadCpuSeconds();
    int error = 0;
    p.app->frame_begin(&error);
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::Render();
    p.app->frame_end(&error);
    state.SetIterationTime(threadCpuSeconds() - start);
  }
}
BENCHMARK(BM_BareImGuiFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole process's CPU while it idles logged in at the loop's pace.
void BM_IdleLoggedInCpuShare(benchmark::State& state) {
  LoggedInProgram& p = program();
  if (!p.ready) {
    state.SkipWithError("the program did not reach the main screen");
    return;
  }
  double share = 0;
  for (auto _ : state) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    for (int pass = 0; pass < 150; ++pass) runFrame(*p.app);  // about 5 s
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    share = (processCpuSeconds() - cpuStart) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_percent"] = share * 100.0;
}
BENCHMARK(BM_IdleLoggedInCpuShare)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
