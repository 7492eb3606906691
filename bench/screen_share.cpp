// Screen sharing, per frame and as a whole, on a private 1920 x 1080 X
// display showing a moving test pattern:
//   - capture (X11 image of the screen, scaled), conversion to I420 and AV1
//     encoding, each for a presentation (1920 x 1080, room dimension 1920)
//     and a thumbnail (352 x 196), beside a plain copy of one frame;
//   - decoding (dav1d and the conversion to 32-bit pixels) per frame;
//   - share latency: a change on screen until the receiver's decoder posts a
//     frame showing it, through a development server on loopback;
//   - the whole share's CPU share of the machine at the room's 15 fps.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/window_capture.h"
#include "tests/support/test_window.h"
#include "tests/support/xvfb_display.h"
#include "tests/voip_client/share_room_fixture.h"
#include "voip_client/av1_decoder.h"
#include "voip_client/av1_encoder.h"
#include "voip_client/frame_handoff.h"
#include "voip_client/screen_capture.h"
#include "voip_client/share_host.h"
#include "voip_client/video_decoder.h"

namespace {

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

struct Picture {
  int width, height;
};
constexpr Picture kPresentation{1920, 1080};
constexpr Picture kThumbnail{352, 196};

// The display and a full-screen window with the moving pattern, for the whole run.
struct Desktop {
  test_support::XvfbDisplay display;
  test_support::TestWindow window;
  bool ready = false;
  std::string error;

