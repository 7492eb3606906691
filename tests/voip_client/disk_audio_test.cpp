// The devices on SDL's disk driver, whose files stand in for a loudspeaker
// and a microphone: mixed blocks come out of the playback file sample for
// sample, and the capture file's samples arrive in captureQueue as blocks.
// The devices run without the voice threads here, so the queues are the
// test's to fill and drain.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/voip_client/sdl_audio_fixture.h"
#include "voip_client/voice_engine.h"

namespace {

using voice_test::SdlAudioTest;
using voice_test::WaitUntil;

constexpr size_t kBlockSamples = 2880;

std::vector<int16_t> Block(int seed) {
  std::vector<int16_t> b(kBlockSamples);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<int16_t>(seed * 1000 + int(i % 997) - 498);
  return b;
}

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class DiskAudio : public SdlAudioTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-disk-audio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    outPath = dir + "/out.raw";
    inPath = dir + "/in.raw";
    std::ofstream in(inPath, std::ios::binary);
    for (int seed : {1, 2, 3}) {
      const std::vector<int16_t> b = Block(seed);
      in.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size() * 2));
    }
    in.close();
    setenv("SDL_DISKAUDIOFILE", outPath.c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", inPath.c_str(), 1);
    StartSdl("disk");
    selectedPlaybackDevice[0] = '\0';
    selectedCaptureDevice[0] = '\0';
    // The engine's devices without its threads.
    voiceRunning = true;
  }
  void TearDown() override {
    SdlAudioTest::TearDown();
    std::remove(outPath.c_str());
    std::remove(inPath.c_str());
    rmdir(dir.c_str());
  }

  std::string dir, outPath, inPath;
};

TEST_F(DiskAudio, MixedBlocksLeaveThePlaybackFileInOrderAndIntact) {
  ASSERT_EQ(openPlaybackDevice(), 0);
  {
    // All three at once, so no callback finds the queue between them.
    std::lock_guard hold(playbackQueue.mutex());
    for (int seed : {1, 2, 3}) {
      const std::vector<int16_t> b = Block(seed);
      ASSERT_TRUE(playbackQueue.push(seed, reinterpret_cast<const uint8_t*>(b.data()),
                                     static_cast<uint32_t>(b.size() * 2)));
    }
  }
  ASSERT_TRUE(WaitUntil([] { return playbackQueue.empty(); }));
  voiceStop(false);  // closing flushes what the driver holds

  const std::vector<int16_t> file = ReadSamples(outPath);
  ASSERT_EQ(file.size() % kBlockSamples, 0u);
  // Silence until the first block, then the three blocks back to back.
  size_t at = 0;
  while (at < file.size() && file[at] == 0) at += kBlockSamples;
  ASSERT_LE(at + 3 * kBlockSamples, file.size());
  for (int seed : {1, 2, 3}) {
    const std::vector<int16_t> b = Block(seed);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), file.begin() + static_cast<long>(at))) << seed;
    at += kBlockSamples;
  }
  for (; at < file.size(); ++at) ASSERT_EQ(file[at], 0) << at;
}

TEST_F(DiskAudio, TheCaptureFileArrivesInCaptureQueueBlockByBlock) {
  ASSERT_EQ(openCaptureDevice(), 0);
  EXPECT_EQ(obtainedCaptureSpec.freq, 48000);
  EXPECT_EQ(obtainedCaptureSpec.samples, 2880);
  ASSERT_EQ(setCaptureEnabled(true), 0);
  ASSERT_TRUE(WaitUntil([] { return captureQueue.size() >= 3; }));
  // Nothing was read while the device was paused: the first block is the
  // file's first.
  for (int seed : {1, 2, 3}) {
    VoicePacket p;
    ASSERT_TRUE(captureQueue.pop(p)) << seed;
    ASSERT_EQ(p.length, kBlockSamples * 2) << seed;
    const std::vector<int16_t> b = Block(seed);
    EXPECT_EQ(std::memcmp(p.data.data(), b.data(), p.length), 0) << seed;
    EXPECT_EQ(p.timestamp, 0);
  }
  // Switching capture off empties the queue.
  ASSERT_EQ(setCaptureEnabled(false), 0);
  EXPECT_TRUE(captureQueue.empty());
}

}  // namespace
