// Two voice clients, each its own process with SDL's disk audio driver, in
// one room of the development server: what Ann's microphone file says comes
// out of Bob's loudspeaker file, loud where she speaks and silent between.
//
// Ann's input is a held vowel that must play without a gap, and espeak-ng's
// speech, three times, with pauses between. The two files run on time lines
// of their own: each advances with its device, and the disk driver paces a
// device by sleeping, so no two devices keep one rate, and a listener whose
// loudspeaker is the slower one drops blocks once his queues are full,
// wherever that falls, in a word or in a pause. So the test does not line
// the files up by time: it cuts each into what a listener hears, sounds
// parted by pauses, and checks that Bob hears Ann's sounds one for one, each
// about as long as she spoke it, above -30 dBFS, and the pauses between
// below -50 dBFS.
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

// What a listener hears as one sound: 10 ms frames above -40 dBFS, none of
// them further than kPartingPause from the next. Speech has shorter quiet
// stretches between its words; the pauses of the test are 1.5 s, of which a
// listener whose queues drop blocks may lose a few hundred ms.
constexpr size_t kPartingPause = 80;  // frames: 800 ms

struct Sound {
  size_t from, to;  // in samples
};

std::vector<Sound> sounds(const std::vector<double>& e) {
  const double threshold = kFrame * 328.0 * 328.0;
  std::vector<Sound> found;
  size_t i = 0;
  while (i < e.size()) {
    if (e[i] < threshold) {
      ++i;
      continue;
    }
    const size_t first = i;
    size_t last = i;
    for (size_t j = i; j < e.size() && j - last < kPartingPause; ++j) {
      if (e[j] >= threshold) last = j;
    }
    found.push_back({first * kFrame, (last + 1) * kFrame});
    i = last + 1;
  }
  return found;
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
  // loudspeaker sleeps 67 ms, so it never runs ahead of her: his queues
  // fill instead, which delays what he hears and, once they are full, drops
  // a block now and then, but never leaves him without one (the held vowel
  // comes first, while they are still filling).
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
  // times the speech, each sound followed by 1.5 s of silence.
  const size_t lead = kRate, pause = kRate * 3 / 2;
  std::vector<int16_t> in(lead, 0);
  const std::vector<int16_t> held = voice_test::vowel(3 * kRate);
  for (int i = 0; i < 4; ++i) {
    const std::vector<int16_t>& sound = i == 0 ? held : speech;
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
  const std::vector<Sound> spoken = sounds(envelope(in)), heard = sounds(envelope(out));
  std::printf("%s%s", ann.lines.c_str(), bob.lines.c_str());
  ASSERT_EQ(spoken.size(), 4u) << "the test's own input: a vowel, the speech three times";
  auto level = [&](size_t from, size_t to) {
    from = std::min(from, out.size());
    to = std::min(std::max(from, to), out.size());
    return rmsDbfs(std::span<const int16_t>(out.data() + from, to - from));
  };
  // The pause after sound i, less 300 ms of decay and 100 ms before the next.
  auto pauseLevel = [&](size_t i) {
    const size_t end = i + 1 < heard.size() ? heard[i + 1].from : heard[i].to + pause;
    return level(heard[i].to + kRate * 3 / 10, end - kRate / 10);
  };
  for (size_t i = 0; i < heard.size(); ++i) {
    std::printf("heard %zu: %.2f s to %.2f s (spoken for %.2f s), %.1f dBFS, then %.1f dBFS\n", i,
                double(heard[i].from) / kRate, double(heard[i].to) / kRate,
                i < spoken.size() ? double(spoken[i].to - spoken[i].from) / kRate : 0.0,
                level(heard[i].from, heard[i].to), pauseLevel(i));
  }
  ASSERT_EQ(heard.size(), spoken.size()) << "Bob hears each of Ann's sounds, parted as she spoke";
  ASSERT_GE(out.size(), heard.back().to + pause) << "Bob's loudspeaker played past the last";
  for (size_t i = 0; i < heard.size(); ++i) {
    // As long as spoken, less what full queues dropped (the listener's
    // loudspeaker runs about a tenth slower, more on a loaded machine),
    // plus the codec's and the suppressors' decay.
    const size_t spokenFor = spoken[i].to - spoken[i].from, heardFor = heard[i].to - heard[i].from;
    EXPECT_GE(heardFor, spokenFor * 6 / 10) << "sound " << i;
    EXPECT_LE(heardFor, spokenFor + kRate / 5) << "sound " << i;
    EXPECT_GT(level(heard[i].from, heard[i].to), -30.0) << "sound " << i;
    EXPECT_LT(pauseLevel(i), -50.0) << "pause " << i;
  }
  // The held vowel plays without a gap: no millisecond of plain zeros, as
  // a playback callback that finds nothing queued would write, once it has
  // started (200 ms in) and until it ends.
  const size_t from = heard.front().from + kRate / 5, to = heard.front().to;
  const size_t gaps = voice_test::silentRuns(
      std::span<const int16_t>(out.data() + std::min(from, to), to - std::min(from, to)), 48);
  std::printf("held vowel: %zu gaps\n", gaps);
  EXPECT_EQ(gaps, 0u);
}

}  // namespace