  Desktop() {
    if (!display.start(kScreenWidth, kScreenHeight, error)) return;
    test_support::TestWindow::Options options;
    options.x = 0;
    options.y = 0;
    options.width = kScreenWidth;
    options.height = kScreenHeight;
    options.pid = 1;
    if (!window.open(options, error)) return;
    window.startAnimation(66, 8);  // 15 pictures per second, computed once
    ready = true;
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

bool needDesktop(benchmark::State& state) {
  if (desktop().ready) return true;
  state.SkipWithError(("no X display: " + desktop().error).c_str());
  return false;
}

std::vector<uint8_t> takeScreen(Picture p) {
  std::vector<uint8_t> out;
  platform::x11WindowCapture().getFrame(
      0, p.width, p.height,
      [&](uint64_t, const uint8_t* pixels, int, int, int bw, int bh) {
        out.assign(pixels, pixels + size_t(bw) * bh * 4);
      },
      platform::CaptureLog::Loud);
  return out;
}

// ---- per frame --------------------------------------------------------------------

void BM_PlainCopyOfAFrame(benchmark::State& state) {
  std::vector<uint8_t> a(size_t(kScreenWidth) * kScreenHeight * 4, 7), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_PlainCopyOfAFrame)->Unit(benchmark::kMillisecond);

void BM_Capture(benchmark::State& state, Picture p) {
  if (!needDesktop(state)) return;
  for (auto _ : state) {
    const bool ok = platform::x11WindowCapture().getFrame(
        0, p.width, p.height,
        [](uint64_t, const uint8_t* pixels, int, int, int, int) {
          benchmark::DoNotOptimize(pixels);
        },
        platform::CaptureLog::Loud);
    if (!ok) {
      state.SkipWithError("capture failed");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_Capture, Presentation1920x1080, kPresentation)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Capture, Thumbnail352x196, kThumbnail)->Unit(benchmark::kMillisecond);

void BM_ConvertToI420(benchmark::State& state, Picture p) {
  if (!needDesktop(state)) return;
  const std::vector<uint8_t> bgra = takeScreen(p);
  std::vector<uint8_t> y(size_t(p.width) * p.height), u(y.size() / 4), v(y.size() / 4);
  for (auto _ : state) {
    libyuv::ARGBToI420(bgra.data(), p.width * 4, y.data(), p.width, u.data(), p.width / 2, v.data(),
                       p.width / 2, p.width, p.height);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_ConvertToI420, Presentation1920x1080, kPresentation)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertToI420, Thumbnail352x196, kThumbnail)->Unit(benchmark::kMillisecond);

// Eight consecutive screens of the moving pattern at the picture size.
std::vector<std::vector<uint8_t>> screens(Picture p) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(takeScreen(p));
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
  }
  return out;
}

SharePreset presetFor(Picture p) {
  return p.width == kThumbnail.width ? kThumbnailPreset : presentationPresetFor(15, p.width);
}

// Conversion and encoding of one frame, at the sender's settings (real time,
// its thread count, the preset's rates); bytes out as a counter.
void BM_ConvertAndEncode(benchmark::State& state, Picture p) {
  if (!needDesktop(state)) return;
  const auto frames = screens(p);
  Av1Encoder encoder;
  if (encoder.open(p.width, p.height, presetFor(p),
                   Av1Encoder::threadsFor(std::thread::hardware_concurrency())) != 0) {
    state.SkipWithError("encoder open failed");
    return;
  }
  int64_t pts = 0, bytes = 0;
  for (auto _ : state) {
    const auto& f = frames[pts % frames.size()];
    encoder.encode(f.data(), p.width * 4, p.width, p.height, f.size(), pts, pts % 150 == 0);
    encoder.takePackets([&](const uint8_t*, size_t size, bool) { bytes += int64_t(size); });
    ++pts;
  }
  state.counters["bytes_per_frame"] = double(bytes) / double(std::max<int64_t>(pts, 1));
}
BENCHMARK_CAPTURE(BM_ConvertAndEncode, Presentation1920x1080, kPresentation)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertAndEncode, Thumbnail352x196, kThumbnail)->Unit(benchmark::kMillisecond);

// The whole sender step of one frame: capture, conversion, encoding.
void BM_CaptureConvertEncode(benchmark::State& state, Picture p) {
  if (!needDesktop(state)) return;
  Av1Encoder encoder;
  if (encoder.open(p.width, p.height, presetFor(p),
                   Av1Encoder::threadsFor(std::thread::hardware_concurrency())) != 0) {
    state.SkipWithError("encoder open failed");
    return;
  }
  int64_t pts = 0;
  for (auto _ : state) {
    platform::x11WindowCapture().getFrame(
        0, p.width, p.height,
        [&](uint64_t, const uint8_t* pixels, int, int, int bw, int bh) {
          encoder.encode(pixels, bw * 4, bw, bh, size_t(bw) * bh * 4, pts, pts % 150 == 0);
        },
        platform::CaptureLog::Loud);
    encoder.takePackets([](const uint8_t*, size_t, bool) {});
    ++pts;
  }
}
BENCHMARK_CAPTURE(BM_CaptureConvertEncode, Presentation1920x1080, kPresentation)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureConvertEncode, Thumbnail352x196, kThumbnail)
    ->Unit(benchmark::kMillisecond);

// Decoding and conversion to pixels of one frame of a stream of the moving
// pattern (a keyframe every 150 frames, as 10 s at 15 fps).
void BM_Decode(benchmark::State& state, Picture p) {
  if (!needDesktop(state)) return;
  const auto frames = screens(p);
  Av1Encoder encoder;
  if (encoder.open(p.width, p.height, presetFor(p), 4) != 0) {
    state.SkipWithError("encoder open failed");
    return;
  }
  std::vector<std::vector<uint8_t>> stream;
  for (int i = 0; i < 150; ++i) {
    const auto& f = frames[i % frames.size()];
    encoder.encode(f.data(), p.width * 4, p.width, p.height, f.size(), i, i == 0);
    encoder.takePackets(
        [&](const uint8_t* data, size_t size, bool) { stream.emplace_back(data, data + size); });
  }
  Av1Decoder decoder;
  decoder.open(Av1Decoder::threadsFor(std::thread::hardware_concurrency()));
  std::vector<uint8_t> pixels(size_t(p.width) * p.height * 4);
  size_t next = 0;
  for (auto _ : state) {
    const auto& f = stream[next];
    next = (next + 1) % stream.size();
    decoder.send(f.data(), f.size());
    if (decoder.fetch() == Av1Decoder::Fetch::Picture) {
      decoder.toPixels(pixels.data(), pixels.size(), true);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_Decode, Presentation1920x1080, kPresentation)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, Thumbnail352x196, kThumbnail)->Unit(benchmark::kMillisecond);

// ---- the whole share --------------------------------------------------------------

// Ann shares the screen with Bob through a development server on loopback
// (both clients, the server and the X drawing in this process), with the
// room's share size set to 1920 and its 15 fps.
class Room : public share_room::ShareRoomTest {
 public:
  void TestBody() override {}
  bool open() {
    SetUp();
    if (HasFailure()) return false;
    ann->transport.on([] {
      qv_set_int(QV_WORLD_VOIPCAST_DIMENSION, kScreenWidth);
      return 0;
    });
    return StartSharing(0);
  }
  void close() { TearDown(); }
  int32_t sharer() const { return annId; }
  // CPU seconds of the thread that polls the library: it runs qv_poll over
  // and over for 8 ms windows whatever the share does.
  double pollCpuSeconds() {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(session.native_handle(), &clock) != 0) return 0;
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
  }
};

