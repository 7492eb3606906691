// Test doubles of the screen share's surroundings: a ShareHost with its own
// clock, room, link and members that records what is sent, and a window
// service of painted windows that can change size or vanish.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "client/qv_api.h"
#include "platform/window_capture.h"
#include "tests/support/test_window.h"
#include "voip_client/share_host.h"

namespace share_test {

class TestShareHost : public ShareHost {
 public:
  TestShareHost() { setShareHost(this); }
  ~TestShareHost() override {
    openGate();
    setShareHost(nullptr);
  }

  // ---- clock ----
  // Real time unless frozen; a frozen clock moves only with advance, and then
  // sleeps return at once (workers spin through their iterations).
  void freeze(int64_t startMs = 1'000'000) {
    frozenNow.store(startMs);
    frozen.store(true);
  }
  void advance(int64_t ms) { frozenNow.fetch_add(ms); }

  int64_t nowMs() override {
    if (frozen.load()) return frozenNow.load();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  int64_t wallClockMs() override { return nowMs(); }
  // Every sleep of a worker lasts at least this long (a test that must
  // catch the worker asleep).
  std::atomic<int64_t> minimumSleepMs{0};
  void sleep(ShareWaker& waker, int64_t ms) override {
    if (frozen.load()) {
      std::this_thread::yield();
      return;
    }
    waker.sleepFor(std::max(ms, minimumSleepMs.load()));
  }

  // ---- room ----
  std::atomic<int32_t> dimension{0};
  std::atomic<int32_t> fps{15};
  int32_t roomShareDimension() override { return dimension.load(); }
  int32_t roomShareFps() override { return fps.load(); }

  // The first rate read of every decoder thread waits while the gate is
  // closed, so a test can look at what onVideoPacket queued before anything
  // is taken. With lockLikeClient, the read try-locks qv_api_mutex as the
  // client's host does.
  std::atomic<bool> lockLikeClient{false};
  void closeGate() {
    std::lock_guard lock(gateMutex);
    gateClosed = true;
  }
  void openGate() {
    {
      std::lock_guard lock(gateMutex);
      gateClosed = false;
    }
    gateCv.notify_all();
  }
  bool tryRoomShareFps(int32_t& out) override {
    {
      std::unique_lock lock(gateMutex);
      gateCv.wait(lock, [this] { return !gateClosed; });
    }
    if (lockLikeClient.load()) {
      std::unique_lock api(qv_api_mutex(), std::try_to_lock);
      if (!api.owns_lock()) return false;
    }
    out = fps.load();
    return true;
  }

  // ---- link ----
  std::atomic<bool> connected{true};
  std::atomic<int32_t> queueDepth{0};
  std::atomic<int32_t> session{77};
  std::atomic<int32_t> own{77};
  std::atomic<int32_t> channel{3};
  std::atomic<int64_t> lastTalk{0};
  bool voipcastConnected() override { return connected.load(); }
  int32_t voipcastQueueDepth() override { return queueDepth.load(); }
  int32_t sessionNumber() override { return session.load(); }
  int32_t ownSessionId() override { return own.load(); }
  int32_t channelId() override { return channel.load(); }
  void refreshOwnTalk(int64_t ms) override { lastTalk.store(ms); }

  std::mutex membersMutex;
  std::map<int32_t, std::string> members;
  void addMember(int32_t id, const std::string& name) {
    std::lock_guard lock(membersMutex);
    members[id] = name;
  }
  bool memberName(int32_t id, std::string& name) override {
    std::lock_guard lock(membersMutex);
    auto it = members.find(id);
    if (it == members.end()) return false;
    name = it->second;
    return true;
  }

  // Every send call's blobs, in order. A test may also hand each call to a
  // receiver (onSend) instead of keeping it.
  std::mutex sentMutex;
  std::vector<std::vector<std::vector<uint8_t>>> sent;
  std::function<void(const std::vector<std::vector<uint8_t>>&)> onSend;
  int32_t sendChunks(const uint8_t* const blobs[4], const int32_t lengths[4]) override {
    std::vector<std::vector<uint8_t>> call;
    for (int i = 0; i < 4; ++i) {
      if (blobs[i] != nullptr && lengths[i] > 0) call.emplace_back(blobs[i], blobs[i] + lengths[i]);
    }
    std::lock_guard lock(sentMutex);
    if (onSend) {
      onSend(call);
    } else {
      sent.push_back(std::move(call));
    }
    return 0;
  }
  size_t sendCalls() {
    std::lock_guard lock(sentMutex);
    return sent.size();
  }

 private:
  std::atomic<bool> frozen{false};
  std::atomic<int64_t> frozenNow{0};
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool gateClosed = false;
};

// A window service of painted windows: each draws the test pattern at its
// phase, scaled to whatever size is asked (nearest pixel), plus the screen.
class PaintedWindows : public platform::WindowCapture {
 public:
  struct Window {
    int width, height, phase;
    std::string title, owner;
  };

