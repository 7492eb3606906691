#include "client/clock.h"

#include <chrono>
#include <thread>

namespace {

class MonotonicClock final : public ClientClock {
 public:
  // Offset so that the values are never near 0, which the library reserves
  // for "no deadline", whatever the platform's monotonic origin.
  static constexpr int64_t kOriginMs = 1'000'000'000;

  int64_t NowMillis() override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return kOriginMs + std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  }
  int64_t NowSeconds() override { return NowMillis() / 1000; }
  void SleepMillis(int32_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

MonotonicClock& monotonicClock() {
  static MonotonicClock clock;
  return clock;
}

ClientClock* installedClock = nullptr;

}  // namespace

ClientClock& clientClock() {
  return installedClock != nullptr ? *installedClock : monotonicClock();
}

void setClientClock(ClientClock* clock) {
  installedClock = clock;
}
