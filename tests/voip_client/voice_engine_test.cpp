// The engine on SDL's dummy driver: start and stop, restart with other
// devices, the two directions, stop while a callback runs, frames through
// the capture thread; and the two callbacks called directly for their
// edge cases.
#include "voip_client/voice_engine.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/udp_datagram.h"
#include "tests/voip_client/fake_audio_backend.h"
#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/voice_clock.h"
#include "voip_client/voice_codec.h"
#include "voip_client/voice_link.h"

namespace {

using voice_test::SdlAudioTest;
using voice_test::VoiceSpec;
using voice_test::WaitUntil;

// SDL 2 gives these fixed names to the one output and one input of a driver that cannot list its
// devices, as the dummy driver. The tests compare them literally.
constexpr const char* kDummyOutput = "System audio output device";
constexpr const char* kDummyInput = "System audio capture device";

// Makes the link's clock offset offsetMs, as a clock reply would.
void SetClockOffset(int64_t offsetMs) {
  const int64_t now = UDP::SystemWallClockMs();
  // Apart from offsetMs all stamps are the same instant, so the stored offset is exactly offsetMs.
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(udpClient.StoreClockReply({now + offsetMs, now}, now));
}

class Engine : public SdlAudioTest {
 protected:
  void SetUp() override { StartSdl("dummy"); }
};

TEST_F(Engine, StartOpensBothDevicesAtTheVoiceFormatAndRunsBothThreads) {
  ASSERT_EQ(voiceStart("", "", false), 0);
  EXPECT_TRUE(voiceRunning.load());
  EXPECT_NE(playbackDevice.load(), 0u);
  EXPECT_NE(captureDevice.load(), 0u);
  EXPECT_TRUE(voiceThreadsRunning());
  EXPECT_EQ(obtainedPlaybackSpec.freq, 48000);
  EXPECT_EQ(obtainedPlaybackSpec.format, AUDIO_S16LSB);
  EXPECT_EQ(obtainedPlaybackSpec.channels, 1);
  // 2880 samples at 48000 Hz are one 60 ms block; with 2 bytes per sample and one channel that
  // makes the 5760 bytes below.
  EXPECT_EQ(obtainedPlaybackSpec.samples, 2880);
  EXPECT_EQ(obtainedPlaybackSpec.size, 5760u);
  EXPECT_EQ(obtainedCaptureSpec.samples, 2880);
  // One device each: no default entry.
  EXPECT_EQ(playbackDeviceNames, std::vector<std::string>{kDummyOutput});
  EXPECT_EQ(captureDeviceNames, std::vector<std::string>{kDummyInput});
  EXPECT_EQ(CLIENT_VOICE_VERSION.load(), 0x0500001Au);
  // The playback device plays from the start, silence while nothing waits.
  const uint64_t before = playbackCallbacks.load();
  // Waits for at least two more callbacks, which shows a device that keeps running and was not
  // served just once.
  EXPECT_TRUE(WaitUntil([&] { return playbackCallbacks.load() > before + 1; }));
}

TEST_F(Engine, RestartReopensTheDevicesWithTheNewSelection) {
  ASSERT_EQ(voiceStart(kDummyOutput, kDummyInput, false), 0);
  EXPECT_STREQ(selectedPlaybackDevice, kDummyOutput);
  EXPECT_STREQ(selectedCaptureDevice, kDummyInput);

  // A name no device has selects the system default; the threads stay.
  ASSERT_EQ(voiceStart("Headphones that left", kDummyInput, true), 0);
  EXPECT_STREQ(selectedPlaybackDevice, "");
  EXPECT_STREQ(selectedCaptureDevice, kDummyInput);
  EXPECT_NE(playbackDevice.load(), 0u);
  EXPECT_TRUE(voiceThreadsRunning());
  const uint64_t before = playbackCallbacks.load();
  EXPECT_TRUE(WaitUntil([&] { return playbackCallbacks.load() > before; }));
}

// The last argument of voiceStart asks to keep the running threads. After a stop there are none to
// keep, so the start has to create them or blocks would be queued with nobody to encode them.
TEST_F(Engine, KeepingThreadsOfAStoppedEngineStartsThemAnyway) {
  ASSERT_EQ(voiceStart("", "", false), 0);
  voiceStop(false);
  EXPECT_FALSE(voiceThreadsRunning());
  ASSERT_EQ(voiceStart("", "", true), 0);
  EXPECT_TRUE(voiceThreadsRunning());
}

TEST_F(Engine, StopClosesEverythingResetsTheGainsAndIsHarmlessTwice) {
  ASSERT_EQ(voiceStart("", "", false), 0);
  // Everything is moved away from its resting value and both queues get an entry, so the checks
  // after the stop can tell a reset from a value that was never changed.
  voiceFlags = VOICE_FLAG_PLAYBACK | VOICE_FLAG_CAPTURE | VOICE_FLAG_PER_SPEAKER;
  captureVolume = 0.5f;
  playbackVolume = 1.5f;
  playbackLevel = 123;
  uint8_t frame[8] = {};
  speakerQueues.push(4, 0, frame, sizeof frame);
  playbackQueue.push(0, frame, sizeof frame);

  voiceStop(false);
  EXPECT_FALSE(voiceRunning.load());
  EXPECT_EQ(playbackDevice.load(), 0u);
  EXPECT_EQ(captureDevice.load(), 0u);
  EXPECT_FALSE(voiceThreadsRunning());
  // The per-speaker bit is a setting that outlives a stop; only the playback and capture bits go.
  EXPECT_EQ(voiceFlags.load(), VOICE_FLAG_PER_SPEAKER);
  EXPECT_EQ(captureVolume.load(), 1.0f);
  EXPECT_EQ(playbackVolume.load(), 1.0f);
  EXPECT_EQ(playbackLevel.load(), 0u);
  EXPECT_EQ(speakerQueues.size(), 0u);
  EXPECT_TRUE(playbackQueue.empty());
  voiceStop(false);
  EXPECT_FALSE(voiceRunning.load());
}

TEST_F(Engine, CaptureSwitchesOnOnlyWhileTheEngineRuns) {
  // Switching on needs a running engine and gives -4 without one, while switching off succeeds in
  // either state.
  EXPECT_EQ(setCaptureEnabled(true), -4);
  EXPECT_EQ(setCaptureEnabled(false), 0);
  setPlaybackEnabled(true);  // no device: nothing
  EXPECT_EQ(voiceFlags.load() & VOICE_FLAG_PLAYBACK, 0);

  ASSERT_EQ(voiceStart("", "", false), 0);
  // Counted before the switch, so the wait below sees only callbacks that came after this point.
  const uint64_t before = captureCallbacks.load();
  ASSERT_EQ(setCaptureEnabled(true), 0);
  EXPECT_NE(voiceFlags.load() & VOICE_FLAG_CAPTURE, 0);
  EXPECT_TRUE(WaitUntil([&] { return captureCallbacks.load() > before + 1; }));
  EXPECT_EQ(setCaptureEnabled(false), 0);
  EXPECT_EQ(voiceFlags.load() & VOICE_FLAG_CAPTURE, 0);
  EXPECT_NE(captureDevice.load(), 0u);  // paused, still open

  setPlaybackEnabled(true);
  EXPECT_NE(voiceFlags.load() & VOICE_FLAG_PLAYBACK, 0);
  playbackPeak = 9;
  // The callback multiplies this gain into the volume: left at 0.5, it would halve the sound the
  // next time playback is switched on.
  playbackDuckGain = 0.5f;
  setPlaybackEnabled(false);
  EXPECT_EQ(voiceFlags.load() & VOICE_FLAG_PLAYBACK, 0);
  EXPECT_EQ(playbackPeak.load(), 0u);
  EXPECT_EQ(playbackDuckGain.load(), 1.0f);
}

TEST_F(Engine, StopWhileThePlaybackCallbackRunsWaitsForItAndThenCloses) {
  ASSERT_EQ(voiceStart("", "", false), 0);
  std::atomic<bool> stopped{false};
  // Declared outside the block so that it can be joined after the lock is released. Joined inside,
  // the test would deadlock: the stop waits for the callback, and the callback waits for the
  // queue's mutex.
  std::thread stopper;
  {
    // The callback takes the oldest block under the queue's lock: holding
    // it keeps the next callback inside SDL's device lock.
    std::unique_lock hold(playbackQueue.mutex());
    // More callbacks entered than finished means one is inside now, and it cannot leave while the
    // mutex is held.
    ASSERT_TRUE(WaitUntil([] { return playbackCallbacks.load() > playbackCallbacksDone.load(); }));
    stopper = std::thread([&] {
      voiceStop(false);
      stopped = true;
    });
    // Gives the stopper time to reach the wait; a stop that did not wait for the callback would
    // normally have finished by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The stop cannot pass the device's pause while a callback is inside.
    EXPECT_FALSE(stopped.load());
  }
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(playbackDevice.load(), 0u);
  EXPECT_EQ(playbackCallbacks.load(), playbackCallbacksDone.load());
  EXPECT_FALSE(voiceThreadsRunning());
}

// Guards frames, which the engine fills from its own thread through CollectFrame while the test
// thread reads it.
std::mutex framesMutex;
struct Frame {
  uint64_t timestamp;
  int32_t type;
  uint32_t length;
};
std::vector<Frame> frames;
int32_t CollectFrame(uint64_t timestamp, int32_t type, uint32_t length, const uint8_t*) {
  std::lock_guard lock(framesMutex);
  frames.push_back({timestamp, type, length});
  return 0;
}
// Takes framesMutex itself. The mutex is not recursive, so this must not be called by a thread
// that already holds it.
size_t FrameCount() {
  std::lock_guard lock(framesMutex);
  return frames.size();
}

TEST_F(Engine, CapturedBlocksBecomeOpusFramesStampedWithTheServerTime) {
  // frames is global and keeps what an earlier test collected. It is cleared before the engine
  // starts, while no thread is adding to it.
  frames.clear();
  captureSendCallback = &CollectFrame;
  SetClockOffset(7000);
  ASSERT_EQ(voiceStart("", "", false), 0);
  ASSERT_EQ(setCaptureEnabled(true), 0);
  ASSERT_TRUE(WaitUntil([] { return FrameCount() >= 3; }));
  const int64_t now = voiceClock().wallMs();
  // Locked only after the wait above, because FrameCount takes the same mutex.
  std::lock_guard lock(framesMutex);
  for (const Frame& f : frames) {
    EXPECT_EQ(f.type, VoiceDatagram::kPayloadOpus);
    EXPECT_GT(f.length, 0u);
    EXPECT_LE(f.length, 1468u);
    // Stamped with the server's clock: 7 s ahead, a few blocks ago at most.
    EXPECT_GT(static_cast<int64_t>(f.timestamp), now + 7000 - 5000);
    // With now at 1,000,000 the two bounds accept stamps above 1,002,000 and up to 1,007,000. A
    // stamp from the local clock would be at most about 1,000,000 and fail the lower one.
    EXPECT_LE(static_cast<int64_t>(f.timestamp), now + 7000);
  }
}

TEST_F(Engine, NothingIsEncodedWhileTheClockOffsetIsUnknown) {
  frames.clear();
  captureSendCallback = &CollectFrame;
  // An offset of 0 counts as unknown, so a frame would have no server time to carry.
  SetClockOffset(0);
  ASSERT_EQ(voiceStart("", "", false), 0);
  ASSERT_EQ(setCaptureEnabled(true), 0);
  const uint64_t before = captureCallbacks.load();
  // Blocks must really have come in, or the count of 0 below would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return captureCallbacks.load() > before + 3; }));
  // Stopping first ends the capture thread, so no frame can still arrive after the count.
  voiceStop(false);
  EXPECT_EQ(FrameCount(), 0u);
}

// ---- the callbacks, called directly ------------------------------------------------

class Callbacks : public ::testing::Test {
 protected:
  // These tests open no device, so they set by hand what an opened one would provide. The queues,
  // the semaphore and the specs are globals shared with the engine tests, and leftovers from those
  // must not count here.
  void SetUp() override {
    captureQueue.clear();
    playbackQueue.clear();
    // A wait of 0 ms returns 0 as long as it could take a count. A count left over would satisfy
    // the semaphore check in the capture test without any block being queued.
    while (captureSemaphore.waitTimeout(0) == 0) {
    }
    obtainedPlaybackSpec = VoiceSpec(48000, 2880);
    obtainedCaptureSpec = VoiceSpec(48000, 2880);
  }
  void TearDown() override {
    voiceFlags = 0;
    playbackVolume = 1.0f;
    playbackDuckGain = 1.0f;
  }
  static std::vector<int16_t> Ramp(size_t n, int step = 7) {
    std::vector<int16_t> v(n);
    // Values stay within -15000 to 14999. Step 7 rises without a break from -15000 to 5153 over
    // 2880 samples; step 11 passes 30000 near the end and starts again from the bottom.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>((int(i) * step) % 30000 - 15000);
    return v;
  }
  static void Queue(const std::vector<int16_t>& block) {
    ASSERT_TRUE(playbackQueue.push(1, reinterpret_cast<const uint8_t*>(block.data()),
                                   static_cast<uint32_t>(block.size() * 2)));
  }
  static std::vector<int16_t> Play(size_t bytes) {
    // The fill value is not silence, so samples the callback leaves untouched show up in the
    // comparison. One spare sample keeps the buffer from being empty and is cut off again below.
    std::vector<int16_t> out(bytes / 2 + 1, 0x5555);
    onAudioPlayback(nullptr, reinterpret_cast<Uint8*>(out.data()), static_cast<int>(bytes));
    out.resize(bytes / 2);
    return out;
  }
};

TEST_F(Callbacks, PlaybackCopiesTheBlockAtTheOutputGain) {
  const std::vector<int16_t> block = Ramp(2880);
  // The gain is volume times duck, limited to 2: 1.5 * 0.5 gives 0.75, while 3.0 * 1.0 gives 2.
  // The product is cut toward zero, so at 0.75 the sample -14993 becomes -11244, not -11245.
  struct Case {
    float volume, duck;
    float gain;  // after the 0..2 limit
  } cases[] = {{1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 0.5f}, {1.5f, 0.5f, 0.75f}, {3.0f, 1.0f, 2.0f}};
  for (const Case& c : cases) {
    playbackVolume = c.volume;
    playbackDuckGain = c.duck;
    Queue(block);
    const std::vector<int16_t> out = Play(5760);
    int32_t peak = 0;
    for (size_t i = 0; i < block.size(); ++i) {
      const int32_t expected =
          std::clamp(static_cast<int32_t>(c.gain * static_cast<float>(block[i])), -32768, 32767);
      ASSERT_EQ(out[i], expected) << c.volume << " " << i;
      peak = std::max(peak, std::abs(expected));
    }
    // The peak belongs to the latest block and is measured after the gain: it falls from 15000 in
    // the first case to 7500 in the second, which a running maximum would not do.
    EXPECT_EQ(playbackPeak.load(), static_cast<uint32_t>(peak));
    EXPECT_GT(playbackLevel.load(), 0u);
  }
}

TEST_F(Callbacks, PlaybackWithNothingQueuedOrAnOversizedAskPlaysSilence) {
  playbackLevel = 5;
  EXPECT_EQ(Play(5760), std::vector<int16_t>(2880, 0));
  EXPECT_EQ(playbackLevel.load(), 0u);

  // A request above 23040 bytes is refused even from a device that could
  // take it; the block stays queued.
  obtainedPlaybackSpec = VoiceSpec(48000, 23040);
  Queue(Ramp(2880));
  // One sample above the limit. The device set up here has blocks of 23040 samples, or 46080
  // bytes, so its own size cannot be the reason for the refusal.
  const std::vector<int16_t> out = Play(23042);
  EXPECT_EQ(out, std::vector<int16_t>(11521, 0));
  EXPECT_EQ(playbackQueue.size(), 1u);
  // 23040 is still a request it serves: the block, then silence.
  const std::vector<int16_t> served = Play(23040);
  // The request covers 11520 samples and the queued block only 2880, so the remaining 8640 have to
  // be written as zeros.
  EXPECT_EQ(std::vector<int16_t>(served.begin(), served.begin() + 2880), Ramp(2880));
  EXPECT_EQ(std::vector<int16_t>(served.begin() + 2880, served.end()),
            std::vector<int16_t>(11520 - 2880, 0));
}

TEST_F(Callbacks, PlaybackConvertsToA24000HzDevice) {
  // 1440 samples at 24000 Hz last 60 ms, as long as a queued block of 2880 at 48000 Hz. Play
  // therefore asks for 2880 bytes, and the constant signal makes the level easy to compare.
  obtainedPlaybackSpec = VoiceSpec(24000, 1440);
  std::vector<int16_t> constant(2880, 1000);
  Queue(constant);
  const std::vector<int16_t> out = Play(2880);
  // Half the samples, same level (allowing the resampler's edges).
  for (size_t i = 100; i < 1340; ++i) ASSERT_NEAR(out[i], 1000, 30) << i;
}

TEST_F(Callbacks, CaptureQueuesOnlyWhileCaptureIsOn) {
  std::vector<int16_t> block = Ramp(2880, 11);
  auto* bytes = reinterpret_cast<Uint8*>(block.data());
  onAudioCaptured(nullptr, bytes, 5760);
  EXPECT_TRUE(captureQueue.empty());

  voiceFlags = VOICE_FLAG_CAPTURE;
  onAudioCaptured(nullptr, bytes, 5760);
  ASSERT_EQ(captureQueue.size(), 1u);
  // Each queued block also posts the semaphore; without the post a thread waiting on it would not
  // learn of the block.
  EXPECT_EQ(captureSemaphore.waitTimeout(0), 0);
  VoicePacket p;
  ASSERT_TRUE(captureQueue.pop(p));
  ASSERT_EQ(p.length, 5760u);
  EXPECT_EQ(std::memcmp(p.data.data(), block.data(), 5760), 0);

  // Larger than the device's block: dropped before anything is copied.
  onAudioCaptured(nullptr, bytes, 5762);
  // An empty block is dropped too, so no packet of length 0 enters the queue.
  onAudioCaptured(nullptr, bytes, 0);
  EXPECT_TRUE(captureQueue.empty());
}

TEST_F(Callbacks, CaptureFromA24000HzDeviceIsQueuedAt48000Hz) {
  obtainedCaptureSpec = VoiceSpec(24000, 1440);
  voiceFlags = VOICE_FLAG_CAPTURE;
  std::vector<int16_t> constant(1440, -2000);
  onAudioCaptured(nullptr, reinterpret_cast<Uint8*>(constant.data()), 2880);
  VoicePacket p;
  ASSERT_TRUE(captureQueue.pop(p));
  // 1440 samples become 2880 at twice the rate, which is 5760 bytes: packets have the same size
  // whatever the device's rate.
  EXPECT_EQ(p.length, 5760u);
  const auto* samples = reinterpret_cast<const int16_t*>(p.data.data());
  // The first and last 100 samples are left out, since the resampler has no full neighbourhood
  // there.
  for (size_t i = 100; i < 2780; ++i) ASSERT_NEAR(samples[i], -2000, 60) << i;
}

TEST(VoiceVersion, PacksFourNumbers) {
  struct Case {
    const char* text;
    uint32_t packed;
  } cases[] = {
      {"5.0.0.26", 0x0500001Au},  {"1.2.3.4", 0x01020304u}, {"5.0.0.300", 0x05008000u | 0x2C},
      {"5.0.1.300", 0x0500012Cu}, {"not a version", 0u},    {"1.2.3", 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(packVoiceVersion(c.text), c.packed) << c.text;
}

}  // namespace