// From a change of the whole screen to the first frame Bob's decoder posts
// that shows it: the change waits for the sender's next capture (at most one
// period of 66 ms), then capture, encoding, the server's relay, reassembly,
// and the decoder's own period.
void BM_ShareLatencyOverLoopback(benchmark::State& state) {
  if (!needDesktop(state)) return;
  desktop().window.stopAnimation();
  Room room;
  if (!room.open()) {
    state.SkipWithError("the room did not open");
    room.close();
    return;
  }
  const test_support::Rgba colours[2] = {{250, 20, 20}, {20, 20, 250}};
  int which = 0;
  for (auto _ : state) {
    const test_support::Rgba c = colours[which ^= 1];
    takePendingFrames();
    const auto start = std::chrono::steady_clock::now();
    desktop().window.fill(c);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      PendingFrameMap frames = takePendingFrames();
      auto it = frames.find(room.sharer());
      if (it != frames.end()) {
        const FrameSlot& f = *it->second;
        const uint8_t* centre = &f.pixels[(size_t(f.height / 2) * f.width + f.width / 2) * 4];
        seen = std::abs(centre[0] - c.r) < 40 && std::abs(centre[2] - c.b) < 40;
      }
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!seen) {
      state.SkipWithError("the change never arrived");
      break;
    }
    state.SetIterationTime(seconds);
  }
  room.close();
  desktop().window.startAnimation(66, 8);
}
BENCHMARK(BM_ShareLatencyOverLoopback)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Ann sharing the moving 1920 x 1080 screen with Bob as a presentation at
// 15 fps for three seconds per iteration: the process's CPU time over wall
// time, as cores and as a share of the machine. The process holds sender,
// server relay, receiver and the pattern's drawing (precomputed pictures,
// one XPutImage each), and the thread that polls the library, shown apart.
void BM_WholeShareCpuAt15Fps(benchmark::State& state) {
  if (!needDesktop(state)) return;
  Room room;
  if (!room.open()) {
    state.SkipWithError("the room did not open");
    room.close();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpu = 0, poll = 0, wall = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    const uint64_t encoded = screenShareCounters().framesEncoded.load();
    const double cpu0 = processCpuSeconds(), poll0 = room.pollCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += processCpuSeconds() - cpu0;
    poll += room.pollCpuSeconds() - poll0;
    frames += screenShareCounters().framesEncoded.load() - encoded;
  }
  room.close();
  state.counters["cores"] = cpu / wall;
  state.counters["cores_without_poll_loop"] = (cpu - poll) / wall;
  state.counters["machine_share_pct"] =
      100.0 * cpu / wall / std::max(1u, std::thread::hardware_concurrency());
  state.counters["machine_share_pct_without_poll_loop"] =
      100.0 * (cpu - poll) / wall / std::max(1u, std::thread::hardware_concurrency());
  state.counters["frames_per_s"] = double(frames) / wall;
}
BENCHMARK(BM_WholeShareCpuAt15Fps)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