  PaintedWindows(int screenWidth, int screenHeight)
      : screen_{screenWidth, screenHeight, 0, "", ""} {
    platform::setWindowCapture(this);
  }
  ~PaintedWindows() override { platform::setWindowCapture(nullptr); }

  void put(uint64_t number, Window window) {
    std::lock_guard lock(mutex_);
    windows_[number] = std::move(window);
  }
  void remove(uint64_t number) {
    std::lock_guard lock(mutex_);
    windows_.erase(number);
  }
  void setPhase(uint64_t number, int phase) {
    std::lock_guard lock(mutex_);
    if (number == 0) screen_.phase = phase;
    if (auto it = windows_.find(number); it != windows_.end()) it->second.phase = phase;
  }
  int images() const { return images_.load(); }

  bool listWindows(const platform::ListedWindowFn& fn, platform::CaptureLog) override {
    std::lock_guard lock(mutex_);
    for (const auto& [number, w] : windows_) fn({number, 1234, true, w.title, w.owner});
    return true;
  }

  bool getFrame(uint64_t number, int width, int height, const platform::WindowImageFn& fn,
                platform::CaptureLog) override {
    Window w;
    {
      std::lock_guard lock(mutex_);
      if (number == 0) {
        w = screen_;
      } else {
        auto it = windows_.find(number);
        if (it == windows_.end()) return false;
        w = it->second;
      }
    }
    if (width == -1 && height == -1) {
      fn(number, nullptr, w.width, w.height, -1, -1);
      return true;
    }
    const int bw = std::max(width, platform::kMinBitmapSide);
    const int bh = std::max(height, platform::kMinBitmapSide);
    std::vector<uint8_t> bitmap(static_cast<size_t>(bw) * bh * 4);
    for (int y = 0; y < bh; ++y) {
      for (int x = 0; x < bw; ++x) {
        const test_support::Rgba p =
            test_support::patternPixel(x * w.width / bw, y * w.height / bh, w.phase);
        uint8_t* o = &bitmap[(static_cast<size_t>(y) * bw + x) * 4];
        o[0] = p.b, o[1] = p.g, o[2] = p.r, o[3] = 255;
      }
    }
    images_.fetch_add(1);
    fn(number, bitmap.data(), w.width, w.height, bw, bh);
    return true;
  }

  // The bitmap the capture thread would get for window at width x height, as
  // R, G, B, A (for comparisons).
  static test_support::RgbaImage expected(const Window& w, int width, int height) {
    test_support::RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const test_support::Rgba p =
            test_support::patternPixel(x * w.width / width, y * w.height / height, w.phase);
        uint8_t* o = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
        o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = 255;
      }
    }
    return image;
  }

 private:
  std::mutex mutex_;
  Window screen_;
  std::map<uint64_t, Window> windows_;
  std::atomic<int> images_{0};
};

}  // namespace share_test
