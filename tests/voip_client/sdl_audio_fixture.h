// SDL's audio subsystem on a headless driver, chosen the one way tests
// choose it (QV_TEST_AUDIO_DRIVER through resetAudioDriverChoice), with the
// engine stopped and its queues empty around every test.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "voip_client/audio_device.h"
#include "voip_client/voice_engine.h"
#include "voip_client/voice_link.h"

namespace voice_test {

// Polls cond for up to five seconds.
template <typename Cond>
bool WaitUntil(Cond cond, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SdlAudioTest : public ::testing::Test {
 protected:
  // Call from SetUp before anything opens.
  void StartSdl(const char* driver) {
    setenv(kTestAudioDriverVariable, driver, 1);
    ASSERT_STREQ(resetAudioDriverChoice(), driver);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentAudioDriver(), driver);
    captureQueue.clear();
    playbackQueue.clear();
  }
  void TearDown() override {
    voiceStop(false);
    captureSendCallback = nullptr;
    voiceFlags = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv(kTestAudioDriverVariable);
  }
};

}  // namespace voice_test
