// The device layer: the "Default Output"/"Default Input" rule of the lists,
// the selection of a requested device, the open ladders with their
// fallbacks (through the engine's opens on a scripted backend), and the
// tests' driver choice.
#include "voip_client/audio_device.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/voip_client/fake_audio_backend.h"
#include "voip_client/voice_engine.h"

namespace {

using voice_test::FakeAudioBackend;

// Each row gives the backend's playback names, the requested name, and the list and selection
// expected back. One device gets no extra entry, while two are led by "Default Output". A blank
// name is dropped, and a request that matches no real device, "Default Output" included, gives an
// empty selection.
TEST(DeviceLists, TheDefaultEntryLeadsOnlyWhenThereIsAChoice) {
  struct Case {
    std::vector<std::string> devices;
    const char* requested;
    std::vector<std::string> listed;
    const char* selected;
  } cases[] = {
      {{"Speakers"}, "Speakers", {"Speakers"}, "Speakers"},
      {{"Speakers", "Headset"}, "Headset", {"Default Output", "Speakers", "Headset"}, "Headset"},
      {{"Speakers", "Headset"}, "Gone", {"Default Output", "Speakers", "Headset"}, ""},
      {{"Speakers", "Headset"}, "Default Output", {"Default Output", "Speakers", "Headset"}, ""},
      {{"Speakers", "", "Headset"}, "", {"Default Output", "Speakers", "Headset"}, ""},
      {{}, "Speakers", {}, ""},
  };
  for (const Case& c : cases) {
    FakeAudioBackend backend;
    backend.playbackNames = c.devices;
    // Both outputs start with old content, so a row passes only if the call replaces them, even
    // with no devices, where an empty list and an empty selection are expected.
    std::vector<std::string> names{"stale"};
    char selected[kDeviceNameSize] = "stale";
    listAudioDevices(backend, false, c.requested, names, selected);
    EXPECT_EQ(names, c.listed) << c.requested;
    EXPECT_STREQ(selected, c.selected) << c.requested;
  }
  // The second argument picks the direction: true reads the capture names and leads with "Default
  // Input".
  FakeAudioBackend backend;
  backend.captureNames = {"Mic A", "Mic B"};
  std::vector<std::string> names;
  char selected[kDeviceNameSize];
  listAudioDevices(backend, true, "Mic B", names, selected);
  EXPECT_EQ(names, (std::vector<std::string>{"Default Input", "Mic A", "Mic B"}));
  EXPECT_STREQ(selected, "Mic B");
}

TEST(DeviceLists, ALongNameIsCutToTheSelectionsSize) {
  FakeAudioBackend backend;
  backend.playbackNames = {std::string(300, 'x')};
  std::vector<std::string> names;
  char selected[kDeviceNameSize];
  // The request is the full 300 characters, so the device is matched and only the copy is cut. The
  // buffer starts uninitialised, so the terminator in its last byte has to come from the call.
  listAudioDevices(backend, false, backend.playbackNames[0].c_str(), names, selected);
  EXPECT_EQ(std::strlen(selected), kDeviceNameSize - 1);
}

// The selections, device handles and running flag are globals shared by all tests, so each test
// installs its own fake and starts with both selections empty.
class Ladders : public ::testing::Test {
 protected:
  void SetUp() override {
    setAudioBackend(&backend);
    selectedPlaybackDevice[0] = '\0';
    selectedCaptureDevice[0] = '\0';
  }
  void TearDown() override {
    // Closes what the opens left through the fake.
    std::strcpy(selectedPlaybackDevice, "");
    // The tests open devices without starting voice, so the flag is set by hand before voiceStop
    // is asked to close them.
    voiceRunning = true;
    voiceStop(false);
    // Only after voiceStop, so that the closes still reach the fake, and before the fixture is
    // destroyed, which would leave the global pointer dangling.
    setAudioBackend(nullptr);
  }
  FakeAudioBackend backend;
};

TEST_F(Ladders, PlaybackFallsBackTo24000HzWithNoChangesAllowed) {
  // The answers are used up one per open: nullopt refuses that open, and once they run out the
  // fake grants exactly what was asked.
  backend.answers = {std::nullopt};
  ASSERT_EQ(openPlaybackDevice(), 0);
  ASSERT_EQ(backend.opens.size(), 2u);
  EXPECT_EQ(backend.opens[0].desired.freq, 48000);
  EXPECT_EQ(backend.opens[0].desired.samples, 2880);
  EXPECT_EQ(backend.opens[0].desired.format, AUDIO_S16LSB);
  EXPECT_EQ(backend.opens[0].desired.channels, 1);
  EXPECT_EQ(backend.opens[0].allowedChanges, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  EXPECT_EQ(backend.opens[1].desired.freq, 24000);
  // Half the rate with half the samples keeps the block at 60 ms: 2880 / 48000 = 1440 / 24000 =
  // 0.06 s.
  EXPECT_EQ(backend.opens[1].desired.samples, 1440);
  EXPECT_EQ(backend.opens[1].allowedChanges, 0);
  EXPECT_EQ(backend.opens[1].desired.callback, &onAudioPlayback);
  EXPECT_EQ(obtainedPlaybackSpec.freq, 24000);
  EXPECT_NE(playbackDevice.load(), 0u);
  // Started at once.
  EXPECT_EQ(backend.pauses.back(), std::make_pair(playbackDevice.load(), false));
}

TEST_F(Ladders, PlaybackThatCannotOpenAtAllReportsMinusOne) {
  backend.answers = {std::nullopt, std::nullopt};
  EXPECT_EQ(openPlaybackDevice(), -1);
  EXPECT_EQ(playbackDevice.load(), 0u);
}

// A device whose buffer differs from the request is closed and opened again at the same rate with
// no changes allowed. In the first row 48000 Hz is granted with 1024 samples, so the last open
// must ask for 2880 and get it. The second row does the same one step down the ladder, at 24000
// Hz.
TEST_F(Ladders, APlaybackDeviceGrantingAnotherBufferIsReopenedExactly) {
  struct Case {
    bool firstRefused;
    uint16_t granted;
    int freq;
    uint16_t reopened;
  } cases[] = {{false, 1024, 48000, 2880}, {true, 512, 24000, 1440}};
  for (const Case& c : cases) {
    // A new fake per row keeps the counts of opens and closes apart.
    FakeAudioBackend fresh;
    setAudioBackend(&fresh);
    if (c.firstRefused) fresh.answers.push_back(std::nullopt);
    fresh.answers.push_back(voice_test::VoiceSpec(c.freq, c.granted));
    ASSERT_EQ(openPlaybackDevice(), 0);
    const FakeAudioBackend::Open& last = fresh.opens.back();
    EXPECT_EQ(last.desired.freq, c.freq);
    EXPECT_EQ(last.desired.samples, c.reopened);
    EXPECT_EQ(last.allowedChanges, 0);
    EXPECT_EQ(fresh.closed.size(), 1u);  // the device with the wrong buffer
    EXPECT_EQ(obtainedPlaybackSpec.samples, c.reopened);
    // The device is closed while the row's fake still exists, since the fake goes out of scope at
    // the end of the iteration.
    voiceRunning = true;
    voiceStop(false);
    setAudioBackend(&backend);
  }
}

TEST_F(Ladders, ReopenFailureAfterAWrongBufferReportsMinusOne) {
  // The first open succeeds with the wrong buffer and the exact reopen is refused. The handle must
  // then be 0, not that of the first device.
  backend.answers = {voice_test::VoiceSpec(48000, 1024), std::nullopt};
  EXPECT_EQ(openPlaybackDevice(), -1);
  EXPECT_EQ(playbackDevice.load(), 0u);
}

TEST_F(Ladders, CaptureTriesThreeFormatsAndStaysPaused) {
  backend.answers = {std::nullopt, std::nullopt};
  ASSERT_EQ(openCaptureDevice(), 0);
  ASSERT_EQ(backend.opens.size(), 3u);
  EXPECT_TRUE(backend.opens[2].capture);
  EXPECT_EQ(backend.opens[2].desired.freq, 24000);
  EXPECT_EQ(backend.opens[2].desired.samples, 1440);
  EXPECT_EQ(backend.opens[2].allowedChanges, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE |
                                                 SDL_AUDIO_ALLOW_FORMAT_CHANGE |
                                                 SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  EXPECT_EQ(backend.opens[2].desired.callback, &onAudioCaptured);
  EXPECT_NE(captureDevice.load(), 0u);
  // Only an unpause of the capture device fails the check; calls for other devices are ignored.
  for (const auto& [device, paused] : backend.pauses) {
    EXPECT_FALSE(device == captureDevice.load() && !paused);
  }

  // The first half left captureDevice nonzero, so the 0 expected below shows that a failed ladder
  // clears the handle.
  FakeAudioBackend none;
  none.answers = {std::nullopt, std::nullopt, std::nullopt};
  setAudioBackend(&none);
  EXPECT_EQ(openCaptureDevice(), -1);
  EXPECT_EQ(captureDevice.load(), 0u);
  setAudioBackend(&backend);
}

TEST_F(Ladders, ASelectedDeviceIsOpenedByNameAndNoSelectionByNull) {
  std::strcpy(selectedPlaybackDevice, "Speakers");
  ASSERT_EQ(openPlaybackDevice(), 0);
  EXPECT_EQ(backend.opens.back().name, "Speakers");
  selectedPlaybackDevice[0] = '\0';
  // The first device is still open here, so this call also covers replacing an open device.
  ASSERT_EQ(openPlaybackDevice(), 0);
  EXPECT_EQ(backend.opens.back().name, "");
  // The reopen closed the first device after a short pause.
  EXPECT_EQ(backend.closed.size(), 1u);
  EXPECT_EQ(backend.delays.back(), 5u);
}

TEST(DriverChoice, OnlyTheHeadlessDriversCanBeChosenAndOnlyThroughTheTestVariable) {
  struct Case {
    const char* variable;  // null: unset
    const char* chosen;
  } cases[] = {{"dummy", "dummy"}, {"disk", "disk"}, {"alsa", ""}, {"", ""}, {nullptr, ""}};
  for (const Case& c : cases) {
    // Every row starts with a driver already set, which must be replaced by the chosen one or
    // removed.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    if (c.variable) {
      setenv(kTestAudioDriverVariable, c.variable, 1);
    } else {
      unsetenv(kTestAudioDriverVariable);
    }
    EXPECT_STREQ(resetAudioDriverChoice(), c.chosen) << (c.variable ? c.variable : "(unset)");
    const char* now = std::getenv("SDL_AUDIODRIVER");
    // An empty choice must leave the variable unset, not set to an empty string: getenv returns
    // null only when it is absent.
    if (c.chosen[0] == '\0') {
      EXPECT_EQ(now, nullptr);
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, c.chosen);
    }
  }
  unsetenv(kTestAudioDriverVariable);
}

}  // namespace
