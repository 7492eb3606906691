// Two voice clients, each its own process with SDL's disk audio driver, in
// one room of the development server: what Ann's microphone file says comes
// out of Bob's loudspeaker file, loud where she speaks and silent between.
//
// Ann's input is a held vowel that must play without a gap, and espeak-ng's
// speech, three times, with pauses between. The
// two files run on different time lines (each starts when its device does),
// so Bob's output is first lined up with Ann's input by their first sounds,
// then each window by the lag nearby that best matches their loudness
// envelopes; each speech window must be above -30 dBFS and each pause below
// -50 dBFS.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devserver/social_roles.h"
#include "tests/support/dev_server_fixture.h"
#include "tests/support/voice_client_process.h"
#include "tests/support/voice_signals.h"

namespace {

using voice_test::VoiceClientOptions;

constexpr size_t kRate = 48000;
constexpr size_t kFrame = 480;  // 10 ms envelope frames

// The entry point of a client process (run only when started as one).
TEST(VoiceClientProcess, DISABLED_Run) {
  const char* options = std::getenv(voice_test::kVoiceClientVariable);
  ASSERT_NE(options, nullptr);
  VoiceClientOptions o;
  ASSERT_TRUE(voice_test::parseVoiceClientEnvironment(options, o));
  EXPECT_EQ(voice_test::runVoiceClient(o), 0);
}

const std::vector<std::string> kEntry = {"--gtest_also_run_disabled_tests",
                                         "--gtest_filter=VoiceClientProcess.DISABLED_Run"};

double rmsDbfs(std::span<const int16_t> x) {
  return voice_test::dbfs(x);
}

// 10 ms frame energies.
std::vector<double> envelope(const std::vector<int16_t>& x) {
  std::vector<double> e(x.size() / kFrame);
  for (size_t i = 0; i < e.size(); ++i) {
    e[i] = voice_test::energy(std::span<const int16_t>(x.data() + i * kFrame, kFrame));
  }
  return e;
}

// The first 10 ms frame above -40 dBFS (size() when none is).
size_t firstSound(const std::vector<double>& e) {
  const double threshold = kFrame * 328.0 * 328.0;
  size_t i = 0;
  while (i < e.size() && e[i] < threshold) ++i;
  return i;
}

// The lag (in samples, a multiple of 10 ms) in [low, high] at which y's
// envelope best matches x's over x's samples [from, to).
size_t bestLag(const std::vector<double>& ex, const std::vector<double>& ey, size_t from, size_t to,
               size_t low, size_t high) {
  double best = -1;
  size_t lag = low;
  for (size_t l = low / kFrame; l <= high / kFrame; ++l) {
    double c = 0;
    for (size_t i = from / kFrame; i < to / kFrame && i + l < ey.size(); ++i) {
      c += std::sqrt(ex[i] * ey[i + l]);
    }
    if (c > best) {
      best = c;
      lag = l * kFrame;
    }
  }
  return lag;
}

class TwoVoiceClients : public client_test::DevServerFixture {
 protected:
  void SetUp() override {
    DevServerOptions options;
    options.users = {{"ann", "annpass"}, {"bob", "bobpass"}};
    options.worlds = {"Lobby"};
    StartServer(options, [this] { m_social = installSocialRoles(*m_server, m_login); });
    char pattern[] = "/tmp/qv-two-clients-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    DevServerFixture::TearDown();
    if (std::getenv("QV_KEEP_VOICE_FILES")) return;
    for (const char* f :
         {"/speech.wav", "/speech.raw", "/ann.in", "/ann.out", "/bob.in", "/bob.out", "/stop"}) {
      std::remove((m_dir + f).c_str());
    }
    rmdir(m_dir.c_str());
  }

  // The disk driver sleeps a fixed time after each block, so its device
  // period is that plus the callback's own time, and Ann's capture callback
  // runs the echo canceller: her microphone ends up 2 to 3 ms per block
  // slower than a loudspeaker at the driver's own pace (measured, on a
  // loaded machine and under ThreadSanitizer alike), a drift no buffer
  // bridges. Devices on real clocks drift by parts per million; here Bob's
  // loudspeaker sleeps 67 ms, so it never runs ahead of her (his queues fill
  // instead, which delays but does not interrupt what he hears, and the
  // held vowel comes first).
  static constexpr int kListenerDiskDelayMs = 67;

  VoiceClientOptions client(const std::string& name, bool talk) const {
    return voice_test::lobbyClient(universePort(), m_dir, name, talk);
  }

