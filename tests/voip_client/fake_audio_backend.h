// A scripted AudioBackend: device names per direction, and for each open
// call either a refusal or the spec it grants; every call is recorded.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "voip_client/audio_device.h"

namespace voice_test {

// A signed 16-bit mono spec at freq with a buffer of samples.
inline SDL_AudioSpec VoiceSpec(int freq, uint16_t samples) {
  SDL_AudioSpec s{};
  s.freq = freq;
  s.format = AUDIO_S16LSB;
  s.channels = 1;
  s.samples = samples;
  s.size = samples * 2u;
  return s;
}

class FakeAudioBackend : public AudioBackend {
 public:
  struct Open {
    std::string name;  // "" for the default device
    bool capture;
    SDL_AudioSpec desired;
    int allowedChanges;
  };

  std::vector<std::string> playbackNames{"Speakers"};
  std::vector<std::string> captureNames{"Microphone"};
  // Answers to the next opens, in order: nullopt refuses, a spec grants it
  // (a spec with freq 0 grants exactly what was asked). Once used up, every
  // open is granted as asked.
  std::deque<std::optional<SDL_AudioSpec>> answers;

  std::vector<Open> opens;
  std::vector<SDL_AudioDeviceID> closed;
  std::vector<std::pair<SDL_AudioDeviceID, bool>> pauses;
  std::vector<uint32_t> delays;

  int deviceCount(bool capture) override {
    return static_cast<int>((capture ? captureNames : playbackNames).size());
  }
  const char* deviceName(int index, bool capture) override {
    const auto& names = capture ? captureNames : playbackNames;
    if (index < 0 || index >= static_cast<int>(names.size())) return nullptr;
    return names[static_cast<size_t>(index)].empty() ? nullptr
                                                     : names[static_cast<size_t>(index)].c_str();
  }
  SDL_AudioDeviceID open(const char* name, bool capture, const SDL_AudioSpec& desired,
                         SDL_AudioSpec& obtained, int allowedChanges) override {
    opens.push_back(Open{name ? name : "", capture, desired, allowedChanges});
    std::optional<SDL_AudioSpec> answer = SDL_AudioSpec{};
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (!answer) return 0;
    obtained = answer->freq == 0 ? desired : *answer;
    obtained.size = obtained.samples * 2u * obtained.channels;
    return next_++;
  }
  void pause(SDL_AudioDeviceID device, bool paused) override {
    pauses.emplace_back(device, paused);
  }
  SDL_AudioStatus status(SDL_AudioDeviceID) override { return SDL_AUDIO_PAUSED; }
  void clearQueued(SDL_AudioDeviceID) override {}
  void close(SDL_AudioDeviceID device) override { closed.push_back(device); }
  void delay(uint32_t ms) override { delays.push_back(ms); }
  const char* error() override { return "refused by the fake"; }

 private:
  SDL_AudioDeviceID next_ = 10;
};

}  // namespace voice_test