  std::string m_dir;
  std::shared_ptr<SocialRoles> m_social;
};

TEST_F(TwoVoiceClients, SpeechOfOneComesOutOfTheOtherLoudInItsWindowsSilentBetweenWithoutGaps) {
  const std::vector<int16_t> speech =
      voice_test::speakText("The quick brown fox jumps over the lazy dog.", m_dir);
  ASSERT_GT(speech.size(), kRate) << "espeak-ng and sox make the talker's speech";

  // Ann's microphone: 1 s of silence, a vowel held for 3 s, then three
  // times the speech, each window followed by 1.5 s of silence.
  const size_t lead = kRate, pause = kRate * 3 / 2;
  std::vector<int16_t> in(lead, 0);
  std::vector<std::pair<size_t, size_t>> windows;  // in samples of `in`
  const std::vector<int16_t> held = voice_test::vowel(3 * kRate);
  for (int i = 0; i < 4; ++i) {
    const std::vector<int16_t>& sound = i == 0 ? held : speech;
    windows.emplace_back(in.size(), in.size() + sound.size());
    in.insert(in.end(), sound.begin(), sound.end());
    in.insert(in.end(), pause, 0);
  }
  ASSERT_TRUE(voice_test::writeRawSamples(m_dir + "/ann.in", in));
  ASSERT_TRUE(voice_test::writeRawSamples(m_dir + "/bob.in", std::vector<int16_t>(kRate, 0)));

  std::string error;
  voice_test::VoiceClientChild bob, ann;
  VoiceClientOptions bobOptions = client("bob", false);
  bobOptions.diskDelayMs = kListenerDiskDelayMs;
  ASSERT_TRUE(bob.start(bobOptions, kEntry, error)) << error;
  ASSERT_TRUE(bob.waitForLine("joined", 20000)) << bob.lines;
  VoiceClientOptions annOptions = client("ann", true);
  annOptions.runMs = static_cast<int>(in.size() * 1000 / kRate) + 500;
  ASSERT_TRUE(ann.start(annOptions, kEntry, error)) << error;
  ASSERT_TRUE(ann.waitForLine("talking", 20000)) << ann.lines;
  ASSERT_TRUE(ann.waitForLine("done", annOptions.runMs + 20000)) << ann.lines;
  EXPECT_EQ(ann.wait(10000), 0) << ann.lines;
  // Bob listens longer, for the words still queued on his side (his
  // loudspeaker is the slower one).
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  std::ofstream(m_dir + "/stop").put('1');
  ASSERT_TRUE(bob.waitForLine("done", 20000)) << bob.lines;
  EXPECT_EQ(bob.wait(10000), 0) << bob.lines;

  const std::vector<int16_t> out = voice_test::readRawSamples(m_dir + "/bob.out");
  const std::vector<double> ein = envelope(in), eout = envelope(out);
  // Both files start silent: the first sound of each is the vowel's onset.
  const size_t onsetIn = firstSound(ein), onsetOut = firstSound(eout);
  ASSERT_LT(onsetOut, eout.size()) << "Bob heard nothing";
  ASSERT_GE(onsetOut, onsetIn);
  const size_t lag = (onsetOut - onsetIn) * kFrame;
  ASSERT_GE(out.size(), lag + in.size()) << "Bob's loudspeaker played to the end";
  std::printf("Bob's output lags Ann's input by %.2f s\n%s%s", double(lag) / kRate,
              ann.lines.c_str(), bob.lines.c_str());
  size_t windowLag = lag, heldLag = lag;
  auto level = [&](size_t from, size_t to) {
    from = std::min(from + windowLag, out.size());
    to = std::min(to + windowLag, out.size());
    return rmsDbfs(std::span<const int16_t>(out.data() + from, to - from));
  };
  for (size_t i = 0; i < windows.size(); ++i) {
    const auto [from, to] = windows[i];
    // Each window is lined up on its own, near the whole lag: Bob's
    // loudspeaker runs slower than Ann's microphone (see the fixture), and
    // his queues drop their oldest blocks once they have filled.
    const size_t margin = kRate / 2;
    windowLag = bestLag(ein, eout, from, to + pause, lag > margin ? lag - margin : 0, lag + margin);
    if (i == 0) heldLag = windowLag;
    const double speechDb = level(from, to);
    // The pause after it, less 300 ms of decay and 100 ms before the next.
    const size_t gapFrom = to + kRate * 3 / 10, gapTo = to + pause - kRate / 10;
    const double gapDb = level(gapFrom, gapTo);
    std::printf("window %zu at %+.2f s: speech %.1f dBFS (%.1f dBFS spoken), pause %.1f dBFS\n", i,
                (double(windowLag) - double(lag)) / kRate, speechDb,
                rmsDbfs(std::span<const int16_t>(in.data() + from, to - from)), gapDb);
    EXPECT_GT(speechDb, -30.0) << "window " << i;
    EXPECT_LT(gapDb, -50.0) << "pause " << i;
  }
  // The held vowel plays without a gap: no millisecond of plain zeros, as
  // a playback callback that finds nothing queued would write, once it has
  // started (200 ms in) and until it ends.
  const auto [heldFrom, heldTo] = windows.front();
  const size_t from = std::min(heldFrom + heldLag + kRate / 5, out.size());
  const size_t to = std::min(heldTo + heldLag, out.size());
  const size_t gaps =
      voice_test::silentRuns(std::span<const int16_t>(out.data() + from, to - from), 48);
  std::printf("held vowel: %zu gaps\n", gaps);
  EXPECT_EQ(gaps, 0u);
}

}  // namespace
